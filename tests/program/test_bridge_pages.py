"""The page bridge in every page: present in the start page and in hosted
pages but not in frames, and every call answered with the program's
refusals, from the start page (while the hand-off is pending and after it
was stopped) and from a hosted page."""

import unittest

from bridge_pages import ProgramFixture

NAMESPACE_MEMBERS = ["metadata", "pattern", "ipc", "postMessage", "invoke", "transformCallback",
                     "unregisterCallback", "runCallback", "callbacks", "convertFileSrc"]

DESCRIBE = """const ns = window.__GLIDE_INTERNALS__;
const marker = Object.getOwnPropertyDescriptor(window, 'isGlide');
return {
  marker: [window.isGlide, marker.writable, marker.configurable],
  keys: Object.keys(ns),
  members: arguments[0].map((name) => {
    const d = Object.getOwnPropertyDescriptor(ns, name) || {};
    return [name, 'value' in d, d.writable === true, d.enumerable === true];
  }),
  ipcFrozen: Object.isFrozen(window.ipc) && typeof window.ipc.postMessage === 'function',
  path: ns.plugins.path,
  labels: [ns.metadata.currentWindow.label, ns.metadata.currentWebview.label],
  eventHelper: typeof window.__GLIDE_EVENT_PLUGIN_INTERNALS__.unregisterListener,
};"""

# Commands and the refusal each page gets.
REFUSALS_FROM_START_PAGE = [
    ("plugin:window|title", None, "Command plugin:window|title not allowed by ACL"),
    ("greet", None, "Command greet not found"),
    ("plugin:__GLIDE_CHANNEL__|fetch", None, "missing channel id header"),
    ("plugin:__GLIDE_CHANNEL__|fetch", {"headers": {"Glide-Channel-Id": "12"}}, "data not found"),
    ("plugin:updater|check", None, "Command plugin:updater|check not allowed by ACL"),
]
REFUSALS_FROM_HOSTED_PAGE = [
    ("plugin:window|title", None, "Command plugin:window|title not allowed by ACL"),
    ("greet", None, "Command greet not allowed by ACL"),
    ("plugin:__GLIDE_CHANNEL__|fetch", None, "missing channel id header"),
    ("plugin:__GLIDE_CHANNEL__|fetch", {"headers": {"Glide-Channel-Id": "12"}}, "data not found"),
    ("plugin:event|listen", None, "Command plugin:event|listen not allowed by ACL"),
]

RECORD_WARNINGS = """window.warned = [];
const original = console.warn.bind(console);
console.warn = (...args) => { window.warned.push(args.map(String).join(' ')); original(...args); };"""


class BridgeChecks:
    def check_bridge_present(self):
        found = self.program.session.execute(DESCRIBE, NAMESPACE_MEMBERS)
        self.assertEqual(found["marker"], [True, False, False])
        self.assertEqual(found["keys"], ["plugins"])
        for name, has_value, writable, enumerable in found["members"]:
            self.assertTrue(has_value, name)
            self.assertFalse(writable, name)
            self.assertFalse(enumerable, name)
        self.assertTrue(found["ipcFrozen"])
        self.assertEqual(found["path"], {"sep": "/", "delimiter": ":"})
        self.assertEqual(found["labels"], ["main", "main"])
        self.assertEqual(found["eventHelper"], "function")

    def check_refusals(self, table):
        for command, options, refusal in table:
            with self.subTest(command=command, options=options):
                self.assertEqual(self.program.invoke(command, {}, options), {"error": refusal})


class StartPageTest(BridgeChecks, unittest.TestCase):
    """The hosted stand-in holds its answer back, so the start page stays."""

    def setUp(self):
        self.program = ProgramFixture(delay=60.0)
        self.addCleanup(self.program.close)
        self.program.wait_for_start_page()

    def test_the_bridge_is_there(self):
        self.check_bridge_present()

    def test_calls_while_the_hand_off_is_pending_are_answered(self):
        self.program.hosted.wait_for_request("/")
        self.check_refusals(REFUSALS_FROM_START_PAGE)
        self.assertTrue(self.program.url().startswith("glide://localhost"))

    def test_calls_over_the_ipc_scheme_once_the_hand_off_is_stopped(self):
        self.program.session.execute("window.stop()")
        self.program.session.execute(RECORD_WARNINGS)
        self.check_refusals(REFUSALS_FROM_START_PAGE)
        self.assertEqual(self.program.session.execute("return window.warned"), [])


class HostedPageTest(BridgeChecks, unittest.TestCase):
    def setUp(self):
        self.program = ProgramFixture()
        self.addCleanup(self.program.close)
        self.program.wait_for_url(self.program.hosted.url + "/")

    def test_the_bridge_is_there_and_not_in_frames(self):
        self.check_bridge_present()
        self.program.open("/frame")
        session = self.program.session
        session.wait_until(lambda s: s.execute(
            "const d = document.getElementById('inner').contentDocument;"
            "return d && d.readyState === 'complete' && d.location.pathname === '/plain'"), what="frame")
        self.assertEqual(session.execute(
            "const w = document.getElementById('inner').contentWindow;"
            "return [typeof w.isGlide, typeof w.__GLIDE_INTERNALS__, typeof w.ipc]"),
            ["undefined", "undefined", "undefined"])
        self.check_bridge_present()

    def test_calls_are_refused(self):
        self.program.session.execute(RECORD_WARNINGS)
        self.check_refusals(REFUSALS_FROM_HOSTED_PAGE)
        self.assertEqual(self.program.session.execute("return window.warned"), [])

    def test_a_later_page_has_the_bridge_too(self):
        self.program.open("/plain")
        self.check_bridge_present()
        self.check_refusals(REFUSALS_FROM_HOSTED_PAGE[:2])

    def test_a_call_from_the_first_script_of_a_page_is_answered(self):
        self.program.open("/early")
        answer = self.program.session.wait_until(lambda s: s.execute("return window.early"), what="answer")
        self.assertEqual(answer, {"error": "Command plugin:window|title not allowed by ACL"})

    def test_drag_regions(self):
        self.program.open("/drag")
        # (target, click count, mouse button, taken as a drag)
        cases = [
            ("region", 1, 0, True),
            ("region", 2, 0, True),
            ("region", 3, 0, False),
            ("region", 1, 2, False),
            ("inside", 1, 0, False),
            ("button", 1, 0, False),
            ("deep", 1, 0, True),
            ("deep-inside", 1, 0, True),
            ("off-inside", 1, 0, False),
            ("none-inside", 1, 0, False),
        ]
        for target, detail, button, dragged in cases:
            with self.subTest(target=target, detail=detail, button=button):
                result = self.program.session.execute("""
                    window.reachedWindow = [];
                    const event = new MouseEvent('mousedown', {bubbles: true, cancelable: true, composed: true,
                                                               detail: arguments[1], button: arguments[2]});
                    document.getElementById(arguments[0]).dispatchEvent(event);
                    return [event.defaultPrevented, window.reachedWindow.length];""", target, detail, button)
                self.assertEqual(result, [dragged, 0 if dragged else 1])


if __name__ == "__main__":
    unittest.main()
