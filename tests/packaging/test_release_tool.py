"""The release tool: key pair, package signatures and the manifest, made with
the real minisign, dpkg-deb and rpm tools."""
import base64
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

from packages import make_deb, make_rpm

SOURCE_DIR = os.environ.get(
    "VG_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(SOURCE_DIR, "tools", "release", "vantaglide-release")
BASE_URL = "https://releases.example.test/updater"


def run_tool(*args, cwd=None):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, cwd=cwd)


class ReleaseToolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vg-release-test-")
        cls.keys = os.path.join(cls.dir, "keys")
        os.mkdir(cls.keys)
        result = run_tool("keygen", "--no-password", "--dir", cls.keys)
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        cls.pubkey_setting = result.stdout.strip()
        cls.key = os.path.join(cls.keys, "vantaglide-release.key")
        cls.pub = os.path.join(cls.keys, "vantaglide-release.pub")
        cls.deb = make_deb(cls.dir, "1.0.19")
        cls.rpm = make_rpm(cls.dir, "1.0.19")
        cls.appimage = os.path.join(cls.dir, "Vantaglide_1.0.19_amd64.AppImage")
        with open(cls.appimage, "wb") as f:
            f.write(b"\x7fELF stand-in AppImage")
        result = run_tool("sign", "--key", cls.key, "--version", "1.0.19", cls.deb, cls.rpm, cls.appimage)
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        cls.sign_output = result.stdout.splitlines()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def manifest_args(self, output, **overrides):
        options = {"--version": "1.0.19", "--notes": "Faster start", "--base-url": BASE_URL,
                   "--pubkey": self.pub, "--deb": self.deb, "--rpm": self.rpm,
                   "--output": output}
        options.update(overrides)
        args = ["manifest"]
        for name, value in options.items():
            if value is not None:
                args += [name, value]
        return args

    def assert_refused(self, result, message):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertRegex(result.stderr, rf"^vantaglide-release: .*{message}")

    # keygen

    def test_keygen_prints_the_pubkey_setting_in_the_program_form(self):
        self.assertEqual(len(self.pubkey_setting), 152)
        self.assertNotIn("=", self.pubkey_setting)
        text = base64.b64decode(self.pubkey_setting).decode("ascii")
        with open(self.pub) as f:
            self.assertEqual(text, f.read())
        lines = text.split("\n")
        self.assertEqual(len(text), 114)
        self.assertEqual([len(line) for line in lines], [56, 56, 0])
        self.assertRegex(lines[0], r"^untrusted comment: minisign public key: [0-9A-F]{16}$")
        blob = base64.b64decode(lines[1])
        key_id = int.from_bytes(blob[2:10], "little")
        self.assertEqual(lines[0][-16:], f"{key_id:016X}")

    def test_keygen_keeps_the_secret_key_private(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.key).st_mode), 0o600)

    def test_keygen_never_replaces_an_existing_key(self):
        with open(self.key, "rb") as f:
            before = f.read()
        result = run_tool("keygen", "--no-password", "--dir", self.keys)
        self.assert_refused(result, "key file already exists")
        with open(self.key, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(sorted(os.listdir(self.keys)),
                         ["vantaglide-release.key", "vantaglide-release.pub"])

    # sign

    def test_sign_prints_and_stores_the_base64_of_a_valid_minisign_signature(self):
        for package, printed in zip((self.deb, self.rpm, self.appimage), self.sign_output):
            with open(package + ".sig") as f:
                self.assertEqual(f.read(), printed)
            minisig = os.path.join(self.dir, "check.minisig")
            with open(minisig, "wb") as f:
                f.write(base64.b64decode(printed, validate=True))
            verified = subprocess.run(
                ["minisign", "-V", "-p", self.pub, "-m", package, "-x", minisig],
                capture_output=True, text=True)
            self.assertEqual(verified.returncode, 0, verified.stderr)
            self.assertTrue(base64.b64decode(printed).startswith(b"untrusted comment: "))

    def test_sign_refuses_a_missing_package(self):
        result = run_tool("sign", "--key", self.key, os.path.join(self.dir, "absent.deb"))
        self.assert_refused(result, "package not found")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "absent.deb.sig")))

    def test_sign_refuses_a_missing_key(self):
        result = run_tool("sign", "--key", os.path.join(self.dir, "absent.key"), self.deb)
        self.assert_refused(result, "secret key not found")

    # manifest

    def test_manifest_has_the_static_form_with_all_three_platforms(self):
        output = os.path.join(self.dir, "linux-x86_64.json")
        result = run_tool(*self.manifest_args(output, **{
            "--appimage": self.appimage, "--pub-date": "2026-03-01T09:30:00+01:00"}))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        with open(output) as f:
            manifest = json.load(f)
        self.assertEqual(list(manifest), ["version", "notes", "pub_date", "platforms"])
        self.assertEqual(manifest["version"], "1.0.19")
        self.assertEqual(manifest["notes"], "Faster start")
        self.assertEqual(manifest["pub_date"], "2026-03-01T09:30:00+01:00")
        expected = {"linux-x86_64-deb": self.deb, "linux-x86_64-rpm": self.rpm,
                    "linux-x86_64": self.appimage}
        self.assertEqual(sorted(manifest["platforms"]), sorted(expected))
        for key, package in expected.items():
            entry = manifest["platforms"][key]
            self.assertEqual(entry["url"], f"{BASE_URL}/{os.path.basename(package)}")
            with open(package + ".sig") as f:
                self.assertEqual(entry["signature"], f.read())

    def test_manifest_defaults_to_now_in_utc_and_leaves_out_a_missing_appimage(self):
        output = os.path.join(self.dir, "now.json")
        result = run_tool(*self.manifest_args(output, **{"--version": "v1.0.19"}))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output) as f:
            manifest = json.load(f)
        self.assertEqual(manifest["version"], "1.0.19")
        self.assertRegex(manifest["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(sorted(manifest["platforms"]), ["linux-x86_64-deb", "linux-x86_64-rpm"])

    def test_manifest_refusals_leave_the_published_manifest_untouched(self):
        output = os.path.join(self.dir, "published.json")
        with open(output, "w") as f:
            f.write("previous release\n")
        other_keys = os.path.join(self.dir, "other-keys")
        os.makedirs(other_keys, exist_ok=True)
        if not os.path.exists(os.path.join(other_keys, "vantaglide-release.pub")):
            self.assertEqual(run_tool("keygen", "--no-password", "--dir", other_keys).returncode, 0)
        unsigned = shutil.copy(self.deb, os.path.join(self.dir, "unsigned.deb"))
        cases = [
            ({"--rpm": os.path.join(self.dir, "absent.rpm")}, "package not found: .*absent.rpm"),
            ({"--pubkey": os.path.join(self.dir, "absent.pub")}, "public key not found"),
            ({"--pubkey": os.path.join(other_keys, "vantaglide-release.pub")},
             "does not verify"),
            ({"--deb": unsigned}, "signature \\(run the sign command first\\) not found"),
            ({"--version": "1.0.20"}, "has version 1.0.19, not 1.0.20"),
            ({"--version": "1.0"}, "not a semantic version"),
            ({"--version": "1.0.019"}, "not a semantic version"),
            ({"--pub-date": "2026-02-30T10:00:00Z"}, "not an RFC 3339 date-time"),
            ({"--pub-date": "2026-03-01 10:00"}, "not an RFC 3339 date-time"),
            ({"--base-url": "http://releases.example.test/updater"}, "absolute https URL"),
        ]
        for overrides, message in cases:
            with self.subTest(overrides=overrides):
                result = run_tool(*self.manifest_args(output, **overrides))
                self.assert_refused(result, message)
                with open(output) as f:
                    self.assertEqual(f.read(), "previous release\n")
        leftovers = [n for n in os.listdir(self.dir) if n.endswith(".part")]
        self.assertEqual(leftovers, [])

    def test_manifest_refuses_a_signature_of_a_changed_package(self):
        changed = os.path.join(self.dir, "changed")
        os.makedirs(changed, exist_ok=True)
        deb = shutil.copy(self.deb, changed)
        shutil.copy(self.deb + ".sig", changed)
        with open(deb, "ab") as f:
            f.write(b"\0")
        output = os.path.join(changed, "linux-x86_64.json")
        result = run_tool(*self.manifest_args(output, **{"--deb": deb}))
        self.assertNotEqual(result.returncode, 0)
        self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    unittest.main()
