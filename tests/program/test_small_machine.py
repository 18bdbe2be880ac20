"""The shape of the machine cannot stall the window: one processor with an
update server that accepts and never answers, and a session bus that
accepts and never answers."""

import os
import tempfile
import unittest

from hosted import HostedApp
from hostile import HOSTED_PORT, UPDATE_PORT, Program, SilentServer
from procfs import UPDATE_CHECK_THREAD, children_of, read_proc
from waiting import wait_for

NICE_FIELD = 16  # of the stat fields after the command name: field 19, the nice value


def threads(pid):
    """{thread id: (name, nice value)} of every thread of process pid, read
    from the kernel's per-thread status."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        stat = read_proc(pid, f"task/{tid}/stat")
        if stat is not None:
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            found[int(tid)] = (name, int(stat[stat.rindex(")") + 2:].split()[NICE_FIELD]))
    return found


def check_threads(pid):
    return {tid: nice for tid, (name, nice) in threads(pid).items() if name == UPDATE_CHECK_THREAD}


def process_nice(pid):
    return threads(pid)[pid][1]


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
    handshake by a silent server), the check runs on one thread of its own,
    told by its name, whose nice value is 10 above the program's (the host
    may keep threads of its own at any value, the graphics driver's at 19);
    the window's thread and the engine's processes keep the program's. The
    thread ends with the check."""

    def test_the_check_thread_alone_runs_at_a_lower_priority(self):
        with HostedApp(port=HOSTED_PORT) as hosted:
            with SilentServer(port=UPDATE_PORT) as release:
                program = Program()
                self.addCleanup(program.kill)
                wait_for(release.accepted, 60, "the update task's connection")
                hosted.wait_for_request("/", timeout=60)
                base = process_nice(program.pid)
                checking = check_threads(program.pid)
                self.assertEqual(list(checking.values()), [min(base + 10, 19)],
                                 "one check thread, at the lower priority: %s" % threads(program.pid))
                self.assertEqual(process_nice(program.pid), base, "the window's thread")
                for child in children_of(program.pid):
                    self.assertEqual(process_nice(child), base, "the engine's process %d" % child)
            # The silent server has closed the connection: the check ends
            # with one line, and its thread with it.
            self.assertEqual(len(wait_for(program.updater_lines, 60, "the check's end")), 1)
            wait_for(lambda: not check_threads(program.pid), 30,
                     lambda: "the check thread's end, threads: %s" % threads(program.pid))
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
