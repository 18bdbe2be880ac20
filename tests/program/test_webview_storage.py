"""The web view keeps cookies and site data in the data directory named by
the identifier, and they survive a restart."""

import os
import tempfile
import unittest

from closed_port import CLOSED_UPDATE_PORT, hold_closed
from hosted import HostedApp
from webdriver import WebDriver, fresh_environment

BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide")
HOSTED_PORT = 21010
IDENTIFIER = "ai.vantaglide.desktop"
COOKIE = "vg_session=s-1234; Max-Age=86400; Path=/"


def run_once(env, hosted):
    """One launch until the hosted page has loaded; returns its first request."""
    before = len(hosted.requests_for("/"))
    with WebDriver(BINARY, env=env) as driver:
        session = driver.new_session()
        session.wait_until(lambda s: s.execute("return location.href") == hosted.url + "/", what="hosted page")
        request = hosted.wait_for_request("/", count=before + 1)
        session.delete()
    return request


class StorageTest(unittest.TestCase):
    def setUp(self):
        # The test build checks for updates on a port that stays closed.
        self.addCleanup(hold_closed(CLOSED_UPDATE_PORT).close)
        self.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)

    def tearDown(self):
        self.tmp.cleanup()

    def check_cookie_survives_restart(self, env, data_directory):
        with HostedApp(port=HOSTED_PORT, set_cookies=[COOKIE]) as hosted:
            first = run_once(env, hosted)
            self.assertNotIn("vg_session", first.cookie())

            cookie_file = os.path.join(data_directory, "cookies")
            self.assertTrue(os.path.isfile(cookie_file), "no cookie file at %s" % cookie_file)
            with open(cookie_file) as f:
                text = f.read()
            self.assertTrue(text.startswith("# HTTP Cookie File"), "not the text cookie format")
            self.assertIn("vg_session\ts-1234", text)

            second = run_once(env, hosted)
            self.assertIn("vg_session=s-1234", second.cookie())

    def test_cookie_survives_restart_with_the_same_xdg_data_home(self):
        env = fresh_environment(self.tmp.name)
        data_directory = os.path.join(env["XDG_DATA_HOME"], IDENTIFIER)
        self.assertFalse(os.path.exists(data_directory))
        self.check_cookie_survives_restart(env, data_directory)
        self.assertFalse(os.path.exists(os.path.join(env["HOME"], ".local")))

    def test_without_xdg_data_home_the_directory_is_under_home(self):
        env = fresh_environment(self.tmp.name, xdg_data_home=False)
        data_directory = os.path.join(env["HOME"], ".local", "share", IDENTIFIER)
        self.check_cookie_survives_restart(env, data_directory)

    def test_a_fresh_data_directory_sends_no_cookie(self):
        with HostedApp(port=HOSTED_PORT, set_cookies=[COOKIE]) as hosted:
            run_once(fresh_environment(os.path.join(self.tmp.name, "a")), hosted)
            other = run_once(fresh_environment(os.path.join(self.tmp.name, "b")), hosted)
            self.assertNotIn("vg_session", other.cookie())


if __name__ == "__main__":
    unittest.main()
