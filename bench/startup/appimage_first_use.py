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
ahead (measured through the AppImage's mount, where the kernel reads at
most 128 KiB ahead: `fincore` on the mounted files once the hosted page has
loaded; the AppDir's own disk reads further ahead and would show more)."""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, HERE)
from common import PAGES  # noqa: E402
from hosted import HostedApp  # noqa: E402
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


def marked_sparse(path):
    """The names that the list at path marks sparse."""
    if not os.path.exists(path):
        return set()
    with open(path) as f:
        return {fields[0] for fields in map(str.split, f) if fields[1:] == ["sparse"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the AppImage build tree")
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    parser.add_argument("--port", type=int, default=HOSTED_PORT, help="the hosted port compiled into the tree")
    args = parser.parse_args()
    appdir = os.path.abspath(os.path.join(args.build, "appimage", "AppDir"))
    if not os.access(os.path.join(appdir, "AppRun"), os.X_OK) or not shutil.which("strace"):
        sys.exit(f"needs strace and {appdir} (build the tree's appimage target)")

    sparse = marked_sparse(args.output)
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
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(args.output, "w") as f:
        f.write("# The AppDir's files in the order the program first opens them, from its start to the\n"
                "# hosted page's load (bench/startup/appimage_first_use.py). The AppImage's image lays\n"
                "# them out in this order, and its runtime reads them ahead of the program at a first\n"
                "# start, except those marked sparse (big, and little of them read).\n")
        f.write("".join(name + (" sparse" if name in sparse else "") + "\n" for name in order))
    print(f"{len(order)} files in {args.output}")


if __name__ == "__main__":
    main()
