"""Start-up of the AppImage against the installed program, side by side, on
the start-up benchmark's page served on 127.0.0.1.

For each launch, with fresh HOME and XDG directories:
  (a) exec to the first request at the hosted server,
  (b) exec to the hosted page's load event.
Programs, launched in turn:
  installed   the build's executable, on this machine's libraries
  fuse        the AppImage's first start: its image mounted through FUSE
              (an empty cache directory each time)
  cached      a later start: run from the tree unpacked in the user's cache
              (one cache directory kept across launches, filled beforehand)
  extract     the AppImage with APPIMAGE_EXTRACT_AND_RUN=1 (unpacked to a
              temporary directory at every start)
Each round launches every program cold (the page cache dropped just before,
with --cold; needs root) and then warm, in an order that alternates between
rounds. Besides the medians, the table has the median of each
round's ratio to the installed program's launch of the same round.

Needs a tree made by the AppImage tests (<test build>-release: the
hosted address 127.0.0.1:21410 is compiled in), or any tree with its
appimage target built and --port set to its hosted port. Run under Xvfb:
    xvfb-run -a -s '-screen 0 1280x1024x24 -noreset' python3 bench/startup/appimage.py --build build/test-release --runs 10 --cold

Images made another way (compression, block size, file order, runtime)
are compared by naming each with --appimage: each gets a first-start row
of its own, interleaved with the others in every round; the cached and
extract rows are the first image's.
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


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def fill_cache(appimage, cache_home):
    """Runs the AppImage until its unpacked tree is in cache_home."""
    home = tempfile.mkdtemp(prefix="vg-bench-appimage-")
    env = fresh_environment(home)
    env["XDG_CACHE_HOME"] = cache_home
    unpacked = os.path.join(cache_home, "vantaglide", "unpacked")
    process = subprocess.Popen([appimage], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    deadline = time.monotonic() + 600
    try:
        while not (os.path.isdir(unpacked) and any(len(n) == 16 for n in os.listdir(unpacked))):
            if time.monotonic() > deadline or process.poll() is not None:
                sys.exit("the AppImage did not fill its cache")
            time.sleep(0.5)
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait()
        shutil.rmtree(home, ignore_errors=True)


def launch(command, extra_env, hosted, cold):
    home = tempfile.mkdtemp(prefix="vg-bench-appimage-")
    env = fresh_environment(home)
    env.update(extra_env)
    if cold:
        drop_caches()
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
    parser.add_argument("--appimage", action="append", help="an AppImage to run (default: the tree's newest); "
                        "more than one: a first-start row for each")
    parser.add_argument("--port", type=int, default=HOSTED_PORT, help="the hosted port compiled into the tree")
    parser.add_argument("--rows", default="installed,fuse,cached,extract",
                        help="which of installed, fuse, cached, extract to run")
    parser.add_argument("--cold", action="store_true", help="also launch each with the page cache dropped")
    parser.add_argument("--no-cache-row", action="store_true", help="leave out the cached start (an AppImage "
                        "whose runtime keeps no unpacked tree)")
    args = parser.parse_args()

    appimages = sorted(glob.glob(os.path.join(args.build, "Vantaglide-*-x86_64.AppImage")), key=os.path.getmtime)
    if args.appimage:
        appimages = args.appimage
    else:
        appimages = appimages[-1:]
    installed = os.path.join(args.build, "vantaglide")
    if not appimages or not os.access(installed, os.X_OK):
        sys.exit(f"no AppImage and program in {args.build}: run the AppImage tests or build the appimage target")
    appimage = appimages[0]
    rows = args.rows.split(",")
    cache_home = tempfile.mkdtemp(prefix="vg-bench-appimage-cache-")
    programs = {"installed": ([installed], {})}
    for image in appimages:
        programs["fuse" if image == appimage else "fuse " + os.path.basename(image)] = ([image], {})
    programs["cached"] = ([appimage], {"XDG_CACHE_HOME": cache_home})
    programs["extract"] = ([appimage], {"APPIMAGE_EXTRACT_AND_RUN": "1"})
    if args.no_cache_row:
        rows = [r for r in rows if r != "cached"]
    programs = {name: value for name, value in programs.items() if name.split(" ")[0] in rows}
    temperatures = ["cold", "warm"] if args.cold else ["warm"]
    results = {(name, t): [] for name in programs for t in temperatures}
    with HostedApp(port=args.port, pages=PAGES) as hosted:
        if "cached" in programs:
            fill_cache(appimage, cache_home)
        for run in range(args.runs):
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                command, env = programs[name]
                for temperature in temperatures:
                    first, load = launch(command, env, hosted, temperature == "cold")
                    results[(name, temperature)].append((first, load))
                    print(f"run {run + 1:2d} {name:<10} {temperature:<5} first {first:6.0f} ms  load {load:6.0f} ms",
                          flush=True)
    shutil.rmtree(cache_home, ignore_errors=True)

    print()
    for image in appimages:
        print(f"{os.path.basename(image)}: {os.path.getsize(image) / (1 << 20):.1f} MiB")
    print(f"medians of {args.runs} launches each")
    width = max(len(name) for name in programs) + 6
    print(f"{'':<{width}} {'first request':>14} {'hosted load':>12} {'× installed':>12} {'by round':>9}")
    for temperature in temperatures:
        installed_runs = [r[0] for r in results[("installed", temperature)]]
        base = statistics.median(installed_runs)
        for name in programs:
            runs = results[(name, temperature)]
            first = statistics.median(r[0] for r in runs)
            load = statistics.median(r[1] for r in runs)
            by_round = statistics.median(r[0] / i for r, i in zip(runs, installed_runs))
            print(f"{name + ' ' + temperature:<{width}} {first:11.0f} ms {load:9.0f} ms {first / base:11.2f} "
                  f"{by_round:9.2f}")


if __name__ == "__main__":
    main()
