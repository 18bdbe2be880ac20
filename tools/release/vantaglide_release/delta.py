"""deltas: for a new AppImage, a zstd patch from each of the last released
AppImages, made with zstd's patch-from mode (long-distance matching, a
window that covers both images). Installed copies rebuild the new image
from their own file and accept it only when the new image's signature
verifies, so a delta needs no signature of its own.

The patches are made by the zstd program (package zstd), which drives
libzstd's patch mode with the right window and matching settings, and which
the build already needs for the AppImage's own image. Each names its base
by two digests: BLAKE2b-512, which every copy that knows deltas reads, and
XXH3-128 (from `xxhsum`, package xxhash), which later copies take from
their own file in milliseconds instead of a fifth of a second."""
import hashlib
import os
import re
import shutil
import subprocess

from . import ReleaseError

DEFAULT_COUNT = 3
# Measured on two pairs of 99 MiB AppImages (version only; program binary
# changed): level 3 made deltas of 43 KiB and 1.0 MiB in seconds, level 19
# made 1.3 MiB and 101 MiB in minutes; its settings find fewer of the long
# matches that patches are made of.
DEFAULT_LEVEL = 3
# Released AppImages are named <name>-<version>-x86_64.AppImage by the build.
_RELEASED = re.compile(r"^.+-(\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?)-x86_64\.AppImage$")


def blake2b_hex(path):
    """BLAKE2b-512 of the file, as `b2sum` prints it."""
    digest = hashlib.blake2b()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def xxh3_hex(path):
    """XXH3-128 of the file, as `xxhsum -H2` prints it."""
    xxhsum = shutil.which("xxhsum")
    if xxhsum is None:
        raise ReleaseError("xxhsum is not installed (Debian package: xxhash)")
    with open(path, "rb") as f:
        result = subprocess.run([xxhsum, "-H2", "-"], stdin=f, capture_output=True, text=True)
    digest = result.stdout.split(" ", 1)[0]
    if result.returncode != 0 or not re.fullmatch(r"[0-9a-f]{32}", digest):
        raise ReleaseError(f"xxhsum could not read {path}: {result.stderr.strip() or result.stdout.strip()}")
    return digest


def base_digests(path):
    """The digests by which a delta names its base file."""
    return {"blake2b": blake2b_hex(path), "xxh3": xxh3_hex(path)}


def _precedence(version):
    """Semantic Versioning precedence (build metadata ignored)."""
    core, _, pre = version.split("+", 1)[0].partition("-")
    numbers = tuple(int(n) for n in core.split("."))
    if not pre:
        return numbers, (1,)
    identifiers = tuple((0, int(p), "") if p.isdigit() else (1, 0, p) for p in pre.split("."))
    return numbers, (0,) + identifiers


def previous_releases(directory, new_version, count):
    """(version, path) of the `count` newest AppImages in directory older
    than new_version, newest first."""
    if not os.path.isdir(directory):
        raise ReleaseError(f"directory of earlier releases does not exist: {directory}")
    found = {}
    for name in os.listdir(directory):
        match = _RELEASED.match(name)
        path = os.path.join(directory, name)
        if not match or not os.path.isfile(path):
            continue
        version = match.group(1)
        if _precedence(version) >= _precedence(new_version):
            continue
        if version in found:
            raise ReleaseError(f"two earlier AppImages of version {version}: {found[version]} and {path}")
        found[version] = path
    newest = sorted(found, key=_precedence, reverse=True)[:count]
    return [(version, found[version]) for version in newest]


def delta_name(appimage, base_version):
    return f"{os.path.basename(appimage)}.from-{base_version}.zst"


def make_delta(base, new, output, level=DEFAULT_LEVEL):
    """Writes the patch that rebuilds `new` from `base` to output."""
    zstd = shutil.which("zstd")
    if zstd is None:
        raise ReleaseError("zstd is not installed (Debian package: zstd)")
    # A window of at least both images, so that every byte of the base can
    # be matched; the client bounds it the same way (delta_decoder.cpp).
    window_log = max(os.path.getsize(base), os.path.getsize(new), 1 << 10).bit_length()
    if window_log > 31:
        raise ReleaseError(f"images of more than 2 GiB cannot be patched: {base}, {new}")
    partial = output + ".part"
    command = [zstd, "-q", "-f", f"-{level}", "--single-thread", f"--long={window_log}",
               f"--patch-from={base}", new, "-o", partial]
    if level > 19:
        command.insert(1, "--ultra")
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        try:
            os.unlink(partial)
        except FileNotFoundError:
            pass
        detail = result.stderr.strip().splitlines()
        raise ReleaseError(f"zstd could not make the delta from {base}: {detail[-1] if detail else 'failed'}")
    os.replace(partial, output)


def make_deltas(appimage, version, previous_dir, count=DEFAULT_COUNT, level=DEFAULT_LEVEL):
    """Makes the deltas beside the new AppImage; returns, newest base first,
    (base version, base digests (see base_digests), delta path)."""
    made = []
    for base_version, base in previous_releases(previous_dir, version, count):
        output = os.path.join(os.path.dirname(os.path.abspath(appimage)), delta_name(appimage, base_version))
        make_delta(base, appimage, output, level)
        made.append((base_version, base_digests(base), output))
    return made
