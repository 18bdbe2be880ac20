"""The whole update loop with the real tools: an installed 1.0.18 .deb finds
1.0.19 on an nginx update channel, verifies it, installs it through dpkg and
restarts into it.

Installs the package with the real dpkg, as root, inside a private mount
namespace whose /usr, /var and /etc are copy-on-write layers over the
machine's own: the machine's package database and installed files are never
touched. Builds its own tree of the program with test settings beside the
test build tree; later runs reuse it and build incrementally."""
import ctypes
import fcntl
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import uuid

from appimage_build import HOSTED_PORT, UPDATE_PORT, deb_and_rpm, release_keys
from package_contents import extract_deb, package_kind
from procfs import UPDATE_CHECK_THREAD, threads_named
from program_build import run_logged
from hosted import HostedApp
from tls_server import make_certificates
from update_channel import UpdateChannel
from waiting import wait_for

SOURCE_DIR = os.environ["VG_SOURCE_DIR"]
BINARY_DIR = os.environ["VG_BINARY_DIR"]
RELEASE_TOOL = os.path.join(SOURCE_DIR, "tools", "release", "vantaglide-release")
RELEASE_VERIFY = os.path.join(BINARY_DIR, "tools", "release", "vantaglide-release-verify")
OLD, NEW = "1.0.18", "1.0.19"
INSTALLED = "/usr/bin/vantaglide"
# The test's own mark in the environment of every program it starts; a
# relaunched program inherits it.
RUN_MARK = "VG_WHOLE_LOOP_RUN"


def private_system(layers):
    """From now on this process and everything it starts see /usr, /var and
    /etc as private layers over the machine's own (written under layers);
    the machine sees none of it. Must run before the process has threads."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        raise OSError(ctypes.get_errno(), "cannot make a private mount namespace")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    for top in ("usr", "var", "etc"):
        upper, work = os.path.join(layers, "upper", top), os.path.join(layers, "work", top)
        os.makedirs(upper)
        os.makedirs(work)
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir=/{top},upperdir={upper},workdir={work}", f"/{top}"], check=True)


def installed_version():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", "vantaglide"],
                            capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.startswith("install ok installed"):
        return None
    return result.stdout.split()[-1]


def remove_package():
    if installed_version() is not None:
        subprocess.run(["dpkg", "-r", "vantaglide"], check=True, capture_output=True)


def processes_marked(mark):
    """Pids of the programs whose environment carries this run's mark."""
    entry = f"{RUN_MARK}={mark}".encode()
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if entry in f.read().split(b"\0"):
                    pids.append(int(name))
        except OSError:
            continue
    return pids


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class WholeUpdateLoopTest(unittest.TestCase):
    def setUp(self):
        # One run at a time: the ports are machine-wide.
        self.lock = open(os.path.join(tempfile.gettempdir(), "vantaglide-whole-loop.lock"), "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.addCleanup(self.lock.close)
        self.work = tempfile.mkdtemp(prefix="vg-whole-loop-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.assertEqual(os.geteuid(), 0, "the whole-loop test installs packages as root")
        private_system(os.path.join(self.work, "layers"))
        self.addCleanup(subprocess.run, ["umount", "-l", "/usr", "/var", "/etc"])
        remove_package()  # a copy the machine has installed is not this test's starting point
        self.log = os.path.join(self.work, "build.log")
        self.mark = uuid.uuid4().hex
        self.addCleanup(self.stop_marked_programs)

    def stop_marked_programs(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in processes_marked(self.mark):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            try:
                wait_for(lambda: not processes_marked(self.mark), 5, "the marked programs to end")
                return
            except AssertionError:
                continue  # the next signal

    def release_tool(self, *args):
        result = subprocess.run([sys.executable, RELEASE_TOOL, *args], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def build_releases(self):
        """The 1.0.18 .deb and the 1.0.19 .deb and .rpm of the tests' release
        tree, with test settings and its release key."""
        old_deb, _ = deb_and_rpm(OLD, self.log)
        new_deb, new_rpm = deb_and_rpm(NEW, self.log)
        return old_deb, new_deb, new_rpm

    def publish(self, channel, key, pub, deb, rpm):
        """What a maintainer does: copy, sign, write the manifest last."""
        deb = shutil.copy(deb, channel.updater_dir)
        rpm = shutil.copy(rpm, channel.updater_dir)
        self.release_tool("sign", "--key", key, deb, rpm)
        self.release_tool("manifest", "--version", NEW, "--notes", "Whole-loop test release",
                          "--base-url", f"https://127.0.0.1:{UPDATE_PORT}/updater",
                          "--pubkey", pub, "--deb", deb, "--rpm", rpm,
                          "--output", os.path.join(channel.updater_dir, "linux-x86_64.json"))

    def stand_in_pkexec(self):
        """A pkexec that runs its arguments (the test already runs as root)
        and notes them."""
        bin_dir = os.path.join(self.work, "bin")
        os.mkdir(bin_dir)
        self.pkexec_log = os.path.join(self.work, "pkexec.log")
        path = os.path.join(bin_dir, "pkexec")
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\necho "$*" >> "{self.pkexec_log}"\nexec "$@"\n')
        os.chmod(path, 0o755)
        return bin_dir

    def test_installed_release_updates_itself_and_restarts_into_the_new_one(self):
        _, key, pub = release_keys()
        old_deb, new_deb, new_rpm = self.build_releases()

        run_logged(["dpkg", "-i", old_deb], self.log)
        self.assertEqual(installed_version(), OLD)
        old_sum = sha256(INSTALLED)
        new_sum = sha256(extract_deb(new_deb, os.path.join(self.work, "new-root")) + INSTALLED)
        self.assertNotEqual(old_sum, new_sum)

        tls = os.path.join(self.work, "tls")
        os.mkdir(tls)
        ca, certificate, private_key = make_certificates(tls)
        channel = UpdateChannel(SOURCE_DIR, os.path.join(self.work, "nginx"), UPDATE_PORT,
                                certificate, private_key)
        self.publish(channel, key, pub, new_deb, new_rpm)
        channel.start()
        self.addCleanup(channel.stop)
        hosted = HostedApp(port=HOSTED_PORT)
        hosted.start()
        self.addCleanup(hosted.stop)

        env = dict(os.environ)
        env.update({
            RUN_MARK: self.mark,
            "PATH": self.stand_in_pkexec() + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "SSL_CERT_FILE": ca,
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_CACHE_HOME": os.path.join(self.work, "cache"),
        })
        program_log = os.path.join(self.work, "program.log")
        with open(program_log, "w") as out:
            first = subprocess.Popen([INSTALLED], env=env, stdout=out, stderr=out,
                                     stdin=subprocess.DEVNULL, start_new_session=True)

        def relaunched():
            pids = [p for p in processes_marked(self.mark) if p != first.pid]
            for pid in pids:
                try:
                    if os.readlink(f"/proc/{pid}/exe") == INSTALLED:
                        return pid
                except OSError:
                    pass
            return None

        def context():
            with open(program_log) as f:
                output = f.read()
            return f"program output:\n{output[-3000:]}\nrequests: {channel.requests()}"
        pid = wait_for(lambda: first.poll() is not None and relaunched(), 180,
                       lambda: "the old program's end and a relaunched one\n" + context())
        self.assertEqual(first.returncode, 0, context())

        # The package tool ran through the stand-in and left 1.0.19 installed.
        self.assertEqual(installed_version(), NEW, context())
        with open(self.pkexec_log) as f:
            self.assertRegex(f.read(), r"^dpkg -i \S+/package\.deb\n$")

        # The relaunched program is the new executable, marked as a .deb copy.
        with open(f"/proc/{pid}/exe", "rb") as f:
            running = f.read()
        self.assertEqual(hashlib.sha256(running).hexdigest(), new_sum)
        self.assertEqual(package_kind(running), "DEB")

        # The new program shows the hosted application, checks for updates
        # again, finds nothing newer and stays. Each version hands off once;
        # the old one exits only once the new one has started, so the new
        # one's request may come before or after that.
        hosted.wait_for_request("/", timeout=60, count=2)
        manifest = "/updater/linux-x86_64.json"
        wait_for(lambda: [p.split("?")[0] for p, _ in channel.requests()].count(manifest) >= 2, 60,
                 lambda: "the new version's update check\n" + context())
        # Its check has ended (its thread is gone): the new version stays.
        wait_for(lambda: not threads_named(pid, UPDATE_CHECK_THREAD), 60,
                 lambda: "the new version's check to end\n" + context())
        self.assertEqual(relaunched(), pid)
        self.assertEqual(len(hosted.requests_for("/")), 2, "one hand-off for each version")
        served = channel.requests()
        # Each version checked once, and names itself in the request.
        self.assertEqual([entry for entry in served if entry[0].startswith(manifest)],
                         [(f"{manifest}?running={OLD}", 200), (f"{manifest}?running={NEW}", 200)], served)
        self.assertEqual(served.count((f"/updater/vantaglide_{NEW}_amd64.deb", 200)), 1, served)
        with open(program_log) as f:
            self.assertNotIn("updater:", f.read())

        self.check_release_tool_verify(channel, pub, ca)

    def check_release_tool_verify(self, channel, pub, ca):
        """`vantaglide-release verify` passes the served release and refuses
        a manifest whose version differs from the signed one."""
        env = dict(os.environ, SSL_CERT_FILE=ca, VANTAGLIDE_RELEASE_VERIFY=RELEASE_VERIFY)

        def verify(source):
            return subprocess.run([sys.executable, RELEASE_TOOL, "verify", "--key", pub, source], capture_output=True,
                                  text=True, stdin=subprocess.DEVNULL, env=env)

        served = verify(f"https://127.0.0.1:{UPDATE_PORT}/updater/{{{{target}}}}-{{{{arch}}}}.json")
        self.assertEqual(served.returncode, 0, served.stdout + served.stderr)
        self.assertRegex(served.stdout, rf"(?m)^ok   linux-x86_64-deb \(deb copies\): \d+ bytes, "
                                        rf"signed version {NEW}, kind deb$")
        self.assertRegex(served.stdout, rf"(?m)^ok   linux-x86_64-rpm \(rpm copies\): \d+ bytes, "
                                        rf"signed version {NEW}, kind rpm$")

        with open(os.path.join(channel.updater_dir, "linux-x86_64.json")) as f:
            manifest = json.load(f)
        manifest["version"] = "1.0.20"
        changed = os.path.join(self.work, "changed-version.json")
        with open(changed, "w") as f:
            json.dump(manifest, f)
        refused = verify(changed)
        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
        self.assertIn(f"FAIL linux-x86_64-deb (deb copies): the package is signed for version {NEW}, "
                      "but the manifest offers version 1.0.20", refused.stdout.splitlines())


if __name__ == "__main__":
    unittest.main()
