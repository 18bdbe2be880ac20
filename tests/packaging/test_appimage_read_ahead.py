"""The AppImage's first start reads the files its image lists in
.read-ahead through the mount, ahead of the program, with the real runtime
and a small image of its own (the unpacked cache's stand-in program, and
data files): the listed files are whole in the kernel's cache of the mount
while the program has read none of them, a file listed with pieces has
those pieces there and no others, the files the list leaves out (one
marked sparse in the first-use list, one not named) are not read, and
every file reads back through the mount as the AppDir holds it (what the
runtime hands the kernel lands in the right file).

Needs /dev/fuse (runs as root)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from page_cache import resident_pieces
from test_appimage_cache import MAKE_APPIMAGE, Started, built_runtime, make_standin_appdir
from waiting import wait_for

READ_AHEAD_TIMEOUT = 120  # a safety net: on an idle machine it takes well under a second
DATA_SIZE = 8 << 20

FIRST_USE = """# the order in which the stand-in's start reads its files
usr/share/ahead-1.bin
usr/share/sparse.bin sparse
usr/share/missing.bin
usr/share/ahead-2.bin
usr/share/pieces.bin 1,3-4
"""
LISTED = ("usr/share/ahead-1.bin", "usr/share/ahead-2.bin")
LEFT_OUT = ("usr/share/sparse.bin", "usr/share/unlisted.bin")
IN_PIECES = "usr/share/pieces.bin"
PIECE = 128 << 10  # the runtime's VG_READ_AHEAD_PIECE


def resident_bytes(paths):
    """path -> bytes of it in the page cache."""
    out = subprocess.run(["fincore", "--bytes", "--noheadings", "--raw", "--output", "RES,FILE", *paths],
                         capture_output=True, text=True, check=True).stdout
    return {path: int(resident) for resident, path in (line.split(" ", 1) for line in out.splitlines())}


class AppImageReadAheadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vg-appimage-read-ahead-")
        cls.appdir = appdir = make_standin_appdir(cls.work, "read-ahead")
        # Random bytes: each file costs its size in the image and in the cache.
        for name in LISTED + LEFT_OUT + (IN_PIECES,):
            with open(os.path.join(appdir, name), "wb") as f:
                f.write(os.urandom(DATA_SIZE))
        first_use = os.path.join(cls.work, "first-use.txt")
        with open(first_use, "w") as f:
            f.write(FIRST_USE)
        cls.appimage = os.path.join(cls.work, "Vantaglide.AppImage")
        subprocess.run([sys.executable, MAKE_APPIMAGE, "--runtime", built_runtime(), "--appdir", appdir,
                        "--output", cls.appimage, "--first-use", first_use], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_a_first_start_reads_the_listed_files_ahead_and_no_others(self):
        case = tempfile.mkdtemp(dir=self.work)
        home = os.path.join(case, "home")
        os.makedirs(home)
        started = Started(self.appimage, os.path.join(case, "cache"), home)
        self.addCleanup(lambda: started.process.poll() is not None or started.process.kill())
        appdir, _ = started.started()
        self.assertIn("/.mount_Vantaglide-", appdir)

        with open(os.path.join(appdir, ".read-ahead")) as f:
            self.assertEqual(f.read(), "usr/share/ahead-1.bin\nusr/share/ahead-2.bin\nusr/share/pieces.bin\t1,3-4\n")
        listed = [os.path.join(appdir, name) for name in LISTED]
        wait_for(lambda: all(size == DATA_SIZE for size in resident_bytes(listed).values()), READ_AHEAD_TIMEOUT,
                 lambda: f"the listed files whole in the cache: {resident_bytes(listed)}")
        in_pieces = os.path.join(appdir, IN_PIECES)
        wait_for(lambda: resident_pieces(in_pieces, PIECE)[1] == [1, 3, 4], READ_AHEAD_TIMEOUT,
                 lambda: f"pieces 1, 3 and 4 alone in the cache: {resident_pieces(in_pieces, PIECE)[1]}")
        left_out = [os.path.join(appdir, name) for name in LEFT_OUT]
        self.assertEqual(resident_bytes(left_out), {path: 0 for path in left_out})
        for name in LISTED + LEFT_OUT + (IN_PIECES, "usr/bin/program", "usr/lib/libcache_library.so", "AppRun"):
            with open(os.path.join(appdir, name), "rb") as mounted, open(os.path.join(self.appdir, name), "rb") as built:
                self.assertTrue(mounted.read() == built.read(), name)

        self.assertEqual(started.stop(), 0)
        wait_for(lambda: not os.path.exists(appdir), 60, f"{appdir} unmounted and removed")


if __name__ == "__main__":
    unittest.main()
