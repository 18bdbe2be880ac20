"""The tests' release tree (tests/packaging/appimage_build.py) builds both
versions the packaging tests need, once per run: their .deb, .rpm and
AppImage, each naming its version. Set up before the tests that take them."""
import os
import shutil
import tempfile
import unittest

from appimage_build import VERSIONS, make_release
from package_contents import extract_deb, package_kind


class ReleaseBuilds(unittest.TestCase):
    def test_both_versions_are_made_with_their_packages_and_appimage(self):
        work = tempfile.mkdtemp(prefix="vg-release-builds-")
        self.addCleanup(shutil.rmtree, work, True)
        log = os.path.join(os.environ["VG_BINARY_DIR"], "release-builds.log")
        if os.path.exists(log):
            os.unlink(log)
        for version in VERSIONS:
            with self.subTest(version):
                out = make_release(version, log)
                self.assertEqual(sorted(os.listdir(out)),
                                 sorted([f"Vantaglide-{version}-x86_64.AppImage", f"vantaglide-{version}-1.x86_64.rpm",
                                         f"vantaglide_{version}_amd64.deb"]))
                with open(os.path.join(out, f"Vantaglide-{version}-x86_64.AppImage"), "rb") as f:
                    self.assertEqual(f.read(11)[8:], b"AI\x02", "an AppImage of type 2")
                root = extract_deb(os.path.join(out, f"vantaglide_{version}_amd64.deb"), os.path.join(work, version))
                with open(os.path.join(root, "usr", "bin", "vantaglide"), "rb") as f:
                    program = f.read()
                self.assertEqual(package_kind(program), "DEB")
                self.assertIn(version.encode(), program, "the program knows its version")


if __name__ == "__main__":
    unittest.main()
