"""What pages may do to the web view: no new windows, window.close() removes
only the web view, and the mouse's back button goes back unless the page
cancels it."""

import os
import tempfile
import time
import unittest

from closed_port import CLOSED_UPDATE_PORT, hold_closed
from hosted import HostedApp
from webdriver import WebDriver, WebDriverError, fresh_environment, process_alive, program_window, xdotool

BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide")
HOSTED_PORT = 21010

PAGES = {
    "/second": "<!DOCTYPE html><title>second</title><body style='height:100vh'><p>second</p></body>",
    # Records the synthetic side-button events and cancels the back button.
    "/guarded": """<!DOCTYPE html><title>guarded</title><body style='height:100vh'><p>guarded</p><script>
window.seen = [];
for (const type of ['mousedown', 'mouseup']) {
  document.addEventListener(type, function (e) {
    window.seen.push([e.type, e.button, e.buttons, e.clientX > 0, e.bubbles, e.cancelable, e.composed]);
    if (type === 'mouseup' && e.button === 3) e.preventDefault();
  });
}
</script></body>""",
    "/opener": """<!DOCTYPE html><title>opener</title><body>
<a id="blank" href="/popup-link" target="_blank">new window</a></body>""",
    "/popup": "<p>popup</p>",
    "/popup-link": "<p>popup</p>",
}


def document_url(session):
    return session.execute("return location.href")


class PagesTest(unittest.TestCase):
    def setUp(self):
        # The test build checks for updates on a port that stays closed.
        self.addCleanup(hold_closed(CLOSED_UPDATE_PORT).close)
        self.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.env = fresh_environment(self.tmp.name)
        self.hosted = HostedApp(port=HOSTED_PORT, pages=PAGES).start()
        self.driver = WebDriver(BINARY, env=self.env)
        self.session = self.driver.new_session()
        self.session.wait_until(lambda s: document_url(s) == self.hosted.url + "/", what="hosted page")
        self.pid = self.driver.program_pids()[0]

    def tearDown(self):
        try:
            self.session.delete(timeout=10)
        except WebDriverError:
            pass
        self.driver.close()
        self.hosted.stop()
        self.tmp.cleanup()

    def open(self, path):
        self.session.navigate(self.hosted.url + path)
        self.session.wait_until(lambda s: document_url(s) == self.hosted.url + path, what=path)

    def side_button(self, button):
        window = program_window(self.pid)
        self.assertIsNotNone(window, "no program window")
        xdotool("mousemove", "--window", window, 400, 300)
        xdotool("click", button)

    def test_window_open_and_new_window_links_open_nothing(self):
        self.open("/opener")
        self.assertIsNone(self.session.execute("return window.open('/popup')"))
        self.session.execute("document.getElementById('blank').click()")
        time.sleep(1.5)
        self.assertEqual(self.hosted.requests_for("/popup"), [])
        self.assertEqual(self.hosted.requests_for("/popup-link"), [])
        self.assertEqual(len(self.session.window_handles()), 1)
        self.assertEqual(document_url(self.session), self.hosted.url + "/opener")

    def test_window_close_removes_the_web_view_but_not_the_window(self):
        window = program_window(self.pid)
        self.assertIsNotNone(window)
        # Closed a moment later, so the script itself still returns.
        self.session.execute("setTimeout(function () { window.close(); }, 200)")
        # The view is destroyed: its page no longer answers.
        self.session.wait_until(lambda s: self._view_gone(), timeout=10, what="web view destroyed")
        time.sleep(1.0)
        self.assertTrue(process_alive(self.pid), "the program ended")
        self.assertEqual(program_window(self.pid, timeout=5), window)
        self.assertEqual(xdotool("getwindowname", window).strip(), "Vantaglide")

    def _view_gone(self):
        try:
            self.session.execute("return 1", timeout=5)
            return False
        except WebDriverError:
            return True

    def test_mouse_back_button_goes_back(self):
        self.open("/second")
        self.side_button(8)
        self.session.wait_until(lambda s: document_url(s) == self.hosted.url + "/", what="back to /")
        self.side_button(9)
        self.session.wait_until(lambda s: document_url(s) == self.hosted.url + "/second", what="forward")

    def test_page_can_cancel_the_back_button(self):
        self.open("/guarded")
        self.side_button(8)
        seen = self.session.wait_until(lambda s: len(s.execute("return window.seen")) >= 2 and
                                       s.execute("return window.seen"), what="side button events")
        self.assertEqual(seen[0], ["mousedown", 3, 8, True, True, True, True])
        self.assertEqual(seen[1], ["mouseup", 3, 0, True, True, True, True])
        time.sleep(1.0)
        self.assertEqual(document_url(self.session), self.hosted.url + "/guarded")


if __name__ == "__main__":
    unittest.main()
