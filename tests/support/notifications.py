"""A private session bus with a stand-in desktop notification service
(org.freedesktop.Notifications) and, when asked for, a stand-in file manager
(org.freedesktop.FileManager1). Both record every call; the test reads the
records and can click a notification's action.

    with NotificationBus() as bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        ...
        notice = bus.wait_for_notifications(1)[0]
        bus.invoke(notice["id"], "default")
        bus.wait_for_shown_items(1)
"""

import json
import os
import select
import subprocess
import sys
import threading
import time

SERVICE_SCRIPT = r'''
import json
import sys
from gi.repository import Gio, GLib

options = json.loads(sys.argv[1])
NOTIFICATIONS = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""
FILE_MANAGER = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""
state = {"next_id": 0, "connection": None, "held": []}

def report(kind, **fields):
    fields["kind"] = kind
    print(json.dumps(fields), flush=True)

def variant_to_python(value):
    return value.unpack() if isinstance(value, GLib.Variant) else value

def on_notifications_call(connection, sender, path, interface, method, params, invocation):
    if method == "GetCapabilities":
        capabilities = ["actions", "body"] + (["body-markup"] if options.get("markup") else [])
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tests", "1", "1.2")))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        if options.get("silent"):
            state["held"].append(invocation)  # never answered
            report("held", summary=summary, body=body)
            return
        state["next_id"] += 1
        report("notify", id=state["next_id"], app=app, replaces=replaces, icon=icon, summary=summary,
               body=body, actions=actions, hints={k: variant_to_python(v) for k, v in hints.items()},
               timeout=timeout)
        invocation.return_value(GLib.Variant("(u)", (state["next_id"],)))

def on_file_manager_call(connection, sender, path, interface, method, params, invocation):
    uris, startup = params.unpack()
    report("file-manager", method=method, uris=uris, startup=startup)
    invocation.return_value(None)

def on_bus(connection, name):
    state["connection"] = connection
    if options.get("notifications", True):
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS)
        connection.register_object("/org/freedesktop/Notifications", info.interfaces[0], on_notifications_call)
    if options.get("file_manager"):
        info = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER)
        connection.register_object("/org/freedesktop/FileManager1", info.interfaces[0], on_file_manager_call)

names = []
if options.get("notifications", True):
    names.append("org.freedesktop.Notifications")
if options.get("file_manager"):
    names.append("org.freedesktop.FileManager1")
owned = []

def on_name(connection, name):
    owned.append(name)
    if len(owned) == len(names):
        report("ready")

def on_command(channel, condition):
    line = sys.stdin.readline()
    if not line:
        GLib.MainLoop.quit(loop)
        return False
    command = json.loads(line)
    if command["do"] == "invoke":
        state["connection"].emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                        "ActivationToken", GLib.Variant("(us)", (command["id"], "token-1")))
        state["connection"].emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                        "ActionInvoked", GLib.Variant("(us)", (command["id"], command["action"])))
        report("invoked", id=command["id"], action=command["action"])
    return True

if not names:
    report("ready")
for name in names:
    Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE,
                     on_bus if name == names[0] else None, on_name, None)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  on_command)
loop.run()
'''


class NotificationBus:
    """dbus-daemon on a private socket with the stand-in services.
    notifications: False leaves the notification service out;
    silent: the service takes Notify calls and never answers them;
    file_manager: a stand-in file manager answers ShowItems;
    markup: the service says it reads markup in the body."""

    def __init__(self, notifications=True, silent=False, file_manager=False, markup=False):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.events = []
        self._condition = threading.Condition()
        options = {"notifications": notifications, "silent": silent, "file_manager": file_manager,
                   "markup": markup}
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        # The system's Python: the GObject bindings come from Debian's packages.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        self.service = subprocess.Popen([python, "-c", SERVICE_SCRIPT, json.dumps(options)], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.service.stdout], [], [], 30)
        line = self.service.stdout.readline() if ready else ""
        if not line or json.loads(line).get("kind") != "ready":
            self.close()
            raise RuntimeError("the stand-in notification service did not start")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.service.stdout:
            with self._condition:
                self.events.append(json.loads(line))
                self._condition.notify_all()

    def _wait(self, kind, count, timeout):
        deadline = time.monotonic() + timeout
        with self._condition:
            while True:
                found = [e for e in self.events if e["kind"] == kind]
                if len(found) >= count:
                    return found
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError("%d %s events expected within %.0f s, saw %d: %s"
                                         % (count, kind, timeout, len(found), found[-3:]))
                self._condition.wait(remaining)

    def of_kind(self, kind):
        with self._condition:
            return [e for e in self.events if e["kind"] == kind]

    def wait_for_notifications(self, count, timeout=60.0):
        return self._wait("notify", count, timeout)

    def wait_for_held(self, count, timeout=60.0):
        return self._wait("held", count, timeout)

    def wait_for_shown_items(self, count, timeout=30.0):
        return self._wait("file-manager", count, timeout)

    def invoke(self, notification_id, action):
        """Clicks an action of a notification, as a user does."""
        before = len(self.of_kind("invoked"))
        self.service.stdin.write(json.dumps({"do": "invoke", "id": notification_id, "action": action}) + "\n")
        self.service.stdin.flush()
        self._wait("invoked", before + 1, 10)

    def close(self):
        for process in (getattr(self, "service", None), self.daemon):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
