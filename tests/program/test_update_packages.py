"""Debian and RPM copies of the program install updates through the
privilege chain: stand-in pkexec, zenity, kdialog, sudo, dpkg and rpm on
PATH record their arguments and standard input."""

import hashlib
import os
import unittest

from test_update_support import (UpdateWorld, command_line, entries, install_old_appimage, program_with_kind,
                                 relaunch_script)

ARGS = ["--one", "two words", ""]
ALL_TOOLS = ("pkexec", "zenity", "kdialog", "sudo", "dpkg", "rpm")


def debian_package():
    body = b"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"
    return body + bytes(range(256)) * 8


def rpm_package(size):
    return bytes([0xED, 0xAB, 0xEE, 0xDB]) + bytes([3]) * (size - 4)


def names(calls):
    return [c["name"] + (" -S" if c["name"] == "sudo" and c["args"][:1] == ["-S"] else "")
            for c in calls]


class PackageUpdateTest(unittest.TestCase):
    def start(self, kind, package, behaviour, tools=ALL_TOOLS):
        self.world = UpdateWorld()
        self.addCleanup(self.world.close)
        self.world.use_standins(tools, behaviour)
        self.program = program_with_kind(self.world.root, kind)
        self.package = package
        self.world.offer(package, {"DEB": "deb", "RPM": "rpm"}[kind])
        self.world.launch(self.program, ARGS)

    def assert_restarted(self):
        self.assertEqual(self.world.exit_status(), 0)
        relaunched = self.world.relaunched()
        self.assertEqual(len(relaunched), 1)
        self.assertEqual(command_line(relaunched[0]), [self.program] + ARGS + [self.world.marker])

    def assert_staged(self, call, extension):
        path = call["args"][-1]
        self.assertEqual(os.path.basename(path), "package." + extension)
        self.assertTrue(os.path.basename(os.path.dirname(path)).startswith(f"vantaglide-{extension}-package-"))
        self.assertEqual(os.path.dirname(os.path.dirname(path)), self.world.tmpdir)
        self.assertTrue(call["package_exists"])
        self.assertEqual(call["package_sha256"], hashlib.sha256(self.package).hexdigest())

    def assert_hidden_output(self):
        for noise in ("dialog noise", "[sudo]", "must stay hidden", "Sorry, try again"):
            self.assertNotIn(noise, self.world.stderr())

    def test_privilege_chain_with_the_real_child_processes(self):
        """One case per way through the chain (the full order of the chain is
        the unit test's); here the program's real children are started, fed
        and silenced."""
        def pkexec_alone(calls):
            self.assertEqual(calls[0]["args"][:2], ["dpkg", "-i"])
            self.assertEqual(calls[1]["args"][0], "-i")
            self.assert_staged(calls[1], "deb")

        def password_to_sudo(calls):
            self.assertEqual(calls[1]["args"], ["--password", "--title=Authentication Required",
                                                "--text=Enter your password to install the update:"])
            self.assertTrue(calls[1]["stdin_dev_null"])
            self.assertEqual(calls[2]["stdin"], "pw\n")
            self.assertEqual(calls[2]["args"][:3], ["-S", "dpkg", "-i"])
            self.assert_staged(calls[3], "deb")

        cases = [  # (name, stand-in behaviour, children in order, installed, more checks)
            ("pkexec", {"PKEXEC": "ok"}, ["pkexec", "dpkg"], True, pkexec_alone),
            ("dialog password fed to sudo", {"ZENITY": "print:pw\n", "SUDO_PASSWORD": "pw"},
             ["pkexec", "zenity", "sudo -S", "dpkg"], True, password_to_sudo),
            ("dialogs cancelled, sudo fails", {}, ["pkexec", "zenity", "kdialog", "sudo"], False, None),
        ]
        for name, behaviour, children, installed, more in cases:
            with self.subTest(name):
                self.start("DEB", debian_package(), behaviour)
                if installed:
                    self.assert_restarted()
                    self.assertEqual(self.world.updater_lines(), [])
                else:
                    self.assertEqual(self.world.wait_for_updater_line(), ["updater: Failed to install package"])
                    self.assertEqual(self.world.close_program(), 0)
                calls = self.world.standin_calls()
                self.assertEqual(names(calls), children)
                if more:
                    more(calls)
                self.assert_hidden_output()
                self.assertEqual(entries(self.world.tmpdir), [], "staging directory removed")
                self.world.close()

    def test_bytes_of_another_format_are_refused_before_anything_is_written(self):
        # The format table is the unit test's; here no child starts and nothing is staged.
        for kind, package in (("DEB", rpm_package(300)), ("RPM", debian_package())):
            with self.subTest(kind=kind, size=len(package)):
                self.start(kind, package, {"PKEXEC": "ok"})
                self.assertEqual(self.world.wait_for_updater_line(), ["updater: invalid updater binary format"])
                self.assertEqual(self.world.standin_calls(), [])
                self.assertEqual(entries(self.world.tmpdir), [])
                self.assertEqual(self.world.close_program(), 0)
                self.world.close()

    def test_rpm_of_97_bytes_is_installed_with_rpm_upgrade(self):
        self.start("RPM", rpm_package(97), {"PKEXEC": "ok"})
        self.assert_restarted()
        calls = self.world.standin_calls()
        self.assertEqual(names(calls), ["pkexec", "rpm"])
        self.assertEqual(calls[0]["args"][:2], ["rpm", "-U"])
        self.assert_staged(calls[1], "rpm")
        self.assertEqual(calls[1]["package_size"], 97)

    def test_a_package_copy_with_an_inherited_appimage_variable_relaunches_itself(self):
        """Started from a terminal or launcher that is itself an AppImage, a
        .deb copy inherits APPIMAGE, which names that other program."""
        self.world = UpdateWorld()
        self.addCleanup(self.world.close)
        self.world.use_standins(ALL_TOOLS, {"PKEXEC": "ok"})
        self.program = program_with_kind(self.world.root, "DEB")
        other_report = self.world.path("other-program.json")
        install_old_appimage(self.world, self.world.path("launcher"), relaunch_script(other_report))
        self.package = debian_package()
        self.world.offer(self.package, "deb")
        self.world.launch(self.program, ARGS)

        self.assert_restarted()
        self.assertFalse(os.path.exists(other_report), "the inherited AppImage was started")
        self.assertEqual(self.world.updater_lines(), [])


if __name__ == "__main__":
    unittest.main()
