"""Update servers that misbehave cannot crash the program or weaken the
update: a body that cannot be held, a redirect to plain http, a staging
directory that others could reach, and the window closed while the update
task is inside the TLS handshake or the download."""

import json
import os
import random
import shutil
import stat
import sys
import tempfile
import time
import unittest

from hosted import HostedApp
from hostile import (ALLOC_LIMIT_SHIM, HOSTED_PORT, MANIFEST_PATH, UPDATE_PORT, Program, SilentServer)
from test_update_support import STANDINS, manifest_for, sign
from tls_server import TlsServer
from waiting import wait_for

PACKAGE_PATH = "/packages/update.bin"


class ReleaseServer:
    """The scripted HTTPS server on the release port, and the environment
    that makes the program trust it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vg-hostile-release-")
        self.server = TlsServer(port=UPDATE_PORT).start()
        os.makedirs(os.path.join(self.dir, "certs"))
        self.env = {"SSL_CERT_FILE": self.server.ca_file, "SSL_CERT_DIR": os.path.join(self.dir, "certs")}

    def file(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def offer(self, package, package_route=None, every_launch=False):
        """Offers package to the first check (to every one with every_launch)."""
        route = dict(package_route or {})
        route["body_file"] = self.file("package", package)
        manifest = manifest_for(self.server.url(PACKAGE_PATH), sign(package, self.dir), "deb")
        answer = {"json": manifest} if every_launch else [{"json": manifest}, {"status": 204}]
        self.server.set_routes({MANIFEST_PATH: answer, PACKAGE_PATH: route})

    def requests_for(self, path):
        return [r for r in self.server.requests if r.get("path") == path]

    def stop(self):
        self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def seeded_random(test):
    """A random source whose seed is printed, so that a failure can be
    replayed: VG_TEST_SEED=<seed> runs the same moments again."""
    seed = int(os.environ.get("VG_TEST_SEED") or random.randrange(1 << 32))
    print(f"\n{test.id()}: random seed {seed} (VG_TEST_SEED={seed} replays it)", file=sys.stderr, flush=True)
    return random.Random(seed)


def grows(count):
    """A predicate that is true each time count() has grown since it last was."""
    seen = [count()]

    def grew():
        now = count()
        if now > seen[0]:
            seen[0] = now
            return True
        return False
    return grew


def debian_package(size=4096):
    head = b"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"
    return head + bytes(range(256)) * (size // 256)


class HostileServers(unittest.TestCase):
    def setUp(self):
        self.release = ReleaseServer()
        self.addCleanup(self.release.stop)
        self.hosted = HostedApp(port=HOSTED_PORT).start()
        self.addCleanup(self.hosted.stop)

    def launch(self, env=None, **options):
        program = Program(env=dict(self.release.env, **(env or {})), **options)
        self.addCleanup(program.kill)
        return program

    def test_a_body_that_cannot_be_held_is_one_updater_line(self):
        limit = 64 << 20
        big = b" " * (96 << 20)
        manifest_url = self.release.server.url(MANIFEST_PATH)
        package_url = self.release.server.url(PACKAGE_PATH)
        cases = [
            ("manifest", {MANIFEST_PATH: {"body_file": self.release.file("big-manifest", big)}},
             f"updater: the release manifest is larger than 1 MiB (1048576 bytes) for url ({manifest_url})"),
            ("package", None, f"updater: request or response body error for url ({package_url})"),
        ]
        for name, routes, line in cases:
            with self.subTest(name):
                if routes:
                    self.release.server.set_routes(routes)
                else:
                    self.release.offer(debian_package() + big)
                handed_off_before = len(self.hosted.requests_for("/"))
                program = self.launch(env={"LD_PRELOAD": ALLOC_LIMIT_SHIM, "VG_ALLOC_LIMIT": str(limit)})
                self.assertEqual(wait_for(program.updater_lines, 120, "an updater: line"), [line])
                # The program keeps running and this launch, too, hands off to
                # the hosted application.
                self.hosted.wait_for_request("/", timeout=60, count=handed_off_before + 1)
                self.assertIsNone(program.process.poll())
                self.assertEqual(program.close(), 0)
                self.assertEqual(program.updater_lines(), [line], "exactly one line")
                self.assertEqual(program.crash_signs(), [])

    def test_a_redirect_to_plain_http_is_refused(self):
        plain = TlsServer(tls=False).start()
        self.addCleanup(plain.stop)
        insecure = plain.url(MANIFEST_PATH)
        with_credentials = insecure.replace("http://", "http://user:secret@", 1)
        self.release.server.set_routes({MANIFEST_PATH: {"redirect": with_credentials, "status": 302}})
        program = self.launch()
        line = f"updater: error following redirect for url ({insecure})"
        self.assertEqual(wait_for(program.updater_lines, 60, "an updater: line"), [line])
        self.assertEqual(len(self.release.requests_for(MANIFEST_PATH)), 1)
        self.assertEqual(plain.requests, [], "nothing reached the plain http address")
        self.assertNotIn("secret", program.stderr())
        self.assertEqual(program.close(), 0)

    def test_the_staging_directory_is_private_under_umask_000(self):
        package = debian_package()
        self.release.offer(package)
        bin_dir = os.path.join(self.release.dir, "bin")
        os.makedirs(bin_dir)
        for tool in ("pkexec", "dpkg"):
            os.symlink(os.path.join(STANDINS, tool), os.path.join(bin_dir, tool))
        log = os.path.join(self.release.dir, "calls.jsonl")
        tmpdir = os.path.join(self.release.dir, "tmp")
        os.makedirs(tmpdir)
        os.chmod(tmpdir, 0o1777)
        # pkexec runs dpkg, which fails: no dialog and no sudo are installed,
        # so the install ends in one line instead of a restart.
        program = self.launch(env={"PATH": bin_dir, "VG_STANDIN_LOG": log, "VG_STANDIN_PKEXEC": "ok",
                                   "VG_STANDIN_DPKG": "1", "TMPDIR": tmpdir}, umask=0)
        self.assertEqual(wait_for(program.updater_lines, 60, "an updater: line"),
                         ["updater: No such file or directory (os error 2)"])
        with open(log) as f:
            calls = [json.loads(line) for line in f]
        self.assertEqual([c["name"] for c in calls], ["pkexec", "dpkg"])
        dpkg = calls[1]
        self.assertTrue(os.path.basename(os.path.dirname(dpkg["args"][-1])).startswith("vantaglide-deb-package-"))
        self.assertEqual(dpkg["package_dir_mode"], 0o700, "while the package tool ran")
        # Under umask 000 no other user may write the package: its own mode
        # forbids it, or the private directory keeps others from reaching it.
        mode, dir_mode = dpkg["package_mode"], dpkg["package_dir_mode"]
        self.assertEqual(mode & 0o600, 0o600, "the package is the program's to read and write")
        self.assertEqual(mode & ~0o666, 0, "no execute or special bits on the package")
        self.assertTrue(mode & 0o022 == 0 or dir_mode & 0o077 == 0,
                        "package mode %o in a directory of mode %o is writable by others" % (mode, dir_mode))
        self.assertEqual(os.listdir(tmpdir), [], "staging removed")
        self.assertEqual(program.close(), 0)


class ClosingDuringTheUpdate(unittest.TestCase):
    """The window closed at spread moments while the update task is in the
    TLS handshake or mid-download: status 0 every time, no crash report."""

    ROUNDS = 25

    def close_at_spread_moments(self, started, env, rng):
        for round_number in range(self.ROUNDS):
            with self.subTest(round=round_number):
                program = Program(env=env)
                try:
                    wait_for(started, 60, "the update task's connection")
                    time.sleep(rng.uniform(0.0, 1.0))
                    status = program.close()
                    self.assertEqual(status, 0, program.stderr())
                    self.assertEqual(program.crash_signs(), [])
                finally:
                    program.kill()

    def test_closing_in_the_tls_handshake(self):
        rng = seeded_random(self)
        certs = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, certs, True)
        env = {"SSL_CERT_FILE": "/etc/ssl/certs/ca-certificates.crt", "SSL_CERT_DIR": certs}
        with SilentServer(port=UPDATE_PORT) as silent:
            self.close_at_spread_moments(grows(silent.accepted), env, rng)

    def test_closing_mid_download(self):
        rng = seeded_random(self)
        release = ReleaseServer()
        self.addCleanup(release.stop)
        package = debian_package(32 << 20)
        # The body streams for its first half, then stalls.
        release.offer(package, {"stall_after": 16 << 20, "stall_seconds": 30}, every_launch=True)
        self.close_at_spread_moments(grows(lambda: len(release.requests_for(PACKAGE_PATH))), release.env, rng)


if __name__ == "__main__":
    unittest.main()
