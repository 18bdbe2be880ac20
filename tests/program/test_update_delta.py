"""An AppImage copy offered a delta from its own file: the real program
under Xvfb, the TLS release server on 127.0.0.1, deltas made by the release
tool's zstd patch mode and signatures by minisign. A delta that serves
rebuilds the new image and the whole image is never asked for; every delta
that does not serve, hostile or merely mismatched, ends in the whole
download with no line printed."""

import hashlib
import os
import stat
import struct
import sys
import tempfile
import unittest

import xxhash

from required import require
from test_update_support import (MANIFEST_PATH, PACKAGE_PATH, SOURCE_DIR, UpdateWorld, entries, install_old_appimage,
                                 manifest_for, other_key, program_with_kind, read, relaunch_script, sign, wait_for)

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "release"))
from vantaglide_release.delta import make_delta  # noqa: E402

RUNNING_VERSION = "1.0.18"  # the update test build's own version
DELTA_PATH = "/packages/update.from-1.0.18.zst"
ARGS = ["first", "two words"]


def blake2b(data):
    return hashlib.blake2b(data).hexdigest()


def base_digests(data):
    """Both digests, as the release tool names a delta's base."""
    return {"blake2b": blake2b(data), "xxh3": xxhash.xxh3_128_hexdigest(data)}


def keeps_user_attributes(directory):
    with tempfile.NamedTemporaryFile(dir=directory) as probe:
        try:
            os.setxattr(probe.name, "user.probe", b"1")
        except OSError:
            return False
    return True


def patch(base, new):
    """A delta made as the release tool makes it (zstd --patch-from)."""
    with tempfile.TemporaryDirectory() as work:
        paths = [os.path.join(work, name) for name in ("base", "new", "delta")]
        for path, data in zip(paths, (base, new)):
            with open(path, "wb") as f:
                f.write(data)
        make_delta(paths[0], paths[1], paths[2])
        return read(paths[2])


def frame_header(window_log):
    # zstd frame: magic, no content size or checksum, window 2^window_log.
    return b"\x28\xb5\x2f\xfd\x00" + bytes([(window_log - 10) << 3])


def block(kind, size, last):
    return struct.pack("<I", (size << 3) | (kind << 1) | int(last))[:3]


def raw_frame(content, window_log):
    """A valid frame holding content as raw blocks: it needs no base at all."""
    out = bytearray(frame_header(window_log))
    step = 128 * 1024
    for at in range(0, len(content), step):
        piece = content[at:at + step]
        out += block(0, len(piece), at + step >= len(content)) + piece
    return bytes(out)


def endless_frame(blocks):
    """Run-length blocks of 128 KiB each, never the last one: 4 bytes of
    delta per 128 KiB of image, without end."""
    return frame_header(20) + (block(1, 128 * 1024, False) + b"\x42") * blocks


class DeltaUpdateTest(unittest.TestCase):
    def setUp(self):
        self.world = None
        self.new_world()

    def new_world(self):
        if self.world is not None:
            self.world.close()
        self.world = UpdateWorld()
        self.addCleanup(self.world.close)
        self.program = program_with_kind(self.world.root, "APP")
        self.report = self.world.path("relaunch.json")
        # The running copy and the new one: the same program, as in a release
        # where little changed.
        self.old = relaunch_script(self.world.path("never-reported.json"))
        self.new = relaunch_script(self.report)
        self.appimage = install_old_appimage(self.world, self.world.path("apps"), self.old)

    def offer(self, delta_route, digests=None, size=None, whole_signature=None, delta=None):
        """The manifest offers the whole image and one delta from 1.0.18,
        named by both digests of the running file unless `digests` says."""
        world = self.world
        whole = world.path("whole.bin")
        with open(whole, "wb") as f:
            f.write(self.new)
        manifest = manifest_for(world.server.url(PACKAGE_PATH), whole_signature or sign(self.new, world.root), "appimage")
        manifest["platforms"]["linux-x86_64-appimage"]["deltas"] = [{
            "from": RUNNING_VERSION,
            **(digests or base_digests(self.old)),
            "url": world.server.url(DELTA_PATH),
            "size": size if size is not None else len(delta),
        }]
        world.server.set_routes({MANIFEST_PATH: [{"json": manifest}, {"status": 204}],
                                 PACKAGE_PATH: {"body_file": whole}, DELTA_PATH: delta_route})

    def serve(self, data, **fields):
        path = self.world.path("delta.zst")
        with open(path, "wb") as f:
            f.write(data)
        return dict(fields, body_file=path)

    def updated(self):
        """The program replaced its file by the new image and relaunched."""
        world = self.world
        self.assertEqual(world.exit_status(timeout=120), 0, world.stderr())
        wait_for(lambda: os.path.exists(self.report), 60, "the relaunched AppImage's report")
        self.assertEqual(read(self.appimage), self.new)
        info = os.stat(self.appimage)
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o755)
        self.assertEqual(world.updater_lines(), [])
        self.assertEqual(entries(world.tmpdir), [])
        self.assertEqual(len(world.requests_for(MANIFEST_PATH)), 1)
        # Marked with its digest, for the next update's choice of delta.
        require(self, keeps_user_attributes(os.path.dirname(self.appimage)),
                "the AppImage's file system keeps no extended attributes of users")
        self.assertEqual(os.getxattr(self.appimage, "user.vantaglide.blake2b").decode(),
                         f"{info.st_size} {info.st_mtime_ns // 10**9}.{info.st_mtime_ns % 10**9:09d} "
                         f"{blake2b(self.new)}")

    def test_the_delta_rebuilds_the_new_image_and_the_whole_image_is_never_asked_for(self):
        namings = [
            ("both digests, as the release tool names the base", None),
            ("BLAKE2b alone, as earlier manifests name it", lambda: {"blake2b": blake2b(self.old)}),
            ("XXH3 alone", lambda: {"xxh3": base_digests(self.old)["xxh3"]}),
        ]
        for name, digests in namings:
            with self.subTest(name):
                self.new_world()
                delta = patch(self.old, self.new)
                self.assertLess(len(delta), len(self.new) // 20, "a delta is a small part of the image")
                self.offer(self.serve(delta), digests=digests() if digests else None, delta=delta)
                self.world.launch(self.program, ARGS)

                self.updated()
                self.assertEqual(len(self.world.requests_for(DELTA_PATH)), 1)
                self.assertEqual(self.world.requests_for(PACKAGE_PATH), [], "the whole image was never requested")

    def test_each_delta_that_does_not_serve_ends_in_the_whole_download_without_a_line(self):
        def other_base():
            # A file that holds what the new image holds where the running
            # one differs, with a byte changed in every 4 KiB.
            return bytes(b ^ 0xFF if i % 4096 == 100 else b for i, b in enumerate(self.new))

        def delta():
            return patch(self.old, self.new)

        # Each case is made for its own world: the images name its files.
        cases = [
            # (name, delta bytes or None for a 404, route fields, manifest size, manifest digests, asked for)
            ("a window claim far above the running image",
             lambda: raw_frame(self.new, 30), {}, None, None, True),
            # 512 KiB of delta that would make 16 GiB.
            ("an expansion without end", lambda: endless_frame(1 << 17), {}, None, None, True),
            ("made from another base", lambda: patch(other_base(), self.new), {}, None, None, True),
            ("cut short", delta, {"cut_after": "half"}, None, None, True),
            ("longer than the manifest says", delta, {}, -1, None, True),
            ("an image the signature does not cover", lambda: patch(self.old, self.old + b"more"), {}, None, None,
             True),
            ("missing on the server", delta, {"status": 404}, None, None, True),
            ("for another file of the same version", delta, {}, None, lambda: base_digests(other_base()), False),
            ("named by XXH3 for another file, by BLAKE2b for this one", delta, {}, None,
             lambda: {"blake2b": blake2b(self.old), "xxh3": base_digests(other_base())["xxh3"]}, False),
        ]
        for name, make, fields, size_change, digests, asked in cases:
            with self.subTest(name):
                self.new_world()
                data = make()
                if fields.get("cut_after") == "half":
                    fields = {"cut_after": len(data) // 2}
                route = dict(fields) if "status" in fields else self.serve(data, **fields)
                self.offer(route, digests=digests() if digests else None, size=len(data) + (size_change or 0))
                self.world.launch(self.program, ARGS)

                self.updated()
                self.assertEqual(len(self.world.requests_for(PACKAGE_PATH)), 1)
                self.assertEqual(len(self.world.requests_for(DELTA_PATH)), 1 if asked else 0)

    def test_only_a_failure_of_the_whole_download_prints_its_line(self):
        # The delta does not serve, and the whole image's signature is not
        # the release key's: one line, the whole path's, and nothing changes.
        other = os.path.join(self.world.root, "other")
        os.makedirs(other)
        foreign = sign(self.new, self.world.root, key=other_key(other))
        broken = patch(self.old, self.new)[:-8]
        self.offer(self.serve(broken), size=len(broken), whole_signature=foreign)
        self.world.launch(self.program, ARGS)

        self.assertEqual(self.world.wait_for_updater_line(),
                         ["updater: The signature was created with a different key than the one provided"])
        self.assertEqual(read(self.appimage), self.old)
        self.assertEqual(len(self.world.requests_for(DELTA_PATH)), 1)
        self.assertEqual(len(self.world.requests_for(PACKAGE_PATH)), 1)
        self.assertEqual(self.world.close_program(), 0)
        self.assertEqual(len(self.world.updater_lines()), 1)
        self.assertFalse(os.path.exists(self.report))


if __name__ == "__main__":
    unittest.main()
