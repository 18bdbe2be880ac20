"""An AppImage copy of the program updates itself in place: the real program
under Xvfb, a TLS release server on 127.0.0.1 and packages signed by
minisign at test time."""

import json
import os
import stat
import unittest

from test_update_support import (UpdateWorld, entries, install_old_appimage, program_with_kind, read, relaunch_script,
                                 tar_gz, wait_for)

OLD_APPIMAGE = b"#!/bin/sh\n# the installed version\nexit 3\n" + b"\0" * 4096
ARGS = ["first", "two words", "", "--flag=x", "\u00e9t\u00e9"]


class AppImageUpdateTest(unittest.TestCase):
    def setUp(self):
        self.world = UpdateWorld()
        self.addCleanup(self.world.close)
        self.program = program_with_kind(self.world.root, "APP")
        self.appimage = install_old_appimage(self.world, self.world.path("apps"), OLD_APPIMAGE)
        self.report = self.world.path("relaunch.json")

    def relaunch_report(self):
        path = wait_for(lambda: os.path.exists(self.report) and self.report, 30, "the relaunched AppImage")
        with open(path) as f:
            return json.load(f)

    def test_raw_package_replaces_the_file_and_restarts_with_the_same_arguments(self):
        package = relaunch_script(self.report)
        self.world.offer(package, "appimage")
        self.world.launch(self.program, ARGS)

        self.assertEqual(self.world.exit_status(), 0)
        seen = self.relaunch_report()
        self.assertEqual(seen["argv"], [self.appimage] + ARGS + [self.world.marker])
        self.assertEqual(seen["appimage"], self.appimage)
        self.assertEqual(read(self.appimage), package)
        self.assertEqual(stat.S_IMODE(os.stat(self.appimage).st_mode), 0o755)
        self.assertEqual(self.world.updater_lines(), [])
        self.assertEqual(entries(self.world.tmpdir), [], "the private directory is removed")
        self.assertEqual(entries(self.world.path("apps")), ["Vantaglide.AppImage"])
        # One check, one download.
        self.assertEqual(len(self.world.requests_for("/updater/linux-x86_64.json")), 1)
        self.assertEqual(len(self.world.requests_for("/packages/update.bin")), 1)

    def test_archive_installs_its_appimage_entry(self):
        script = relaunch_script(self.report)
        package = tar_gz([("notes.txt", b"release notes\n", 0o644),
                          ("out/App.AppImage", script, 0o4755),
                          ("later/Other.AppImage", b"never installed", 0o755)], mtime=1_500_000_000)
        self.world.offer(package, "appimage")
        self.world.launch(self.program, ARGS)

        self.assertEqual(self.world.exit_status(), 0)
        self.assertEqual(os.stat(self.appimage).st_mtime, 1_500_000_000)
        self.assertEqual(read(self.appimage), script)
        self.assertEqual(stat.S_IMODE(os.stat(self.appimage).st_mode), 0o755, "set-user-ID dropped")
        self.assertEqual(self.relaunch_report()["argv"][1:], ARGS + [self.world.marker])

    def test_archive_entry_in_other_letter_case_is_not_installed(self):
        package = tar_gz([("notes.txt", b"release notes\n", 0o644),
                          ("out/App.appimage", relaunch_script(self.report), 0o755)])
        self.world.offer(package, "appimage")
        self.world.launch(self.program, ARGS)

        self.assertEqual(self.world.wait_for_updater_line(),
                         ["updater: binary for the current target not found in the archive"])
        self.assertEqual(read(self.appimage), OLD_APPIMAGE)
        self.assertEqual(stat.S_IMODE(os.stat(self.appimage).st_mode), 0o755)
        self.assertEqual(entries(self.world.tmpdir), [])
        # The program keeps running in its current version until closed.
        self.assertIsNone(self.world.process.poll())
        self.assertEqual(self.world.close_program(), 0)
        self.assertFalse(os.path.exists(self.report))
        self.assertEqual(len(self.world.updater_lines()), 1)


if __name__ == "__main__":
    unittest.main()
