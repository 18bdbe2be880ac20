#!/usr/bin/env python3
"""AppImage update by delta against the whole image, side by side.

Builds real AppImages (the release's zstd level; the program compiled as
the test tree compiles it, so that the compiler cache serves it, and
stripped by the bundler) from this checkout: 1.0.18 and 1.0.19, which differ only in their version, and
1.0.20, built from a copy of the checkout in which one source file of the
program changed. The release tool's delta maker makes the deltas
1.0.18 -> 1.0.19 and 1.0.19 -> 1.0.20. nginx serves each release over TLS
on 127.0.0.1 with the example update-channel configuration, and
bench_delta takes the update client's own path from asking for the
manifest to the verified new image, by delta and by the whole image, in
alternating runs. The delta is taken three times: from a copy as
downloaded by hand with the manifest as the release tool writes it (the
base named by XXH3-128 and BLAKE2b-512), and with a manifest that names it
by BLAKE2b alone, as earlier ones did, from that copy (hashed to choose
its delta) and from one marked with its digest, as the update that
installed it leaves it. Reported per release: bytes transferred, wall time and
the process's peak resident memory.

Goals: version-only delta <= 1 % of the image, changed program binary
<= 10 %, delta path no slower than the whole download on loopback, peak
memory <= base + new image + 32 MiB.

    python3 bench/delta/run.py [--build-dir DIR] [--work DIR] [--runs 5]

The AppImages are kept in --work (default build/bench-delta) and reused by
later runs; --build-dir (default build/test) is the tree in
which bench_delta is built.
"""

import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "packaging"))
sys.path.insert(0, str(SOURCE_DIR / "tools" / "release"))
from closed_port import CLOSED_UPDATE_PORT, hold_closed  # noqa: E402
from tls_server import make_certificates  # noqa: E402
from update_channel import UpdateChannel  # noqa: E402
from vantaglide_release.delta import DEFAULT_LEVEL, base_digests, blake2b_hex, make_delta  # noqa: E402

MIB = 1024 * 1024
NGINX_PORT = 21421
assert NGINX_PORT != CLOSED_UPDATE_PORT
# The source change of the third release: a real change of code in the
# update client, so that the program binary differs beyond its version.
CHANGED_FILE = "src/update/check/check.cpp"
CHANGE = ("std::string out = \"[\";", "std::string out = \"[\";\n  out.reserve(keys.size() * 24 + 2);")


def run(command, log, **kwargs):
    with open(log, "a") as out:
        out.write("$ " + " ".join(map(str, command)) + "\n")
        out.flush()
        subprocess.run(command, check=True, stdout=out, stderr=subprocess.STDOUT, **kwargs)


def ccache_settings():
    if not shutil.which("ccache"):
        return []
    return ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]


def build_appimage(source, tree, version, pubkey, out, log):
    """Vantaglide-<version>-x86_64.AppImage with the release's zstd level.
    The program is compiled as the test tree compiles it (RelWithDebInfo,
    stripped by the bundler like any release), so that the compiler cache
    of the test builds serves it."""
    target = out / f"Vantaglide-{version}-x86_64.AppImage"
    if target.exists():
        return target
    env = dict(os.environ, CCACHE_BASEDIR=str(source), CCACHE_NOHASHDIR="1")
    run(["cmake", "-S", source, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DVANTAGLIDE_BUILD_TESTS=OFF", *ccache_settings(), f"-DVANTAGLIDE_VERSION={version}",
         "-DVANTAGLIDE_APP_URL=http://127.0.0.1:21010",
         "-DVANTAGLIDE_UPDATE_ENDPOINT=https://127.0.0.1:21019/updater/{{target}}-{{arch}}.json",
         f"-DVANTAGLIDE_UPDATER_PUBKEY={pubkey}"], log, env=env)
    run(["cmake", "--build", tree, "-j2", "--target", "appimage"], log, env=env)
    shutil.copy(Path(tree) / target.name, target)
    return target


def changed_checkout(work):
    """A copy of the checkout's files with CHANGED_FILE changed."""
    copy = work / "changed-source"
    if not copy.exists():
        files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                               cwd=SOURCE_DIR, check=True, capture_output=True).stdout.split(b"\0")
        for name in filter(None, files):
            source = SOURCE_DIR / name.decode()
            if source.is_file():
                (copy / name.decode()).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, copy / name.decode())
        path = copy / CHANGED_FILE
        text = path.read_text()
        assert CHANGE[0] in text, f"{CHANGED_FILE} no longer holds {CHANGE[0]!r}"
        path.write_text(text.replace(CHANGE[0], CHANGE[1], 1))
    return copy


# On a virtual machine that hands the memory freed by its processes back to
# its host (free page reporting, as on the machines this was measured on),
# memory that a process takes for the first time after that costs about
# 0.17 s per 123 MiB, where memory freed a moment ago in the guest, as on
# a computer that is not virtual, costs about 0.015 s; and a run that
# starts while the memory of the run before is being handed back is slowed
# by up to 0.4 s. So each run first waits until that is over, then
# bench_delta takes and frees 512 MiB in huge pages before its clock
# starts, and takes that memory again as it would on a desktop computer.
# With --settled it does not: all of its memory comes back from the host
# (the slow case of such a virtual machine).
PRIMED_MIB = 512
SETTLE_S = 3


def measured(cmd, env):
    """The run's own account: wall time from asking for the manifest to the
    verified image, peak RSS (KiB) and bytes transferred."""
    time.sleep(SETTLE_S)
    result = subprocess.run([str(c) for c in cmd], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({result.returncode}): {result.stderr}")
    own = json.loads(result.stdout)
    return {"wall": own["total_s"], "own": own}


def sign(path, key):
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", f"{path}.minisig"], check=True,
                   stdout=subprocess.DEVNULL)
    return base64.b64encode(Path(f"{path}.minisig").read_bytes()).decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, default=SOURCE_DIR / "build" / "test")
    parser.add_argument("--work", type=Path, default=SOURCE_DIR / "build" / "bench-delta")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settled", action="store_true",
                        help="start each run with memory handed back to the host (see PRIMED_MIB)")
    parser.add_argument("--level", type=int, default=DEFAULT_LEVEL, help="zstd level of the deltas (release tool default)")
    args = parser.parse_args()

    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    log = work / "build.log"
    subprocess.run(["ninja", "-C", str(args.build_dir), "-j2", "bench_delta"], check=True, stdout=subprocess.DEVNULL)
    bench = args.build_dir.resolve() / "bench" / "delta" / "bench_delta"

    pub, key = work / "key.pub", work / "key.sec"
    if not key.exists():
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True, stdout=subprocess.DEVNULL)
    pubkey = base64.b64encode(pub.read_bytes()).decode()
    images = work / "images"
    images.mkdir(exist_ok=True)
    print("building the AppImages (kept in %s; log %s)" % (work, log), flush=True)
    # Build trees two levels below their sources, as build/test is: the
    # compiler cache then finds the test tree's objects.
    old = build_appimage(SOURCE_DIR, SOURCE_DIR / "build" / "bench-delta-tree", "1.0.18", pubkey, images, log)
    new = build_appimage(SOURCE_DIR, SOURCE_DIR / "build" / "bench-delta-tree", "1.0.19", pubkey, images, log)
    changed_source = changed_checkout(work)
    changed = build_appimage(changed_source, changed_source / "build" / "tree", "1.0.20", pubkey, images, log)

    releases = [("1.0.18 -> 1.0.19, version only", "1.0.18", old, "1.0.19", new),
                ("1.0.19 -> 1.0.20, program binary changed", "1.0.19", new, "1.0.20", changed)]
    results = []
    with tempfile.TemporaryDirectory(prefix="vg-bench-delta-") as tmp:
        tmp = Path(tmp)
        channel = UpdateChannel(str(SOURCE_DIR), str(tmp / "nginx"), NGINX_PORT, *make_certificates(str(tmp))[1:])
        ca_file = str(tmp / "ca.pem")
        env = dict(os.environ, SSL_CERT_FILE=ca_file, SSL_CERT_DIR=str(tmp))
        for name in ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"):
            env.pop(name, None)
        base_url = f"https://127.0.0.1:{NGINX_PORT}/updater"
        manifest_url = f"{base_url}/linux-x86_64.json"
        closed = hold_closed(CLOSED_UPDATE_PORT)
        channel.start()
        try:
            for name, from_version, base, to_version, target in releases:
                served = Path(channel.updater_dir) / target.name
                shutil.copy(target, served)
                delta = Path(channel.updater_dir) / f"{target.name}.from-{from_version}.zst"
                # Made once per pair of images and level: at level 19 a
                # delta of two 100 MiB images takes minutes.
                kept = work / "deltas" / f"{delta.name}.level-{args.level}"
                kept.parent.mkdir(exist_ok=True)
                if not kept.exists() or kept.stat().st_mtime < max(base.stat().st_mtime, target.stat().st_mtime):
                    started = time.monotonic()
                    make_delta(str(base), str(target), str(kept), level=args.level)
                    print(f"delta {delta.name}: {kept.stat().st_size:,} bytes, made in "
                          f"{time.monotonic() - started:.0f} s", flush=True)
                shutil.copy(kept, delta)
                # The manifest as the release tool writes it (both digests
                # of the base), and as earlier ones did (BLAKE2b alone).
                # The channel serves one manifest: each is put in place
                # before the runs that read it.
                manifests = {}
                signature = sign(served, key)
                for naming, digests in (("both", base_digests(str(base))), ("blake2b", {"blake2b": blake2b_hex(base)})):
                    manifests[naming] = json.dumps({"version": to_version, "platforms": {"linux-x86_64": {
                        "url": f"{base_url}/{target.name}", "signature": signature,
                        "deltas": [{"from": from_version, **digests,
                                    "url": f"{base_url}/{delta.name}", "size": delta.stat().st_size}]}}})
                # A copy as downloaded by hand, and one as an update
                # installed it: marked with its digest (image_mark.hpp).
                running = tmp / "running.AppImage"
                shutil.copy(base, running)
                marked = tmp / "marked.AppImage"
                shutil.copy(base, marked)
                info = marked.stat()
                os.setxattr(marked, "user.vantaglide.blake2b",
                            f"{info.st_size} {info.st_mtime_ns // 10**9}.{info.st_mtime_ns % 10**9:09d} "
                            f"{blake2b_hex(base)}".encode())
                paths = {  # path: (manifest, the bench's path, the running copy)
                    "delta, both digests (release tool)": ("both", "--delta", running),
                    "delta, BLAKE2b alone": ("blake2b", "--delta", running),
                    "delta, BLAKE2b alone, copy marked by its install": ("blake2b", "--delta", marked),
                    "whole image": ("both", "--whole", running),
                }
                runs = {path: [] for path in paths}
                # The copies just written are flushed first: their write-back
                # would otherwise slow whichever runs come first.
                os.sync()
                order = list(paths)
                for i in range(args.runs):
                    # Each run starts with another path.
                    for path in order[i % len(order):] + order[:i % len(order)]:
                        naming, how, copy = paths[path]
                        (Path(channel.updater_dir) / "linux-x86_64.json").write_text(manifests[naming])
                        primed = [] if args.settled else [f"--primed={PRIMED_MIB}"]
                        runs[path].append(measured([bench, how, manifest_url, pub, copy, from_version, *primed],
                                                   env))
                    print(f"{name}, run {i + 1}: " +
                          ", ".join(f"{path} {runs[path][-1]['wall']:.2f} s" for path in paths), flush=True)
                results.append((name, base.stat().st_size, target.stat().st_size, delta.stat().st_size, runs))
        finally:
            channel.stop()
            closed.close()

    median = statistics.median
    print()
    print(f"served by nginx over TLS on 127.0.0.1; medians of {args.runs} alternating runs; "
          f"time from asking for the manifest to the verified image")
    print(f"| release | path | bytes transferred | of the image | wall time | peak RSS | goal |")
    print(f"|---|---|---|---|---|---|---|")
    for name, base_size, image_size, delta_size, paths in results:
        limit = (base_size + image_size) / MIB + 32
        share_goal = 1.0 if "version only" in name else 10.0
        whole = paths["whole image"]
        for path, runs in paths.items():
            transferred = runs[0]["own"]["transferred_bytes"]
            share = 100.0 * transferred / image_size
            wall = median(r["wall"] for r in runs)
            rss = max(r["own"]["peak_rss_kib"] for r in runs) / 1024
            if path != "whole image":
                whole_wall = median(r["wall"] for r in whole)
                goals = (f"size <= {share_goal:g} %: {'met' if share <= share_goal else 'NOT met'}; "
                         f"time <= whole: {'met' if wall <= whole_wall else 'NOT met'}; "
                         f"memory <= {limit:.0f} MiB: {'met' if rss <= limit else 'NOT met'}")
            else:
                goals = ""
            print(f"| {name} | {path} | {transferred:,} | {share:.2f} % | {wall:.2f} s | {rss:.0f} MiB | {goals} |")
        print(f"|  | (image {image_size / MIB:.1f} MiB, running image {base_size / MIB:.1f} MiB, "
              f"delta {delta_size:,} bytes) | | | | | |")


if __name__ == "__main__":
    main()
