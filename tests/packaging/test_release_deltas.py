"""Deltas in a release: `vantaglide-release manifest --previous` makes a
zstd patch from each of the newest earlier AppImages to the new one and
lists them in the AppImage's entry, and `vantaglide-release verify` rebuilds
each from its base and refuses any that does not make the signed image."""
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import xxhash

SOURCE_DIR = os.environ["VG_SOURCE_DIR"]
BINARY_DIR = os.environ["VG_BINARY_DIR"]
TOOL = os.path.join(SOURCE_DIR, "tools", "release", "vantaglide-release")
VERIFIER = os.path.join(BINARY_DIR, "tools", "release", "vantaglide-release-verify")
BASE_URL = "https://127.0.0.1:1/updater"

from packages import make_deb, make_rpm  # noqa: E402


def run_tool(*args):
    environment = dict(os.environ, VANTAGLIDE_RELEASE_VERIFY=VERIFIER)
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL, env=environment)


def image(version):
    """An AppImage of `version`: a real executable for this machine with the
    type 2 mark, then a MiB of program data that changes a little from one
    release to the next, as a real image does."""
    with open(shutil.which("true"), "rb") as f:
        data = bytearray(f.read())
    data[8:11] = b"AI\x02"
    body = bytearray(random.Random(7).randbytes(1 << 20))
    # 32 places of 64 bytes that differ from release to release.
    changes = random.Random(version)
    for _ in range(32):
        at = changes.randrange(len(body) - 64)
        body[at:at + 64] = changes.randbytes(64)
    return bytes(data) + bytes(body) + f"version {version}\n".encode()


def blake2b(path):
    with open(path, "rb") as f:
        return hashlib.blake2b(f.read()).hexdigest()


def xxh3(path):
    with open(path, "rb") as f:
        return xxhash.xxh3_128_hexdigest(f.read())


class ReleaseDeltasTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vg-release-deltas-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        keys = os.path.join(self.dir, "keys")
        os.mkdir(keys)
        self.assertEqual(run_tool("keygen", "--no-password", "--dir", keys).returncode, 0)
        self.key = os.path.join(keys, "vantaglide-release.key")
        self.pub = os.path.join(keys, "vantaglide-release.pub")
        self.previous = os.path.join(self.dir, "previous")
        os.mkdir(self.previous)
        for version in ("1.0.15", "1.0.16", "1.0.17", "1.0.18", "1.0.20", "1.0.19-rc.1"):
            with open(os.path.join(self.previous, f"Vantaglide-{version}-x86_64.AppImage"), "wb") as f:
                f.write(image(version))
        with open(os.path.join(self.previous, "notes.txt"), "w") as f:
            f.write("not a release\n")
        self.release = os.path.join(self.dir, "release")
        os.mkdir(self.release)
        self.appimage = os.path.join(self.release, "Vantaglide-1.0.19-x86_64.AppImage")
        with open(self.appimage, "wb") as f:
            f.write(image("1.0.19"))
        self.deb = make_deb(self.release, "1.0.19")
        self.rpm = make_rpm(self.release, "1.0.19")
        result = run_tool("sign", "--key", self.key, "--version", "1.0.19", self.appimage, self.deb, self.rpm)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.manifest_file = os.path.join(self.release, "linux-x86_64.json")

    def make_manifest(self, *extra):
        result = run_tool("manifest", "--version", "1.0.19", "--base-url", BASE_URL, "--pubkey", self.pub,
                          "--deb", self.deb, "--rpm", self.rpm, "--appimage", self.appimage,
                          "--output", self.manifest_file, *extra)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.manifest_file) as f:
            return json.load(f), result.stderr

    def verify(self, *extra):
        return run_tool("verify", "--key", self.pub, "--packages", self.release, *extra, self.manifest_file)

    def delta_lines(self, result):
        return [line for line in result.stdout.splitlines() if " delta from " in line]

    def test_the_manifest_lists_a_delta_from_each_of_the_three_newest_earlier_appimages(self):
        manifest, messages = self.make_manifest("--previous", self.previous)
        deltas = manifest["platforms"]["linux-x86_64"]["deltas"]
        self.assertEqual([d["from"] for d in deltas], ["1.0.19-rc.1", "1.0.18", "1.0.17"])
        for delta in deltas:
            name = f"Vantaglide-1.0.19-x86_64.AppImage.from-{delta['from']}.zst"
            path = os.path.join(self.release, name)
            self.assertEqual(delta["url"], f"{BASE_URL}/{name}")
            self.assertEqual(delta["size"], os.path.getsize(path))
            base = os.path.join(self.previous, f"Vantaglide-{delta['from']}-x86_64.AppImage")
            self.assertEqual(delta["blake2b"], blake2b(base))
            self.assertEqual(delta["xxh3"], xxh3(base))
            # A patch, not a copy: a few changed blocks of a MiB.
            self.assertLess(delta["size"], 16 * 1024, delta)
            self.assertIn(f"Delta from {delta['from']}: {path}", messages)
        # Packages of the system's kinds never carry deltas.
        for key in ("linux-x86_64-deb", "linux-x86_64-rpm"):
            self.assertNotIn("deltas", manifest["platforms"][key])

        result = self.verify("--previous", self.previous)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        lines = self.delta_lines(result)
        self.assertEqual(len(lines), 3, result.stdout)
        for line, delta in zip(lines, deltas):
            self.assertRegex(line, rf"^ok   linux-x86_64 delta from {re.escape(delta['from'])}: {delta['size']} "
                                   r"bytes \(\d+\.\d\d% of the image\), rebuilds the signed AppImage$")

    def test_the_number_of_deltas_is_an_option(self):
        manifest, _ = self.make_manifest("--previous", self.previous, "--deltas", "1")
        self.assertEqual([d["from"] for d in manifest["platforms"]["linux-x86_64"]["deltas"]], ["1.0.19-rc.1"])
        manifest, _ = self.make_manifest("--previous", self.previous, "--deltas", "0")
        self.assertNotIn("deltas", manifest["platforms"]["linux-x86_64"])
        manifest, _ = self.make_manifest()
        self.assertNotIn("deltas", manifest["platforms"]["linux-x86_64"])

    def test_verify_refuses_each_delta_that_does_not_rebuild_the_signed_image(self):
        manifest, _ = self.make_manifest("--previous", self.previous, "--deltas", "2")
        entry = manifest["platforms"]["linux-x86_64"]
        newest, second = entry["deltas"]
        newest_path = os.path.join(self.release, newest["url"].rsplit("/", 1)[1])
        second_path = os.path.join(self.release, second["url"].rsplit("/", 1)[1])

        def write(change):
            changed = json.loads(json.dumps(manifest))
            change(changed["platforms"]["linux-x86_64"]["deltas"])
            with open(self.manifest_file, "w") as f:
                json.dump(changed, f)

        def swap_files(deltas):
            # Each entry names the other's file: the right sizes, the wrong bases.
            deltas[0]["url"], deltas[1]["url"] = deltas[1]["url"], deltas[0]["url"]
            deltas[0]["size"], deltas[1]["size"] = deltas[1]["size"], deltas[0]["size"]

        cases = [
            ("a delta from another base", swap_files, "FAIL linux-x86_64 delta from 1.0.19-rc.1: the delta does not "
             "decode"),
            ("a size the file does not have", lambda d: d[0].update(size=d[0]["size"] + 1),
             f"FAIL linux-x86_64 delta from 1.0.19-rc.1: the delta has {newest['size']} bytes, the manifest says "
             f"{newest['size'] + 1}"),
            ("no earlier AppImage has its digest", lambda d: d[0].update(blake2b="0" * 128),
             "FAIL linux-x86_64 delta from 1.0.19-rc.1: no AppImage in"),
            # Copies choose by either digest: both must be the base's.
            ("its XXH3 is another file's", lambda d: d[0].update(xxh3="0" * 32),
             "FAIL linux-x86_64 delta from 1.0.19-rc.1: no AppImage in"),
            ("a plain http address", lambda d: d[0].update(url=d[0]["url"].replace("https:", "http:")),
             "FAIL linux-x86_64 delta from 1.0.19-rc.1: http://127.0.0.1:1/updater/"),
        ]
        for name, change, line in cases:
            with self.subTest(name):
                write(change)
                result = self.verify("--previous", self.previous)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertTrue(any(l.startswith(line) for l in self.delta_lines(result)), result.stdout)
                self.assertRegex(result.stdout, r"release refused: [1-9]\d* problems?\n$")

        # A delta that decodes to other bytes than the signed image.
        with open(os.path.join(self.previous, "Vantaglide-1.0.19-rc.1-x86_64.AppImage"), "rb") as f:
            base = f.read()
        work = tempfile.mkdtemp(dir=self.dir)
        for name, data in (("base", base), ("other", image("1.0.21"))):
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        subprocess.run(["zstd", "-q", "-f", "--long=21", "--patch-from=" + os.path.join(work, "base"),
                        os.path.join(work, "other"), "-o", newest_path], check=True)
        write(lambda d: d[0].update(size=os.path.getsize(newest_path)))
        result = self.verify("--previous", self.previous)
        self.assertEqual(result.returncode, 1)
        self.assertIn("FAIL linux-x86_64 delta from 1.0.19-rc.1: it rebuilds other bytes than the signed AppImage",
                      self.delta_lines(result))
        self.assertTrue(os.path.exists(second_path))

        # Without the earlier AppImages nothing can be checked: a problem too.
        result = self.verify()
        self.assertEqual(result.returncode, 1)
        self.assertTrue(all(l.startswith("FAIL ") for l in self.delta_lines(result)), result.stdout)

    def test_previous_needs_an_appimage(self):
        result = run_tool("manifest", "--version", "1.0.19", "--base-url", BASE_URL, "--pubkey", self.pub,
                          "--deb", self.deb, "--rpm", self.rpm, "--previous", self.previous,
                          "--output", self.manifest_file)
        self.assertEqual(result.returncode, 1)
        self.assertIn("--previous makes deltas to an AppImage", result.stderr)


if __name__ == "__main__":
    unittest.main()
