"""A WebDriver session may drive the program only when GLIDE_AUTOMATION is
exactly "true"."""

import os
import tempfile
import threading
import time
import unittest

from closed_port import CLOSED_UPDATE_PORT, hold_closed
from hosted import HostedApp
from webdriver import WebDriver, WebDriverError, fresh_environment, process_alive, program_window

BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide")
HOSTED_PORT = 21010


class AutomationTest(unittest.TestCase):
    def setUp(self):
        # The test build checks for updates on a port that stays closed.
        self.addCleanup(hold_closed(CLOSED_UPDATE_PORT).close)
        self.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.env = fresh_environment(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_only_the_exact_value_true_allows_automation(self):
        for value in ("TRUE", "1", "true "):
            with self.subTest(value=value), HostedApp(port=HOSTED_PORT) as hosted, \
                    WebDriver(BINARY, env=self.env, automation=value) as driver:
                outcome = {}

                def ask_for_a_session():
                    try:
                        outcome["session"] = driver.new_session(timeout=60)
                    except WebDriverError as error:
                        outcome["error"] = error

                asking = threading.Thread(target=ask_for_a_session, daemon=True)
                asking.start()
                # The program runs on and shows the hosted application; by
                # then it has decided on automation, and no session came.
                hosted.wait_for_request("/", timeout=20)
                asking.join(timeout=1.0)
                self.assertNotIn("session", outcome)
                pids = driver.program_pids()
                self.assertEqual(len(pids), 1)
                self.assertTrue(process_alive(pids[0]))
                self.assertIsNotNone(program_window(pids[0]))
            asking.join(timeout=20)
            self.assertNotIn("session", outcome, "a session started once the driver closed")

    def test_true_allows_a_session_on_the_main_web_view(self):
        with HostedApp(port=HOSTED_PORT) as hosted, WebDriver(BINARY, env=self.env) as driver:
            started = time.monotonic()
            session = driver.new_session()
            self.assertLess(time.monotonic() - started, 20)
            self.assertEqual(len(session.window_handles()), 1)
            session.wait_until(lambda s: s.execute("return location.href") == hosted.url + "/", what="hosted page")
            session.delete()


if __name__ == "__main__":
    unittest.main()
