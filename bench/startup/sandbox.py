"""Start-up cost of the web content sandbox: vantaglide_bench launched in
turn with the sandbox (as everywhere bwrap works) and without it (bwrap
hidden, so the program runs its web process unconfined and says so), against
one local hosted page. Both launches go through the same wrapper: a private
mount namespace in which /usr/bin/bwrap is bound over itself (sandbox) or
over an empty file that cannot be run (no sandbox).

A start with the sandbox takes the last start's trial run of bwrap, when it
finds it, instead of running bwrap during the start; the start after the
program is installed, or after the system changed, runs it. So the sandbox
is launched two ways: with one cache directory kept across its launches,
each waiting until the program has kept its trial for the next (sandbox),
and with a fresh cache directory each time (sandbox, first start).

For each launch:
  (a) exec to the first request at the hosted server,
  (b) exec to the hosted page's load event (the page reports it): the
      window is usable,
  (c) CPU time (user + system) of the process tree from exec to (b),
  (d) anonymous PSS (Pss_Anon + Pss_Shmem) of the tree 3 s after (b).
Prints every launch, then the medians and the median of the round-by-round
ratios sandbox / no sandbox. Goal: (b) at most 1.03x.

Runs as root (the wrapper binds over /usr/bin/bwrap), under Xvfb, in a
session bus of its own as on a desktop, with nothing else on the bench's
ports:
    unshare -n sh -c 'ip link set lo up; dbus-run-session -- xvfb-run -a \\
        -s "-screen 0 1920x1080x24 -noreset" python3 bench/startup/sandbox.py --build build/test --runs 40'
(after `cmake --build build/test --target bench_startup`). Without a
session bus the sandbox costs more than a desktop would see: looking for a
bus to hand its web process, the engine has GIO fork the program to try
`dbus-launch` (twice in a traced start, where it is not installed).
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from common import HOSTED_PORT, PAGES, Launch, anonymous_pss_kib, cpu_seconds, tree  # noqa: E402
from hosted import HostedApp  # noqa: E402

SANDBOX = "sandbox"
FIRST = "sandbox, first start"
NO_SANDBOX = "no sandbox"
KINDS = [SANDBOX, FIRST, NO_SANDBOX]
LINE = "vantaglide: web pages run without a sandbox: "
WRAPPER = 'mount --bind "$1" /usr/bin/bwrap && shift && exec "$@"'


def web_process_confined(root):
    """Whether the tree's web process has a mount namespace of its own."""
    own = os.readlink("/proc/%d/ns/mnt" % root)
    for pid in tree(root):
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() == "WebKitWebProces":
                    return os.readlink("/proc/%d/ns/mnt" % pid) != own
        except OSError:
            pass
    return None


def launch(command, hosted, settle, kept_cache=None):
    seen_first = len(hosted.requests_for("/"))
    seen_loaded = len(hosted.requests_for("/loaded"))
    with Launch(command, {"XDG_CACHE_HOME": kept_cache} if kept_cache else None) as run:
        first = hosted.wait_for_request("/", count=seen_first + 1, timeout=60)
        loaded = hosted.wait_for_request("/loaded", count=seen_loaded + 1, timeout=60)
        at_load = tree(run.process.pid)
        # The wrapper execs the program: the launched process is the program.
        confined = web_process_confined(run.process.pid)
        time.sleep(max(0.0, loaded.at + settle - time.monotonic()))
        settled = tree(run.process.pid)
        if kept_cache and confined:
            record = os.path.join(kept_cache, "vantaglide", "sandbox-trial")
            deadline = time.monotonic() + 60
            while not os.path.isfile(record) and time.monotonic() < deadline:
                time.sleep(0.1)
        return {"first_request_ms": (first.at - run.started) * 1000,
                "load_ms": (loaded.at - run.started) * 1000,
                "cpu_to_load_s": cpu_seconds({}, at_load),
                "anon_pss_mib": anonymous_pss_kib(settled) / 1024.0,
                "confined": confined,
                "said_why": LINE in run.stderr()}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build directory")
    parser.add_argument("--runs", type=int, default=10, help="launches of each kind")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds after load before memory is read")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the launches without the sandbox hide /usr/bin/bwrap in a mount namespace")
    program = os.path.join(args.build, "vantaglide_bench")
    if not os.access(program, os.X_OK):
        sys.exit("missing %s: build the bench_startup target" % program)

    with tempfile.TemporaryDirectory(prefix="vg-bench-sandbox-") as scratch, \
            HostedApp(port=HOSTED_PORT, pages=PAGES) as hosted:
        not_runnable = os.path.join(scratch, "no-bwrap")
        open(not_runnable, "w").close()
        os.chmod(not_runnable, 0o644)
        commands = {kind: ["unshare", "--mount", "--propagation", "private", "sh", "-c", WRAPPER, "wrap",
                           bwrap, program]
                    for kind, bwrap in ((SANDBOX, "/usr/bin/bwrap"), (FIRST, "/usr/bin/bwrap"),
                                        (NO_SANDBOX, not_runnable))}
        kept_cache = os.path.join(scratch, "kept-cache")
        os.mkdir(kept_cache)
        # The kept cache directory gets its first trial.
        launch(commands[SANDBOX], hosted, 0, kept_cache)
        results = {kind: [] for kind in commands}
        for run in range(args.runs):
            order = KINDS if run % 2 == 0 else list(reversed(KINDS))
            for kind in order:
                result = launch(commands[kind], hosted, args.settle, kept_cache if kind == SANDBOX else None)
                if result["confined"] != (kind != NO_SANDBOX) or result["said_why"] != (kind == NO_SANDBOX):
                    sys.exit("launch %d (%s) ran confined=%s, said why=%s" % (
                        run + 1, kind, result["confined"], result["said_why"]))
                results[kind].append(result)
                print("run %2d %-20s first %5.0f ms  load %5.0f ms  CPU to load %5.2f s  anon PSS %6.1f MiB" % (
                    run + 1, kind, result["first_request_ms"], result["load_ms"], result["cpu_to_load_s"],
                    result["anon_pss_mib"]), flush=True)
    print_table(results, args.runs)


def print_table(results, runs):
    median = statistics.median
    print("\nmedians of %d launches each; each ratio is the median of the round-by-round ratios to no sandbox"
          % runs)
    print("%-24s%14s%22s%14s%14s%14s" % ("", SANDBOX, FIRST, NO_SANDBOX, "sandbox/none", "first/none"))
    for key, label, unit in (("first_request_ms", "(a) first hosted request", "ms"),
                             ("load_ms", "(b) hosted load", "ms"),
                             ("cpu_to_load_s", "(c) CPU to load", "s"),
                             ("anon_pss_mib", "(d) anonymous PSS", "MiB")):
        ratios = [median(s[key] / n[key] for s, n in zip(results[kind], results[NO_SANDBOX]))
                  for kind in (SANDBOX, FIRST)]
        print("%-24s%10.2f %-3s%18.2f %-3s%10.2f %-3s%13.3fx%13.3fx" % (
            label, median(r[key] for r in results[SANDBOX]), unit, median(r[key] for r in results[FIRST]), unit,
            median(r[key] for r in results[NO_SANDBOX]), unit, *ratios))
    load = median(s["load_ms"] / n["load_ms"] for s, n in zip(results[SANDBOX], results[NO_SANDBOX]))
    print("goal: (b) sandbox <= 1.03x no sandbox: %s" % ("met" if load <= 1.03 else "NOT met"))

if __name__ == "__main__":
    main()
