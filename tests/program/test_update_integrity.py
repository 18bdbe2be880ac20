"""What a signature names and what an AppImage copy accepts: the real
program under Xvfb, the TLS release server on 127.0.0.1, and packages signed
at test time by the release tool (which writes the package's version and
kind into the trusted comment) or by plain minisign."""

import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

from packages import make_deb
from test_update_support import (BINARY_DIR, NEWER_VERSION, SOURCE_DIR, TEST_KEY, UpdateWorld, command_line, entries,
                                 install_old_appimage, program_with_kind, read, sign, tar_gz, wait_for)

RELEASE_TOOL = os.path.join(SOURCE_DIR, "tools", "release", "vantaglide-release")
PROBE = os.path.join(BINARY_DIR, "vg_relaunch_probe")
OLD_APPIMAGE = b"\x7fELF the installed version\n" + b"\0" * 4096
ARGS = ["first", "two words", ""]
STANDINS = ("pkexec", "zenity", "kdialog", "sudo", "dpkg", "rpm")
EM_AARCH64 = b"\xb7\x00"


def probe_appimage(report, machine=None, version=NEWER_VERSION):
    """An AppImage for this machine (the relaunch probe with the type 2 mark)
    that reports its arguments to `report` when started, carrying `version`
    in its ELF section as the release build writes it (none: no section)."""
    data = bytearray(read(PROBE))
    if version is not None:
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "version"), "w") as f:
                f.write(version)
            out = os.path.join(work, "probe")
            subprocess.run(["objcopy", "--add-section", f".vantaglide.version={work}/version", PROBE, out],
                           check=True)
            data = bytearray(read(out))
    data[8:11] = b"AI\x02"
    if machine is not None:
        data[18:20] = machine
    return bytes(data) + b"\nVG-RELAUNCH-REPORT:" + report.encode() + b"\n"


def release_sign(directory, data, name, version=None):
    """The signature text `vantaglide-release sign` makes for data stored as name."""
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(data)
    command = [sys.executable, RELEASE_TOOL, "sign", "--key", TEST_KEY] + (["--version", version] if version else []) + [path]
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                            env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


class IntegrityTest(unittest.TestCase):
    def setUp(self):
        self.new_world()

    def new_world(self):
        if hasattr(self, "world"):
            self.world.close()
        self.world = UpdateWorld()
        self.addCleanup(self.world.close)
        self.report = self.world.path("relaunch.json")
        self.signing = self.world.path("signing")
        os.makedirs(self.signing)

    def appimage_copy(self):
        self.program = program_with_kind(self.world.root, "APP")
        self.appimage = install_old_appimage(self.world, self.world.path("apps"), OLD_APPIMAGE)

    def debian_copy(self):
        self.program = program_with_kind(self.world.root, "DEB")
        self.world.use_standins(STANDINS, {"PKEXEC": "ok"})

    def assert_refused_and_untouched(self, line):
        self.assertEqual(self.world.wait_for_updater_line(), [line])
        self.assertEqual(entries(self.world.tmpdir), [])
        if hasattr(self, "appimage"):
            self.assertEqual(read(self.appimage), OLD_APPIMAGE)
            self.assertEqual(stat.S_IMODE(os.stat(self.appimage).st_mode), 0o755)
            self.assertEqual(entries(self.world.path("apps")), ["Vantaglide.AppImage"])
        if "VG_STANDIN_LOG" in self.world.env:
            self.assertEqual(self.world.standin_calls(), [], "no package tool ran")
        self.assertFalse(os.path.exists(self.report), "nothing was started")
        # The program keeps running in its current version until closed.
        self.assertIsNone(self.world.process.poll())
        self.assertEqual(self.world.close_program(), 0)

    def assert_relaunched_appimage(self, package):
        self.assertEqual(self.world.exit_status(), 0)
        path = wait_for(lambda: os.path.exists(self.report) and self.report, 30, "the relaunched AppImage")
        with open(path) as f:
            seen = json.load(f)
        self.assertEqual(seen["argv"], [self.appimage] + ARGS + [self.world.marker])
        self.assertEqual(read(self.appimage), package)
        self.assertEqual(stat.S_IMODE(os.stat(self.appimage).st_mode), 0o755)
        self.assertEqual(self.world.updater_lines(), [])

    # A correctly signed older package under a newer version number.

    def test_older_signed_packages_offered_as_newer_are_refused(self):
        line = f"updater: the package is signed for version 1.0.17, but the manifest offers version {NEWER_VERSION}"
        cases = [  # (kind, copy, package, its name when signed, version given to the release tool)
            ("deb", self.debian_copy, lambda: read(make_deb(self.signing, "1.0.17")), "old.deb", None),
            ("appimage", self.appimage_copy, lambda: probe_appimage(self.report), "Old.AppImage", "1.0.17"),
        ]
        for kind, copy, package_of, name, version in cases:
            with self.subTest(kind):
                self.new_world()
                copy()
                package = package_of()
                self.world.offer(package, kind, signature=release_sign(self.signing, package, name, version=version))
                self.world.launch(self.program, ARGS)
                self.assert_refused_and_untouched(line)

    # A package of another kind under the shared key.

    def test_debian_package_signature_offered_to_an_appimage_copy_is_refused(self):
        self.appimage_copy()
        package = read(make_deb(self.signing, NEWER_VERSION))
        self.world.offer(package, "appimage", signature=release_sign(self.signing, package, "new.deb"))
        self.world.launch(self.program, ARGS)
        self.assert_refused_and_untouched(
            "updater: the package is signed as kind deb, but this copy of the program is kind appimage")

    # The matching release, and one signed the plain way.

    def test_matching_debian_release_installs_and_relaunches(self):
        self.debian_copy()
        package = read(make_deb(self.signing, NEWER_VERSION))
        self.world.offer(package, "deb", signature=release_sign(self.signing, package, "new.deb"))
        self.world.launch(self.program, ARGS)
        self.assertEqual(self.world.exit_status(), 0)
        relaunched = self.world.relaunched()
        self.assertEqual(command_line(relaunched[0]), [self.program] + ARGS + [self.world.marker])
        calls = self.world.standin_calls()
        self.assertEqual([c["name"] for c in calls], ["pkexec", "dpkg"])
        self.assertEqual(calls[1]["package_size"], len(package))
        self.assertEqual(self.world.updater_lines(), [])

    def test_appimage_releases_install_and_relaunch(self):
        # Each carries its own version, as every AppImage of a release build
        # does; one without it is refused (below).
        cases = [  # (name, the package's own version, its signature)
            ("signed by the release tool", NEWER_VERSION,
             lambda package: release_sign(self.signing, package, "New.AppImage", version=NEWER_VERSION)),
            # minisign -S: no version or kind field.
            ("of a newer own version, signed by plain minisign", NEWER_VERSION,
             lambda package: sign(package, self.signing)),
        ]
        for name, own_version, signature_of in cases:
            with self.subTest(name):
                self.new_world()
                self.appimage_copy()
                package = probe_appimage(self.report, version=own_version)
                self.world.offer(package, "appimage", signature=signature_of(package))
                self.world.launch(self.program, ARGS)
                self.assert_relaunched_appimage(package)

    # An old package signed by plain minisign: no signed version, but its own.

    def test_old_packages_signed_by_plain_minisign_are_refused_by_their_own_version(self):
        line = "updater: the package holds version {}, which is not newer than the running version 1.0.18"
        cases = [
            ("deb", self.debian_copy, lambda: read(make_deb(self.signing, "1.0.5-1")), line.format("1.0.5-1")),
            ("deb of the running version", self.debian_copy, lambda: read(make_deb(self.signing, "1.0.18")),
             line.format("1.0.18")),
            ("appimage", self.appimage_copy, lambda: probe_appimage(self.report, version="1.0.5"),
             line.format("1.0.5")),
        ]
        for name, copy, package_of, expected in cases:
            with self.subTest(name):
                self.new_world()
                copy()
                package = package_of()
                self.world.offer(package, name.split()[0], signature=sign(package, self.signing))
                self.world.launch(self.program, ARGS)
                self.assert_refused_and_untouched(expected)

    # Every AppImage the release build makes carries its version: one
    # without it is older than that, however it is signed.

    def test_appimage_without_its_version_section_is_refused(self):
        line = ("updater: the package holds no version of its own: "
                "an AppImage without its .vantaglide.version section")
        cases = [
            ("plain minisign", lambda package: sign(package, self.signing)),
            ("signed for the offered version",
             lambda package: release_sign(self.signing, package, "x.AppImage", version=NEWER_VERSION)),
        ]
        for name, signature_of in cases:
            with self.subTest(name):
                self.new_world()
                self.appimage_copy()
                package = probe_appimage(self.report, version=None)
                self.world.offer(package, "appimage", signature=signature_of(package))
                self.world.launch(self.program, ARGS)
                self.assert_refused_and_untouched(line)

    # Bytes that are no AppImage for this machine.

    def test_appimage_copy_refuses_bytes_that_cannot_run_here(self):
        foreign = probe_appimage(self.report, machine=EM_AARCH64)
        cases = [
            ("not an ELF file", b"#!/bin/sh\necho new\n"),
            ("ELF for another architecture", foreign),
            ("ELF without the AppImage mark", read(PROBE)),
            ("archive entry for another architecture", tar_gz([("out/App.AppImage", foreign, 0o755)])),
        ]
        for name, package in cases:
            with self.subTest(name):
                self.new_world()
                self.appimage_copy()
                self.world.offer(package, "appimage",
                                 signature=release_sign(self.signing, package, "x.AppImage", version=NEWER_VERSION))
                self.world.launch(self.program, ARGS)
                self.assert_refused_and_untouched("updater: invalid updater binary format")


if __name__ == "__main__":
    unittest.main()
