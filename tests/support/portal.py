"""A private session bus with a stand-in desktop portal that answers
org.freedesktop.portal.Settings.Read for the colour scheme and, when told,
changes it and says so with the SettingChanged signal, as a desktop does
when its user picks another preference."""

import os
import subprocess
import sys
import time

PORTAL_SCRIPT = r'''
import sys
from gi.repository import Gio, GLib

value = int(sys.argv[1])
bus = []
XML = """<node><interface name="org.freedesktop.portal.Settings">
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="v" direction="out"/></method></interface></node>"""
reads = []

def on_call(connection, sender, path, interface, method, params, invocation):
    namespace, key = params.unpack()
    reads.append((namespace, key))
    print("read %s %s" % (namespace, key), flush=True)
    if (namespace, key) == ("org.freedesktop.appearance", "color-scheme"):
        inner = GLib.Variant("v", GLib.Variant("u", value))
        invocation.return_value(GLib.Variant("(v)", (inner,)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")

def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    connection.register_object("/org/freedesktop/portal/desktop", info.interfaces[0], on_call)
    bus.append(connection)

def on_name(connection, name):
    print("ready", flush=True)

def on_command(channel, condition):
    """"change N" on standard input: the new value, sent to every listener."""
    global value
    line = sys.stdin.readline()
    if not line:
        return False
    value = int(line.split()[1])
    bus[0].emit_signal(None, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                       "SettingChanged", GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                                GLib.Variant("u", value))))
    bus[0].flush_sync(None)
    print("changed %d" % value, flush=True)
    return True

GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  on_command)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
GLib.MainLoop().run()
'''


class SessionBus:
    """dbus-daemon on a private socket; `portal_value` None means no portal."""

    def __init__(self, portal_value=None):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.portal = None
        self._earlier = []  # lines read while waiting for a change
        if portal_value is not None:
            env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
            self.portal = subprocess.Popen([sys.executable, "-c", PORTAL_SCRIPT, str(portal_value)],
                                           env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            line = self.portal.stdout.readline().strip()
            if line != "ready":
                raise RuntimeError("the stand-in portal did not start")

    def change(self, portal_value):
        """The desktop's preference becomes portal_value; returns once the
        portal has sent SettingChanged for it."""
        self.portal.stdin.write(f"change {portal_value}\n")
        self.portal.stdin.flush()
        while True:
            line = self.portal.stdout.readline()
            if not line:
                raise RuntimeError("the stand-in portal ended")
            if line.strip() == f"changed {portal_value}":
                return
            self._earlier.append(line.strip())

    def reads(self, timeout=5.0):
        """Lines the portal printed for Read calls so far (non-blocking-ish)."""
        import select
        lines, self._earlier = self._earlier, []
        deadline = time.monotonic() + timeout
        while self.portal and time.monotonic() < deadline:
            ready, _, _ = select.select([self.portal.stdout], [], [], 0.1)
            if not ready:
                if lines:
                    break
                continue
            line = self.portal.stdout.readline()
            if not line:
                break
            lines.append(line.strip())
        return lines

    def watch(self, path):
        """Writes every message on the bus to path from now on (dbus-monitor),
        so a test sees what the program asked of the bus."""
        self.monitor_file = open(path, "w")
        self.monitor = subprocess.Popen(["dbus-monitor", "--address", self.address, "--monitor"],
                                        stdout=self.monitor_file, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while "BecomeMonitor" not in open(path).read() and "NameAcquired" not in open(path).read():
            if self.monitor.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("dbus-monitor did not start watching the bus")
            time.sleep(0.05)

    def close(self):
        for process in (getattr(self, "monitor", None), self.portal, self.daemon):
            if process and process.poll() is None:
                process.terminate()
                process.wait(timeout=10)
        if self.portal:
            self.portal.stdin.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
