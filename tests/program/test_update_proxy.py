"""Update requests follow the desktop's proxy settings, as the web view
does: GNOME's settings (org.gnome.system.proxy, here in GSettings' keyfile
backend) read through GIO's proxy resolver, a real proxy on 127.0.0.1, the
release check and the package download of the real program."""

import os
import subprocess
import sys
import time
import unittest
from contextlib import closing

from connect_proxy import ConnectProxy
from portal import SessionBus
from test_update_support import (MANIFEST_PATH, PACKAGE_PATH, UPDATE_PORT, UpdateWorld, other_key,
                                 program_with_kind, sign)

UPDATE_AUTHORITY = f"127.0.0.1:{UPDATE_PORT}"
RESOLVER_LIMIT_S = 10  # the program's wait for the desktop's resolver, per request
# A request goes out about the limit after its lookup reached the helper
# (the question travels the bus first: up to a second early),
# and not much later: the slack is for a busy machine.
LATE_SLACK_S = 6
PROXY_VARIABLES = ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY")

# The helper GNOME's resolver asks over the session bus for a proxy
# auto-configuration script's answer: here it answers with the given
# proxies, fails, or takes the call and never answers.
PAC_RUNNER = r'''
import sys
import time
from gi.repository import Gio, GLib

mode = sys.argv[1]
XML = """<node><interface name="org.gtk.GLib.PACRunner">
<method name="Lookup"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="out"/></method></interface></node>"""
held = []

def on_call(connection, sender, path, interface, method, params, invocation):
    pac_url, url = params.unpack()
    print("lookup %s %s %.3f" % (pac_url, url, time.monotonic()), flush=True)
    if mode.startswith("answer:"):
        invocation.return_value(GLib.Variant("(as)", (mode[len("answer:"):].split(","),)))
    elif mode == "fail":
        invocation.return_dbus_error("org.gtk.GLib.PACRunner.Error", "the script failed")
    else:
        held.append(invocation)

def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    connection.register_object("/org/gtk/GLib/PACRunner", info.interfaces[0], on_call)

def on_name(connection, name):
    print("ready", flush=True)

Gio.bus_own_name(Gio.BusType.SESSION, "org.gtk.GLib.PACRunner", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, None)
GLib.MainLoop().run()
'''


def gvariant_strings(items):
    return "[" + ", ".join("'%s'" % item for item in items) + "]" if items else "@as []"


def desktop_settings(config_home, mode, proxy_port=None, ignore_hosts=(), autoconfig_url=""):
    """org.gnome.system.proxy, written where GSettings' keyfile backend reads it."""
    directory = os.path.join(config_home, "glib-2.0", "settings")
    os.makedirs(directory, exist_ok=True)
    lines = ["[system/proxy]", f"mode='{mode}'", f"ignore-hosts={gvariant_strings(ignore_hosts)}",
             f"autoconfig-url='{autoconfig_url}'"]
    if proxy_port is not None:
        for group in ("http", "https"):
            lines += ["", f"[system/proxy/{group}]", "host='127.0.0.1'", f"port={proxy_port}"]
    with open(os.path.join(directory, "keyfile"), "w") as f:
        f.write("\n".join(lines) + "\n")


class PacRunner:
    def __init__(self, bus_address, mode):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_address)
        self.process = subprocess.Popen([sys.executable, "-c", PAC_RUNNER, mode], env=env,
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in configuration script helper did not start")
        self.lines = []

    def lookups(self):
        os.set_blocking(self.process.stdout.fileno(), False)
        while True:
            line = self.process.stdout.readline()
            if not line:
                break
            self.lines.append(line.strip())
        return self.lines

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()


class DesktopProxyTest(unittest.TestCase):
    def world_on_the_desktop(self):
        """An update world on a GNOME desktop without proxy variables, whose
        release is refused after both requests (signed by another key)."""
        world = UpdateWorld()
        try:
            self.prepare(world)
        except BaseException:
            world.close()
            raise
        return world

    @staticmethod
    def prepare(world):
        for name in PROXY_VARIABLES:
            world.env.pop(name, None)
            world.env.pop(name.lower(), None)
        world.env.pop("GIO_USE_PROXY_RESOLVER", None)
        world.env["XDG_CURRENT_DESKTOP"] = "GNOME"
        world.env["GSETTINGS_BACKEND"] = "keyfile"
        world.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + world.path("no-bus")
        package = b"!<arch>\n" + bytes(range(256)) * 64
        world.offer(package, "deb", signature=sign(package, world.root, key=other_key(world.root)))

    def run_update(self, world):
        """Runs the program until its update has failed at the signature:
        the check and the download have both been made."""
        program = program_with_kind(world.root, "DEB")
        started = time.monotonic()
        world.launch(program)
        lines = world.wait_for_updater_line(timeout=90)
        elapsed = time.monotonic() - started
        self.assertEqual(lines, ["updater: The signature was created with a different key than the one provided"])
        self.assertEqual(len(world.requests_for(MANIFEST_PATH)), 1)
        self.assertEqual(len(world.requests_for(PACKAGE_PATH)), 1)
        self.assertEqual(world.close_program(), 0)
        return elapsed

    def test_manual_settings(self):
        """The desktop's proxy carries the check and the download (one
        tunnel each); a host in ignore-hosts goes direct; a proxy variable
        still wins over the desktop."""
        cases = [  # (name, ignore-hosts, environment, tunnels via desktop proxy, via variable proxy)
            ("through the desktop's proxy", (), {}, 2, 0),
            ("ignore-hosts: direct", ("localhost", "127.0.0.1"), {}, 0, 0),
            ("HTTPS_PROXY wins", (), {"HTTPS_PROXY": "variable"}, 0, 2),
            ("https_proxy wins", (), {"https_proxy": "variable"}, 0, 2),
            ("ALL_PROXY wins", (), {"ALL_PROXY": "variable"}, 0, 2),
            ("NO_PROXY still applies", (), {"NO_PROXY": "127.0.0.1"}, 0, 0),
        ]
        for name, ignore_hosts, variables, desktop_tunnels, variable_tunnels in cases:
            with self.subTest(name), ConnectProxy() as desktop, ConnectProxy() as variable, \
                    closing(self.world_on_the_desktop()) as world:
                desktop_settings(world.env["XDG_CONFIG_HOME"], "manual", desktop.port, ignore_hosts)
                for key, value in variables.items():
                    world.env[key] = variable.url if value == "variable" else value
                self.run_update(world)
                self.assertEqual(desktop.connects(UPDATE_AUTHORITY), desktop_tunnels, desktop.requests)
                self.assertEqual(variable.connects(UPDATE_AUTHORITY), variable_tunnels, variable.requests)

    def test_without_a_resolver_or_settings_the_requests_go_direct(self):
        with ConnectProxy() as desktop:
            for name, change in (("no proxy modules", {"GIO_MODULE_DIR": "empty"}),
                                 ("desktop not GNOME", {"XDG_CURRENT_DESKTOP": "XFCE"}),
                                 ("mode none", {"mode": "none"})):
                with self.subTest(name), closing(self.world_on_the_desktop()) as world:
                    desktop_settings(world.env["XDG_CONFIG_HOME"], change.get("mode", "manual"), desktop.port)
                    if "GIO_MODULE_DIR" in change:
                        os.makedirs(world.path("modules"))
                        world.env["GIO_MODULE_DIR"] = world.path("modules")
                    if "XDG_CURRENT_DESKTOP" in change:
                        world.env["XDG_CURRENT_DESKTOP"] = change["XDG_CURRENT_DESKTOP"]
                    self.run_update(world)
            self.assertEqual(desktop.connects(UPDATE_AUTHORITY), 0, desktop.requests)

    def test_automatic_settings(self):
        """mode 'auto': GNOME's resolver asks its helper on the session bus
        for each address. Its answer is followed; a failing helper, or one
        that never answers, means direct (the silent one after the
        program's limit of 10 s per request)."""
        for mode, tunnels in (("answer", 2), ("fail", 0), ("silent", 0)):
            with self.subTest(mode), ConnectProxy() as proxy, SessionBus() as bus, \
                    closing(PacRunner(bus.address, f"answer:{proxy.url}" if mode == "answer" else mode)) as runner, \
                    closing(self.world_on_the_desktop()) as world:
                world.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
                desktop_settings(world.env["XDG_CONFIG_HOME"], "auto",
                                 autoconfig_url="http://127.0.0.1:9/proxy.pac")
                elapsed = self.run_update(world)
                print(f"{mode}: the update ended {elapsed:.1f} s after the start", file=sys.stderr)
                self.assertEqual(proxy.connects(UPDATE_AUTHORITY), tunnels, proxy.requests)
                lookups = [line for line in runner.lookups() if UPDATE_AUTHORITY in line]
                self.assertEqual(len(lookups), 2, runner.lines)
                self.assertTrue(all(line.startswith("lookup http://127.0.0.1:9/proxy.pac https://")
                                    for line in lookups), lookups)
                if mode == "silent":
                    self.assert_each_request_waited_the_limit(world, lookups)

    def assert_each_request_waited_the_limit(self, world, lookups):
        """Each request reached the server the resolver's limit after its
        lookup was asked: not sooner, and not much later."""
        asked = [float(line.split()[3]) for line in lookups]
        arrived = [r["at"] for r in world.server.requests if r.get("path") in (MANIFEST_PATH, PACKAGE_PATH)]
        self.assertEqual(len(arrived), 2, world.server.requests)
        waits = [request - lookup for lookup, request in zip(asked, arrived)]
        print(f"silent resolver: the requests waited {', '.join(f'{w:.2f}' for w in waits)} s", file=sys.stderr)
        for wait in waits:
            self.assertGreaterEqual(wait, RESOLVER_LIMIT_S - 1, waits)
            self.assertLessEqual(wait, RESOLVER_LIMIT_S + LATE_SLACK_S, waits)


if __name__ == "__main__":
    unittest.main()
