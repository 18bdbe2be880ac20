"""--appimage-extract never writes through what was in squashfs-root before:
a link in the place of one of the image's directories, or a directory of
another user, is refused and what it names stays untouched; the user's own
earlier extraction is written over.

Runs as root, so that a directory of another user can be made; the
AppImage is the one the other AppImage tests build."""
import os
import shutil
import subprocess
import tempfile
import unittest

from appimage_build import build_appimage

VERSION = "1.0.18"
OTHER_USER = 1001


def tree(path):
    """Every entry under path, relative to it."""
    found = []
    for top, dirs, files in os.walk(path):
        found += [os.path.relpath(os.path.join(top, name), path) for name in dirs + files]
    return sorted(found)


class AppImageExtractTest(unittest.TestCase):
    def setUp(self):
        self.assertEqual(os.geteuid(), 0, "the test makes a directory of another user")
        self.work = tempfile.mkdtemp(prefix="vg-appimage-extract-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.appimage = build_appimage(VERSION, os.path.join(self.work, "build.log"))

    def extract(self, directory):
        return subprocess.run([self.appimage, "--appimage-extract"], cwd=directory, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=600)

    def case(self, name):
        """A working directory with an empty victim directory and a victim file beside it."""
        directory = os.path.join(self.work, name)
        victim = os.path.join(directory, "victim")
        os.makedirs(victim)
        with open(os.path.join(directory, "victim-file"), "w") as f:
            f.write("kept\n")
        return directory, victim

    def test_refuses_what_it_would_write_through(self):
        def usr_is_a_link(directory, victim):
            os.makedirs(os.path.join(directory, "squashfs-root"))
            os.symlink(victim, os.path.join(directory, "squashfs-root", "usr"))

        def root_is_a_link(directory, victim):
            os.symlink(victim, os.path.join(directory, "squashfs-root"))

        def deep_directory_is_a_link(directory, victim):
            os.makedirs(os.path.join(directory, "squashfs-root", "usr", "lib"))
            os.symlink(victim, os.path.join(directory, "squashfs-root", "usr", "lib", "webkit2gtk-4.1"))

        def usr_of_another_user(directory, victim):
            usr = os.path.join(directory, "squashfs-root", "usr")
            os.makedirs(usr)
            os.chown(usr, OTHER_USER, OTHER_USER)
            os.rmdir(victim)
            os.symlink(usr, victim)  # what must stay empty

        for name, arrange in [("usr-link", usr_is_a_link), ("root-link", root_is_a_link),
                              ("deep-link", deep_directory_is_a_link), ("foreign-usr", usr_of_another_user)]:
            with self.subTest(name):
                directory, victim = self.case(name)
                arrange(directory, victim)
                result = self.extract(directory)
                self.assertNotEqual(result.returncode, 0, result.stderr)
                self.assertIn("cannot extract the image to squashfs-root", result.stderr)
                self.assertEqual(tree(victim), [])

    def test_writes_over_the_users_own_earlier_extraction_and_replaces_links_to_files(self):
        directory, _ = self.case("again")
        first = self.extract(directory)
        self.assertEqual(first.returncode, 0, first.stderr)
        appdir = os.path.join(directory, "squashfs-root")
        program = os.path.join(appdir, "usr", "bin", "vantaglide")
        with open(program, "rb") as f:
            extracted = f.read()
        # A link in the place of a file is replaced; what it names is kept.
        os.unlink(program)
        os.symlink(os.path.join(directory, "victim-file"), program)
        os.unlink(os.path.join(appdir, "AppRun"))

        again = self.extract(directory)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertFalse(os.path.islink(program))
        with open(program, "rb") as f:
            self.assertEqual(f.read(), extracted)
        with open(os.path.join(directory, "victim-file")) as f:
            self.assertEqual(f.read(), "kept\n")
        self.assertTrue(os.access(os.path.join(appdir, "AppRun"), os.X_OK))


if __name__ == "__main__":
    unittest.main()
