"""The AppImage trusts the certificates of its host wherever the host's
distribution keeps them, and nothing another user could have put there.

Each case lays out the system certificates of one family of distributions in
a fresh minimal Debian 13 root (no certificate package: only what the case
writes), holding the test CAs of two servers: the hosted page over https
(the compiled-in hosted address redirects to it) and the update server on
the compiled-in update port, whose manifest offers nothing newer. A normal
user starts the AppImage under Xvfb; the hosted page must fill the window
(drawn by the engine's network process and its TLS library) and the update
check must be answered (the update client and its TLS library), or, where
the trust store may not be used, neither.

Runs as root (chroot); uses the compiled-in ports 21410 and 21411."""
import os
import shutil
import subprocess
import time
import unittest

from appimage_build import build_appimage
from appimage_world import MANIFEST, HttpsWorld, work_directory
from debian_root import DebianRoot
from procfs import UPDATE_CHECK_THREAD, threads_named
from screen import capture_window, near
from test_appimage_debian import HOSTED_COLOUR, HOSTED_PAGE, hosted_page_on_screen
from tls_server import make_certificates
from waiting import wait_for
from webdriver import program_window
from x11 import request_close

VERSION = "1.0.18"
INSIDE = f"/home/user/Applications/Vantaglide-{VERSION}-x86_64.AppImage"
WORK_DIR = "/home/user/Documents"
OTHER_USER = 1001


def subject_hash(pem):
    return subprocess.run(["openssl", "x509", "-subject_hash", "-noout", "-in", pem], check=True,
                          capture_output=True, text=True).stdout.strip()


class Store:
    """Writes a trust store into a root as its administrator would."""

    def __init__(self, root, bundle, pems):
        self.root = root
        self.bundle = bundle  # the PEM text of every trusted CA
        self.pems = pems      # one PEM file per CA, outside the root

    def clear(self):
        for inside in ("/etc/ssl/certs", "/etc/ssl/cert.pem", "/etc/ssl/ca-bundle.pem", "/etc/pki",
                       "/var/lib/ca-certificates", "/usr/share/ca-certificates"):
            path = self.root.path(inside)
            if os.path.islink(path) or os.path.isfile(path):
                os.unlink(path)
            elif os.path.isdir(path):
                shutil.rmtree(path)

    def file(self, inside, text=None, uid=0, mode=0o644):
        path = self.root.path(inside)
        os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
        with open(path, "w") as f:
            f.write(self.bundle if text is None else text)
        os.chown(path, uid, 0)
        os.chmod(path, mode)

    def link(self, inside, target):
        path = self.root.path(inside)
        os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
        os.symlink(target, path)

    def hashed_links(self, directory, pem_directory):
        """One PEM file a CA in pem_directory, and its subject-hash link in
        directory (both inside the root)."""
        taken = {}
        for index, pem in enumerate(self.pems):
            name = f"vantaglide-test-{index}.pem"
            with open(pem) as f:
                self.file(f"{pem_directory}/{name}", f.read())
            target = name if pem_directory == directory else f"{pem_directory}/{name}"
            # Subjects that hash alike take the next number, as c_rehash does.
            hashed = subject_hash(pem)
            taken[hashed] = taken.get(hashed, -1) + 1
            self.link(f"{directory}/{hashed}.{taken[hashed]}", target)


def debian(store):
    store.hashed_links("/etc/ssl/certs", "/etc/ssl/certs")
    store.file("/etc/ssl/certs/ca-certificates.crt")


def hashed_directory_only(store):
    # No bundle file anywhere: only the directory of subject-hash links.
    store.hashed_links("/etc/ssl/certs", "/etc/ssl/certs")


def fedora(store):
    store.file("/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem")
    store.link("/etc/pki/tls/certs/ca-bundle.crt", "../../ca-trust/extracted/pem/tls-ca-bundle.pem")
    store.link("/etc/ssl/certs", "../pki/tls/certs")


def opensuse(store):
    store.file("/var/lib/ca-certificates/ca-bundle.pem")
    store.link("/etc/ssl/ca-bundle.pem", "../../var/lib/ca-certificates/ca-bundle.pem")
    store.hashed_links("/var/lib/ca-certificates/pem", "/var/lib/ca-certificates/pem")
    store.link("/etc/ssl/certs", "../../var/lib/ca-certificates/pem")


def single_file(store):
    store.file("/etc/ssl/cert.pem")


def single_file_of_another_user(store):
    store.file("/etc/ssl/cert.pem", uid=OTHER_USER)


def fedora_with_a_directory_open_to_all(store):
    fedora(store)
    os.chmod(store.root.path("/etc/pki/ca-trust/extracted/pem"), 0o777)


class AppImageTrustStoreTest(unittest.TestCase):
    def setUp(self):
        self.work, self.log = work_directory(self, "appimage-trust")
        self.appimage = build_appimage(VERSION, self.log)

        world = HttpsWorld(self, VERSION, HOSTED_PAGE)
        self.page, self.updates, self.ca_files, self.bundle = world.page, world.updates, world.ca_files, world.bundle

    def run_appimage(self, name, layout, extra_env=None, bundle=None, pems=None):
        """Starts the AppImage in a fresh root laid out by `layout`; returns
        (window or None, process, root, output reader)."""
        for server in (self.page, self.updates):
            server.requests.clear()
        directory = os.path.join(self.work, name)
        os.mkdir(directory)
        root = DebianRoot(directory, self.log)
        self.addCleanup(root.stop_all)
        store = Store(root, bundle if bundle is not None else self.bundle,
                      pems if pems is not None else self.ca_files)
        store.clear()
        layout(store)
        root.install_appimage(self.appimage, INSIDE, WORK_DIR)
        output_path = os.path.join(directory, "program.log")
        with open(output_path, "w") as output:
            process = root.start([INSIDE], WORK_DIR, root.user_environment(extra_env), output)

        def output_text():
            with open(output_path) as f:
                return f.read()
        window = program_window(process.pid, timeout=120)
        self.assertTrue(window, f"{name}: no window\n{output_text()[-3000:]}")
        return window, process, root, output_text

    def page_requests(self):
        return [r for r in self.page.requests if r.get("path") == "/"]

    def update_requests(self):
        return [r for r in self.updates.requests if r.get("path") == MANIFEST]

    def close(self, window, process, root, output_text):
        request_close(window)
        self.assertEqual(process.wait(timeout=60), 0, output_text()[-3000:])
        wait_for(lambda: not root.processes(), 30, "every process in the root ending")

    def assert_trusted(self, name, layout, extra_env=None, **store):
        window, process, root, output_text = self.run_appimage(name, layout, extra_env, **store)
        context = lambda: (f"{name}\nprogram output:\n{output_text()[-3000:]}\n"
                           f"page server: {self.page.requests}\nupdate server: {self.updates.requests}")
        wait_for(lambda: hosted_page_on_screen(window), 120, lambda: "the https page on screen: " + context(),
                 interval=0.25)
        wait_for(self.update_requests, 120, lambda: "an answered update check: " + context())
        # Once the check's thread has ended, a failure would have been printed.
        wait_for(lambda: not [p for p in root.processes() if threads_named(p, UPDATE_CHECK_THREAD)], 60,
                 lambda: "the update check's end: " + context())
        self.close(window, process, root, output_text)
        self.assertNotIn("updater:", output_text(), context())
        self.assertNotIn("handshake_error", str(self.page.requests + self.updates.requests), context())

    def assert_refused(self, name, layout):
        window, process, root, output_text = self.run_appimage(name, layout)
        context = lambda: (f"{name}\nprogram output:\n{output_text()[-3000:]}\n"
                           f"page server: {self.page.requests}\nupdate server: {self.updates.requests}")
        wait_for(lambda: "updater:" in output_text(), 120, lambda: "a failed update check: " + context())
        wait_for(lambda: self.page.requests, 60, lambda: "a connection to the https page: " + context())
        time.sleep(3)
        self.assertEqual(self.page_requests(), [], context())
        self.assertEqual(self.update_requests(), [], context())
        self.assertIn("handshake_error", str(self.page.requests), context())
        self.assertLess(capture_window(window).share(near(HOSTED_COLOUR)), 0.5)
        self.close(window, process, root, output_text)

    def test_the_hosted_page_and_the_update_check_on_each_distributions_layout(self):
        for name, layout in [("debian", debian), ("fedora", fedora), ("opensuse", opensuse),
                             ("single-file", single_file)]:
            with self.subTest(layout=name):
                self.assert_trusted(name, layout)

    def test_a_host_with_only_a_hashed_directory_answers_the_update_check(self):
        # No certificate file at all: the update client trusts the servers
        # through the directory AppRun names, or the check fails with a line.
        # (The engine reads only a file, so the page is not judged here.)
        window, process, root, output_text = self.run_appimage("hashed-directory-only", hashed_directory_only)
        context = lambda: (f"program output:\n{output_text()[-3000:]}\nupdate server: {self.updates.requests}")
        wait_for(lambda: self.update_requests() or "updater:" in output_text(), 120,
                 lambda: "an update check: " + context())
        wait_for(lambda: not [p for p in root.processes() if threads_named(p, UPDATE_CHECK_THREAD)], 60,
                 lambda: "the update check's end: " + context())
        self.close(window, process, root, output_text)
        self.assertNotIn("updater:", output_text(), context())
        self.assertEqual(len(self.update_requests()), 1, context())
        self.assertNotIn("handshake_error", str(self.updates.requests), context())

    def test_a_store_another_user_can_change_is_not_used(self):
        for name, layout in [("file-of-another-user", single_file_of_another_user),
                             ("directory-open-to-all", fedora_with_a_directory_open_to_all)]:
            with self.subTest(layout=name):
                self.assert_refused(name, layout)

    def test_the_users_own_certificate_file_wins(self):
        # The system trusts only a CA that signed neither server; the user's
        # SSL_CERT_FILE holds the servers' CAs.
        other = os.path.join(self.work, "other-ca")
        os.mkdir(other)
        other_ca, _, _ = make_certificates(other)
        with open(other_ca) as f:
            system = f.read()

        def layout(store):
            debian(store)
            store.file("/home/user/trusted.pem", self.bundle, uid=1000)
        self.assert_trusted("users-file", layout, {"SSL_CERT_FILE": "/home/user/trusted.pem"},
                            bundle=system, pems=[other_ca])


if __name__ == "__main__":
    unittest.main()
