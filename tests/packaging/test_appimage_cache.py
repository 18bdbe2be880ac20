"""The AppImage's unpacked copy in the user's cache, with the real runtime
and a small image of its own (a program that reports its start as
Vantaglide does, and a library it loads):

- an entry that lost bytes, files or its completion mark is not used: the
  start runs from the mounted image, and no later start uses the entry;
- an entry whose program the loader cannot start is dropped, and the same
  start runs from the mounted image;
- a whole entry is used, the start report and the end pass through, and
  a report whose reader is gone ends nothing;
- the entry's lock is not held by a program that the one run from the
  entry starts (an update's relaunch).

Needs /dev/fuse (runs as root)."""
import fcntl
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE_DIR = os.environ["VG_SOURCE_DIR"]
BINARY_DIR = os.environ["VG_BINARY_DIR"]
STANDINS = os.path.join(SOURCE_DIR, "tests", "packaging", "standins")
MAKE_APPIMAGE = os.path.join(SOURCE_DIR, "packaging", "appimage", "make_appimage.py")
HASH_NAME = re.compile(r"^[0-9a-f]{16}$")
# Safety nets only: the cache is filled some seconds after a first start.
LINE_TIMEOUT = 60
FILL_TIMEOUT = 300

APPRUN = """#!/bin/sh
export LD_LIBRARY_PATH="$APPDIR/usr/lib"
exec "$APPDIR/usr/bin/program" "$@"
"""


def built_runtime():
    """The runtime of this build tree (built with the tests)."""
    path = os.path.join(BINARY_DIR, "vg_appimage_runtime")
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"no AppImage runtime at {path}: build the tree first")
    return path


def make_standin_appdir(work, name):
    """The AppDir of the stand-in program and the library it loads, with
    AppRun and an empty usr/share."""
    appdir = os.path.join(work, name + ".AppDir")
    for sub in ("usr/bin", "usr/lib", "usr/share"):
        os.makedirs(os.path.join(appdir, sub))
    subprocess.run(["gcc", "-shared", "-fPIC", "-o", os.path.join(appdir, "usr/lib/libcache_library.so"),
                    os.path.join(STANDINS, "cache_library.c")], check=True)
    subprocess.run(["gcc", "-o", os.path.join(appdir, "usr/bin/program"), os.path.join(STANDINS, "cache_program.c"),
                    "-L" + os.path.join(appdir, "usr/lib"), "-lcache_library"], check=True)
    with open(os.path.join(appdir, "AppRun"), "w") as f:
        f.write(APPRUN)
    os.chmod(os.path.join(appdir, "AppRun"), 0o755)
    return appdir


def make_image(work, runtime, name, extra=None):
    """An AppImage of the stand-in program; `extra` names one more file, so
    that two images differ."""
    appdir = make_standin_appdir(work, name)
    with open(os.path.join(appdir, "usr/share/data.txt"), "w") as f:
        f.write("data of the image\n" * 4000)
    if extra:
        with open(os.path.join(appdir, "usr/share", extra), "w") as f:
            f.write(extra)
    output = os.path.join(work, name + ".AppImage")
    subprocess.run([sys.executable, MAKE_APPIMAGE, "--runtime", runtime, "--appdir", appdir, "--output", output,
                    "--zstd-level", "3"], check=True)
    return output


class Started:
    """A started AppImage, its output read line by line."""

    def __init__(self, appimage, cache_home, home, args=(), pass_fds=(), extra_env=None):
        env = {k: v for k, v in os.environ.items() if k != "VANTAGLIDE_START_REPORT_FD"}
        env.update({"HOME": home, "XDG_CACHE_HOME": cache_home, **(extra_env or {})})
        self.process = subprocess.Popen([appimage, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, pass_fds=pass_fds)
        self.lines = queue.Queue()
        self.errors = []
        threading.Thread(target=self._read, args=(self.process.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, self.errors.append), daemon=True).start()

    @staticmethod
    def _read(stream, put):
        for line in stream:
            put(line.rstrip("\n"))
        put(None)

    def started(self):
        """(APPDIR, pid) of the next program that says it started."""
        try:
            line = self.lines.get(timeout=LINE_TIMEOUT)
        except queue.Empty:
            line = None
        if line is None:
            raise AssertionError(f"no program started; standard error: {self.errors}")
        word, appdir, pid = line.split(" ")
        if word != "started":
            raise AssertionError(f"unexpected output {line!r}")
        return appdir, int(pid)

    def stop(self):
        """Ends the program (its standard input closes); its exit status."""
        self.process.stdin.close()
        return self.process.wait(timeout=LINE_TIMEOUT)


class AppImageCacheTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vg-appimage-cache-")
        runtime = built_runtime()
        cls.appimage = make_image(cls.work, runtime, "first")
        cls.other = make_image(cls.work, runtime, "other", extra="other.txt")
        # One cache filled by a first start through the mount; each test
        # takes a copy.
        cls.filled = os.path.join(cls.work, "filled")
        home = os.path.join(cls.work, "home")
        os.makedirs(home)
        first = Started(cls.appimage, cls.filled, home)
        appdir, _ = first.started()
        assert not appdir.startswith(cls.filled), appdir
        deadline = time.monotonic() + FILL_TIMEOUT
        while not cls.entries_in(cls.filled):
            assert time.monotonic() < deadline, "the first start filled no cache"
            time.sleep(0.2)
        assert first.stop() == 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @staticmethod
    def entries_in(cache_home):
        unpacked = os.path.join(cache_home, "vantaglide", "unpacked")
        if not os.path.isdir(unpacked):
            return []
        return [os.path.join(unpacked, n) for n in os.listdir(unpacked) if HASH_NAME.match(n)]

    def setUp(self):
        self.case = tempfile.mkdtemp(dir=self.work)
        self.home = os.path.join(self.case, "home")
        os.makedirs(self.home)
        self.cache = os.path.join(self.case, "cache")
        shutil.copytree(self.filled, self.cache, symlinks=True)
        entries = self.entries_in(self.cache)
        self.assertEqual(len(entries), 1)
        self.entry = entries[0]

    def start(self, appimage=None, **kwargs):
        started = Started(appimage or self.appimage, self.cache, self.home, **kwargs)
        self.addCleanup(lambda: started.process.poll() is not None or started.process.kill())
        return started

    def assert_not_from_cache(self, appdir):
        self.assertFalse(appdir.startswith(self.cache + "/"), appdir)
        self.assertIn("/.mount_Vantaglide-", appdir)

    def assert_entry_unusable(self):
        """The entry is gone, or can no longer be taken: no start uses it."""
        self.assertFalse(os.path.exists(os.path.join(self.entry, "complete")))
        again = self.start()
        appdir, _ = again.started()
        self.assert_not_from_cache(appdir)
        self.assertEqual(again.stop(), 0)

    def test_a_whole_entry_is_used_and_passes_the_report_and_the_end_on(self):
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        started = self.start(pass_fds=(write_end,), extra_env={"VANTAGLIDE_START_REPORT_FD": str(write_end)})
        os.close(write_end)
        appdir, pid = started.started()
        self.assertEqual(appdir, os.path.join(self.entry, "AppDir"))
        # The report reaches the program that waits for it, as an update's
        # relaunch does.
        self.assertEqual(os.read(read_end, 1), b"\1")
        # Ended by a signal, it ends the same way.
        started.process.send_signal(signal.SIGTERM)
        self.assertEqual(started.process.wait(timeout=LINE_TIMEOUT), -signal.SIGTERM)
        self.assertFalse(os.path.exists(f"/proc/{pid}"))

    def test_a_report_nobody_reads_any_more_ends_nothing(self):
        # The program that waited for the report has given up on it.
        read_end, write_end = os.pipe()
        os.close(read_end)
        started = self.start(pass_fds=(write_end,), extra_env={"VANTAGLIDE_START_REPORT_FD": str(write_end)})
        os.close(write_end)
        appdir, _ = started.started()
        self.assertEqual(appdir, os.path.join(self.entry, "AppDir"))
        # Passing the report on fails; the runtime and the program go on to
        # the program's own end.
        self.assertEqual(started.stop(), 0, started.errors)

    def test_an_entry_that_lost_bytes_files_or_its_mark_is_not_used(self):
        def cut_short(path):
            os.truncate(path, os.path.getsize(path) // 2)

        library = "AppDir/usr/lib/libcache_library.so"
        data = "AppDir/usr/share/data.txt"
        cases = [
            ("library cut short", library, cut_short),
            ("data emptied", data, lambda path: os.truncate(path, 0)),
            ("data removed", data, os.unlink),
            ("no completion mark", "complete", os.unlink),
        ]
        for name, path, damage in cases:
            with self.subTest(name):
                self.setUp()
                target = os.path.join(self.entry, path)
                self.assertTrue(os.path.exists(target), target)
                damage(target)
                started = self.start()
                appdir, _ = started.started()
                self.assert_not_from_cache(appdir)
                self.assertEqual(started.stop(), 0, started.errors)
                self.assert_entry_unusable()

    def test_an_entry_the_loader_cannot_start_is_dropped_and_the_image_runs(self):
        # Bytes gone bad, the size unchanged: only the start finds it.
        library = os.path.join(self.entry, "AppDir/usr/lib/libcache_library.so")
        size = os.path.getsize(library)
        with open(library, "r+b") as f:
            f.write(b"\0" * size)
        started = self.start()
        appdir, _ = started.started()
        self.assert_not_from_cache(appdir)
        self.assertEqual(started.stop(), 0)
        self.assertTrue(any("did not start; started from the image" in line for line in started.errors),
                        started.errors)
        self.assert_entry_unusable()

    def test_the_relaunched_program_holds_no_lock_on_the_entry(self):
        started = self.start(args=("--relaunch", self.other))
        appdir, _ = started.started()
        self.assertEqual(appdir, os.path.join(self.entry, "AppDir"))
        # The program run from the entry has started the other image and
        # ended; the runtime beside it ends with it.
        relaunched_dir, relaunched = started.started()
        self.assert_not_from_cache(relaunched_dir)
        self.assertEqual(started.process.wait(timeout=LINE_TIMEOUT), 0)

        held = [os.readlink(f"/proc/{relaunched}/fd/{fd}") for fd in os.listdir(f"/proc/{relaunched}/fd")]
        self.assertEqual([t for t in held if t.startswith(self.cache)], [])
        fd = os.open(self.entry, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)  # raises while another process holds it
        finally:
            os.close(fd)
        started.process.stdin.close()  # the relaunched program's input too
        deadline = time.monotonic() + LINE_TIMEOUT
        while os.path.exists(f"/proc/{relaunched}") and time.monotonic() < deadline:
            time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
