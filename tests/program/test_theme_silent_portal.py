"""A desktop portal that takes the colour-scheme Read call and never
answers: the window still opens and hands off, the Read costing the main
thread no more than its limit of one second (connecting, registering and
reading together), not libdbus's 25-second default. The hand-off time is
measured against a portal that answers at once."""

import os
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from hosted import HostedApp
from portal import SessionBus
from webdriver import fresh_environment, program_window
from x11 import request_close

BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide_theme")
HOSTED_PORT = 21001  # compiled into vantaglide_theme
LIBDBUS_DEFAULT_WAIT = 25.0
# The program's limit for connecting, registering and reading together. The
# portal sees the Read after the connecting and registering, so it waits a
# little less; closing the connection afterwards costs a little more.
READ_LIMIT = 1.0
EARLIEST_GIVE_UP, LATEST_GIVE_UP = 0.3, 2.5
ROUNDS = 3

# Owns the portal's name, takes every Settings call and answers none; says
# how long each caller waited before it gave up and left the bus.
SILENT_PORTAL = r'''
import time
from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.portal.Settings">
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="v" direction="out"/></method>
<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="v" direction="out"/></method>
<method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
</interface></node>"""
held = []
asked = {}

def on_call(connection, sender, path, interface, method, params, invocation):
    print("%s %s" % (method, " ".join(str(p) for p in params.unpack())), flush=True)
    asked[sender] = time.monotonic()
    held.append(invocation)

def on_owner_changed(connection, sender, path, interface, signal, params):
    name, old, new = params.unpack()
    if name in asked and not new:
        print("gave up after %.3f s" % (time.monotonic() - asked.pop(name)), flush=True)

def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    connection.register_object("/org/freedesktop/portal/desktop", info.interfaces[0], on_call)

def on_name(connection, name):
    connection.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, on_owner_changed)
    print("ready", flush=True)

Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, None)
GLib.MainLoop().run()
'''


class SilentPortal:
    def __init__(self, bus_address):
        self.process = subprocess.Popen([sys.executable, "-c", SILENT_PORTAL],
                                        env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_address),
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the silent portal did not start")

    def calls(self):
        self.process.terminate()
        out, _ = self.process.communicate(timeout=10)
        return out.splitlines()

    @staticmethod
    def waits(calls):
        """Seconds each caller waited for its answer before giving up."""
        return [float(line.split()[3]) for line in calls if line.startswith("gave up after ")]


class SilentPortalTest(unittest.TestCase):
    def hand_off(self, portal):
        """Starts the program on a session bus whose portal is "silent" or
        "answering"; returns the seconds from the start to the hosted
        application's request, and the silent portal's calls."""
        with tempfile.TemporaryDirectory() as tmp, \
                SessionBus(1 if portal == "answering" else None) as bus, \
                HostedApp(port=HOSTED_PORT) as hosted:
            silent = SilentPortal(bus.address) if portal == "silent" else None
            env = fresh_environment(tmp)
            env["XDG_RUNTIME_DIR"] = tmp  # no stray session bus socket there
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            started = time.monotonic()
            process = subprocess.Popen([BINARY], env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                # Well below one libdbus default: a wait for the silent
                # portal without a limit would not be done by then.
                request = hosted.wait_for_request("/", timeout=LIBDBUS_DEFAULT_WAIT - 10)
                window = program_window(process.pid, timeout=10)
                self.assertIsNotNone(window, "the window is mapped")
                request_close(window)
                self.assertEqual(process.wait(timeout=30), 0)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            calls = silent.calls() if silent else []
            return request.at - started, calls

    def test_the_window_hands_off_within_the_read_limit(self):
        times = {"answering": [], "silent": []}
        waits = []
        for _ in range(ROUNDS):
            for portal in times:
                seconds, calls = self.hand_off(portal)
                times[portal].append(seconds)
                if portal == "silent":
                    # The program asked once, got no answer, and gave up the
                    # read (its connection left the bus) long before the
                    # default wait; nothing else asked the portal.
                    self.assertEqual([c for c in calls if not c.startswith("gave up")],
                                     ["Read org.freedesktop.appearance color-scheme"])
                    self.assertEqual(len(SilentPortal.waits(calls)), 1, calls)
                    waits += SilentPortal.waits(calls)
        self.assertEqual(len(waits), ROUNDS)
        answering, silent = statistics.median(times["answering"]), statistics.median(times["silent"])
        listed = lambda values: ", ".join(f"{v:.2f}" for v in values)
        print(f"\nhand-off after the start, median of {ROUNDS}: portal answering {answering:.2f} s "
              f"({listed(times['answering'])}), portal silent {silent:.2f} s ({listed(times['silent'])}); "
              f"the read held {listed(waits)} s (its limit, with connecting: {READ_LIMIT} s)", file=sys.stderr)
        # The limit itself, as the portal measured it: about one second,
        # neither libdbus's default nor no wait at all.
        self.assertGreaterEqual(statistics.median(waits), EARLIEST_GIVE_UP, waits)
        self.assertLessEqual(statistics.median(waits), LATEST_GIVE_UP, waits)


if __name__ == "__main__":
    unittest.main()
