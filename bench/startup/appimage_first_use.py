"""Records the order in which the program first opens the files of its
AppImage directory, from its start to the hosted page's load event, and
writes it as the AppImage's file order (packaging/appimage/first-use.txt,
read by make_appimage.py --first-use).

Runs AppRun from the AppDir of an AppImage build tree (made by its
appimage target; the hosted address 127.0.0.1:21410 compiled in, as in
the AppImage tests' tree) under strace, under Xvfb:
    xvfb-run -a -s '-screen 0 1280x1024x24 -noreset' python3 bench/startup/appimage_first_use.py --build build/test-release

The list changes only when the bundle's files do; a path it names that an
AppDir does not hold is passed over, and files it does not name follow the
named ones. The marks "sparse" of the list it replaces are kept: files the
start maps but reads little of, which the AppImage's runtime does not read
ahead.

With --pieces it then marks each other file with the pieces of 128 KiB that
the start reads of it, where that is not the whole file ("0-3,7"): the
runtime reads only those ahead. They are measured through the mount of an
image of the same AppDir made without a read-ahead list (where the kernel
reads at most 128 KiB ahead; the AppDir's own disk reads further ahead and
would show more): the pieces of which any page is in the kernel's cache of
the mount once the hosted page has loaded."""

import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, HERE)
from common import PAGES  # noqa: E402
from hosted import HostedApp  # noqa: E402
from page_cache import resident_pieces  # noqa: E402
from webdriver import fresh_environment  # noqa: E402

HOSTED_PORT = 21410  # compiled into the AppImage test builds
DEFAULT_OUTPUT = os.path.join(HERE, "..", "..", "packaging", "appimage", "first-use.txt")
# "= 5</path/of/the/file>" at the end of a successful open, with strace -y;
# the path of an execve.
OPENED = re.compile(r"= \d+<(.*)>$")
EXECUTED = re.compile(r'execve\("([^"]*)"')


def first_use(log, appdir):
    order, seen = [], set()
    prefix = os.path.realpath(appdir) + "/"
    with open(log, errors="replace") as f:
        for line in f:
            match = OPENED.search(line.rstrip("\n")) or EXECUTED.search(line)
            if not match:
                continue
            path = os.path.realpath(match.group(1))
            if not path.startswith(prefix) or not os.path.isfile(path):
                continue
            name = path[len(prefix):]
            if name not in seen:
                seen.add(name)
                order.append(name)
    return order


PIECE = 128 << 10  # the runtime's VG_READ_AHEAD_PIECE
MAKE_APPIMAGE = os.path.join(HERE, "..", "..", "packaging", "appimage", "make_appimage.py")


def pieces_mark(count, pieces):
    """None for the whole file, else its pieces as runs: "0-3,7"."""
    if len(pieces) == count:
        return None
    runs = []
    for piece in pieces:
        if runs and runs[-1][1] == piece - 1:
            runs[-1][1] = piece
        else:
            runs.append([piece, piece])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in runs)


def measured_pieces(args, appdir, names, work):
    """{name: mark} for each of `names`, measured through the mount of an
    image of `appdir` made without a read-ahead list."""
    image = os.path.join(work, "Vantaglide-pieces.AppImage")
    subprocess.run([sys.executable, MAKE_APPIMAGE, "--runtime", os.path.join(args.build, "vg_appimage_runtime"),
                    "--appdir", appdir, "--output", image], check=True)
    env = fresh_environment(os.path.join(work, "pieces"))
    before = set(glob.glob("/tmp/.mount_Vantaglide-*"))
    with HostedApp(port=args.port, pages=PAGES) as hosted:
        process = subprocess.Popen([image], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            hosted.wait_for_request("/loaded", count=1, timeout=600)
            time.sleep(1)
            mounts = set(glob.glob("/tmp/.mount_Vantaglide-*")) - before
            if len(mounts) != 1:
                sys.exit(f"cannot tell the image's mount among {sorted(mounts)}")
            mount = mounts.pop()
            return {name: pieces_mark(*resident_pieces(os.path.join(mount, name), PIECE)) for name in names}
        finally:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait()


def marks_of(path):
    """{name: mark} of the list at path, for the names it marks."""
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return {fields[0]: fields[1] for fields in map(str.split, f) if len(fields) == 2}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the AppImage build tree")
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    parser.add_argument("--port", type=int, default=HOSTED_PORT, help="the hosted port compiled into the tree")
    parser.add_argument("--pieces", action="store_true", help="also mark the pieces of each file the start reads")
    args = parser.parse_args()
    appdir = os.path.abspath(os.path.join(args.build, "appimage", "AppDir"))
    if not os.access(os.path.join(appdir, "AppRun"), os.X_OK) or not shutil.which("strace"):
        sys.exit(f"needs strace and {appdir} (build the tree's appimage target)")

    kept = marks_of(args.output)
    sparse = {name for name, mark in kept.items() if mark == "sparse"}
    work = tempfile.mkdtemp(prefix="vg-first-use-")
    log = os.path.join(work, "strace.log")
    env = fresh_environment(work)
    env["APPDIR"] = appdir
    try:
        with HostedApp(port=args.port, pages=PAGES) as hosted:
            process = subprocess.Popen(["strace", "-f", "-qq", "-y", "-e", "trace=openat,execve",
                                        "-o", log, os.path.join(appdir, "AppRun")],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
            try:
                hosted.wait_for_request("/loaded", count=1, timeout=600)
            finally:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait()
        order = first_use(log, appdir)
        # Each file's mark: sparse as before; else, with --pieces, as
        # measured; else as the list it replaces has it.
        marks = {name: mark for name, mark in kept.items() if name in order}
        if args.pieces:
            marks.update(measured_pieces(args, appdir, [n for n in order if n not in sparse], work))
        marks.update({name: "sparse" for name in sparse})
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(args.output, "w") as f:
        f.write("# The AppDir's files in the order the program first opens them, from its start to the\n"
                "# hosted page's load (bench/startup/appimage_first_use.py). The AppImage's image lays\n"
                "# them out in this order, and its runtime reads them ahead of the program at a first\n"
                "# start, except those marked sparse (big, and little of them read), and of those\n"
                "# followed by pieces of 128 KiB (\"0-3,7\") only those pieces, the parts the start reads.\n")
        f.write("".join(name + (" " + marks[name] if marks.get(name) else "") + "\n" for name in order))
    print(f"{len(order)} files in {args.output}")


if __name__ == "__main__":
    main()
