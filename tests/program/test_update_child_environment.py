"""The programs an update starts get the environment the program started
with. After a 1 s wait for a session bus that takes the connection and never
answers, the program switches the bus and the accessibility bridge off for
itself (DBUS_SESSION_BUS_ADDRESS=disabled:, NO_AT_BRIDGE=1) and names the
trust store for its update check (SSL_CERT_DIR); the privilege tool and the
relaunched copy see none of that."""

import json
import os
import unittest

from hostile import SilentServer
from procfs import read_proc
from test_update_packages import debian_package
from test_update_support import STANDINS, UpdateWorld, program_with_kind

# Writes its environment as JSON, then does what the stand-in pkexec does.
PKEXEC_WRAPPER = """#!/usr/bin/python3
import json, os, sys
with open(os.environ["VG_PKEXEC_ENVIRONMENT"], "w") as out:
    json.dump(dict(os.environ), out)
os.execv({standin!r}, [{standin!r}] + sys.argv[1:])
"""


def environment_of(pid):
    """The environment process pid was started with."""
    raw = read_proc(pid, "environ", "rb") or b""
    return dict(entry.decode().split("=", 1) for entry in raw.split(b"\0") if b"=" in entry)


class ChildEnvironmentTest(unittest.TestCase):
    def test_a_silent_session_bus_is_switched_off_for_the_program_only(self):
        world = UpdateWorld()
        self.addCleanup(world.close)
        bus_path = world.path("bus")
        bus = SilentServer(unix_path=bus_path).start()
        self.addCleanup(bus.stop)
        bus_address = "unix:path=" + bus_path
        world.env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
        world.env.pop("NO_AT_BRIDGE", None)
        world.env.pop("SSL_CERT_DIR", None)  # the program names /etc/ssl/certs for itself
        world.use_standins(("pkexec", "dpkg"), {"PKEXEC": "ok"})
        wrapper = os.path.join(world.path("bin"), "pkexec")
        os.unlink(wrapper)
        with open(wrapper, "w") as f:
            f.write(PKEXEC_WRAPPER.format(standin=os.path.join(STANDINS, "pkexec")))
        os.chmod(wrapper, 0o755)
        world.env["VG_PKEXEC_ENVIRONMENT"] = world.path("pkexec-environment.json")
        program = program_with_kind(world.root, "DEB")
        world.offer(debian_package(), "deb")
        world.launch(program)

        self.assertEqual(world.exit_status(), 0)
        self.assertGreaterEqual(bus.accepted(), 1, "the program did connect to the silent bus")
        relaunched = world.relaunched()
        self.assertEqual(len(relaunched), 1)
        with open(world.env["VG_PKEXEC_ENVIRONMENT"]) as f:
            children = {"pkexec": json.load(f), "relaunched copy": environment_of(relaunched[0])}
        for name, seen in children.items():
            with self.subTest(name):
                self.assertEqual(seen.get("DBUS_SESSION_BUS_ADDRESS"), bus_address)
                self.assertNotIn("NO_AT_BRIDGE", seen)
                self.assertNotIn("SSL_CERT_DIR", seen)
                self.assertEqual(seen.get("SSL_CERT_FILE"), world.env["SSL_CERT_FILE"])
                self.assertEqual(seen.get("HOME"), world.env["HOME"])
        self.assertEqual(world.updater_lines(), [])


if __name__ == "__main__":
    unittest.main()
