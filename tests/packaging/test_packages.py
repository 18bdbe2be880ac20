"""The .deb and .rpm made by CPack from the test build tree: names, fields,
files, dependencies, package-kind markers, and the checks of the Debian,
freedesktop and AppStream tools."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from package_contents import (DEB_RELEASES, EXPECTED_FILES, RPM_RELEASES, cache_value,
                              distribution_tables, extract_deb, needed_sonames, output,
                              package_kind, png_size, project_version, relation_groups,
                              rpm_file, version_allowed, version_needs)
from program_build import make_packages

BINARY_DIR = os.environ["VG_BINARY_DIR"]
SOURCE_DIR = os.environ["VG_SOURCE_DIR"]


class PackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vg-packages-test-")
        cls.version = project_version(BINARY_DIR)
        make_packages(BINARY_DIR, cls.dir, "DEB;RPM", os.path.join(cls.dir, "cpack.log"))
        cls.deb = os.path.join(cls.dir, f"vantaglide_{cls.version}_amd64.deb")
        cls.rpm = os.path.join(cls.dir, f"vantaglide-{cls.version}-1.x86_64.rpm")
        cls.root = extract_deb(cls.deb, os.path.join(cls.dir, "deb-root"))
        cls.rpm_executable = os.path.join(cls.dir, "rpm-vantaglide")
        with open(cls.rpm_executable, "wb") as f:
            f.write(rpm_file(cls.rpm, "/usr/bin/vantaglide"))
        cls.executables = (cls.root + "/usr/bin/vantaglide", cls.rpm_executable)
        cls.requirements, cls.helpers = distribution_tables(SOURCE_DIR)

    def deb_file(self, path):
        with open(self.root + path, "rb") as f:
            return f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_both_packages_have_the_expected_file_names(self):
        self.assertTrue(os.path.isfile(self.deb), os.listdir(self.dir))
        self.assertTrue(os.path.isfile(self.rpm), os.listdir(self.dir))

    # .deb

    def test_deb_fields(self):
        fields = {name: output("dpkg-deb", "--field", self.deb, name).strip()
                  for name in ("Package", "Version", "Architecture", "Maintainer")}
        self.assertEqual(fields["Package"], "vantaglide")
        self.assertEqual(fields["Version"], self.version)
        self.assertEqual(fields["Architecture"], "amd64")
        self.assertIn("@", fields["Maintainer"])

    def test_deb_depends_on_the_libraries_the_program_links(self):
        depends = output("dpkg-deb", "--field", self.deb, "Depends")
        names = {re.match(r"\s*([^\s(]+)", d).group(1) for d in depends.split(",")}
        for library in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libglib2.0-0"):
            self.assertIn(library, names)

    def test_deb_files(self):
        listing = output("dpkg-deb", "--contents", self.deb)
        files = sorted(line.split()[-1][1:] for line in listing.splitlines()
                       if line.startswith("-"))
        self.assertEqual(files, EXPECTED_FILES)
        self.assertRegex(listing, r"(?m)^-rwxr-xr-x root/root .* \./usr/bin/vantaglide$")

    def test_deb_executable_is_marked_deb(self):
        executable = self.deb_file("/usr/bin/vantaglide")
        self.assertEqual(package_kind(executable), "DEB")

    def test_deb_icons_have_their_sizes(self):
        for size in (32, 128, 256):
            data = self.deb_file(f"/usr/share/icons/hicolor/{size}x{size}/apps/"
                                 "ai.vantaglide.desktop.png")
            self.assertEqual(png_size(data), (size, size))

    def test_deb_brings_the_apparmor_profile_for_the_sandbox(self):
        # Where AppArmor restricts user namespaces, the profile lets the
        # program (and the bwrap it starts) make the web content sandbox.
        profile = self.deb_file("/usr/share/vantaglide/apparmor/ai.vantaglide.desktop").decode()
        self.assertIn("abi <abi/4.0>,", profile)
        self.assertIn("include <tunables/global>", profile)
        self.assertRegex(profile, r"(?m)^profile ai\.vantaglide\.desktop /usr/bin/vantaglide "
                                  r"flags=\(unconfined\) \{\n  userns,$")
        self.assertIn("include if exists <local/ai.vantaglide.desktop>", profile)
        control = os.path.join(self.dir, "deb-control")
        subprocess.run(["dpkg-deb", "--control", self.deb, control], check=True)
        with open(os.path.join(control, "postinst")) as f:
            postinst = f.read()
        self.assertIn("/etc/apparmor.d/abi/4.0", postinst)
        self.assertIn("profile=/etc/apparmor.d/ai.vantaglide.desktop", postinst)
        with open(os.path.join(control, "postrm")) as f:
            self.assertIn('rm -f "$profile"', f.read())
        for script in ("postinst", "postrm"):
            self.assertEqual(subprocess.run(["sh", "-n", os.path.join(control, script)]).returncode, 0, script)

    def test_deb_passes_lintian_without_errors(self):
        result = subprocess.run(["lintian", "--no-tag-display-limit", self.deb],
                                capture_output=True, text=True)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_desktop_entry_and_metainfo_validate(self):
        desktop = self.root + "/usr/share/applications/ai.vantaglide.desktop.desktop"
        result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("error", result.stdout + result.stderr)
        metainfo = self.root + "/usr/share/metainfo/ai.vantaglide.desktop.metainfo.xml"
        result = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(metainfo) as f:
            self.assertIn(f'<release version="{self.version}"', f.read())

    # .rpm

    def test_rpm_fields(self):
        info = output("rpm", "-qip", self.rpm)
        fields = dict(re.findall(r"(?m)^(\w[\w ]*?)\s*: (.*)$", info))
        self.assertEqual(fields["Name"], "vantaglide")
        self.assertEqual(fields["Version"], self.version)
        self.assertEqual(fields["Release"], "1")
        self.assertEqual(fields["Architecture"], "x86_64")

    def test_rpm_files(self):
        listing = output("rpm", "-qlp", self.rpm).split()
        directories = {"/usr/share/doc/vantaglide", "/usr/share/vantaglide", "/usr/share/vantaglide/apparmor"}
        self.assertEqual(sorted(p for p in listing if p not in directories), EXPECTED_FILES)

    def test_rpm_requires_the_libraries_the_program_links(self):
        requires = output("rpm", "-qp", "--requires", self.rpm)
        for library in ("libgtk-3.so.0()(64bit)", "libwebkit2gtk-4.1.so.0()(64bit)"):
            self.assertIn(library, requires)

    def test_rpm_executable_is_marked_rpm(self):
        executable = rpm_file(self.rpm, "/usr/bin/vantaglide")
        self.assertEqual(package_kind(executable), "RPM")

    def test_the_build_tree_executable_keeps_its_own_marker(self):
        with open(os.path.join(BINARY_DIR, "vantaglide"), "rb") as f:
            self.assertEqual(package_kind(f.read()),
                             cache_value(BINARY_DIR, "VANTAGLIDE_PACKAGE_KIND"))

    # What the packages need of the distributions they are for: the tables
    # of the releasing guide, written from those distributions' package lists.

    def test_packaged_executables_load_only_libraries_of_the_table(self):
        sonames = {row["soname"] for row in self.requirements}
        for executable in self.executables:
            needed = needed_sonames(executable)
            self.assertIn("libwebkit2gtk-4.1.so.0", needed)
            self.assertEqual(sorted(set(needed) - sonames), [], executable)

    def test_packaged_executables_ask_only_for_symbol_versions_of_the_table(self):
        newest = {row["soname"]: [v.strip() for v in row["versions asked for"].split(",")
                                  if v.strip()]
                  for row in self.requirements}
        for executable in self.executables:
            needs = version_needs(executable)
            self.assertIn("GLIBC_2.2.5", needs.get("libc.so.6", []))
            refused = [f"{soname} {name}" for soname, names in needs.items()
                       for name in names if not version_allowed(name, newest.get(soname, []))]
            self.assertEqual(refused, [], executable)

    def test_rpm_requires_sonames_without_symbol_versions_and_only_from_the_table(self):
        requires = output("rpm", "-qpR", self.rpm).splitlines()
        self.assertEqual([r for r in requires if re.search(r"\([^()]+\)\(64bit\)", r)], [])
        provided = {row["soname"] + "()(64bit)" if ".so." in row["soname"] else row["soname"]
                    for row in self.requirements if all(row[r] for r in RPM_RELEASES)}
        names = {r.split()[0] for r in requires}
        self.assertEqual(sorted(names - provided), [])
        for soname in needed_sonames(self.rpm_executable):
            self.assertIn(soname + "()(64bit)", names)

    def test_rpm_weak_dependencies_are_the_helpers_of_the_table(self):
        for kind in ("Recommends", "Suggests"):
            listed = set(output("rpm", "-qp", "--" + kind.lower(), self.rpm).splitlines())
            expected = {name.strip() for row in self.helpers if row[".rpm"].startswith(kind + " ")
                        for name in row[".rpm"].removeprefix(kind + " ").split(",")}
            self.assertTrue(expected, kind)
            self.assertEqual(listed, expected, kind)

    def test_deb_depends_only_on_packages_of_every_debian_and_ubuntu_release(self):
        everywhere = {row[".deb Depends"] for row in self.requirements
                      if row[".deb Depends"] and all(row[r] for r in DEB_RELEASES)}
        groups = relation_groups(output("dpkg-deb", "--field", self.deb, "Depends"))
        self.assertIn(["libgtk-3-0"], groups)
        self.assertEqual([g for g in groups if not set(g) & everywhere], [])

    def test_deb_weak_dependencies_are_the_helpers_of_the_table(self):
        for kind in ("Recommends", "Suggests"):
            listed = relation_groups(output("dpkg-deb", "--field", self.deb, kind))
            expected = [relation_groups(row[".deb"].removeprefix(kind + " "))[0]
                        for row in self.helpers if row[".deb"].startswith(kind + " ")]
            self.assertTrue(expected, kind)
            self.assertEqual(sorted(listed), sorted(expected), kind)


if __name__ == "__main__":
    unittest.main()
