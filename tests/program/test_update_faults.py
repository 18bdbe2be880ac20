"""Updates that fail leave the installed AppImage as it was and print one
"updater: " line, or nothing when the user closes the window first."""

import os
import random
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from required import require
from test_update_support import (MANIFEST_PATH, PACKAGE_PATH, UpdateWorld, entries, other_key, program_with_kind, read,
                                 relaunch_script, sign, wait_for)

OLD_APPIMAGE = b"#!/bin/sh\n# the installed version\nexit 3\n" + b"\1" * 8192


def install_old_appimage(world, directory):
    """Puts the installed version at <directory>/Vantaglide.AppImage (mode
    0755) and names it in the program's APPIMAGE; returns its path."""
    appimage = os.path.join(directory, "Vantaglide.AppImage")
    with open(appimage, "wb") as f:
        f.write(OLD_APPIMAGE)
    os.chmod(appimage, 0o755)
    world.env["APPIMAGE"] = appimage
    return appimage


class AppImageFaultTest(unittest.TestCase):
    def setUp(self):
        self.world = UpdateWorld()
        self.addCleanup(self.world.close)
        self.program = program_with_kind(self.world.root, "APP")
        self.apps = self.world.path("apps")
        os.makedirs(self.apps)
        self.use_appimage_in(self.apps)
        self.report = self.world.path("relaunch.json")

    def use_appimage_in(self, directory):
        self.appimage = install_old_appimage(self.world, directory)

    def assert_untouched(self):
        self.assertEqual(read(self.appimage), OLD_APPIMAGE)
        self.assertEqual(stat.S_IMODE(os.stat(self.appimage).st_mode), 0o755)
        self.assertEqual(entries(os.path.dirname(self.appimage)), ["Vantaglide.AppImage"])
        self.assertFalse(os.path.exists(self.report), "nothing was relaunched")

    def expect_one_line(self, line):
        self.assertEqual(self.world.wait_for_updater_line(), [line])
        self.assert_untouched()
        self.assertEqual(self.world.close_program(), 0)
        self.assertEqual(self.world.updater_lines(), [line], "exactly one line")

    def test_signature_by_another_key(self):
        package = relaunch_script(self.report)
        self.world.offer(package, "appimage", signature=sign(package, self.world.root, other_key(self.world.root)))
        self.world.launch(self.program)
        self.expect_one_line("updater: The signature was created with a different key than the one provided")

    def test_package_changed_after_signing(self):
        package = relaunch_script(self.report)
        signature = sign(package, self.world.root)
        self.world.offer(package + b"# appended\n", "appimage", signature=signature)
        self.world.launch(self.program)
        self.expect_one_line("updater: The signature verification failed")

    def test_download_cut_mid_body(self):
        package = relaunch_script(self.report) + b"#" * 200_000
        self.world.offer(package, "appimage", package_route={"cut_after": 50_000})
        self.world.launch(self.program)
        url = self.world.server.url(PACKAGE_PATH)
        self.expect_one_line(f"updater: request or response body error for url ({url})")

    def test_file_size_limit_while_writing_the_new_appimage(self):
        package = relaunch_script(self.report) + b"#" * (3 << 20)
        self.world.offer(package, "appimage")
        self.world.launch(self.program, file_size_limit=1 << 20)
        self.expect_one_line("updater: File too large (os error 27)")
        self.assertEqual(entries(self.world.tmpdir), [])

    def test_full_file_system_while_writing_the_new_appimage(self):
        small = self.world.path("small-fs")
        os.makedirs(small)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        require(self, mounted.returncode == 0, "mounting a small tmpfs needs CAP_SYS_ADMIN")
        self.addCleanup(subprocess.run, ["umount", "-l", small])
        # TMPDIR and the cache are on another file system, so the private
        # directory goes next to the AppImage, on the full one.
        self.use_appimage_in(small)
        package = relaunch_script(self.report) + b"#" * (3 << 20)
        self.world.offer(package, "appimage")
        self.world.launch(self.program)
        self.expect_one_line("updater: No space left on device (os error 28)")

    def test_missing_cache_directory_when_the_temporary_directory_is_elsewhere(self):
        elsewhere = tempfile.mkdtemp(prefix="vg-update-test-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        require(self, os.stat(elsewhere).st_dev != os.stat(self.apps).st_dev,
                "needs /dev/shm on its own file system")
        self.world.env["TMPDIR"] = elsewhere
        # A cache directory that nothing can create: the web engine and the
        # graphics stack would otherwise make an ordinary one at start-up.
        self.world.env["XDG_CACHE_HOME"] = "/proc/vantaglide-no-such-cache"
        self.world.offer(relaunch_script(self.report), "appimage")
        self.world.launch(self.program)
        self.expect_one_line("updater: No such file or directory (os error 2)")
        self.assertEqual(os.listdir(elsewhere), [], "the directory tried there is removed")

    def test_window_closed_during_a_slow_download(self):
        package = relaunch_script(self.report) + b"#" * 100_000
        self.world.offer(package, "appimage", package_route={"stall_after": 8192, "stall_seconds": 60})
        self.world.launch(self.program)
        wait_for(lambda: self.world.requests_for(PACKAGE_PATH), 60, "the package request")
        time.sleep(0.5)
        started = time.monotonic()
        self.assertEqual(self.world.close_program(timeout=20), 0)
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(self.world.updater_lines(), [])
        time.sleep(0.5)
        self.assert_untouched()


class NoUpdateTest(unittest.TestCase):
    """Checks that offer nothing newer end the task quietly; a manifest
    without this platform is a failure."""

    def run_check(self, manifest_answer):
        world = UpdateWorld()
        self.addCleanup(world.close)
        program = program_with_kind(world.root, "APP")
        appimage = install_old_appimage(world, world.root)
        world.server.set_routes({MANIFEST_PATH: manifest_answer, PACKAGE_PATH: {"body": "never fetched"}})
        world.launch(program)
        wait_for(lambda: world.requests_for(MANIFEST_PATH), 60, "the manifest request")
        return world, appimage

    def test_nothing_newer_is_silent(self):
        older = {"version": "0.0.1", "platforms": {"linux-x86_64": {"url": "https://127.0.0.1:1/x", "signature": "x"}}}
        for answer in ({"json": older}, {"status": 204}):
            with self.subTest(answer=answer.get("status", "older")):
                world, appimage = self.run_check(answer)
                time.sleep(2)
                self.assertIsNone(world.process.poll())
                self.assertEqual(world.close_program(), 0)
                self.assertEqual(world.stderr().count("updater:"), 0)
                self.assertEqual(world.requests_for(PACKAGE_PATH), [])
                self.assertEqual(len(world.requests_for(MANIFEST_PATH)), 1, "no retry")
                self.assertEqual(read(appimage), OLD_APPIMAGE)
                world.close()

    def test_manifest_without_this_platform_is_one_line(self):
        manifest = {"version": "0.0.1", "platforms": {"linux-aarch64": {"url": "https://127.0.0.1:1/x", "signature": "x"}}}
        world, appimage = self.run_check({"json": manifest})
        self.assertEqual(world.wait_for_updater_line(),
                         ['updater: None of the fallback platforms `["linux-x86_64-appimage", "linux-x86_64"]` '
                          'were found in the response `platforms` object'])
        self.assertEqual(world.close_program(), 0)
        self.assertEqual(read(appimage), OLD_APPIMAGE)


class AppImageKillTest(unittest.TestCase):
    """The real program killed with SIGKILL at random moments of a large
    update: the AppImage path always holds the complete old or new file."""

    def test_killed_at_random_moments(self):
        outcomes = {"old": 0, "new": 0}
        rng = random.Random(os.getpid())
        for round_number in range(12):
            with self.subTest(round=round_number):
                world = UpdateWorld()
                self.addCleanup(world.close)
                program = program_with_kind(world.root, "APP")
                appimage = install_old_appimage(world, world.root)
                new = relaunch_script(world.path("relaunch.json")) + bytes(rng.getrandbits(8) for _ in range(4096)) * 4096
                world.offer(new, "appimage")
                world.launch(program)
                wait_for(lambda: world.requests_for(PACKAGE_PATH), 60, "the package request")
                # Spread the kills from right after the request to well past
                # the replacement, densest early, where a fast machine
                # downloads, verifies and writes.
                time.sleep(0.8 * (round_number / 11) ** 3 * rng.uniform(0.8, 1.2))
                world.process.send_signal(signal.SIGKILL)
                world.process.wait(timeout=30)

                content = read(appimage)
                self.assertIn(content, (OLD_APPIMAGE, new), "partial or missing program at the install path")
                self.assertEqual(stat.S_IMODE(os.stat(appimage).st_mode), 0o755)
                outcomes["old" if content == OLD_APPIMAGE else "new"] += 1
                world.close()
        self.assertGreater(outcomes["old"], 0, outcomes)


if __name__ == "__main__":
    unittest.main()
