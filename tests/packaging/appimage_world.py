"""What the AppImage tests in a Debian root share: a work directory for a
test that runs as root, the root with the AppImage in it, and an https
world of a hosted page and a release server that offers nothing newer."""
import os
import shutil
import tempfile

from appimage_build import HOSTED_PORT, UPDATE_PORT
from debian_root import DebianRoot
from tls_server import TlsServer

MANIFEST = "/updater/linux-x86_64.json"


def work_directory(test, name):
    """A directory removed after the test, and the log of what it builds."""
    test.assertEqual(os.geteuid(), 0, "the test makes a Debian root and enters it")
    work = tempfile.mkdtemp(prefix=f"vg-{name}-")
    test.addCleanup(shutil.rmtree, work, ignore_errors=True)
    return work, os.path.join(work, "build.log")


def root_with_appimage(test, work, log, appimage, inside, work_dir, **root_options):
    """A fresh Debian root with the AppImage at `inside`, stopped after the test."""
    root = DebianRoot(work, log, **root_options)
    test.addCleanup(root.stop_all)
    root.install_appimage(appimage, inside, work_dir)
    return root


class HttpsWorld:
    """The compiled-in hosted address handing over to an https page, and a
    release server whose manifest offers nothing newer than `version`.
    `bundle` holds both test authorities' certificates."""

    def __init__(self, test, version, page):
        manifest = {"version": version, "notes": "nothing newer",
                    "platforms": {"linux-x86_64": {"url": f"https://127.0.0.1:{UPDATE_PORT}/none.AppImage",
                                                   "signature": "unused"}}}
        self.page = TlsServer({"/": {"body": page, "headers": [["Content-Type", "text/html; charset=utf-8"]]}})
        self.page.context.set_alpn_protocols(["http/1.1"])  # the stand-in speaks no HTTP/2
        self.page.start()
        test.addCleanup(self.page.stop)
        self.updates = TlsServer({MANIFEST: {"json": manifest}}, port=UPDATE_PORT).start()
        test.addCleanup(self.updates.stop)
        self.redirect = TlsServer({"/": {"redirect": self.page.url("/")}}, port=HOSTED_PORT, tls=False).start()
        test.addCleanup(self.redirect.stop)
        self.ca_files = [self.page.ca_file, self.updates.ca_file]
        self.bundle = ""
        for path in self.ca_files:
            with open(path) as f:
                self.bundle += f.read()
