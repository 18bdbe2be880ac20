"""A copy released before deltas existed reads a manifest that lists them
and updates through the whole image: the program as the last commit before
deltas built it (from this checkout's history, with the update tests'
settings), under Xvfb, against the TLS release server on 127.0.0.1.

VG_CLIENT_BEFORE_DELTAS names such a program instead of building one."""

import base64
import hashlib
import os
import shutil
import subprocess
import sys
import unittest

import test_update_support as support
from test_update_support import (BINARY_DIR, MANIFEST_PATH, PACKAGE_PATH, SOURCE_DIR, UpdateWorld, entries,
                                 install_old_appimage, manifest_for, read, relaunch_script, sign, wait_for)

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "packaging"))
from program_build import compiler_cache_settings, run_logged  # noqa: E402

# The first file of the delta path: the commit that added it is the first
# with deltas, its parent the last without.
FIRST_DELTA_FILE = "src/update/download/delta_decoder.cpp"
DELTA_PATH = "/packages/update.from-1.0.18.zst"


def git(*args):
    return subprocess.run(["git", "-C", SOURCE_DIR, *args], check=True, capture_output=True,
                          text=True).stdout.strip()


def client_before_deltas():
    """The update test build's program as it was before deltas."""
    given = os.environ.get("VG_CLIENT_BEFORE_DELTAS")
    if given:
        return given
    added = git("log", "--diff-filter=A", "--format=%H", "--", FIRST_DELTA_FILE).splitlines()
    if not added:
        raise RuntimeError(f"the history of this checkout does not hold {FIRST_DELTA_FILE}")
    before = git("rev-parse", added[-1] + "^")
    top = os.path.join(BINARY_DIR, "before-deltas")
    # The build tree two levels below its sources, as the test tree is, so
    # that the compiler cache's paths are the same in every clone.
    source = os.path.join(top, "source")
    build = os.path.join(source, "build", "test")
    program = os.path.join(build, "vantaglide")
    stamp = os.path.join(top, "commit")
    if os.path.exists(program) and os.path.exists(stamp) and read(stamp).decode() == before:
        return program
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(source)
    archive = subprocess.run(["git", "-C", SOURCE_DIR, "archive", before], check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    log = os.path.join(top, "build.log")
    with open(os.path.join(BINARY_DIR, "test-keys", "test.pub"), "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    os.environ["CCACHE_BASEDIR"] = source
    # Without optimisation or debug information: that revision's files
    # share no compiler cache entries with today's (fmt was compiled into
    # each of them then), and this halves what they cost to compile. The
    # update client's behaviour is the same.
    unoptimised = "-O0 -DNDEBUG"
    run_logged(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                f"-DCMAKE_C_FLAGS_RELWITHDEBINFO={unoptimised}", f"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO={unoptimised}",
                "-DVANTAGLIDE_BUILD_TESTS=OFF", *compiler_cache_settings(),
                "-DCMAKE_PROJECT_INCLUDE=" + os.path.join(SOURCE_DIR, "tests", "program", "before_deltas",
                                                          "link_fmt_shared.cmake"),
                "-DVANTAGLIDE_APP_URL=http://127.0.0.1:21070",
                "-DVANTAGLIDE_UPDATE_ENDPOINT=https://127.0.0.1:21071/updater/{{target}}-{{arch}}.json",
                f"-DVANTAGLIDE_UPDATER_PUBKEY={pubkey}", "-DVANTAGLIDE_PACKAGE_KIND=DEB"], log)
    run_logged(["cmake", "--build", build, "-j2", "--target", "vantaglide"], log)
    with open(stamp, "w") as f:
        f.write(before)
    return program


class OlderClientTest(unittest.TestCase):
    def test_a_copy_from_before_deltas_updates_through_the_whole_image(self):
        older = client_before_deltas()
        world = UpdateWorld()
        self.addCleanup(world.close)
        # The package-kind marker rewritten as packaging does.
        support.UPDATE_BINARY, saved = older, support.UPDATE_BINARY
        try:
            program = support.program_with_kind(world.root, "APP")
        finally:
            support.UPDATE_BINARY = saved
        report = world.path("relaunch.json")
        old = relaunch_script(world.path("never-reported.json"))
        new = relaunch_script(report)
        appimage = install_old_appimage(world, world.path("apps"), old)

        whole = world.path("whole.bin")
        with open(whole, "wb") as f:
            f.write(new)
        delta = world.path("delta.zst")
        subprocess.run(["zstd", "-q", "-19", "--long=20", f"--patch-from={appimage}", whole, "-o", delta], check=True)
        manifest = manifest_for(world.server.url(PACKAGE_PATH), sign(new, world.root), "appimage")
        manifest["platforms"]["linux-x86_64-appimage"]["deltas"] = [{
            "from": "1.0.18", "blake2b": hashlib.blake2b(old).hexdigest(),
            "url": world.server.url(DELTA_PATH), "size": os.path.getsize(delta)}]
        world.server.set_routes({MANIFEST_PATH: [{"json": manifest}, {"status": 204}],
                                 PACKAGE_PATH: {"body_file": whole}, DELTA_PATH: {"body_file": delta}})
        world.launch(program, ["first"])

        self.assertEqual(world.exit_status(timeout=120), 0, world.stderr())
        wait_for(lambda: os.path.exists(report), 60, "the relaunched AppImage's report")
        self.assertEqual(read(appimage), new)
        self.assertEqual(world.updater_lines(), [])
        self.assertEqual(entries(world.tmpdir), [])
        self.assertEqual(len(world.requests_for(PACKAGE_PATH)), 1)
        self.assertEqual(world.requests_for(DELTA_PATH), [], "a copy from before deltas never asks for one")


if __name__ == "__main__":
    if sys.argv[1:] == ["--build"]:
        print(client_before_deltas())
    else:
        unittest.main()
