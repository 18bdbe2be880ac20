#!/usr/bin/env python3
"""What the start check of an update costs when the new version is healthy.

Two measurements, alternating, with fresh HOME and XDG directories each:

  own start   the update test build started directly with a start-report
              pipe (the variable the relaunch sets): exec to the report,
              that is to its window mapped and its start page loaded;
  update      an AppImage copy of the same build updates itself to a new
              version that is that build again (marked as an AppImage):
              from the swap of the AppImage file (seen as its new inode)
              to the exit of the old process, which waits for the new
              version's report.

The extra time the check adds is (swap to exit) minus (own start): the
old process's wait beyond the new version's own start, plus its exit.
Goal: under 1 s (medians).

With --failing, also what a failed update costs the user at every launch
(nothing is remembered, so each launch tries the same version again): from
the swap to the "updater:" line, when the old window is back, for a new
version that exits with status 1 at once and for one that never reports
(the relaunch probe of the tests stands in for both).

Run inside a private network namespace (the update build's release port,
21071, is compiled in) and under Xvfb, from the top of the tree:

    unshare -n sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" python3 bench/relaunch/run.py --build build/test --runs 5'

The build needs the targets vantaglide_update and vg_relaunch_probe and the
test signing key (build/test/test-keys).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
REPORT_VARIABLE = "VANTAGLIDE_START_REPORT_FD"


def own_start(binary, env, cwd):
    """Seconds from exec to the program's start report."""
    read_end, write_end = os.pipe()
    env = dict(env)
    env[REPORT_VARIABLE] = str(write_end)
    started = time.monotonic()
    process = subprocess.Popen([binary], env=env, cwd=cwd, pass_fds=(write_end,),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        got = os.read(read_end, 1)
        took = time.monotonic() - started
        return took if got else None
    finally:
        os.close(read_end)
        process.kill()
        process.wait()


def watch_swap(path, seen):
    """Records the moment the file at path becomes another file."""
    first = os.stat(path).st_ino
    while "swap" not in seen:
        try:
            if os.stat(path).st_ino != first:
                seen["swap"] = time.monotonic()
                return
        except FileNotFoundError:
            pass
        time.sleep(0.002)


def update_once(support, binary):
    """Seconds from the AppImage swap to the old process's exit."""
    world = support.UpdateWorld()
    try:
        program = support.program_with_kind(world.root, "APP")
        appimage = support.install_old_appimage(world, world.path("apps"), b"old\n" + b"\0" * 4096)
        with open(binary, "rb") as f:
            data = bytearray(f.read())
        data = data.replace(support.MARKER_PREFIX + b"DEB", support.MARKER_PREFIX + b"APP")
        data[8:11] = b"AI\x02"
        world.offer(bytes(data), "appimage")
        seen = {}
        watcher = threading.Thread(target=watch_swap, args=(appimage, seen), daemon=True)
        watcher.start()
        process = world.launch(program)
        status = process.wait(timeout=120)
        ended = time.monotonic()
        seen.setdefault("swap", None)
        if status != 0 or seen["swap"] is None or world.updater_lines():
            print("  update run failed:", status, world.updater_lines(), file=sys.stderr)
            return None
        return ended - seen["swap"]
    finally:
        world.close()


def failing_once(support, behaviour):
    """Seconds from the AppImage swap to the updater: line (window back)."""
    world = support.UpdateWorld()
    try:
        program = support.program_with_kind(world.root, "APP")
        appimage = support.install_old_appimage(world, world.path("apps"), b"old\n" + b"\0" * 4096)
        package = (support.relaunch_script(world.path("probe.json")) + b"VG-RELAUNCH-BEHAVIOUR:" +
                   behaviour.encode() + b"\n")
        world.offer(package, "appimage")
        seen = {}
        watcher = threading.Thread(target=watch_swap, args=(appimage, seen), daemon=True)
        watcher.start()
        world.launch(program)
        world.wait_for_updater_line(timeout=180)
        line_at = time.monotonic()
        return line_at - seen["swap"] if "swap" in seen else None
    finally:
        world.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/test")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--failing", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ["VG_BINARY_DIR"] = build
    os.environ["VG_SOURCE_DIR"] = os.path.abspath(ROOT)
    sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
    sys.path.insert(0, os.path.join(ROOT, "tests", "program"))
    import test_update_support as support  # noqa: E402
    from webdriver import fresh_environment  # noqa: E402

    binary = os.path.join(build, "vantaglide_update")
    starts, updates = [], []
    for run in range(args.runs):
        home = tempfile.mkdtemp(prefix="vg-bench-relaunch-")
        try:
            took = own_start(binary, fresh_environment(home), home)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        starts.append(took)
        swap_to_exit = update_once(support, binary)
        updates.append(swap_to_exit)
        fmt = lambda v: "failed" if v is None else "%.2f s" % v
        print(f"run {run + 1}: own start {fmt(took)}, swap to old exit {fmt(swap_to_exit)}", flush=True)

    starts = [s for s in starts if s is not None]
    updates = [u for u in updates if u is not None]
    if not starts or not updates:
        print("no complete runs")
        return 1
    own, update = statistics.median(starts), statistics.median(updates)
    print()
    print("| measure | median | max |")
    print("|---|---|---|")
    print(f"| own start (exec to report) | {own:.2f} s | {max(starts):.2f} s |")
    print(f"| update: swap to old exit | {update:.2f} s | {max(updates):.2f} s |")
    print(f"| extra time of the check (difference of medians) | {update - own:.2f} s | |")
    print(f"goal: extra time under 1 s: {'met' if update - own < 1.0 else 'NOT met'}")
    if args.failing:
        print()
        print("| failed update, swap to the updater: line (old window back) | runs |")
        print("|---|---|")
        for behaviour, runs in (("exit-1", args.runs), ("silent", 1)):
            took = [failing_once(support, behaviour) for _ in range(runs)]
            print(f"| new version {behaviour} | {', '.join('%.2f s' % t for t in took if t is not None)} |",
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
