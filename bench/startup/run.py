"""Start-up cost of vantaglide against a minimal WebKitGTK program doing the
same flow (custom-scheme start page, hand-off at the first commit,
persistent data directory), launched in turn against one local hosted page.

Programs, interleaved (the order rotates from one round to the next):
  minimal, same choices  the minimal program with the rendering choices the
                         program makes on this machine (the same code decides:
                         without a GPU, classic scrollbars and no compositing)
  minimal, defaults      the minimal program with the engine's defaults
  update port closed     vantaglide_bench, nothing listening on its update port
  live update            vantaglide_bench with the TLS update stand-in of the
                         tests (tests/support/tls_server.py) on its update port,
                         answering a manifest of the program's own version: the
                         common launch, where the check finds nothing to do
  live, system store     the same, with the trust store of a real launch: the
                         system bundle and directory, and the test CA in one
                         more hashed directory (SSL_CERT_DIR=/etc/ssl/certs:<it>)

Every launch gets fresh HOME and XDG directories. Except in "live, system
store", the update server's test CA is trusted through SSL_CERT_FILE, as in
the update tests, beside the system certificate directory
(SSL_CERT_DIR=/etc/ssl/certs); the programs without a server get a test CA
of the same kind. For each launch:
  (a) exec to the first request at the hosted server,
  (b) exec to the hosted page's load event (the page reports it to the server),
  (c) CPU time (user + system) of the process tree from exec to (b),
  (d) anonymous PSS (Pss_Anon + Pss_Shmem) of the tree 10 s after (b),
  (e) CPU time of the tree in those 10 s after (b),
  (f) CPU time of the tree over 10 s while the pointer moves over the window,
and, for the live update launches, when the update server accepted the
connection and when the manifest request reached it. Prints every launch,
then one table of medians with the ratios live update / port closed and
live update / minimal with the same choices, and the same ratios for the
system store (each the median of the ratios within one round).

Run with one command from the source tree (builds what it needs, runs under
Xvfb):
    bench/startup/run.sh <build directory> [--runs 10]
"""

import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from common import HOSTED_PORT, PAGES, Launch, anonymous_pss_kib, cpu_seconds, tree  # noqa: E402
from common import CSS, JS, PAGE  # noqa: E402,F401  (other benches take the page from here)
from hosted import HostedApp  # noqa: E402
from idle_pointer import cpu_while_pointer_moves  # noqa: E402
from tls_server import TlsServer, make_certificates  # noqa: E402

UPDATE_PORT = 21421  # compiled into vantaglide_bench
MANIFEST_PATH = "/updater/linux-x86_64.json"
SYSTEM_CERT_DIR = "/etc/ssl/certs"
SYSTEM_CERT_FILE = "/etc/ssl/certs/ca-certificates.crt"

MINIMAL_SAME = "minimal, same choices"
MINIMAL_DEFAULTS = "minimal, defaults"
PORT_CLOSED = "update port closed"
LIVE_UPDATE = "live update"
LIVE_SYSTEM = "live, system store"


class UpdateServer(TlsServer):
    """The TLS stand-in, noting when each connection was accepted and when
    each request arrived."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.accepted = []
        self._server.verify_request = self._accepted

    def _accepted(self, request, client_address):
        self.accepted.append(time.monotonic())
        return True

    def _record(self, entry):
        entry["at"] = time.monotonic()
        super()._record(entry)


def program_version(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        found = re.search(r"^VANTAGLIDE_VERSION:STRING=(.+)$", f.read(), re.MULTILINE)
    if not found:
        sys.exit("no VANTAGLIDE_VERSION in %s/CMakeCache.txt" % build)
    return found.group(1).strip()


def same_version_manifest(version):
    """A manifest of the running version: the check ends quietly."""
    entry = {"url": "https://127.0.0.1:%d/updater/vantaglide_%s_amd64.deb" % (UPDATE_PORT, version),
             "signature": "not used: the release is not newer"}
    return {"version": version, "notes": "bench", "pub_date": "2026-01-01T00:00:00Z",
            "platforms": {"linux-x86_64-deb": entry, "linux-x86_64": entry}}


def hashed_directory(ca_file, directory):
    """directory holding ca_file under its subject hash, as OpenSSL looks
    certificates up."""
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca_file], check=True,
                            capture_output=True, text=True).stdout.strip()
    os.makedirs(directory, exist_ok=True)
    shutil.copyfile(ca_file, os.path.join(directory, digest + ".0"))
    return directory


def require_closed(port):
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", port)) == 0:
            sys.exit("something listens on 127.0.0.1:%d, the update port of vantaglide_bench" % port)


def launch(command, env, hosted, settle, pointer_seconds, update_server=None):
    seen_first = len(hosted.requests_for("/"))
    seen_loaded = len(hosted.requests_for("/loaded"))
    with Launch(command, env) as run:
        first = hosted.wait_for_request("/", count=seen_first + 1, timeout=60)
        loaded = hosted.wait_for_request("/loaded", count=seen_loaded + 1, timeout=60)
        at_load = tree(run.process.pid)
        time.sleep(max(0.0, loaded.at + settle - time.monotonic()))
        settled = tree(run.process.pid)
        result = {"first_request_ms": (first.at - run.started) * 1000,
                  "load_ms": (loaded.at - run.started) * 1000,
                  "cpu_to_load_s": cpu_seconds({}, at_load),
                  "anon_pss_mib": anonymous_pss_kib(settled) / 1024.0,
                  "cpu_after_load_s": cpu_seconds(at_load, settled),
                  "cpu_pointer_s": cpu_while_pointer_moves(run.process.pid, pointer_seconds)}
        if update_server is not None:
            asked = [r for r in update_server.requests if r.get("path") == MANIFEST_PATH]
            if not asked:
                sys.exit("the live update server was never asked for the manifest")
            result["update_connection_ms"] = (update_server.accepted[0] - run.started) * 1000
            result["update_request_ms"] = (asked[0]["at"] - run.started) * 1000
            if "updater:" in run.stderr():
                sys.exit("the update check did not end quietly: %s" % run.stderr().strip())
        return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build directory")
    parser.add_argument("--runs", type=int, default=10, help="launches of each program")
    parser.add_argument("--settle", type=float, default=10.0, help="seconds measured after load")
    parser.add_argument("--pointer-seconds", type=float, default=10.0, help="seconds of pointer motion")
    args = parser.parse_args()

    hosted_url = "http://127.0.0.1:%d" % HOSTED_PORT
    minimal = os.path.join(args.build, "bench", "startup_minimal")
    program = os.path.join(args.build, "vantaglide_bench")
    for path in (minimal, program):
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build the bench_startup target" % path)
    commands = {MINIMAL_SAME: [minimal, "--program-choices", hosted_url], MINIMAL_DEFAULTS: [minimal, hosted_url],
                PORT_CLOSED: [program], LIVE_UPDATE: [program], LIVE_SYSTEM: [program]}
    manifest = same_version_manifest(program_version(args.build))

    base_env = {"SSL_CERT_DIR": SYSTEM_CERT_DIR}
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        base_env[name] = ""
    results = {name: [] for name in commands}
    with tempfile.TemporaryDirectory(prefix="vg-bench-ca-") as ca_dir, \
            HostedApp(port=HOSTED_PORT, pages=PAGES) as hosted:
        # A test CA for the launches without a server, so that every launch
        # names a file of the same kind.
        closed_ca, _, _ = make_certificates(ca_dir)
        for run in range(args.runs):
            names = list(commands)
            order = names[run % len(names):] + names[:run % len(names)]
            for name in order:
                if name in (LIVE_UPDATE, LIVE_SYSTEM):
                    with UpdateServer({MANIFEST_PATH: {"json": manifest}}, port=UPDATE_PORT) as server:
                        if name == LIVE_UPDATE:
                            env = dict(base_env, SSL_CERT_FILE=server.ca_file)
                        else:
                            extra = hashed_directory(server.ca_file, os.path.join(ca_dir, "run-%d" % run))
                            env = dict(base_env, SSL_CERT_FILE=SYSTEM_CERT_FILE,
                                       SSL_CERT_DIR=SYSTEM_CERT_DIR + ":" + extra)
                        result = launch(commands[name], env, hosted, args.settle, args.pointer_seconds, server)
                else:
                    require_closed(UPDATE_PORT)
                    env = dict(base_env, SSL_CERT_FILE=closed_ca)
                    result = launch(commands[name], env, hosted, args.settle, args.pointer_seconds)
                results[name].append(result)
                print("run %2d %-22s first %5.0f ms  load %5.0f ms  CPU to load %5.2f s  anon PSS %6.1f MiB  "
                      "CPU after load %5.2f s  pointer %5.2f s%s" % (
                          run + 1, name, result["first_request_ms"], result["load_ms"], result["cpu_to_load_s"],
                          result["anon_pss_mib"], result["cpu_after_load_s"], result["cpu_pointer_s"],
                          "  update connection %4.0f ms, request %4.0f ms" % (
                              result["update_connection_ms"], result["update_request_ms"])
                          if "update_request_ms" in result else ""), flush=True)
    print_table(results, args)


def paired_ratio(ours, base, key):
    """Median of the round-by-round ratios: launches of one round ran side
    by side, so a load that comes and goes on the machine touches both."""
    return statistics.median(o[key] / b[key] if b[key] else float("inf") for o, b in zip(ours, base))


def print_table(results, args):
    median = statistics.median
    metrics = [("first_request_ms", "(a) first hosted request", "ms", True),
               ("load_ms", "(b) hosted load", "ms", True),
               ("cpu_to_load_s", "(c) CPU to load", "s", True),
               ("anon_pss_mib", "(d) anonymous PSS", "MiB", True),
               ("cpu_after_load_s", "(e) CPU %.0f s after load" % args.settle, "s", False),
               ("cpu_pointer_s", "(f) CPU, pointer moving %.0f s" % args.pointer_seconds, "s", False)]
    columns = [MINIMAL_SAME, MINIMAL_DEFAULTS, PORT_CLOSED, LIVE_UPDATE, LIVE_SYSTEM]
    headings = ["min. same", "min. defaults", "port closed", "live update", "live, sys."]
    print("\nmedians of %d launches each; ratios are medians of the %d round-by-round ratios" % (args.runs, args.runs))
    print("%-31s" % "" + "".join("%15s" % h for h in headings)
          + "%13s%11s  goals %13s%11s" % ("live/closed", "live/min.", "sys./closed", "sys./min."))
    for key, label, unit, goal in metrics:
        values = {c: median(r[key] for r in results[c]) for c in columns}
        ratios = [paired_ratio(results[live], results[base], key) for live in (LIVE_UPDATE, LIVE_SYSTEM)
                  for base in (PORT_CLOSED, MINIMAL_SAME)]
        if not goal:
            verdict = ""
        elif key == "anon_pss_mib":
            verdict = "<=1.05: %s" % ("met" if ratios[1] <= 1.05 else "NOT met")
        else:
            verdict = "%s/%s" % ("met" if ratios[0] <= 1.02 else "NOT", "met" if ratios[1] <= 1.05 else "NOT")
        print("%-31s" % label + "".join("%11.2f %-3s" % (values[c], unit) for c in columns)
              + "%12.2fx%10.2fx  %-13s%10.2fx%10.2fx" % (ratios[0], ratios[1], verdict, ratios[2], ratios[3]))
    for live in (LIVE_UPDATE, LIVE_SYSTEM):
        print("update server: connection %5.0f ms, manifest request %5.0f ms after exec (%s)" % (
            median(r["update_connection_ms"] for r in results[live]),
            median(r["update_request_ms"] for r in results[live]), live))
    print("goals: live update <= 1.02x port closed and <= 1.05x minimal with the same choices "
          "for (a)-(c), anonymous PSS <= 1.05x that minimal")


if __name__ == "__main__":
    main()
