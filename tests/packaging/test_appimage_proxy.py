"""The AppImage follows the desktop's proxy: on a GNOME desktop whose proxy
settings (org.gnome.system.proxy, in GSettings' keyfile backend) name a
proxy on 127.0.0.1, the hosted https page and the update check both go
through it as CONNECT tunnels, from the minimal Debian 13 root, which has
no GIO modules and no settings schemas of its own. With the settings'
mode 'none' both go direct.

Runs as root (chroot); uses the compiled-in ports 21410 and 21411."""
import os
import unittest

from appimage_build import UPDATE_PORT, build_appimage
from appimage_world import MANIFEST, HttpsWorld, work_directory
from connect_proxy import ConnectProxy
from debian_root import DebianRoot
from test_appimage_debian import HOSTED_PAGE, hosted_page_on_screen
from test_appimage_trust import Store, debian
from waiting import wait_for
from webdriver import program_window
from x11 import request_close

VERSION = "1.0.18"
INSIDE = f"/home/user/Applications/Vantaglide-{VERSION}-x86_64.AppImage"
WORK_DIR = "/home/user/Documents"
UPDATE_AUTHORITY = f"127.0.0.1:{UPDATE_PORT}"


def desktop_settings(root, mode, proxy_port):
    """org.gnome.system.proxy where GSettings' keyfile backend reads it,
    owned by the user; no host is exempt (the servers are on 127.0.0.1)."""
    lines = ["[system/proxy]", f"mode='{mode}'", "ignore-hosts=@as []"]
    for group in ("http", "https"):
        lines += ["", f"[system/proxy/{group}]", "host='127.0.0.1'", f"port={proxy_port}"]
    for inside in ("/home/user/.config", "/home/user/.config/glib-2.0", "/home/user/.config/glib-2.0/settings"):
        root.make_user_dir(inside)
    path = root.path("/home/user/.config/glib-2.0/settings/keyfile")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chown(path, 1000, 1000)


class AppImageProxyTest(unittest.TestCase):
    def setUp(self):
        self.work, self.log = work_directory(self, "appimage-proxy")
        self.appimage = build_appimage(VERSION, self.log)
        world = HttpsWorld(self, VERSION, HOSTED_PAGE)
        self.page, self.updates, self.ca_files, self.bundle = world.page, world.updates, world.ca_files, world.bundle

    def run_on_the_desktop(self, name, mode, proxy):
        """Starts the AppImage on a GNOME desktop with the given proxy mode
        until the https page fills its window and the update check was
        answered; closes it."""
        directory = os.path.join(self.work, name)
        os.mkdir(directory)
        root = DebianRoot(directory, self.log)
        self.addCleanup(root.stop_all)
        store = Store(root, self.bundle, self.ca_files)
        store.clear()
        debian(store)
        root.install_appimage(self.appimage, INSIDE, WORK_DIR)
        desktop_settings(root, mode, proxy.port)
        env = root.user_environment({"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"})
        output_path = os.path.join(directory, "program.log")
        with open(output_path, "w") as output:
            process = root.start([INSIDE], WORK_DIR, env, output)

        def context():
            with open(output_path, errors="replace") as f:
                return (f"{name}: program output:\n{f.read()[-3000:]}\nproxy: {proxy.requests}\n"
                        f"page: {self.page.requests}\nupdates: {self.updates.requests}")

        window = program_window(process.pid, timeout=120)
        self.assertTrue(window, context())
        wait_for(lambda: hosted_page_on_screen(window), 120, lambda: "the https page on screen: " + context(),
                 interval=0.25)
        wait_for(lambda: [r for r in self.updates.requests if r.get("path") == MANIFEST], 120,
                 lambda: "an answered update check: " + context())
        request_close(window)
        self.assertEqual(process.wait(timeout=60), 0, context())
        wait_for(lambda: not root.processes(), 30, "every process in the root ending")
        with open(output_path, errors="replace") as f:
            self.assertNotIn("updater:", f.read(), context())

    def test_the_hosted_page_and_the_update_check_go_through_the_desktops_proxy(self):
        with ConnectProxy() as proxy:
            self.run_on_the_desktop("manual", "manual", proxy)
            self.assertGreaterEqual(proxy.connects(f"127.0.0.1:{self.page.port}"), 1, proxy.requests)
            self.assertEqual(proxy.connects(UPDATE_AUTHORITY), 1, proxy.requests)

    def test_mode_none_goes_direct(self):
        with ConnectProxy() as proxy:
            self.run_on_the_desktop("none", "none", proxy)
            self.assertEqual(proxy.requests, [])


if __name__ == "__main__":
    unittest.main()
