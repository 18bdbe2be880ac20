#!/usr/bin/env python3
"""Joins the AppImage runtime and a squashfs image of the AppDir into one
executable file.

    make_appimage.py --runtime runtime --appdir AppDir --output Vantaglide.AppImage [--version 1.0.19]
                     [--compression lz4|zstd] [--zstd-level 3] [--block-size 131072]
                     [--first-use first-use.txt]

The runtime is copied, stripped and marked as an AppImage of type 2 ("AI"
and 2 at offset 8, in the padding of the ELF identification); the image
follows it directly, where the runtime looks for it (the end of its section
header table). With --version, the runtime carries the version as text in
its section .vantaglide.version, where installed copies read a new
AppImage's own version. The file is written beside its final place and
renamed.

The image's files are laid out in the order the program first reads them
(--first-use: one path in the AppDir a line, first read first; paths not
in the AppDir are passed over), the rest after them: the start reads the
image front to back, and the small files it needs share their fragment
blocks. The same list, without the files it marks "sparse" (a path, a
space and the word: files the start maps but reads little of), goes into
the image as .read-ahead, from which the runtime reads them ahead of the
program at a first start: each whole, or only the pieces of 128 KiB that a
path is followed by ("usr/lib/libx.so 0-3,7": pieces 0 to 3 and 7, the
parts of the file the start reads)."""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

TYPE_2_MARK = b"AI\x02"
VERSION_SECTION = ".vantaglide.version"


def elf_end(data):
    """Where an ELF-64 file ends: after its section header table."""
    if data[:4] != b"\x7fELF" or data[4] != 2:
        raise ValueError("the runtime is not a 64-bit ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    return shoff + shentsize * shnum


READ_AHEAD = ".read-ahead"


# The pieces (of the runtime's 128 KiB) of a file that its start reads: "0-3,7".
PIECES = re.compile(r"^\d+(-\d+)?(,\d+(-\d+)?)*$")


def first_use_files(first_use, appdir):
    """The regular files of the AppDir that `first_use` names, in its order,
    each with its mark: None (read whole), "sparse" (not read ahead) or the
    pieces read of it."""
    seen = set()
    files = []
    with open(first_use) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#") or fields[0] in seen:
                continue
            name, marks = fields[0], fields[1:]
            if marks not in ([], ["sparse"]) and not (len(marks) == 1 and PIECES.match(marks[0])):
                continue
            full = os.path.join(appdir, name)
            if os.path.isfile(full) and not os.path.islink(full):
                seen.add(name)
                files.append((name, marks[0] if marks else None))
    return files


def read_ahead_line(name, mark):
    """The runtime's line for a file: its path, and its pieces after a tab."""
    return name + ("\t" + mark if mark else "") + "\n"


def write_sort_file(names, path):
    """mksquashfs's sort file: `names` (the read-ahead list first), the
    first read with the highest priority (laid out first)."""
    top = 32767
    with open(path, "w") as f:
        for i, name in enumerate(names[:top + 32768]):
            f.write(f"{name} {top - i}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--appdir", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--compression", choices=("zstd", "lz4"), default="lz4")
    parser.add_argument("--zstd-level", type=int, default=3)
    parser.add_argument("--block-size", type=int, default=128 * 1024, help="bytes, a power of two")
    parser.add_argument("--first-use", help="the AppDir's paths in the order the program first reads them")
    parser.add_argument("--version", help="the program's version, written into the runtime")
    args = parser.parse_args()

    out_dir = os.path.dirname(os.path.abspath(args.output))
    with tempfile.TemporaryDirectory(dir=out_dir, prefix=".appimage-") as work:
        runtime = os.path.join(work, "runtime")
        subprocess.run(["strip", "-o", runtime, args.runtime], check=True)
        if args.version is not None:
            if not args.version or not all("!" <= c <= "~" for c in args.version):
                print(f"make_appimage: not a version: {args.version!r}", file=sys.stderr)
                return 1
            version_file = os.path.join(work, "version")
            with open(version_file, "w") as f:
                f.write(args.version)
            # objcopy puts the section's bytes before the section headers,
            # which stay at the end of the runtime.
            subprocess.run(["objcopy", "--add-section", f"{VERSION_SECTION}={version_file}",
                            "--set-section-flags", f"{VERSION_SECTION}=noload,readonly", runtime], check=True)
        with open(runtime, "rb") as f:
            head = bytearray(f.read())
        if elf_end(head) != len(head):
            print("make_appimage: the runtime does not end with its section headers", file=sys.stderr)
            return 1
        if head[8:11] != b"\0\0\0":
            print("make_appimage: the runtime's identification padding is in use", file=sys.stderr)
            return 1
        head[8:11] = TYPE_2_MARK

        image = os.path.join(work, "image.squashfs")
        options = ["-b", str(args.block_size), "-comp", args.compression]
        if args.compression == "zstd":
            options += ["-Xcompression-level", str(args.zstd_level)]
        read_ahead = os.path.join(args.appdir, READ_AHEAD)
        if os.path.lexists(read_ahead):
            os.remove(read_ahead)
        if args.first_use:
            files = first_use_files(args.first_use, args.appdir)
            # Written into the AppDir, which this build made for the image
            # (mksquashfs's generated files come out empty now and then).
            with open(read_ahead, "w") as f:
                f.write("".join(read_ahead_line(name, mark) for name, mark in files if mark != "sparse"))
            os.chmod(read_ahead, 0o444)
            sort = os.path.join(work, "sort")
            write_sort_file([READ_AHEAD] + [name for name, _ in files], sort)
            options += ["-sort", sort]
        result = subprocess.run(["mksquashfs", args.appdir, image, "-root-owned", "-noappend", "-quiet",
                                 "-no-progress", *options], capture_output=True, text=True)
        if result.returncode != 0:
            print(f"make_appimage: mksquashfs failed: {result.stderr.strip()}", file=sys.stderr)
            return 1

        part = os.path.join(work, "appimage")
        with open(part, "wb") as f:
            f.write(head)
            with open(image, "rb") as squashfs:
                while chunk := squashfs.read(1 << 20):
                    f.write(chunk)
        os.chmod(part, 0o755)
        os.rename(part, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
