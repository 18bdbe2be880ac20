"""Shared pieces of the whole-program update tests: the program copy with its
package-kind marker rewritten (as packaging does), packages signed at test
time by minisign, the release server on the port compiled into the update
test build, the stand-in tools on PATH, and launching, watching and closing
the real program under the test's X display."""

import base64
import functools
import io
import json
import os
import resource
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
import uuid

from tls_server import TlsServer
from procfs import children_of, processes_with_argument
from webdriver import fresh_environment, program_window
from x11 import request_close
from waiting import wait_for

BINARY_DIR = os.environ["VG_BINARY_DIR"]
SOURCE_DIR = os.environ["VG_SOURCE_DIR"]
UPDATE_BINARY = os.path.join(BINARY_DIR, "vantaglide_update")
UPDATE_PORT = 21071  # compiled into vantaglide_update
MANIFEST_PATH = "/updater/linux-x86_64.json"
PACKAGE_PATH = "/packages/update.bin"
TEST_KEY = os.path.join(BINARY_DIR, "test-keys", "test.key")
STANDINS = os.path.join(SOURCE_DIR, "tests", "program", "standins")
MARKER_PREFIX = b"VANTAGLIDE-PACKAGE-KIND:"
NEWER_VERSION = "999.0.0"


def program_with_kind(directory, code):
    """A copy of the update test build whose package-kind marker reads code."""
    with open(UPDATE_BINARY, "rb") as f:
        data = f.read()
    marker = MARKER_PREFIX + b"DEB"
    assert data.count(marker) == 1, "the marker must occur exactly once"
    path = os.path.join(directory, "vantaglide-" + code.lower())
    with open(path, "wb") as f:
        f.write(data.replace(marker, MARKER_PREFIX + code.encode()))
    os.chmod(path, 0o755)
    return path


def sign(data, directory, key=TEST_KEY):
    """The manifest signature for data: base64 of the .minisig file that the
    real minisign tool makes with key."""
    package = os.path.join(directory, "signed-" + uuid.uuid4().hex)
    with open(package, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-x", package + ".minisig"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)
    with open(package + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def other_key(directory):
    """A second minisign key pair, not the one compiled into the program."""
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(directory, "other.pub"),
                    "-s", os.path.join(directory, "other.key")],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return os.path.join(directory, "other.key")


def manifest_for(url, signature, kind_name, version=NEWER_VERSION):
    return {"version": version, "notes": "test release", "pub_date": "2025-01-01T00:00:00Z",
            "platforms": {"linux-x86_64-" + kind_name: {"url": url, "signature": signature}}}


def relaunch_script(report):
    """A new "AppImage": the relaunch probe, an executable for this machine
    with the AppImage type 2 mark (the only kind of file an AppImage copy
    installs) and the offered version in its version section (as the
    release build writes it), that writes its argument list and APPIMAGE as
    JSON to report, named on the line it reads at the end of its own file."""
    data = bytearray(_versioned_probe())
    data[8:11] = b"AI\x02"
    return bytes(data) + b"\nVG-RELAUNCH-REPORT:" + report.encode() + b"\n"


@functools.lru_cache(maxsize=None)
def _versioned_probe():
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "version"), "w") as f:
            f.write(NEWER_VERSION)
        out = os.path.join(work, "probe")
        subprocess.run(["objcopy", "--add-section", f".vantaglide.version={work}/version",
                        os.path.join(BINARY_DIR, "vg_relaunch_probe"), out], check=True)
        with open(out, "rb") as f:
            return f.read()


def tar_gz(entries, mtime=1_500_000_000):
    """A gzip-compressed tar archive of (name, bytes, mode) entries, in order."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", format=tarfile.GNU_FORMAT) as archive:
        for name, data, mode in entries:
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(data), mode, mtime
            archive.addfile(info, fileobj=io.BytesIO(data))
    return out.getvalue()


def install_old_appimage(world, directory, content):
    """Puts the installed version, content, at <directory>/Vantaglide.AppImage
    (mode 0755) and names it in the program's APPIMAGE; returns its path."""
    os.makedirs(directory, exist_ok=True)
    appimage = os.path.join(directory, "Vantaglide.AppImage")
    with open(appimage, "wb") as f:
        f.write(content)
    os.chmod(appimage, 0o755)
    world.env["APPIMAGE"] = appimage
    return appimage


def command_line(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[:-1]]


class UpdateWorld:
    """One test's files, release server and program launches."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="vg-update-test-")
        self.root = self._tmp.name
        self.env = fresh_environment(self.root)
        self.tmpdir = self.path("tmp")
        os.makedirs(self.tmpdir)
        os.makedirs(self.path("certs"))
        self.env["TMPDIR"] = self.tmpdir
        self.server = TlsServer(port=UPDATE_PORT).start()
        self.env["SSL_CERT_FILE"] = self.server.ca_file
        self.env["SSL_CERT_DIR"] = self.path("certs")
        self.stderr_path = self.path("stderr.txt")
        self.stdout_path = self.path("stdout.txt")
        self.marker = "--vg-test-" + uuid.uuid4().hex
        self.process = None
        self._closed = False

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def close(self):
        if self._closed:
            return
        self._closed = True
        # Relaunched programs and the engine processes under them.
        doomed = processes_with_argument(self.marker)
        for pid in list(doomed):
            doomed.extend(children_of(pid))
        for pid in doomed:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.server.stop()
        # Engine processes may still be finishing writes for a moment.
        for _ in range(50):
            try:
                shutil.rmtree(self.root)
                break
            except FileNotFoundError:
                break
            except OSError:
                time.sleep(0.1)
        self._tmp.cleanup()

    # The release.

    def offer(self, package, kind_name, signature=None, package_route=None):
        """Serves a manifest offering package (once; later checks get 204)."""
        if signature is None:
            signature = sign(package, self.root)
        body_file = self.path("package-" + uuid.uuid4().hex)
        with open(body_file, "wb") as f:
            f.write(package)
        route = dict(package_route or {})
        route["body_file"] = body_file
        manifest = manifest_for(self.server.url(PACKAGE_PATH), signature, kind_name)
        self.server.set_routes({MANIFEST_PATH: [{"json": manifest}, {"status": 204}],
                                PACKAGE_PATH: route})

    def requests_for(self, path):
        return [r for r in self.server.requests if r.get("path") == path]

    # The stand-in tools.

    def use_standins(self, tools, behaviour=None):
        """PATH holds only the named stand-ins; their calls go to a log."""
        bin_dir = self.path("bin")
        os.makedirs(bin_dir, exist_ok=True)
        for tool in tools:
            os.symlink(os.path.join(STANDINS, tool), os.path.join(bin_dir, tool))
        self.env["PATH"] = bin_dir
        self.env["VG_STANDIN_LOG"] = self.path("standin-calls.jsonl")
        for name, value in (behaviour or {}).items():
            self.env["VG_STANDIN_" + name] = value

    def standin_calls(self):
        try:
            with open(self.env["VG_STANDIN_LOG"]) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    # The program.

    def launch(self, program, args=(), file_size_limit=None):
        """Starts program with args plus this world's marker argument."""
        def limit():
            if file_size_limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        self.args = list(args) + [self.marker]
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                [program] + self.args, env=self.env, cwd=self.root, stdin=subprocess.DEVNULL,
                stdout=out, stderr=err, preexec_fn=limit)
        return self.process

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def updater_lines(self):
        return [line for line in self.stderr().splitlines() if line.startswith("updater:")]

    def wait_for_updater_line(self, timeout=60):
        return wait_for(self.updater_lines, timeout, "an updater: line")

    def exit_status(self, timeout=60):
        return self.process.wait(timeout=timeout)

    def close_program(self, timeout=30):
        """Closes the program's window; returns its exit status."""
        window = program_window(self.process.pid, timeout=30)
        assert window, "the program shows no window"
        request_close(window)
        return self.process.wait(timeout=timeout)

    def relaunched(self, timeout=60):
        """Process ids of programs started by a relaunch (they carry the marker)."""
        return wait_for(lambda: [p for p in processes_with_argument(self.marker)
                                 if p != self.process.pid], timeout, "the relaunched program")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def entries(directory):
    return sorted(os.listdir(directory))
