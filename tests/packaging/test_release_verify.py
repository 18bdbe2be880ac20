"""Signed release facts and the release check: `vantaglide-release sign`
writes each package's version and kind into the trusted comment, and
`vantaglide-release verify` refuses a release that installed copies would
refuse, with the real minisign, dpkg-deb and rpm tools and the program's own
verifier."""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from packages import make_deb, make_rpm
from tls_server import TlsServer

SOURCE_DIR = os.environ["VG_SOURCE_DIR"]
BINARY_DIR = os.environ["VG_BINARY_DIR"]

TOOL = os.path.join(SOURCE_DIR, "tools", "release", "vantaglide-release")
VERIFIER = os.path.join(BINARY_DIR, "tools", "release", "vantaglide-release-verify")
BASE_URL = "https://127.0.0.1:1/updater"


def run_tool(*args, env=None):
    environment = dict(os.environ, VANTAGLIDE_RELEASE_VERIFY=VERIFIER)
    environment.update(env or {})
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env=environment)


def appimage_bytes():
    """A real executable for this machine carrying the AppImage type 2 mark."""
    with open(shutil.which("true"), "rb") as f:
        data = bytearray(f.read())
    data[8:11] = b"AI\x02"
    return bytes(data)


def trusted_comment(signature_text):
    lines = base64.b64decode(signature_text).decode().split("\n")
    assert lines[2].startswith("trusted comment: ")
    return lines[2][len("trusted comment: "):]


class ReleaseVerifyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vg-release-verify-")
        keys = os.path.join(cls.dir, "keys")
        os.mkdir(keys)
        result = run_tool("keygen", "--no-password", "--dir", keys)
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        cls.key = os.path.join(keys, "vantaglide-release.key")
        cls.pub = os.path.join(keys, "vantaglide-release.pub")
        cls.release = os.path.join(cls.dir, "release")
        os.mkdir(cls.release)
        cls.deb = make_deb(cls.release, "1.0.19")
        cls.rpm = make_rpm(cls.release, "1.0.19")
        cls.appimage = os.path.join(cls.release, "Vantaglide-1.0.19.AppImage")
        with open(cls.appimage, "wb") as f:
            f.write(appimage_bytes())
        result = run_tool("sign", "--key", cls.key, "--version", "1.0.19", cls.deb, cls.rpm, cls.appimage)
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        cls.signatures = dict(zip(("deb", "rpm", "appimage"), result.stdout.split()))
        # An older release, signed when it was made.
        cls.old = os.path.join(cls.dir, "old")
        os.mkdir(cls.old)
        cls.old_deb = make_deb(cls.old, "1.0.17")
        result = run_tool("sign", "--key", cls.key, cls.old_deb)
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        cls.manifest_file = os.path.join(cls.release, "linux-x86_64.json")
        result = run_tool("manifest", "--version", "1.0.19", "--base-url", BASE_URL, "--pubkey", cls.pub,
                          "--deb", cls.deb, "--rpm", cls.rpm, "--appimage", cls.appimage,
                          "--output", cls.manifest_file)
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        with open(cls.manifest_file) as f:
            cls.manifest = json.load(f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def changed_manifest(self, change):
        manifest = json.loads(json.dumps(self.manifest))
        change(manifest)
        fd, path = tempfile.mkstemp(dir=self.dir, suffix=".json")
        with os.fdopen(fd, "w") as f:
            json.dump(manifest, f)
        return path

    def verify(self, manifest, *extra):
        return run_tool("verify", "--key", self.pub, "--packages", self.release, *extra, manifest)

    def entry_lines(self, result):
        return [line for line in result.stdout.splitlines() if re.match(r"^(ok|FAIL|skip|none) ", line)]

    # sign

    def test_sign_writes_version_and_kind_after_minisigns_own_fields(self):
        for kind, package in (("deb", self.deb), ("rpm", self.rpm), ("appimage", self.appimage)):
            name = re.escape(os.path.basename(package))
            self.assertRegex(trusted_comment(self.signatures[kind]),
                             rf"^timestamp:\d+\tfile:{name}\thashed\tversion:1\.0\.19\tkind:{kind}$")
            with open(package + ".sig") as f:
                self.assertEqual(f.read(), self.signatures[kind])
        # minisign itself still verifies what the release tool signs.
        minisig = os.path.join(self.dir, "deb.minisig")
        with open(minisig, "wb") as f:
            f.write(base64.b64decode(self.signatures["deb"]))
        subprocess.run(["minisign", "-V", "-q", "-p", self.pub, "-m", self.deb, "-x", minisig], check=True)

    def test_sign_reads_the_version_of_a_deb_or_rpm_from_the_package(self):
        with open(self.old_deb + ".sig") as f:
            self.assertIn("\tversion:1.0.17\tkind:deb", trusted_comment(f.read()))

    def test_sign_refuses_an_appimage_without_a_version_and_a_version_the_package_contradicts(self):
        work = tempfile.mkdtemp(dir=self.dir)
        appimage = shutil.copy(self.appimage, work)
        deb = shutil.copy(self.deb, work)
        for args, message in (([appimage], "give the version of .* with --version"),
                              (["--version", "1.0.20", deb], "package .* has version 1.0.19, not 1.0.20")):
            result = run_tool("sign", "--key", self.key, *args)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertRegex(result.stderr, rf"^vantaglide-release: {message}\n$")
        self.assertEqual(sorted(os.listdir(work)), sorted([os.path.basename(appimage), os.path.basename(deb)]))

    # verify

    def test_verify_passes_the_release_as_published(self):
        result = self.verify(self.manifest_file)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.entry_lines(result), [
            f"ok   linux-x86_64 (appimage copies): {len(appimage_bytes())} bytes, "
            "signed version 1.0.19, kind appimage",
            f"ok   linux-x86_64-deb (deb copies): {os.path.getsize(self.deb)} bytes, "
            "signed version 1.0.19, kind deb",
            f"ok   linux-x86_64-rpm (rpm copies): {os.path.getsize(self.rpm)} bytes, "
            "signed version 1.0.19, kind rpm",
        ])
        self.assertTrue(result.stdout.endswith("release verified: 0 problems\n"), result.stdout)

    def test_verify_refuses_what_installed_copies_would_refuse(self):
        def entry(manifest, key):
            return manifest["platforms"][key]

        def older_deb(m):
            entry(m, "linux-x86_64-deb")["url"] = BASE_URL + "/" + os.path.basename(self.old_deb)
            with open(self.old_deb + ".sig") as f:
                entry(m, "linux-x86_64-deb")["signature"] = f.read()
            shutil.copy(self.old_deb, self.release)
            self.addCleanup(os.unlink, os.path.join(self.release, os.path.basename(self.old_deb)))

        def other_version(m):
            m["version"] = "1.0.20"

        def deb_for_rpm_copies(m):
            m["platforms"]["linux-x86_64-rpm"] = dict(entry(m, "linux-x86_64-deb"))

        def no_deb_entry(m):
            del m["platforms"]["linux-x86_64-deb"]  # deb copies fall back to linux-x86_64

        def foreign_signature(m):
            entry(m, "linux-x86_64-rpm")["signature"] = self.signatures["deb"]

        cases = [
            ("older package offered as newer", older_deb, "FAIL linux-x86_64-deb (deb copies): the package is "
             "signed for version 1.0.17, but the manifest offers version 1.0.19"),
            ("manifest version differs", other_version, "FAIL linux-x86_64-deb (deb copies): the package is "
             "signed for version 1.0.19, but the manifest offers version 1.0.20"),
            ("deb package for rpm copies", deb_for_rpm_copies, "FAIL linux-x86_64-rpm (rpm copies): the package "
             "is signed as kind deb, but this copy of the program is kind rpm"),
            ("AppImage for deb copies", no_deb_entry, "FAIL linux-x86_64 (deb, appimage copies): deb copies: "
             "the package is signed as kind appimage, but this copy of the program is kind deb"),
            ("signature of another package", foreign_signature,
             "FAIL linux-x86_64-rpm (rpm copies): The signature verification failed"),
        ]
        for name, change, line in cases:
            with self.subTest(name):
                result = self.verify(self.changed_manifest(change))
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(line, self.entry_lines(result))
                self.assertRegex(result.stdout, r"release refused: [1-9]\d* problems?\n$")

    def test_verify_requires_newer_than_a_given_current_version(self):
        result = self.verify(self.manifest_file, "--current-version", "1.0.19")
        self.assertEqual(result.returncode, 1)
        self.assertIn("FAIL linux-x86_64-deb (deb copies): the package is signed for version 1.0.19, "
                      "which is not newer than the running version 1.0.19", self.entry_lines(result))
        self.assertEqual(self.verify(self.manifest_file, "--current-version", "1.0.18").returncode, 0)

    def test_verify_accepts_a_plain_minisign_signature_and_says_it_is_unprotected(self):
        work = tempfile.mkdtemp(dir=self.dir)
        plain = os.path.join(work, "plain.minisig")
        subprocess.run(["minisign", "-S", "-s", self.key, "-m", self.rpm, "-x", plain], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
        with open(plain, "rb") as f:
            text = base64.b64encode(f.read()).decode()

        def plain_rpm(m):
            m["platforms"]["linux-x86_64-rpm"]["signature"] = text

        result = self.verify(self.changed_manifest(plain_rpm))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(f"ok   linux-x86_64-rpm (rpm copies): {os.path.getsize(self.rpm)} bytes, signed without "
                      "version and kind: older signed packages could be offered in its place",
                      self.entry_lines(result))

        # The package's own version still has to be the manifest's.
        def plain_rpm_offered_as_newer(m):
            plain_rpm(m)
            m["version"] = "1.0.20"
            del m["platforms"]["linux-x86_64-deb"], m["platforms"]["linux-x86_64"]

        result = self.verify(self.changed_manifest(plain_rpm_offered_as_newer))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("FAIL linux-x86_64-rpm (rpm copies): the package holds version 1.0.19, but the manifest "
                      "offers version 1.0.20", self.entry_lines(result))

    def test_verify_refuses_an_appimage_that_is_no_program_for_this_machine(self):
        work = tempfile.mkdtemp(dir=self.dir)
        cases = {"not ELF": b"#!/bin/sh\necho new\n",
                 "other architecture": appimage_bytes()[:18] + b"\xb7\x00" + appimage_bytes()[20:]}
        for name, data in cases.items():
            with self.subTest(name):
                path = os.path.join(work, "Vantaglide-1.0.19.AppImage")
                with open(path, "wb") as f:
                    f.write(data)
                result = run_tool("sign", "--key", self.key, "--version", "1.0.19", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                signature = result.stdout.strip()

                def swapped(m):
                    m["platforms"]["linux-x86_64"]["signature"] = signature

                result = run_tool("verify", "--key", self.pub, "--packages", work, self.changed_manifest(swapped))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("FAIL linux-x86_64 (appimage copies): invalid updater binary format",
                              self.entry_lines(result))

    def test_verify_reads_the_manifest_and_packages_over_https_with_the_endpoint_template(self):
        server = TlsServer().start()
        self.addCleanup(server.stop)
        manifest = json.loads(json.dumps(self.manifest))
        routes = {"/updater/linux-x86_64.json": {"json": manifest}}
        for entry in manifest["platforms"].values():
            name = entry["url"].rsplit("/", 1)[1]
            entry["url"] = server.url("/updater/" + name)
            routes["/updater/" + name] = {"body_file": os.path.join(self.release, name)}
        server.set_routes(routes)
        result = run_tool("verify", "--key", self.pub, server.url("/updater/{{target}}-{{arch}}.json"),
                          env={"SSL_CERT_FILE": server.ca_file})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(len([l for l in self.entry_lines(result) if l.startswith("ok ")]), 3, result.stdout)
        paths = [r.get("path") for r in server.requests]
        self.assertEqual(paths.count("/updater/linux-x86_64.json"), 1, paths)
        # Without the test CA the server is not trusted.
        result = run_tool("verify", "--key", self.pub, server.url("/updater/linux-x86_64.json"),
                          env={"SSL_CERT_FILE": os.devnull, "SSL_CERT_DIR": self.dir})
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stdout, r"FAIL https://127\.0\.0\.1:\d+/updater/linux-x86_64\.json: "
                                        r"error sending request")

    def test_verify_finds_the_verifier_of_the_release_build_without_being_told(self):
        """The steps of docs/releasing.md as typed in a fresh clone: the
        packages, their signatures and the manifest in the release build
        tree, then `verify` with no verifier named anywhere. The tool is a
        copy in a checkout of its own, so that only the trees made here can
        serve."""
        work = tempfile.mkdtemp(dir=self.dir)
        checkout = os.path.join(work, "checkout")
        shutil.copytree(os.path.join(SOURCE_DIR, "tools", "release"), os.path.join(checkout, "tools", "release"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        tool = os.path.join(checkout, "tools", "release", "vantaglide-release")
        elsewhere = os.path.join(work, "elsewhere")
        os.mkdir(elsewhere)

        def build_tree(path):
            """A build tree holding the verifier the build made."""
            os.makedirs(os.path.join(path, "tools", "release"))
            os.symlink(VERIFIER, os.path.join(path, "tools", "release", "vantaglide-release-verify"))
            return path

        def release_in(directory):
            os.makedirs(directory, exist_ok=True)
            for name in os.listdir(self.release):
                if os.path.isfile(os.path.join(self.release, name)):
                    shutil.copy(os.path.join(self.release, name), directory)
            return directory

        def verify_as_maintainer(cwd, packages):
            env = {k: v for k, v in os.environ.items() if k != "VANTAGLIDE_RELEASE_VERIFY"}
            env["PATH"] = "/usr/bin:/bin"
            return subprocess.run([tool, "verify", "--key", self.pub, "--packages", packages,
                                   os.path.join(packages, "linux-x86_64.json")],
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL, cwd=cwd, env=env)

        # No build tree anywhere: the tool says how to get one.
        result = verify_as_maintainer(elsewhere, release_in(os.path.join(work, "loose")))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^vantaglide-release: vantaglide-release-verify not found: "
                                        r"build it with `cmake --build <build dir> --target package`")
        cases = [  # (where the build tree is, where the maintainer stands, the package directory)
            ("the tree given by --packages", build_tree(os.path.join(work, "build-release")), elsewhere,
             os.path.join(work, "build-release")),
            ("build-release/ under the current directory", build_tree(os.path.join(checkout, "build-release")),
             checkout, os.path.join(work, "loose")),
        ]
        for name, tree, cwd, packages in cases:
            with self.subTest(name):
                release_in(packages)
                result = verify_as_maintainer(cwd, packages)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(len(self.entry_lines(result)), 3, result.stdout)
                self.assertTrue(all(line.startswith("ok ") for line in self.entry_lines(result)), result.stdout)
                shutil.rmtree(tree)
        # build/ of the tool's own checkout, from anywhere.
        build_tree(os.path.join(checkout, "build"))
        result = verify_as_maintainer(elsewhere, os.path.join(work, "loose"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_verify_names_the_missing_verifier(self):
        result = run_tool("verify", "--key", self.pub, self.manifest_file,
                          env={"VANTAGLIDE_RELEASE_VERIFY": os.path.join(self.dir, "absent"), "PATH": "/usr/bin:/bin"})
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^vantaglide-release: vantaglide-release-verify not found: build it")


if __name__ == "__main__":
    unittest.main()
