"""Updates that fail leave the installed AppImage as it was and print one
"updater: " line, or nothing when the user closes the window first."""

import json
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from procfs import UPDATE_CHECK_THREAD, processes_with_argument, threads_named
from packages import make_deb
from required import require
from test_update_support import (MANIFEST_PATH, PACKAGE_PATH, UpdateWorld, entries, install_old_appimage, other_key,
                                 program_with_kind, read, relaunch_script, sign, wait_for)

OLD_APPIMAGE = b"#!/bin/sh\n# the installed version\nexit 3\n" + b"\1" * 8192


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
        self.appimage = install_old_appimage(self.world, directory, OLD_APPIMAGE)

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

    # Each case prepares one failing update and returns (package, offer
    # options, launch options, the one line expected, a check afterwards).
    def another_key(self):
        package = relaunch_script(self.report)
        signature = sign(package, self.world.root, other_key(self.world.root))
        return (package, {"signature": signature}, {},
                "updater: The signature was created with a different key than the one provided", None)

    def changed_after_signing(self):
        package = relaunch_script(self.report)
        return (package + b"# appended\n", {"signature": sign(package, self.world.root)}, {},
                "updater: The signature verification failed", None)

    def cut_mid_body(self):
        url = self.world.server.url(PACKAGE_PATH)
        return (relaunch_script(self.report) + b"#" * 200_000, {"package_route": {"cut_after": 50_000}}, {},
                f"updater: request or response body error for url ({url})", None)

    def file_size_limit(self):
        def nothing_left_in_tmp():
            self.assertEqual(entries(self.world.tmpdir), [])
        return (relaunch_script(self.report) + b"#" * (3 << 20), {}, {"file_size_limit": 1 << 20},
                "updater: File too large (os error 27)", nothing_left_in_tmp)

    def full_file_system(self):
        small = self.world.path("small-fs")
        os.makedirs(small)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        require(self, mounted.returncode == 0, "mounting a small tmpfs needs CAP_SYS_ADMIN")
        self.undo.append(lambda: subprocess.run(["umount", "-l", small]))
        # TMPDIR and the cache are on another file system, so the private
        # directory goes next to the AppImage, on the full one.
        self.use_appimage_in(small)
        return (relaunch_script(self.report) + b"#" * (3 << 20), {}, {},
                "updater: No space left on device (os error 28)", None)

    def missing_cache_directory_with_the_temporary_directory_elsewhere(self):
        elsewhere = tempfile.mkdtemp(prefix="vg-update-test-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        require(self, os.stat(elsewhere).st_dev != os.stat(self.apps).st_dev,
                "needs /dev/shm on its own file system")
        self.world.env["TMPDIR"] = elsewhere
        # A cache directory that nothing can create: the web engine and the
        # graphics stack would otherwise make an ordinary one at start-up.
        self.world.env["XDG_CACHE_HOME"] = "/proc/vantaglide-no-such-cache"

        def directory_tried_there_removed():
            self.assertEqual(os.listdir(elsewhere), [])
        return (relaunch_script(self.report), {}, {}, "updater: No such file or directory (os error 2)",
                directory_tried_there_removed)

    def test_a_failing_update_prints_one_line_and_leaves_the_appimage(self):
        for case in (self.another_key, self.changed_after_signing, self.cut_mid_body, self.file_size_limit,
                     self.full_file_system, self.missing_cache_directory_with_the_temporary_directory_elsewhere):
            with self.subTest(case.__name__):
                self.world.close()
                self.setUp()
                self.undo = []  # what a case set up outside the world
                try:
                    package, offer, launch, line, afterwards = case()
                    self.world.offer(package, "appimage", **offer)
                    self.world.launch(self.program, **launch)
                    self.expect_one_line(line)
                    if afterwards:
                        afterwards()
                finally:
                    if self.world.process and self.world.process.poll() is None:
                        self.world.process.kill()
                        self.world.process.wait()
                    for undo in reversed(self.undo):
                        undo()
                    self.world.close()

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
        appimage = install_old_appimage(world, world.root, OLD_APPIMAGE)
        world.server.set_routes({MANIFEST_PATH: manifest_answer, PACKAGE_PATH: {"body": "never fetched"}})
        world.launch(program)
        wait_for(lambda: world.requests_for(MANIFEST_PATH), 60, "the manifest request")
        return world, appimage

    def test_nothing_newer_is_silent(self):
        older = {"version": "0.0.1", "platforms": {"linux-x86_64": {"url": "https://127.0.0.1:1/x", "signature": "x"}}}
        for answer in ({"json": older}, {"status": 204}):
            with self.subTest(answer=answer.get("status", "older")):
                world, appimage = self.run_check(answer)
                # The check made its request; once its thread has ended it
                # has said all it would.
                wait_for(lambda: not threads_named(world.process.pid, UPDATE_CHECK_THREAD), 60, "the check's end")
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


def staged_size(directories):
    """Size of the new AppImage being written in a private directory of the
    update in one of directories, or None while there is none."""
    for directory in directories:
        for name in entries(directory):
            if name.startswith("vantaglide-appimage-"):
                try:
                    return os.stat(os.path.join(directory, name, "update.AppImage")).st_size
                except OSError:
                    pass
    return None


def update_directories(directories):
    """The private directories of updates in directories."""
    return sorted(os.path.join(directory, name) for directory in directories for name in entries(directory)
                  if name.startswith("vantaglide-appimage-"))


# The phases of an install as seen from outside, in order: the new file is
# being written in the private directory, it is complete there but not yet
# in place, and it is in place (the old directory entry replaced).
WRITING, WRITTEN, IN_PLACE = "writing", "written", "in place"
PHASES = (WRITING, WRITTEN, IN_PLACE)


class AppImageKillTest(unittest.TestCase):
    """The real program killed with SIGKILL at a random moment inside each
    phase of a large update. The AppImage path always holds the complete
    old or new file, and that file starts; started again, the program
    finishes the update and leaves nothing of its own behind."""

    ROUNDS_PER_PHASE = 4
    MIN_KILLED_PER_PHASE = 2

    def phase(self, appimage, original, places, size):
        if os.stat(appimage).st_ino != original:
            return IN_PLACE
        staged = staged_size(places)
        if staged is None:
            return None
        return WRITTEN if staged >= size else WRITING

    def kill_at_random_moment(self, world, program, appimage, places, new, phase, rng):
        """Launches the program and kills it at a random moment inside phase.
        Returns True when the kill came inside the phase and the program died
        by the signal; False when the program ended first or the phase went
        by between two looks (the round does not count)."""
        original = os.stat(appimage).st_ino
        target = rng.randrange(1, len(new))  # bytes written, inside the writing phase
        delay = rng.uniform(0.0, 0.005)  # seconds into the short phases
        world.launch(program)
        deadline = time.monotonic() + 120
        entered, inside = None, False
        while world.process.poll() is None:
            self.assertLess(time.monotonic(), deadline, "no progress of the update seen")
            now = self.phase(appimage, original, places, len(new))
            if now is not None and PHASES.index(now) > PHASES.index(phase):
                break
            if now == phase:
                entered = entered or time.monotonic()
                reached = (staged_size(places) or 0) >= target if phase == WRITING else \
                    time.monotonic() - entered >= delay
                if reached:
                    inside = True
                    break
            time.sleep(0.0002)
        world.process.send_signal(signal.SIGKILL)  # a no-op once the program has ended
        status = world.process.wait(timeout=30)
        return inside and status == -signal.SIGKILL

    def installed_program_starts(self, world, appimage, report):
        """Runs the file at the AppImage path: the old one exits 3, the new
        one writes its report."""
        wait_for(lambda: not processes_with_argument(world.marker), 30, "the killed update's relaunch to end")
        if os.path.exists(report):
            os.unlink(report)
        status = subprocess.run([appimage, "started-by-test"], env=world.env, timeout=60,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if read(appimage) == OLD_APPIMAGE:
            self.assertEqual(status, 3, "the old program starts")
        else:
            self.assertEqual(status, 0, "the new program starts")
            with open(report) as f:
                self.assertEqual(json.load(f)["argv"][1:], ["started-by-test"])
            os.unlink(report)

    def started_again_finishes_the_update(self, world, program, appimage, places, new, signature, report):
        world.offer(new, "appimage", signature=signature)
        world.launch(program)
        wait_for(lambda: world.process.poll() is not None or world.updater_lines(), 120,
                 "the update started again to end")
        self.assertEqual(world.updater_lines(), [], "the update started again failed")
        self.assertEqual(world.exit_status(), 0, world.stderr())
        wait_for(lambda: os.path.exists(report), 30, "the relaunched new version")
        self.assertEqual(read(appimage), new)
        self.assertEqual(stat.S_IMODE(os.stat(appimage).st_mode), 0o755)
        self.assertEqual(world.updater_lines(), [])
        # The update removes what the killed one left before it installs.
        # Only an empty directory may stay, for a while: its maker may not
        # have locked it yet.
        now = update_directories(places)
        self.assertEqual([d for d in now if entries(d)], [], "directories of the killed update removed")

    def test_killed_at_random_moments_inside_each_phase(self):
        outcomes = {phase: {"old": 0, "new": 0} for phase in PHASES}
        not_run = {phase: 0 for phase in PHASES}
        seed = random.randrange(1 << 32)
        print("random seed %d" % seed, flush=True)
        rng = random.Random(seed)
        for round_number in range(self.ROUNDS_PER_PHASE * len(PHASES)):
            phase = PHASES[round_number % len(PHASES)]
            with self.subTest(round=round_number, phase=phase, seed=seed):
                world = UpdateWorld()
                try:
                    self.kill_round(world, phase, rng, outcomes, not_run)
                finally:
                    world.close()
        print("killed rounds by phase %s; rounds that ended before the kill %s" % (outcomes, not_run), flush=True)
        for phase in PHASES:
            killed = sum(outcomes[phase].values())
            self.assertGreaterEqual(killed, self.MIN_KILLED_PER_PHASE,
                                    "%s: %d rounds killed, %d ended first" % (phase, killed, not_run[phase]))
        self.assertGreater(outcomes[WRITING]["old"] + outcomes[WRITTEN]["old"], 0, outcomes)
        self.assertGreater(outcomes[IN_PLACE]["new"], 0, outcomes)

    def kill_round(self, world, phase, rng, outcomes, not_run):
        program = program_with_kind(world.root, "APP")
        appimage = install_old_appimage(world, world.root, OLD_APPIMAGE)
        report = world.path("relaunch.json")
        new = relaunch_script(report) + bytes(rng.getrandbits(8) for _ in range(4096)) * 4096
        signature = sign(new, world.root)
        world.offer(new, "appimage", signature=signature)
        places = (world.root, world.tmpdir)

        if not self.kill_at_random_moment(world, program, appimage, places, new, phase, rng):
            not_run[phase] += 1
            return

        content = read(appimage)
        self.assertIn(content, (OLD_APPIMAGE, new), "partial or missing program at the install path")
        self.assertEqual(stat.S_IMODE(os.stat(appimage).st_mode), 0o755)
        self.assertEqual(entries(world.root).count("Vantaglide.AppImage"), 1)
        outcomes[phase]["old" if content == OLD_APPIMAGE else "new"] += 1
        self.installed_program_starts(world, appimage, report)
        self.started_again_finishes_the_update(world, program, appimage, places, new, signature, report)


class StaleDirectoriesTest(unittest.TestCase):
    """A real program killed (SIGKILL) in the middle of an update leaves its
    private directory behind, holding a whole package; the next update
    removes it. Directories of the same name that a live process holds
    locked, or that another user owns, stay."""

    def setUp(self):
        self.world = UpdateWorld()
        self.addCleanup(self.world.close)

    def keep_alive_dir(self, name):
        """A directory named like an update's, with contents, that a live
        process holds locked the way a running update does."""
        path = os.path.join(self.world.tmpdir, name)
        os.mkdir(path, 0o700)
        with open(os.path.join(path, "package.deb"), "wb") as f:
            f.write(b"in use")
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, os, sys, time\n"
             "fd = os.open(sys.argv[1], os.O_RDONLY)\nfcntl.flock(fd, fcntl.LOCK_EX)\n"
             "print('locked', flush=True)\ntime.sleep(600)", path], stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.addCleanup(holder.stdout.close)
        self.assertEqual(holder.stdout.readline(), b"locked\n")
        return name

    def another_users_dir(self, name):
        """Such a directory of another user (only root can make one here)."""
        require(self, os.geteuid() == 0, "root, to make a directory another user owns")
        path = os.path.join(self.world.tmpdir, name)
        os.mkdir(path, 0o700)
        with open(os.path.join(path, "x"), "wb") as f:
            f.write(b"theirs")
        os.chown(path, 65534, 65534)
        return [name]

    def kill_when(self, progressed, what):
        deadline = time.monotonic() + 120
        while not progressed():
            self.assertIsNone(self.world.process.poll(), "the program ended before " + what)
            self.assertLess(time.monotonic(), deadline, "never saw " + what)
            time.sleep(0.002)
        self.world.process.send_signal(signal.SIGKILL)
        self.world.process.wait(timeout=30)

    def update_dirs(self, prefix):
        return [name for name in entries(self.world.tmpdir) if name.startswith(prefix)]

    def test_appimage_update_killed_mid_write_is_cleaned_by_the_next_update(self):
        program = program_with_kind(self.world.root, "APP")
        appimage = install_old_appimage(self.world, self.world.root, OLD_APPIMAGE)
        report = self.world.path("relaunch.json")
        new = relaunch_script(report) + os.urandom(1 << 20) * 24
        self.world.offer(new, "appimage")
        self.world.launch(program)
        self.kill_when(lambda: (staged_size([self.world.tmpdir]) or 0) >= len(new) // 3, "a third written")
        left = self.update_dirs("vantaglide-appimage-")
        self.assertEqual(len(left), 1, entries(self.world.tmpdir))
        self.assertEqual(entries(os.path.join(self.world.tmpdir, left[0])),
                         ["current_app.AppImage", "update.AppImage"], "the kill left the backup and the part")
        kept = [self.keep_alive_dir("vantaglide-appimage-LIVE01")] + self.another_users_dir("vantaglide-appimage-OTHER1")

        self.world.offer(new, "appimage")
        self.world.launch(program)
        self.assertEqual(self.world.exit_status(timeout=120), 0)
        wait_for(lambda: os.path.exists(report), 30, "the relaunched AppImage")
        self.assertEqual(read(appimage), new)
        self.assertEqual(entries(self.world.tmpdir), sorted(kept), "the stale directory and the update's own are gone")
        self.assertEqual(read(os.path.join(self.world.tmpdir, "vantaglide-appimage-LIVE01", "package.deb")), b"in use")

    def test_debian_package_staged_when_killed_is_cleaned_by_the_next_update(self):
        program = program_with_kind(self.world.root, "DEB")
        package = read(make_deb(self.world.root, "999.0.0"))
        # First attempt: a pkexec that never returns, as while a password is asked.
        hanging = self.world.path("hanging-bin")
        os.makedirs(hanging)
        sleeper_pid = self.world.path("pkexec.pid")
        with open(os.path.join(hanging, "pkexec"), "w") as f:
            f.write(f"#!/bin/sh\necho $$ > '{sleeper_pid}'\nexec sleep 600\n")
        os.chmod(os.path.join(hanging, "pkexec"), 0o755)
        self.world.env["PATH"] = hanging + ":/usr/bin:/bin"
        self.world.offer(package, "deb")
        self.world.launch(program)
        self.kill_when(lambda: os.path.exists(sleeper_pid) and os.path.getsize(sleeper_pid) > 0, "pkexec started")
        with open(sleeper_pid) as f:
            os.kill(int(f.read()), signal.SIGKILL)
        left = self.update_dirs("vantaglide-deb-package-")
        self.assertEqual(len(left), 1, entries(self.world.tmpdir))
        self.assertEqual(read(os.path.join(self.world.tmpdir, left[0], "package.deb")), package)
        kept = [self.keep_alive_dir("vantaglide-deb-package-LIVE01")]

        # The next launch installs through the stand-ins and relaunches.
        self.world.use_standins(("pkexec", "dpkg"), {"PKEXEC": "ok"})
        self.world.offer(package, "deb")
        self.world.launch(program)
        self.assertEqual(self.world.exit_status(timeout=120), 0)
        self.assertEqual([c["name"] for c in self.world.standin_calls()], ["pkexec", "dpkg"])
        self.assertEqual(entries(self.world.tmpdir), kept)


if __name__ == "__main__":
    unittest.main()
