"""What one large fallback message costs the program: a hosted page posts,
through the script-message fallback, a message of 1, 8 or 32 MiB whose
payload is a wide array of empty arrays and whose key is wrong (the key
comes last, as the page's transport writes it). The message is built inside
the page, so nothing of it passes through WebDriver.

For each message, in a fresh launch of the program (vantaglide_bench, or
--binary), measured on the UI process, the one that owns the web view and
reads the message:
  rise        VmHWM after the message minus VmRSS just before it (the peak
              is reset first through /proc/<pid>/clear_refs), in MiB and as
              a multiple of the message's size. This includes the engine's
              own copies of the message in that process.
  main CPU    CPU time (user + system) of the process's main thread, the
              GTK main loop's, from the post until the answer to a small
              message posted right after it (script messages are read in
              order on that thread).
  wall        the same span in wall-clock time.
Prints every launch, then a table of medians per size. Goal: a rise of at
most 3 times the message's size.

Run from the source tree, in a private network namespace (the bench build's
hosted port is compiled in):
    cmake --build build/test --target bench_bridge
    unshare -n sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" python3 bench/bridge/run.py --build-dir build/test'
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from hosted import HostedApp  # noqa: E402
from procfs import read_proc, stat_fields  # noqa: E402
from webdriver import WebDriver, fresh_environment  # noqa: E402

HOSTED_PORT = 21011  # compiled into vantaglide_bench
MIB = 1 << 20
PAGE = "<!DOCTYPE html><title>bench</title><p>bridge bench</p>"

# Builds the message in the page: exactly `size` bytes.
BUILD = """const [size] = arguments;
const head = '{"cmd":"greet","callback":1,"error":2,"options":{"customProtocolIpcBlocked":true},"payload":[';
const tail = '[]],"__GLIDE_INVOKE_KEY__":"not-the-key"}';
const count = Math.floor((size - head.length - tail.length) / 3);
const pad = size - head.length - tail.length - 3 * count;
window.benchMessage = head + '[],'.repeat(count) + ' '.repeat(pad) + tail;
window.benchSeen = [];
const original = console.error.bind(console);
console.error = (...args) => { window.benchSeen.push(args.map(String).join(' ')); original(...args); };
return window.benchMessage.length;"""

POST = """window.ipc.postMessage(window.benchMessage);
window.ipc.postMessage('[1]');
return true;"""

# The answer to the small message: no answer to the large one says this.
DONE = "return window.benchSeen.some((line) => line.includes('expected a message object'))"


def status_kib(pid, field):
    for line in (read_proc(pid, "status") or "").splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError("no %s for process %d" % (field, pid))


def main_thread_cpu(pid):
    fields = stat_fields(pid)  # the main thread's id is the process's
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def measure(binary, size):
    with tempfile.TemporaryDirectory() as root, \
            HostedApp(port=HOSTED_PORT, pages={"/bench": PAGE}) as hosted, \
            WebDriver(binary, fresh_environment(root)) as driver:
        session = driver.new_session(page_load_strategy="none")
        session.wait_until(lambda s: s.execute("return location.href").startswith(hosted.url),
                           timeout=60, what="hand-off")
        session.navigate(hosted.url + "/bench")
        session.wait_until(lambda s: s.execute("return document.readyState") == "complete" and
                           s.execute("return location.href") == hosted.url + "/bench", timeout=60, what="page")
        pids = driver.program_pids()
        assert len(pids) == 1, pids
        pid = pids[0]
        assert session.execute(BUILD, size, timeout=60) == size
        time.sleep(2.0)  # let the page and the engine settle
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")  # VmHWM := VmRSS
        before_rss = status_kib(pid, "VmRSS")
        before_cpu = main_thread_cpu(pid)
        start = time.monotonic()
        session.execute(POST, timeout=120)
        session.wait_until(lambda s: s.execute(DONE, timeout=120), timeout=300, interval=0.05, what="answer")
        wall = time.monotonic() - start
        cpu = main_thread_cpu(pid) - before_cpu
        peak = status_kib(pid, "VmHWM")
        alive = read_proc(pid, "status") is not None
        rise_mib = (peak - before_rss) / 1024
        return {"rise": rise_mib, "times": rise_mib * MIB / size, "cpu": cpu, "wall": wall, "alive": alive}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build/test")
    parser.add_argument("--binary", help="the program to measure (default: vantaglide_bench of the build)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="1,8,32", help="message sizes in MiB")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary or os.path.join(args.build_dir, "vantaglide_bench"))
    sizes = [int(float(s) * MIB) for s in args.sizes.split(",")]

    results = {size: [] for size in sizes}
    for run in range(args.runs):
        for size in sizes:
            r = measure(binary, size)
            results[size].append(r)
            print("run %d  %5.1f MiB  rise %7.1f MiB (%5.2fx)  main CPU %6.3f s  wall %6.3f s%s" %
                  (run + 1, size / MIB, r["rise"], r["times"], r["cpu"], r["wall"],
                   "" if r["alive"] else "  PROCESS GONE"), flush=True)

    print("\n%s, medians of %d runs" % (binary, args.runs))
    print("| message | peak memory rise | rise / message | main thread CPU | wall to answer |")
    print("|---|---|---|---|---|")
    for size in sizes:
        rows = results[size]
        med = {key: statistics.median(r[key] for r in rows) for key in ("rise", "times", "cpu", "wall")}
        print("| %g MiB | %.1f MiB | %.2fx | %.3f s | %.3f s |" %
              (size / MIB, med["rise"], med["times"], med["cpu"], med["wall"]))


if __name__ == "__main__":
    main()
