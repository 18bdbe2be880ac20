#!/usr/bin/env python3
"""Download-and-verify benchmark of the update client.

Serves a package (256 MiB by default) signed with a fresh minisign key from
the scripted TLS test server on 127.0.0.1 and fetches it, in alternating
runs, with the update client's own code (bench_download: download into
memory, then signature verification) and with `curl -o` followed by
`minisign -V` on the written file. Prints the medians and the three ratios:

  verification throughput  minisign -V time / our verification time   (goal >= 1.0)
  wall time                ours / (curl + minisign)                     (goal <= 1.1)
  peak resident memory     ours, against package size + 32 MiB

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
from tls_server import TlsServer  # noqa: E402

MIB = 1024 * 1024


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
    """Runs cmd in a helper that reports the command's own peak RSS."""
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, default=SOURCE_DIR / "build")
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    bench = build(args.build_dir.resolve())
    size = args.size_mib * MIB

    with tempfile.TemporaryDirectory(prefix="vg-bench-download-") as tmp:
        tmp = Path(tmp)
        package = tmp / "package.bin"
        with open(package, "wb") as f:
            for _ in range(args.size_mib):
                f.write(os.urandom(MIB))
        pub, key, sig = tmp / "key.pub", tmp / "key.sec", tmp / "package.bin.minisig"
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-x", sig], check=True,
                       stdout=subprocess.DEVNULL)

        with TlsServer({"/package.bin": {"body_file": str(package)}}) as server:
            env = dict(os.environ, SSL_CERT_FILE=server.ca_file, SSL_CERT_DIR=str(tmp))
            for name in ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
                env.pop(name, None)
            url = server.url("/package.bin")
            fetched = tmp / "fetched.bin"
            ours, curl, minisign = [], [], []
            for i in range(args.runs):
                ours.append(measured([str(bench), url, str(sig), str(pub)], env))
                curl.append(measured(["curl", "--http1.1", "-sS", "--cacert", server.ca_file,
                                      "-o", str(fetched), url], env))
                minisign.append(measured(["minisign", "-V", "-q", "-p", str(pub), "-x", str(sig),
                                          "-m", str(fetched)], env))
                fetched.unlink()
                own = json.loads(ours[-1]["out"])
                print(f"run {i + 1}: ours {ours[-1]['wall']:.2f} s (download {own['download_s']:.2f}"
                      f" + verify {own['verify_s']:.3f}), curl {curl[-1]['wall']:.2f} s"
                      f" + minisign {minisign[-1]['wall']:.3f} s", flush=True)

        # Verification alone: the package in memory against minisign -V on
        # the same file (in the page cache for both).
        verify_ours, verify_minisign = [], []
        for i in range(args.runs):
            verify_ours.append(json.loads(
                measured([str(bench), "--verify", str(package), str(sig), str(pub)])["out"]))
            verify_minisign.append(measured(["minisign", "-V", "-q", "-p", str(pub), "-x",
                                             str(sig), "-m", str(package)]))
            print(f"verify {i + 1}: ours {verify_ours[-1]['verify_s']:.3f} s, "
                  f"minisign -V {verify_minisign[-1]['wall']:.3f} s", flush=True)

    median = statistics.median
    own_runs = [json.loads(r["out"]) for r in ours]
    ours_wall = median(r["wall"] for r in ours)
    ours_verify_in_download = median(r["verify_s"] for r in own_runs)
    ours_verify = median(r["verify_s"] for r in verify_ours)
    minisign_verify = median(r["wall"] for r in verify_minisign)
    curl_wall = median(r["wall"] for r in curl)
    minisign_wall = median(r["wall"] for r in minisign)
    ours_rss = max(r["rss"] for r in ours) / 1024
    curl_rss = max(r["rss"] for r in curl) / 1024
    minisign_rss = max(r["rss"] for r in minisign) / 1024
    size_mib = size / MIB

    print()
    print(f"package: {size_mib:.0f} MiB, {args.runs} runs, medians")
    print(f"ours:     wall {ours_wall:.3f} s, of which verification {ours_verify_in_download:.3f} s,"
          f" peak RSS {ours_rss:.1f} MiB")
    print(f"curl -o:  wall {curl_wall:.3f} s, peak RSS {curl_rss:.1f} MiB")
    print(f"minisign: wall {minisign_wall:.3f} s, peak RSS {minisign_rss:.1f} MiB")
    print(f"verification alone: ours {ours_verify:.3f} s ({size_mib / ours_verify:.0f} MiB/s), "
          f"minisign -V {minisign_verify:.3f} s ({size_mib / minisign_verify:.0f} MiB/s)")
    print(f"verification throughput ratio (goal >= 1.0): {minisign_verify / ours_verify:.2f}")
    print(f"wall time ratio (goal <= 1.1): {ours_wall / (curl_wall + minisign_wall):.3f}")
    print(f"peak RSS: {ours_rss:.1f} MiB, limit {size_mib + 32:.0f} MiB "
          f"({'within' if ours_rss <= size_mib + 32 else 'OVER'})")


if __name__ == "__main__":
    main()
