"""The desktop's light or dark preference, read from the desktop portal."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from hosted import HostedApp
from portal import SessionBus
from webdriver import WebDriver, fresh_environment, program_window
from x11 import request_close

# A build of its own, so it never competes for the other tests' hosted port.
BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide_theme")
HOSTED_PORT = 21001
STANDINS = os.path.join(os.environ["VG_SOURCE_DIR"], "tests", "program", "standins")
PREFERS_DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"

READ_CALL = re.compile(
    r"^method call time=\S+ sender=(\S+) -> destination=org\.freedesktop\.portal\.Desktop serial=(\d+) "
    r"path=/org/freedesktop/portal/desktop; interface=org\.freedesktop\.portal\.Settings; member=Read\n"
    r"\s+string \"org\.freedesktop\.appearance\"\n\s+string \"color-scheme\"$", re.M)


def answers_to(bus, sender, serial):
    """The replies and errors on the bus to call serial of sender, as
    ("method return" | "error", error name or None)."""
    found = []
    for kind, destination, name, reply_serial in re.findall(
            r"^(method return|error) time=\S+ sender=\S+ -> destination=(\S+)"
            r"(?: error_name=(\S+))? reply_serial=(\d+)$", bus, re.M):
        if destination == sender and int(reply_serial) == serial:
            found.append((kind, name or None))
    return found


def autolaunch_dir(test):
    """A directory holding only the stand-in dbus-launch."""
    directory = tempfile.mkdtemp(prefix="vg-autolaunch-")
    test.addCleanup(shutil.rmtree, directory, True)
    os.symlink(os.path.join(STANDINS, "dbus-launch"), os.path.join(directory, "dbus-launch"))
    return directory


class ThemeTest(unittest.TestCase):
    def run_with(self, portal_value, bus=True, found_by_autolaunch=False, changes=()):
        """Runs the program to its hand-off; returns whether the page prefers
        dark, the portal's reads and what was asked of the watched bus.
        Without bus, the program is not told of a bus; found_by_autolaunch
        hands the watched one to any part of it that goes looking. Each of
        changes is then a new preference the desktop announces in turn;
        the page's preference after each is returned too."""
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        env = fresh_environment(tmp.name)
        env["XDG_RUNTIME_DIR"] = tmp.name  # no stray session bus socket there
        watched = os.path.join(tmp.name, "bus.log")
        with SessionBus(portal_value) as session_bus, HostedApp(port=HOSTED_PORT) as hosted:
            session_bus.watch(watched)
            if bus:
                env["DBUS_SESSION_BUS_ADDRESS"] = session_bus.address
            else:
                env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            if found_by_autolaunch:
                # Whatever goes looking for a session bus on the display
                # is handed the watched one.
                env["PATH"] = os.pathsep.join([autolaunch_dir(self), env["PATH"]])
                env["VG_DBUS_LAUNCH_ADDRESS"] = session_bus.address
                env["VG_DBUS_LAUNCH_LOG"] = os.path.join(tmp.name, "dbus-launch.log")
            with WebDriver(BINARY, env=env) as driver:
                session = driver.new_session()
                session.wait_until(lambda s: s.url().startswith("http://127.0.0.1"), what="hand-off")
                dark = session.execute(PREFERS_DARK)
                self.assertTrue(hosted.requests_for("/"), "the hosted application was requested")
                after_changes = []
                for value in changes:
                    session_bus.change(value)
                    after_changes.append(session.execute(PREFERS_DARK))
            reads = session_bus.reads(timeout=1.0)
        with open(watched) as f:
            bus_log = f.read()
        if changes:
            return dark, reads, bus_log, after_changes
        return dark, reads, bus_log

    def test_each_portal_value_gives_its_theme(self):
        # The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
        for value, page_dark in ((0, False), (1, True), (2, False)):
            with self.subTest(value=value):
                dark, reads, _ = self.run_with(value)
                self.assertEqual(dark, page_dark)
                self.assertIn("read org.freedesktop.appearance color-scheme", reads)

    def test_the_window_keeps_the_preference_read_at_its_creation(self):
        # Each change is announced by SettingChanged while the window is
        # open; the listener takes it, but the window keeps the preference it
        # read until the next launch, and the program goes on answering.
        dark, reads, bus, after_changes = self.run_with(2, changes=(1, 2, 1, 0))
        self.assertFalse(dark)
        self.assertEqual(after_changes, [False] * 4)
        self.assertIn("read org.freedesktop.appearance color-scheme", reads)
        self.assertEqual(bus.count("member=SettingChanged"), 4, "the desktop announced each change")

    def test_without_a_portal_the_program_asks_subscribes_and_goes_on(self):
        dark, reads, bus = self.run_with(None)
        # The program asked for the preference, was told nobody serves it,
        # still listens for later changes, and handed off with the theme unset.
        self.assertRegex(bus, r"method call .*destination=org\.freedesktop\.portal\.Desktop serial=\d+ "
                              r"path=/org/freedesktop/portal/desktop; "
                              r"interface=org\.freedesktop\.portal\.Settings; member=Read")
        self.assertIn("org.freedesktop.DBus.Error.ServiceUnknown", bus)
        # The answer to that very call: nobody serves the portal's name.
        calls = READ_CALL.findall(bus)
        self.assertEqual(len(calls), 1, "one Read call")
        sender, serial = calls[0][0], int(calls[0][1])
        self.assertEqual(answers_to(bus, sender, serial), [("error", "org.freedesktop.DBus.Error.ServiceUnknown")])
        self.assertRegex(bus, r"interface='org\.freedesktop\.portal\.Settings',member='SettingChanged'"
                              r"|member='SettingChanged'.*interface='org\.freedesktop\.portal\.Settings'")
        self.assertFalse(dark)
        self.assertEqual(reads, [])

    def test_without_a_session_bus_the_program_hands_off_and_never_touches_a_bus(self):
        dark, _, bus = self.run_with(None, bus=False)
        self.assertFalse(dark)
        # The only bus around is the test's, which the program was not told of.
        self.assertNotIn("portal", bus)

    def test_without_a_session_bus_the_program_never_goes_looking_for_the_portal(self):
        # The toolkit under the program may find a bus by autolaunch (and
        # does: the stand-in hands it the watched one); the program's own
        # preference read and change listener never do.
        dark, reads, bus = self.run_with(1, bus=False, found_by_autolaunch=True)
        self.assertFalse(dark, "the theme stays unknown")
        self.assertEqual(reads, [], "the portal on the bus was never read")
        self.assertNotRegex(bus, r"interface=org\.freedesktop\.portal\.Settings; member=Read")
        self.assertNotRegex(bus, r"member='SettingChanged'")
        self.assertRegex(bus, r"member=Hello", "something in the program did find the watched bus")

    def test_no_error_is_shown_without_a_portal(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        env = fresh_environment(tmp.name)
        with SessionBus(None) as session_bus, HostedApp(port=HOSTED_PORT):
            env["DBUS_SESSION_BUS_ADDRESS"] = session_bus.address
            process = subprocess.Popen([BINARY], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True)
            try:
                window = program_window(process.pid, timeout=30)
                self.assertIsNotNone(window)
                request_close(window)
                out, err = process.communicate(timeout=30)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.communicate()
        self.assertEqual(process.returncode, 0)
        # The only line the program may print here is the update task's.
        shown = [line for line in err.splitlines() if line and not line.startswith("updater: ")]
        self.assertEqual(shown, [])


if __name__ == "__main__":
    unittest.main()
