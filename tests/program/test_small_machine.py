"""The shape of the machine cannot stall the window: one processor with an
update server that accepts and never answers, and a session bus that
accepts and never answers."""

import os
import tempfile
import unittest

from hosted import HostedApp
from hostile import HOSTED_PORT, UPDATE_PORT, Program, SilentServer
from procfs import children_of, read_proc
from waiting import wait_for

NICE_FIELD = 16  # of the stat fields after the command name: field 19, the nice value


def thread_nice_values(pid):
    """{thread id: nice value} of every thread of process pid, read from
    the kernel's per-thread status."""
    values = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        stat = read_proc(pid, f"task/{tid}/stat")
        if stat is not None:
            values[int(tid)] = int(stat[stat.rindex(")") + 2:].split()[NICE_FIELD])
    return values


def process_nice(pid):
    return thread_nice_values(pid)[pid]


def allowed_processors(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Cpus_allowed_list:"):
                return line.split(":", 1)[1].strip()
    return None


class OneProcessor(unittest.TestCase):
    """The update task stays inside its release check for good; the start
    page still commits and hands off, on one processor as on all of them."""

    def test_hand_off_while_the_update_server_stays_silent(self):
        for name, prefix, processors in (("all processors", (), None), ("one processor", ("taskset", "-c", "0"), "0")):
            with self.subTest(name), SilentServer(port=UPDATE_PORT) as release, \
                    HostedApp(port=HOSTED_PORT) as hosted:
                program = Program(prefix=prefix)
                self.addCleanup(program.kill)
                wait_for(release.accepted, 60, "the update task's connection")
                hosted.wait_for_request("/", timeout=60)
                if processors:
                    # The program ran as on a one-processor machine: the
                    # task runtime sizes its pool from this set.
                    self.assertEqual(allowed_processors(program.pid), processors)
                self.assertIsNotNone(program.window(), "the window is mapped")
                self.assertIsNone(program.process.poll())
                self.assertEqual(program.updater_lines(), [], "the check is still waiting")
                self.assertEqual(program.close(), 0)
                program.kill()


class UpdateCheckPriority(unittest.TestCase):
    """While the real program checks for an update (held in the TLS
    handshake by a silent server), the check runs on one thread of its own
    whose nice value is 10 above the program's (the toolkit may keep a
    thread of its own at another value); the window's thread and the
    engine's processes keep the program's. The thread ends with the check."""

    def test_the_check_thread_alone_runs_at_a_lower_priority(self):
        with HostedApp(port=HOSTED_PORT) as hosted:
            with SilentServer(port=UPDATE_PORT) as release:
                program = Program()
                self.addCleanup(program.kill)
                wait_for(release.accepted, 60, "the update task's connection")
                hosted.wait_for_request("/", timeout=60)
                base = process_nice(program.pid)
                values = thread_nice_values(program.pid)
                lowered = [tid for tid, nice in values.items() if nice == min(base + 10, 19)]
                self.assertEqual(len(lowered), 1, "one thread at the lower priority, while checking: %s" % values)
                self.assertEqual(values[program.pid], base, "the window's thread")
                for child in children_of(program.pid):
                    self.assertEqual(process_nice(child), base, "the engine's process %d" % child)
            # The silent server has closed the connection: the check ends
            # with one line, and its thread with it.
            self.assertEqual(len(wait_for(program.updater_lines, 60, "the check's end")), 1)
            wait_for(lambda: lowered[0] not in thread_nice_values(program.pid), 30, "the check thread's end")
            after = thread_nice_values(program.pid)
            self.assertNotIn(min(base + 10, 19), after.values(), after)
            self.assertEqual(program.close(), 0)


class WedgedSessionBus(unittest.TestCase):
    """A session bus that accepts the connection and never answers: the
    window opens and the hosted application is requested without waiting
    for libdbus's 25-second default."""

    def test_window_and_hand_off_do_not_wait_for_the_bus(self):
        with tempfile.TemporaryDirectory() as directory:
            bus_path = os.path.join(directory, "bus")
            for name, env in (("no bus", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + bus_path + "-absent"}),
                              ("wedged bus", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + bus_path})):
                with self.subTest(name), SilentServer(unix_path=bus_path) as bus, \
                        HostedApp(port=HOSTED_PORT) as hosted:
                    program = Program(env=env)
                    self.addCleanup(program.kill)
                    # Below one libdbus default: the program used to wait two of them.
                    hosted.wait_for_request("/", timeout=15)
                    self.assertIsNotNone(program.window(timeout=5), "the window is mapped")
                    if name == "wedged bus":
                        self.assertGreaterEqual(bus.accepted(), 1, "the program did connect to the bus")
                    self.assertEqual(program.close(), 0)
                    program.kill()
                os.unlink(bus_path)


if __name__ == "__main__":
    unittest.main()
