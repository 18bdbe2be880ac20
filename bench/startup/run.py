"""Start-up cost of vantaglide against a minimal WebKitGTK program doing the
same flow (custom-scheme start page, hand-off at the first commit,
persistent data directory), launched in turn against one local hosted page.

For each launch, with fresh HOME and XDG directories:
  (a) exec to the first request at the hosted server,
  (b) exec to the hosted page's load event (the page reports it to the server),
  (c) anonymous PSS (Pss_Anon + Pss_Shmem) of the whole process tree once
      loading has settled (at the end of (d)),
  (d) CPU time (user + system) of the process tree over the 10 s after load.
Prints the medians and the ratios vantaglide / minimal.

Run with one command from the source tree (builds what it needs):
    bench/startup/run.sh <build directory> [--runs 10]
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
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from hosted import HostedApp  # noqa: E402
from procfs import process_ids, stat_fields  # noqa: E402
from webdriver import fresh_environment  # noqa: E402

HOSTED_PORT = 21011  # compiled into vantaglide_bench
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

PARAGRAPH = ("Vantaglide keeps the hosted application one click away. This paragraph is here so that the page "
             "is long enough to scroll, like a real application page with a list of items. ")
PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="UTF-8"><title>Hosted bench page</title>
<link rel="stylesheet" href="/app.css"><script src="/app.js" defer></script></head>
<body><header><h1>Hosted application</h1></header><main>
%s
</main></body></html>
""" % "\n".join("<section class='item'><h2>Item %d</h2><p>%s</p></section>" % (i, PARAGRAPH * 2)
                for i in range(40))
CSS = """body { font-family: sans-serif; margin: 0; background: #fafafa; color: #222; }
header { background: #3498db; color: white; padding: 16px 24px; }
main { max-width: 900px; margin: 0 auto; padding: 16px; }
.item { background: white; border-radius: 6px; margin: 12px 0; padding: 12px 16px; box-shadow: 0 1px 2px #0002; }
.item h2 { font-size: 18px; margin: 0 0 8px; }
"""
JS = """document.querySelectorAll('.item h2').forEach(function (h, i) { h.title = 'Item ' + i; });
window.addEventListener('load', function () {
  fetch('/loaded?at=' + Math.round(performance.now()), {cache: 'no-store'});
});
"""


def process_table():
    """pid -> (parent pid, user + system ticks) for every process."""
    table = {}
    for pid in process_ids():
        fields = stat_fields(pid)
        if fields is not None:
            table[pid] = (int(fields[1]), int(fields[11]) + int(fields[12]))
    return table


def tree(root):
    """root and all its descendants, with their CPU ticks."""
    table = process_table()
    members = {root}
    changed = True
    while changed:
        changed = False
        for pid, (parent, _) in table.items():
            if parent in members and pid not in members:
                members.add(pid)
                changed = True
    return {pid: table[pid][1] for pid in members if pid in table}


def anonymous_pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith(("Pss_Anon:", "Pss_Shmem:")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def launch(command, hosted, settle):
    root = tempfile.mkdtemp(prefix="vg-bench-")
    seen_first = len(hosted.requests_for("/"))
    seen_loaded = len(hosted.requests_for("/loaded"))
    started = time.monotonic()
    process = subprocess.Popen(command, env=fresh_environment(root), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        first = hosted.wait_for_request("/", count=seen_first + 1, timeout=60)
        loaded = hosted.wait_for_request("/loaded", count=seen_loaded + 1, timeout=60)
        before = tree(process.pid)
        time.sleep(max(0.0, loaded.at + settle - time.monotonic()))
        after = tree(process.pid)
        cpu = sum(ticks - before.get(pid, 0) for pid, ticks in after.items()) / CLOCK_TICKS
        pss = anonymous_pss_kib(after) / 1024.0
        return {"first_request_ms": (first.at - started) * 1000, "load_ms": (loaded.at - started) * 1000,
                "anon_pss_mib": pss, "cpu_s": cpu}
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
    parser.add_argument("--runs", type=int, default=10, help="launches of each program")
    parser.add_argument("--settle", type=float, default=10.0, help="seconds measured after load")
    args = parser.parse_args()

    hosted_url = "http://127.0.0.1:%d" % HOSTED_PORT
    programs = {
        "minimal": [os.path.join(args.build, "bench", "startup_minimal"), hosted_url],
        "vantaglide": [os.path.join(args.build, "vantaglide_bench")],
    }
    for command in programs.values():
        if not os.access(command[0], os.X_OK):
            sys.exit("missing %s: build the bench_startup target" % command[0])

    pages = {"/": PAGE, "/app.css": ("text/css", CSS), "/app.js": ("text/javascript", JS),
             "/loaded": ("text/plain", "ok")}
    results = {name: [] for name in programs}
    with HostedApp(port=HOSTED_PORT, pages=pages) as hosted:
        for run in range(args.runs):
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                result = launch(programs[name], hosted, args.settle)
                results[name].append(result)
                print("run %2d %-10s first %6.0f ms  load %6.0f ms  anon PSS %6.1f MiB  CPU %5.2f s" % (
                    run + 1, name, result["first_request_ms"], result["load_ms"], result["anon_pss_mib"],
                    result["cpu_s"]), flush=True)

    metrics = [("first_request_ms", "(a) first request", "ms", 1.05), ("load_ms", "(b) hosted load", "ms", 1.05),
               ("anon_pss_mib", "(c) anon PSS", "MiB", 1.05), ("cpu_s", "(d) CPU in %.0f s after load" % args.settle,
                                                                 "s", None)]
    print("\nmedians of %d launches each" % args.runs)
    print("%-28s %12s %12s %8s  goal" % ("", "minimal", "vantaglide", "ratio"))
    for key, label, unit, goal in metrics:
        base = statistics.median(r[key] for r in results["minimal"])
        ours = statistics.median(r[key] for r in results["vantaglide"])
        ratio = ours / base if base else float("inf")
        verdict = ("<= %.2fx: %s" % (goal, "met" if ratio <= goal else "NOT met")) if goal else \
            ("<= 0.1 s: %s" % ("met" if ours <= 0.1 else "NOT met"))
        print("%-28s %9.2f %-2s %9.2f %-2s %7.2fx  %s" % (label, base, unit, ours, unit, ratio, verdict))


if __name__ == "__main__":
    main()
