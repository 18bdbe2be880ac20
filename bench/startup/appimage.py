"""Start-up of the AppImage against the installed program, side by side, on
the start-up benchmark's page served on 127.0.0.1.

For each launch, with fresh HOME and XDG directories:
  (a) exec to the first request at the hosted server,
  (b) exec to the hosted page's load event.
Programs, launched in turn:
  installed   the build's executable, on this machine's libraries
  fuse        the AppImage, its image mounted through FUSE
  extract     the AppImage with APPIMAGE_EXTRACT_AND_RUN=1 (unpacked to a
              temporary directory at every start)
The page cache is warm for all three after the first round.

Needs a tree made by the AppImage tests (<test build>/appimage-build: the
hosted address 127.0.0.1:21410 is compiled in). Run under Xvfb:
    xvfb-run -a python3 bench/startup/appimage.py --build build/test/appimage-build --runs 10
"""

import argparse
import glob
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, HERE)
from common import PAGES  # noqa: E402
from hosted import HostedApp  # noqa: E402
from webdriver import fresh_environment  # noqa: E402

HOSTED_PORT = 21410  # compiled into the AppImage test builds


def mounts_and_runs():
    tmp = os.environ.get("TMPDIR", "/tmp")
    return glob.glob(os.path.join(tmp, ".mount_Vantaglide-*")) + glob.glob(os.path.join(tmp, ".run_Vantaglide-*"))


def launch(command, extra_env, hosted):
    home = tempfile.mkdtemp(prefix="vg-bench-appimage-")
    env = fresh_environment(home)
    env.update(extra_env)
    seen_first = len(hosted.requests_for("/"))
    seen_loaded = len(hosted.requests_for("/loaded"))
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        first = hosted.wait_for_request("/", count=seen_first + 1, timeout=120)
        loaded = hosted.wait_for_request("/loaded", count=seen_loaded + 1, timeout=120)
        return (first.at - started) * 1000, (loaded.at - started) * 1000
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        # The mount's server (a session of its own) ends once the program's
        # processes are gone; the next launch starts on a clean machine.
        deadline = time.monotonic() + 30
        while mounts_and_runs() and time.monotonic() < deadline:
            time.sleep(0.1)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the AppImage test build tree")
    parser.add_argument("--runs", type=int, default=10, help="launches of each program")
    parser.add_argument("--appimage", help="the AppImage to run (default: the tree's newest)")
    args = parser.parse_args()

    appimages = sorted(glob.glob(os.path.join(args.build, "Vantaglide-*-x86_64.AppImage")), key=os.path.getmtime)
    if args.appimage:
        appimages = [args.appimage]
    installed = os.path.join(args.build, "vantaglide")
    if not appimages or not os.access(installed, os.X_OK):
        sys.exit(f"no AppImage and program in {args.build}: run the AppImage tests or build the appimage target")
    appimage = appimages[-1]
    programs = {
        "installed": ([installed], {}),
        "fuse": ([appimage], {}),
        "extract": ([appimage], {"APPIMAGE_EXTRACT_AND_RUN": "1"}),
    }
    results = {name: [] for name in programs}
    with HostedApp(port=HOSTED_PORT, pages=PAGES) as hosted:
        for run in range(args.runs):
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                command, env = programs[name]
                first, load = launch(command, env, hosted)
                results[name].append((first, load))
                print(f"run {run + 1:2d} {name:<10} first {first:6.0f} ms  load {load:6.0f} ms", flush=True)

    size = os.path.getsize(appimage) / (1 << 20)
    print(f"\n{os.path.basename(appimage)}: {size:.1f} MiB; medians of {args.runs} launches each")
    print(f"{'':<12} {'first request':>14} {'hosted load':>12}")
    for name in programs:
        first = statistics.median(r[0] for r in results[name])
        load = statistics.median(r[1] for r in results[name])
        print(f"{name:<12} {first:11.0f} ms {load:9.0f} ms")


if __name__ == "__main__":
    main()
