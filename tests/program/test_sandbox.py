"""Web content runs in the engine's sandbox: the web process has a mount
namespace of its own in which the user's files are out of sight, while the
data directory keeps cookies and site data. Where the system forbids the
sandbox (no user namespaces for this user), the hosted page still loads and
the program says why in one line."""

import os
import shutil
import subprocess
import tempfile
import unittest

from closed_port import hold_closed
from hosted import HostedApp
from procfs import descendants, read_proc, web_processes
from waiting import wait_for
from webdriver import fresh_environment

BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide_sandbox")
HOSTED_PORT = 21330
UPDATE_PORT = 21331
LINE_START = "vantaglide: web pages run without a sandbox: "
USER = 1000

# Reports what the page keeps in its storage, then keeps something there.
PAGE = """<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Hosted</title></head><body>
<script>
const kept = localStorage.getItem("kept");
localStorage.setItem("kept", "from-the-first-launch");
fetch("/loaded?kept=" + encodeURIComponent(kept));
</script></body></html>"""
COOKIE = "vg_session=s-5678; Max-Age=86400; Path=/"


def mount_namespace(pid):
    return os.readlink("/proc/%d/ns/mnt" % pid)


class Launch:
    """The program started with env; its standard error is kept in a file."""

    def __init__(self, test, command, env):
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.errors)
        test.addCleanup(self.errors.close)
        test.addCleanup(self.stop)

    def program_pid(self):
        """The program itself (the command may start it through helpers)."""
        def find():
            for pid in [self.process.pid] + descendants(self.process.pid):
                exe = read_proc(pid, "cmdline", "rb") or b""
                if os.path.basename(exe.split(b"\0")[0]) == b"vantaglide_sandbox":
                    return pid
            return None
        return wait_for(find, 30, "the program's process")

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.stderr()


class SandboxTest(unittest.TestCase):
    def setUp(self):
        self.addCleanup(hold_closed(UPDATE_PORT).close)
        self.tmp = tempfile.mkdtemp(prefix="vg-sandbox-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.hosted = HostedApp(port=HOSTED_PORT, pages={"/": PAGE, "/loaded": ("text/plain", "")},
                                set_cookies=[COOKIE])
        self.hosted.start()
        self.addCleanup(self.hosted.stop)

    def loaded(self, launch, count):
        """The page's count-th report that it ran, with the program's stderr on failure."""
        try:
            return self.hosted.wait_for_request("/loaded", timeout=60, count=count)
        except TimeoutError:
            self.fail("the hosted page did not run; the program said:\n%s" % launch.stop())

    def test_the_web_process_is_confined_and_storage_still_works(self):
        env = fresh_environment(self.tmp)
        home = env["HOME"]
        for secret in (os.path.join(home, "notes.txt"), os.path.join(home, ".ssh", "id_ed25519")):
            os.makedirs(os.path.dirname(secret), exist_ok=True)
            with open(secret, "w") as f:
                f.write("secret\n")
        data_directory = os.path.join(env["XDG_DATA_HOME"], "ai.vantaglide.desktop")

        launch = Launch(self, [BINARY], env)
        first = self.loaded(launch, 1)
        self.assertIn("kept=null", first.path)
        program = launch.program_pid()
        pages = wait_for(lambda: web_processes(program), 30, "the web process")
        for page in pages:
            self.assertNotEqual(mount_namespace(page), mount_namespace(program),
                                "the web process shares the program's mount namespace")
            seen = "/proc/%d/root" % page
            # What the web process can reach of the file system: the system's
            # libraries, and none of the user's own files.
            self.assertTrue(os.path.exists(seen + "/usr/lib"), "the web process sees no libraries")
            for hidden in ("notes.txt", ".ssh/id_ed25519", ".ssh"):
                self.assertFalse(os.path.exists(os.path.join(seen + home, hidden)),
                                 "the web process can reach ~/%s" % hidden)
            self.assertFalse(os.path.exists(seen + os.path.join(data_directory, "cookies")),
                             "the web process can reach the cookie file")
        self.assertNotIn(LINE_START, launch.stderr())
        launch.stop()

        # The data directory worked for the engine: the cookie and the
        # page's storage come back at the next launch.
        with open(os.path.join(data_directory, "cookies")) as f:
            self.assertIn("vg_session\ts-5678", f.read())
        again = Launch(self, [BINARY], env)
        second = self.loaded(again, 2)
        self.assertIn("kept=from-the-first-launch", second.path)
        self.assertIn("vg_session=s-5678", self.hosted.requests_for("/")[-1].cookie())
        self.assertNotIn(LINE_START, again.stop())

    def environment_of_the_user(self):
        """A fresh environment whose directories and display access belong
        to the normal user USER."""
        env = fresh_environment(self.tmp)
        xauthority = os.environ.get("XAUTHORITY")
        if xauthority:
            env["XAUTHORITY"] = os.path.join(self.tmp, "Xauthority")
            shutil.copyfile(xauthority, env["XAUTHORITY"])
        with open(os.path.join(env["HOME"], "notes.txt"), "w") as f:
            f.write("secret\n")
        for directory, _, files in os.walk(self.tmp):
            os.chown(directory, USER, USER)
            for name in files:
                os.chown(os.path.join(directory, name), USER, USER)
        return env

    def test_a_normal_users_web_process_is_confined_in_a_user_namespace(self):
        env = self.environment_of_the_user()
        command = ["setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups", "--", BINARY]
        launch = Launch(self, command, env)
        self.loaded(launch, 1)
        program = launch.program_pid()
        self.assertEqual(os.stat("/proc/%d" % program).st_uid, USER)
        pages = wait_for(lambda: web_processes(program), 30, "the web process")
        for page in pages:
            self.assertNotEqual(os.readlink("/proc/%d/ns/user" % page), os.readlink("/proc/%d/ns/user" % program))
            self.assertNotEqual(mount_namespace(page), mount_namespace(program))
            self.assertFalse(os.path.exists("/proc/%d/root%s/notes.txt" % (page, env["HOME"])))
        self.assertNotIn(LINE_START, launch.stop())

    def as_user_without_user_namespaces(self):
        """The program run by a normal user in a user namespace of its own in
        which creating another is forbidden (user.max_user_namespaces 0
        there, which limits that namespace and those below it only), as on
        a system with user namespaces switched off. The capabilities that
        set the limit are dropped before the program starts."""
        inner = ("echo 0 > /proc/sys/user/max_user_namespaces && "
                 "exec setpriv --inh-caps=-all --ambient-caps=-all --bounding-set=-all -- \"$0\"")
        return ["setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups", "--",
                "unshare", "--user", "--map-current-user", "--keep-caps", "sh", "-c", inner, BINARY]

    def assert_unconfined_and_said_why(self, launch):
        program = launch.program_pid()
        self.assertEqual(os.stat("/proc/%d" % program).st_uid, USER)
        # Unconfined: the web process shares the program's mount namespace.
        pages = wait_for(lambda: web_processes(program), 30, "the web process")
        self.assertEqual({mount_namespace(p) for p in pages}, {mount_namespace(program)})
        lines = [line for line in launch.stop().splitlines() if line.startswith(LINE_START)]
        self.assertEqual(lines, [LINE_START + "user namespaces are switched off (user.max_user_namespaces is 0)"])

    def test_without_user_namespaces_the_page_loads_and_one_line_says_why(self):
        launch = Launch(self, self.as_user_without_user_namespaces(), self.environment_of_the_user())
        self.loaded(launch, 1)
        self.assert_unconfined_and_said_why(launch)

    def test_a_kept_trial_is_not_taken_where_the_system_has_changed(self):
        # A confined start keeps its trial's success for the next start
        # (tried again off the main thread some seconds after the start).
        env = self.environment_of_the_user()
        record = os.path.join(env["XDG_CACHE_HOME"], "vantaglide", "sandbox-trial")
        launch = Launch(self, ["setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups", "--", BINARY],
                        env)
        self.loaded(launch, 1)
        wait_for(lambda: os.path.isfile(record), 60, "the kept trial " + record)
        self.assertEqual(os.stat(record).st_uid, USER)
        self.assertEqual(os.stat(record).st_mode & 0o777, 0o600)
        self.assertNotIn(LINE_START, launch.stop())

        # Then user namespaces are switched off. Trusting the kept success
        # would turn the sandbox on and end the web process; the start
        # tries bwrap again instead.
        launch = Launch(self, self.as_user_without_user_namespaces(), env)
        self.loaded(launch, 2)
        self.assert_unconfined_and_said_why(launch)
        self.assertFalse(os.path.exists(record), "a kept trial that did not hold is still kept")


if __name__ == "__main__":
    unittest.main()
