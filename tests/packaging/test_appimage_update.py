"""The whole update loop of an AppImage: version 1.0.18 in a user's directory
on a minimal Debian 13 root finds 1.0.19 on an nginx channel over TLS,
signed with the release tool, replaces its own file, relaunches into it,
and leaves no mount, server process or temporary directory behind.

Runs as root (chroot); uses the compiled-in ports 21410 and 21411."""
import hashlib
import os
import shutil
import subprocess
import sys
import unittest

from appimage_build import HOSTED_PORT, RELEASE_TOOL, UPDATE_PORT, build_appimage, release_keys
from appimage_world import work_directory
from debian_root import DebianRoot
from hosted import HostedApp
from packages import make_deb, make_rpm
from screen import capture_window, near
from tls_server import make_certificates
from update_channel import UpdateChannel
from waiting import wait_for
from webdriver import program_window
from x11 import request_close

OLD, NEW = "1.0.18", "1.0.19"
INSIDE = "/home/user/Applications/Vantaglide.AppImage"
WORK_DIR = "/home/user/Documents"
MANIFEST = "/updater/linux-x86_64.json"
HOSTED_COLOUR = (0x8c, 0x3c, 0xc8)
HOSTED_PAGE = ("<!DOCTYPE html><html><head><meta charset='UTF-8'><title>Hosted</title><style>"
               "html, body { margin: 0; height: 100%%; background: rgb(%d, %d, %d); }</style></head>"
               "<body></body></html>" % HOSTED_COLOUR)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


class AppImageUpdateLoopTest(unittest.TestCase):
    def setUp(self):
        self.work, self.log = work_directory(self, "appimage-update")
        self.old = shutil.copy(build_appimage(OLD, self.log), os.path.join(self.work, "old.AppImage"))
        self.new = shutil.copy(build_appimage(NEW, self.log), os.path.join(self.work, "new.AppImage"))
        self.root = DebianRoot(self.work, self.log)
        self.addCleanup(self.root.stop_all)

    def release_tool(self, *args):
        result = subprocess.run([sys.executable, RELEASE_TOOL, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)

    def publish(self, channel, deltas=False):
        """A release of all three kinds, as a maintainer makes it; with
        deltas, one to the AppImage from the running release."""
        _, key, pub = release_keys()
        appimage = shutil.copy(self.new, os.path.join(channel.updater_dir, f"Vantaglide-{NEW}-x86_64.AppImage"))
        previous = []
        if deltas:
            # A low level: the test's images are large and the level changes only the size.
            previous = ["--previous", os.path.join(self.work, "previous"), "--delta-level", "3"]
            os.makedirs(previous[1])
            shutil.copy(self.old, os.path.join(previous[1], f"Vantaglide-{OLD}-x86_64.AppImage"))
        deb = make_deb(channel.updater_dir, NEW)
        rpm = make_rpm(channel.updater_dir, NEW)
        self.release_tool("sign", "--key", key, "--version", NEW, appimage, deb, rpm)
        self.release_tool("manifest", "--version", NEW, "--notes", "AppImage loop test",
                          "--base-url", f"https://127.0.0.1:{UPDATE_PORT}/updater", "--pubkey", pub,
                          "--deb", deb, "--rpm", rpm, "--appimage", appimage, *previous,
                          "--output", os.path.join(channel.updater_dir, "linux-x86_64.json"))
        return os.path.basename(appimage)

    def programs(self):
        return sorted(p for p in self.root.processes() if command_name(p) == "vantaglide")

    def mount_servers(self):
        # The runtime's server keeps the AppImage's name (cut to 15 characters).
        return [p for p in self.root.processes() if command_name(p) == "Vantaglide.AppI"]

    def test_the_running_appimage_replaces_itself_and_relaunches_into_the_new_version(self):
        self.update_loop(deltas=False)

    def test_a_delta_from_the_running_appimage_rebuilds_the_new_one_without_the_whole_download(self):
        self.update_loop(deltas=True)

    def update_loop(self, deltas):
        tls = os.path.join(self.work, "tls")
        os.mkdir(tls)
        ca, certificate, private_key = make_certificates(tls)
        channel = UpdateChannel(os.environ["VG_SOURCE_DIR"], os.path.join(self.work, "nginx"), UPDATE_PORT,
                                certificate, private_key)
        served_name = self.publish(channel, deltas)
        channel.start()
        self.addCleanup(channel.stop)

        hosted = HostedApp(port=HOSTED_PORT, pages={"/": HOSTED_PAGE})
        hosted.start()
        self.addCleanup(hosted.stop)

        self.root.install_appimage(self.old, INSIDE, WORK_DIR)
        self.root.put(ca, "/home/user/test-ca.pem")
        env = self.root.user_environment({"SSL_CERT_FILE": "/home/user/test-ca.pem"})
        output_path = os.path.join(self.work, "program.log")
        with open(output_path, "w") as output:
            first = self.root.start([INSIDE, "kept argument"], WORK_DIR, env, output)
        context = lambda: (f"program output:\n{open(output_path).read()[-3000:]}\n"
                           f"requests: {channel.requests()}")

        self.assertEqual(first.wait(timeout=300), 0, context())
        # The old copy ended only once the new one had reported its start
        # (window mapped, start page loaded): it is there at once.
        relaunched = [p for p in self.programs() if p != first.pid]
        self.assertEqual(len(relaunched), 1, relaunched)
        pid = relaunched[0]

        # The file in the user's directory is now the new release, mode kept,
        # and nothing else is beside it.
        installed = self.root.path(INSIDE)
        self.assertEqual(sha256(installed), sha256(self.new))
        self.assertEqual(os.stat(installed).st_mode & 0o777, 0o755)
        self.assertEqual(os.listdir(os.path.dirname(installed)), ["Vantaglide.AppImage"])

        # The relaunched program runs from the new file with the same
        # arguments, from the user's directory, with no bundle variable of
        # the old copy kept as a host value.
        with open(f"/proc/{pid}/environ", "rb") as f:
            environ = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        self.assertEqual(environ[b"APPIMAGE"], INSIDE.encode())
        self.assertEqual(environ[b"OWD"], WORK_DIR.encode())
        for name in (b"VANTAGLIDE_HOST_LD_LIBRARY_PATH", b"VANTAGLIDE_HOST_XDG_DATA_DIRS"):
            self.assertNotIn(name, environ)
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:-1], [b"kept argument"])

        # It asks for updates as 1.0.19, finds nothing newer and stays.
        asked_by_new = f"{MANIFEST}?running={NEW}"
        wait_for(lambda: any(p == asked_by_new for p, _ in channel.requests()), 120,
                   "an update check by 1.0.19\n" + context())
        window = program_window(pid, timeout=60)
        self.assertTrue(window, context())
        # What the user sees after the relaunch: the new version's window
        # filled by the hosted application, read from the display server.
        wait_for(lambda: capture_window(window).share(near(HOSTED_COLOUR)) >= 0.98, 120,
                 lambda: "the new version's hosted page filling its window: %.1f%% of it\n%s"
                 % (100 * capture_window(window).share(near(HOSTED_COLOUR)), context()), interval=0.25)
        self.assertGreaterEqual(len(hosted.requests_for("/")), 1)
        served = channel.requests()
        self.assertEqual(served.count((f"{MANIFEST}?running={OLD}", 200)), 1, served)
        self.assertEqual(served.count((asked_by_new, 200)), 1, served)
        delta_path = f"/updater/{served_name}.from-{OLD}.zst"
        if deltas:
            # The new image came from the delta alone.
            self.assertEqual(served.count((delta_path, 200)), 1, served)
            self.assertNotIn(f"/updater/{served_name}", [path for path, _ in served])
        else:
            self.assertEqual(served.count((f"/updater/{served_name}", 200)), 1, served)
        self.assertNotIn("updater:", open(output_path).read())

        # The old copy's mount and its server are gone; only the new one is there.
        wait_for(lambda: len(self.mount_servers()) == 1, 60, "the old copy's mount server ending")
        mounts = self.root.mounts_seen_by(pid)
        self.assertEqual(len(mounts), 1, mounts)
        self.assertEqual(environ[b"APPDIR"], mounts[0].encode())
        self.assertEqual(sorted(os.listdir(self.root.path("tmp"))),
                         sorted([".X11-unix", os.path.basename(mounts[0])]))
        # The updater's private directory (in /tmp, the first candidate on
        # the AppImage's file system) is gone too; none was made elsewhere.
        cache = self.root.path("/home/user/.cache")
        self.assertEqual([n for n in os.listdir(cache) if n.startswith("vantaglide-appimage-")], [])

        # Closed by the user, the new copy leaves nothing behind either.
        request_close(program_window(pid, timeout=30))
        wait_for(lambda: not self.root.processes(), 60, "every process in the root ending")
        self.assertEqual(os.listdir(self.root.path("tmp")), [".X11-unix"])


if __name__ == "__main__":
    unittest.main()
