#!/usr/bin/env python3
"""Download-and-verify benchmark of the update client.

A package (256 MiB by default), signed with a fresh minisign key, is served
over TLS on 127.0.0.1 by nginx with the example update-channel configuration
(packaging/nginx, through the whole-loop test's helper
tests/packaging/update_channel.py), so that the server is not the
bottleneck. Two comparisons:

Verification throughput, in-process on both sides. Ours: bench_download
--verify reads the package into memory and times only the signature check
(libsodium through our minisign code). The minisign tool: `minisign -V` on
the package, already in the page cache, timed from outside, minus the same
command on a one-byte file signed with the same key. The subtraction removes
the process start, the dynamic linking and the key and signature parsing;
what is left is the tool's own hashing and verification of the package
bytes, which it reads from the page cache as it hashes them. Both sides are
timed alternately, the medians compared.

Download and verify. Ours: bench_download fetches the package into memory
with the update client's code and verifies it, as the update task does.
Theirs: `curl -o` to a file, then `minisign -V` on that file (whole
processes). Alternating runs; the medians and the peak resident memory of
each process are printed.

Goals: verification throughput >= 1.0x minisign's, download + verify <=
1.1x curl then minisign, our peak RSS <= package size + 32 MiB.

    python3 bench/download/run.py [--build-dir DIR] [--size-mib 256] [--runs 5]

The build directory is configured with loopback-only settings when it does
not exist yet; only the bench_download target is built.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "packaging"))
from closed_port import CLOSED_UPDATE_PORT, hold_closed  # noqa: E402
from tls_server import make_certificates  # noqa: E402
from update_channel import UpdateChannel  # noqa: E402

MIB = 1024 * 1024
NGINX_PORT = 21420
assert NGINX_PORT != CLOSED_UPDATE_PORT, "the test build's update port stays closed"
PACKAGE_NAME = "vantaglide_1.0.0_amd64.deb"  # a name the channel serves as a package


def build(build_dir):
    if not (build_dir / "build.ninja").exists():
        subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                        "-DVANTAGLIDE_APP_URL=http://127.0.0.1:21010",
                        "-DVANTAGLIDE_UPDATE_ENDPOINT="
                        "https://127.0.0.1:21019/updater/{{target}}-{{arch}}.json"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", str(build_dir), "-j2", "bench_download"], check=True,
                   stdout=subprocess.DEVNULL)
    return build_dir / "bench" / "download" / "bench_download"


def measured(cmd, env=None):
    """Runs cmd in a helper that reports the command's wall time and its own
    peak RSS (KiB)."""
    helper = (
        "import os,resource,subprocess,sys,time,json\n"
        "cmd=json.loads(sys.argv[1])\n"
        "t=time.perf_counter()\n"
        "p=subprocess.run(cmd,stdout=subprocess.PIPE,stderr=subprocess.PIPE)\n"
        "w=time.perf_counter()-t\n"
        "r=resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
        "print(json.dumps({'rc':p.returncode,'wall':w,'rss':r,"
        "'out':p.stdout.decode(),'err':p.stderr.decode(errors='replace')}))\n")
    proc = subprocess.run([sys.executable, "-c", helper, json.dumps(cmd)], env=env,
                          stdout=subprocess.PIPE, check=True)
    result = json.loads(proc.stdout)
    if result["rc"] != 0:
        sys.exit(f"{cmd[0]} failed ({result['rc']}): {result['err']}")
    return result


def sign(path, key):
    """Signs path with minisign; returns the signature file."""
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", f"{path}.minisig"], check=True,
                   stdout=subprocess.DEVNULL)
    return Path(f"{path}.minisig")


def into_page_cache(path):
    with open(path, "rb") as f:
        while f.read(8 * MIB):
            pass


def minisign_verify(pub, sig, path):
    return ["minisign", "-V", "-q", "-p", str(pub), "-x", str(sig), "-m", str(path)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, default=SOURCE_DIR / "build")
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    bench = build(args.build_dir.resolve())
    size_mib = args.size_mib

    with tempfile.TemporaryDirectory(prefix="vg-bench-download-") as tmp:
        tmp = Path(tmp)
        pub, key = tmp / "key.pub", tmp / "key.sec"
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True, stdout=subprocess.DEVNULL)
        channel = UpdateChannel(str(SOURCE_DIR), str(tmp / "nginx"), NGINX_PORT,
                                *make_certificates(str(tmp))[1:])
        package = Path(channel.updater_dir) / PACKAGE_NAME
        with open(package, "wb") as f:
            for _ in range(size_mib):
                f.write(os.urandom(MIB))
        sig = sign(package, key)
        tiny = tmp / "tiny.bin"
        tiny.write_bytes(b"x")
        tiny_sig = sign(tiny, key)
        ca_file = str(tmp / "ca.pem")

        # Verification alone.
        into_page_cache(package)
        verify_ours, verify_tool, verify_tool_tiny = [], [], []
        for i in range(args.runs):
            verify_ours.append(json.loads(measured([str(bench), "--verify", str(package), str(sig),
                                                    str(pub)])["out"])["verify_s"])
            verify_tool.append(measured(minisign_verify(pub, sig, package))["wall"])
            verify_tool_tiny.append(measured(minisign_verify(pub, tiny_sig, tiny))["wall"])
            print(f"verify {i + 1}: ours {verify_ours[-1]:.3f} s in-process; minisign -V "
                  f"{verify_tool[-1]:.3f} s, on one byte {verify_tool_tiny[-1]:.3f} s", flush=True)

        # Download and verify, nginx serving.
        env = dict(os.environ, SSL_CERT_FILE=ca_file, SSL_CERT_DIR=str(tmp))
        for name in ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
            env.pop(name, None)
        url = f"https://127.0.0.1:{NGINX_PORT}/updater/{PACKAGE_NAME}"
        fetched = tmp / "fetched.bin"
        ours, curl, tool = [], [], []
        # Nothing serves on the test build's update port while the
        # benchmark runs, nginx included.
        closed = hold_closed(CLOSED_UPDATE_PORT)
        channel.start()
        try:
            for i in range(args.runs):
                ours.append(measured([str(bench), url, str(sig), str(pub)], env))
                curl.append(measured(["curl", "--http1.1", "-sS", "--cacert", ca_file, "-o", str(fetched), url],
                                     env))
                tool.append(measured(minisign_verify(pub, sig, fetched), env))
                fetched.unlink()
                own = json.loads(ours[-1]["out"])
                print(f"run {i + 1}: ours {ours[-1]['wall']:.2f} s (download {own['download_s']:.2f}"
                      f" + verify {own['verify_s']:.3f}), curl {curl[-1]['wall']:.2f} s"
                      f" + minisign {tool[-1]['wall']:.3f} s", flush=True)
        finally:
            channel.stop()
            closed.close()

    median = statistics.median
    ours_verify = median(verify_ours)
    tool_verify = median(verify_tool) - median(verify_tool_tiny)
    own_runs = [json.loads(r["out"]) for r in ours]
    ours_wall = median(r["wall"] for r in ours)
    curl_wall = median(r["wall"] for r in curl)
    tool_wall = median(r["wall"] for r in tool)
    ours_rss = max(r["rss"] for r in ours) / 1024
    curl_rss = max(r["rss"] for r in curl) / 1024
    tool_rss = max(r["rss"] for r in tool) / 1024
    limit = size_mib + 32

    print()
    print(f"package {size_mib} MiB, served by nginx over TLS on 127.0.0.1; medians of {args.runs} runs")
    print(f"{'':34}{'ours':>14}{'minisign/curl':>16}{'ratio':>9}  goal")
    print(f"{'verification throughput':34}{size_mib / ours_verify:10.0f} MiB/s{size_mib / tool_verify:12.0f} MiB/s"
          f"{tool_verify / ours_verify:8.2f}x  >= 1.0: {'met' if tool_verify / ours_verify >= 1.0 else 'NOT met'}")
    print(f"{'  verification time':34}{ours_verify:12.3f} s{tool_verify:14.3f} s"
          f"   (minisign -V {median(verify_tool):.3f} s less {median(verify_tool_tiny):.3f} s on one byte)")
    ratio = ours_wall / (curl_wall + tool_wall)
    print(f"{'download + verify':34}{ours_wall:12.3f} s{curl_wall + tool_wall:14.3f} s{ratio:8.2f}x"
          f"  <= 1.1: {'met' if ratio <= 1.1 else 'NOT met'}")
    print(f"{'  of which download':34}{median(r['download_s'] for r in own_runs):12.3f} s{curl_wall:14.3f} s"
          f"   (curl -o)")
    print(f"{'  of which verification':34}{median(r['verify_s'] for r in own_runs):12.3f} s{tool_wall:14.3f} s"
          f"   (minisign -V, whole process)")
    print(f"{'peak RSS':34}{ours_rss:10.1f} MiB{max(curl_rss, tool_rss):12.1f} MiB"
          f"          <= {limit} MiB: {'met' if ours_rss <= limit else 'NOT met'}"
          f"   (curl {curl_rss:.1f}, minisign {tool_rss:.1f})")


if __name__ == "__main__":
    main()
