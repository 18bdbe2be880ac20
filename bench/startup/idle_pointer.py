"""Idle cost of a moving pointer: CPU time (user + system) of the whole
process tree over 10 s while xdotool moves the pointer continuously over the
window of the loaded hosted page, for vantaglide and for the minimal
WebKitGTK program doing the same flow. Prints each run and the medians.

Run under an X server, after the bench_startup target is built:
    xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/startup/idle_pointer.py --build <build dir>
(bench/startup/run.sh runs it after the start-up benchmark.)
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from run import CLOCK_TICKS, CSS, HOSTED_PORT, JS, PAGE, tree  # noqa: E402
from hosted import HostedApp  # noqa: E402
from webdriver import fresh_environment, program_window, xdotool  # noqa: E402

MOVES_PER_SECOND = 100


def pointer_script(x, y, width, height, seconds):
    """xdotool arguments that sweep the pointer back and forth over the
    rectangle for `seconds`, one move every 10 ms."""
    args = []
    steps = int(seconds * MOVES_PER_SECOND)
    for i in range(steps):
        phase = i % 200
        offset = phase if phase < 100 else 200 - phase
        args += ["mousemove", x + width * offset // 100 // 2 + width // 4, y + height // 2 + (i % 7) * 3,
                 "sleep", "%.3f" % (1.0 / MOVES_PER_SECOND)]
    return args


def measure(command, hosted, seconds, settle):
    root = tempfile.mkdtemp(prefix="vg-bench-pointer-")
    seen_loaded = len(hosted.requests_for("/loaded"))
    process = subprocess.Popen(command, env=fresh_environment(root), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        hosted.wait_for_request("/loaded", count=seen_loaded + 1, timeout=60)
        window = program_window(process.pid, timeout=30)
        if not window:
            raise RuntimeError("no window for %s" % command[0])
        geometry = dict(line.strip().split("=", 1) for line in
                        xdotool("getwindowgeometry", "--shell", window).splitlines() if "=" in line)
        x, y, width, height = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        time.sleep(settle)
        before = tree(process.pid)
        xdotool(*pointer_script(x, y, width, height, seconds), timeout=seconds + 30)
        after = tree(process.pid)
        return sum(ticks - before.get(pid, 0) for pid, ticks in after.items()) / CLOCK_TICKS
    finally:
        members = list(tree(process.pid))
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        for pid in members:
            if pid != process.pid:
                try:
                    os.kill(pid, 15)
                except ProcessLookupError:
                    pass
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build directory")
    parser.add_argument("--runs", type=int, default=5, help="launches of each program")
    parser.add_argument("--seconds", type=float, default=10.0, help="seconds of pointer motion")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds waited after load")
    args, _ = parser.parse_known_args()

    hosted_url = "http://127.0.0.1:%d" % HOSTED_PORT
    programs = {
        "minimal": [os.path.join(args.build, "bench", "startup_minimal"), hosted_url],
        "vantaglide": [os.path.join(args.build, "vantaglide_bench")],
    }
    pages = {"/": PAGE, "/app.css": ("text/css", CSS), "/app.js": ("text/javascript", JS),
             "/loaded": ("text/plain", "ok")}
    results = {name: [] for name in programs}
    with HostedApp(port=HOSTED_PORT, pages=pages) as hosted:
        for run in range(args.runs):
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                cpu = measure(programs[name], hosted, args.seconds, args.settle)
                results[name].append(cpu)
                print("run %2d %-10s CPU with a moving pointer %5.2f s" % (run + 1, name, cpu), flush=True)
    base = statistics.median(results["minimal"])
    ours = statistics.median(results["vantaglide"])
    print("\n(e) CPU in %.0f s of pointer motion, medians of %d launches each" % (args.seconds, args.runs))
    print("%-28s %9.2f s  %9.2f s  %7.2fx" % ("minimal / vantaglide / ratio", base, ours,
                                              ours / base if base else float("inf")))


if __name__ == "__main__":
    main()
