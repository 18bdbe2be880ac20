"""A minimal Debian root that the AppImage tests run it in (the suite in
VG_DEBIAN_SUITE: trixie, Debian 13, unless named), made once per machine
(debootstrap) before those tests: it unpacks into a root with the test
user and none of GTK or WebKit."""
import os
import shutil
import subprocess
import tempfile
import unittest

from debian_root import ROOT_PACKAGES, SUITE, ensure_tarball, unpack


class DebianRootMadeOnce(unittest.TestCase):
    def test_the_root_is_made_and_holds_the_user_and_no_toolkit(self):
        self.assertEqual(os.geteuid(), 0, "debootstrap and chroot need root")
        suite = os.environ.get("VG_DEBIAN_SUITE", SUITE)
        log = os.path.join(os.environ["VG_BINARY_DIR"], f"debian-root-{suite}.log")
        path = ensure_tarball(log, suite, ROOT_PACKAGES.get(suite, ()))
        self.assertTrue(os.path.isfile(path))
        work = tempfile.mkdtemp(prefix="vg-debian-root-")
        self.addCleanup(shutil.rmtree, work, True)
        unpack(path, work)
        with open(os.path.join(work, "etc", "os-release")) as f:
            self.assertIn(f"VERSION_CODENAME={suite}", f.read())
        with open(os.path.join(work, "etc", "passwd")) as f:
            self.assertRegex(f.read(), r"(?m)^user:x:1000:")
        listed = subprocess.run(["chroot", work, "dpkg-query", "-W", "-f=${Package}\\n"], capture_output=True,
                                text=True, check=True).stdout.split()
        self.assertIn("fuse3", listed)
        self.assertFalse([p for p in listed if p.startswith(("libgtk", "libwebkit"))], listed)


if __name__ == "__main__":
    unittest.main()
