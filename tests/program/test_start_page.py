"""The start page under glide://localhost, and the hand-off to the hosted
application (a stand-in on the address compiled into the test build)."""

import os
import tempfile
import time
import unittest

from closed_port import CLOSED_UPDATE_PORT, hold_closed
from hosted import HostedApp
from webdriver import WebDriver, fresh_environment, program_window, xdotool

BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide")
UNREACHABLE_BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide_unreachable")
HOSTED_PORT = 21010      # the test build's hosted address
UNREACHABLE_URL = "http://127.0.0.1:21012/"  # compiled into vantaglide_unreachable, kept closed

SPINNER_STYLE = """
const spinner = document.querySelector('.spinner');
const s = getComputedStyle(spinner);
// Layout boxes: the turning transform does not change them.
const box = {left: spinner.offsetLeft, width: spinner.offsetWidth, bottom: spinner.offsetTop + spinner.offsetHeight};
const body = getComputedStyle(document.body);
const text = document.querySelector('.loading p');
return {
  title: document.title,
  text: text.textContent,
  textColor: getComputedStyle(document.querySelector('.loading')).color,
  width: spinner.offsetWidth, height: spinner.offsetHeight,
  borderTop: s.borderTopColor, borderRight: s.borderRightColor, borderWidth: s.borderTopWidth,
  radius: s.borderTopLeftRadius,
  animation: [s.animationName, s.animationDuration, s.animationTimingFunction, s.animationIterationCount],
  gapBelow: text.offsetTop - box.bottom,
  background: body.backgroundColor,
  centred: Math.abs(box.left + box.width / 2 - window.innerWidth / 2) <= 1,
  turning: spinner.getAnimations().length === 1 && spinner.getAnimations()[0].playState === 'running',
};
"""


def document_url(session):
    return session.execute("return location.href")


class StartPageTest(unittest.TestCase):
    def setUp(self):
        # The test build checks for updates on a port that stays closed.
        self.addCleanup(hold_closed(CLOSED_UPDATE_PORT).close)
        self.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.env = fresh_environment(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_spinner_shows_until_the_hosted_application_answers(self):
        with HostedApp(port=HOSTED_PORT, delay=60.0) as hosted, WebDriver(BINARY, env=self.env) as driver:
            session = driver.new_session(page_load_strategy="none")
            session.wait_until(lambda s: document_url(s) == "glide://localhost", what="start page committed")
            style = session.execute(SPINNER_STYLE)
            self.assertEqual(hosted.requests_for("/")[1:], [], "hand-off ran more than once")

            self.assertEqual(style["title"], "Vantaglide")
            self.assertEqual(style["text"], "Loading Vantaglide...")
            self.assertEqual(style["textColor"], "rgb(102, 102, 102)")
            self.assertEqual((style["width"], style["height"]), (46, 46))
            self.assertEqual(style["borderTop"], "rgb(52, 152, 219)")
            self.assertEqual(style["borderRight"], "rgb(224, 224, 224)")
            self.assertEqual(style["borderWidth"], "3px")
            self.assertEqual(style["radius"], "50%")
            self.assertEqual(style["animation"], ["spin", "1s", "linear", "infinite"])
            self.assertEqual(style["gapBelow"], 16)
            self.assertEqual(style["background"], "rgb(245, 245, 245)")
            self.assertTrue(style["centred"])
            self.assertTrue(style["turning"])

            # Still the start page while the stand-in holds its answer back.
            first = hosted.wait_for_request("/", timeout=10)
            time.sleep(max(0.0, first.at + 2.0 - time.monotonic()))
            self.assertEqual(document_url(session), "glide://localhost")
            self.assertEqual(session.execute("return document.querySelector('p').textContent"),
                             "Loading Vantaglide...")
            hosted.release()

            session.wait_until(lambda s: document_url(s) == hosted.url + "/", timeout=15, what="hosted page")
            self.assertEqual(len(hosted.requests_for("/")), 1)
            # The window keeps the program's title whatever the page is called.
            window = program_window(driver.program_pids()[0])
            self.assertEqual(xdotool("getwindowname", window).strip(), "Vantaglide")
            session.delete()

    def test_going_back_never_reaches_the_start_page(self):
        with HostedApp(port=HOSTED_PORT) as hosted, WebDriver(BINARY, env=self.env) as driver:
            session = driver.new_session()
            session.wait_until(lambda s: document_url(s) == hosted.url + "/", what="hosted page")
            self.assertEqual(session.execute("return history.length"), 1)

            session.back()
            session.execute("history.back()")
            time.sleep(1.0)
            self.assertEqual(document_url(session), hosted.url + "/")
            self.assertEqual(session.url(), hosted.url + "/")
            self.assertEqual(len(hosted.requests_for("/")), 1)

            session.navigate(hosted.url + "/second")
            session.back()
            session.wait_until(lambda s: document_url(s) == hosted.url + "/", what="back to the hosted page")
            session.back()
            time.sleep(1.0)
            self.assertEqual(document_url(session), hosted.url + "/")
            session.delete()

    def test_unreachable_hosted_application_leaves_the_engine_error_page(self):
        if not os.path.exists(UNREACHABLE_BINARY):
            self.fail("vantaglide_unreachable is not built")
        with WebDriver(UNREACHABLE_BINARY, env=self.env) as driver:
            session = driver.new_session(page_load_strategy="none")
            session.wait_until(lambda s: s.url() == UNREACHABLE_URL, what="failed hand-off")
            # The error page replaces the start page once the load has failed.
            session.wait_until(lambda s: document_url(s) != "glide://localhost", what="engine error page")
            # The engine's error page stays; the start page does not come back.
            deadline = time.monotonic() + 3.0
            while time.monotonic() < deadline:
                self.assertEqual(session.url(), UNREACHABLE_URL)
                text = session.execute("return document.body ? document.body.innerText : ''")
                self.assertNotIn("Loading Vantaglide", text)
                time.sleep(0.25)
            self.assertNotEqual(document_url(session), "glide://localhost")
            session.delete()


if __name__ == "__main__":
    unittest.main()
