"""The .deb and .rpm made by CPack from the test build tree: names, fields,
files, dependencies, package-kind markers, and the checks of the Debian,
freedesktop and AppStream tools."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from package_contents import (EXPECTED_FILES, cache_value, extract_deb, output,
                              package_kind, png_size, project_version, rpm_file)
from program_build import make_packages

BINARY_DIR = os.environ["VG_BINARY_DIR"]


class PackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vg-packages-test-")
        cls.version = project_version(BINARY_DIR)
        make_packages(BINARY_DIR, cls.dir, "DEB;RPM", os.path.join(cls.dir, "cpack.log"))
        cls.deb = os.path.join(cls.dir, f"vantaglide_{cls.version}_amd64.deb")
        cls.rpm = os.path.join(cls.dir, f"vantaglide-{cls.version}-1.x86_64.rpm")
        cls.root = extract_deb(cls.deb, os.path.join(cls.dir, "deb-root"))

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
        self.assertEqual(sorted(p for p in listing if p != "/usr/share/doc/vantaglide"),
                         EXPECTED_FILES)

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


if __name__ == "__main__":
    unittest.main()
