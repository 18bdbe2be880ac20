"""The ipc scheme's answers to requests a page makes by hand, the invoke-key
check, and the script-message fallback when a page's own policy blocks the
scheme."""

import json
import unittest

from bridge_pages import ProgramFixture
from waiting import wait_for

MISMATCH_LINE = ("ipc: the __GLIDE_INVOKE_KEY__ received with a page call did not match the invoke key "
                 "of this process; the call was dropped")

GOOD = {"Content-Type": "application/json", "Glide-Invoke-Key": "not-the-key",
        "Glide-Callback": "1", "Glide-Error": "2"}


def without(name, **changes):
    headers = {k: v for k, v in GOOD.items() if k != name}
    headers.update({k.replace("_", "-"): v for k, v in changes.items()})
    return headers


# (headers, body, problem text): the request problems whose headers pass
# through the real engine on their way in (absent headers, content types, and
# values outside ASCII, which the engine hands over as Latin-1). The full
# table of problems is the request reader's unit test; the Origin header is
# the engine's and cannot be changed by a page.
PROBLEMS = [
    (without("Glide-Invoke-Key"), "{}", "missing Glide-Invoke-Key header"),
    (without("Content-Type", Content_Type="text/html"), "{}", "content type text/html is not implemented"),
    (without("Glide-Invoke-Key", Glide_Invoke_Key="\u00e9"), "{}", "Glide invoke key header value must be a string"),
    (without("Glide-Callback", Glide_Callback="\u00ff"), "{}", "Glide callback header value must be a string"),
    (without("Glide-Error", Glide_Error="\u00e9"), "{}", "Glide error header value must be a string"),
]


class SchemeChecks:
    """The same checks from each page (mixed into the test cases below)."""

    def test_methods(self):
        get = self.program.fetch("greet", method="GET")
        self.assertEqual((get["status"], get["body"]), (405, "only POST and OPTIONS are allowed"))
        self.assertEqual(get["headers"].get("content-type"), "text/plain")
        for method in ("PUT", "DELETE", "PATCH"):
            self.assertEqual(self.program.fetch("greet", method=method)["status"], 405, method)
        options = self.program.fetch("greet", method="OPTIONS")
        self.assertEqual((options["status"], options["body"]), (200, ""))
        # A cross-origin request with a header outside the safelist passes
        # the engine's preflight, so the answer allows every header and origin.
        post = self.program.fetch("greet", headers={"X-Anything": "1"}, body="{}")
        self.assertEqual((post["status"], post["body"]), (500, "missing Glide-Invoke-Key header"))

    def test_problems(self):
        for headers, body, problem in PROBLEMS:
            with self.subTest(problem=problem, headers=headers):
                answer = self.program.fetch("greet", headers=headers, body=body)
                self.assertEqual((answer.get("status"), answer.get("body")), (500, problem), answer)
                self.assertNotIn("glide-response", answer["headers"])
        answer = self.program.fetch("greet", headers=GOOD, body="{nope")
        self.assertEqual(answer["status"], 500)
        self.assertIn("parse error", answer["body"])

    def test_a_wrong_key_never_settles(self):
        before = self.program.driver.stderr_lines()
        answer = self.program.fetch("greet", headers=GOOD, body="{}", wait_ms=3000)
        self.assertEqual(answer, {"pending": True})
        # The same by the script-message fallback: no answer, one more line.
        message = {"cmd": "greet", "callback": 1, "error": 2, "payload": {}, "options": None,
                   "__GLIDE_INVOKE_KEY__": "not-the-key"}
        self.program.session.execute(
            "window.answered = false;"
            "window.__GLIDE_INTERNALS__.callbacks.set(2, () => { window.answered = true; });"
            "window.ipc.postMessage(arguments[0])", json.dumps(message))
        new = wait_for(lambda: self.program.driver.stderr_lines()[len(before):]
                       if len(self.program.driver.stderr_lines()) - len(before) >= 2 else None,
                       10, "two lines on standard error")
        self.assertEqual([line for line in new if "__GLIDE_INVOKE_KEY__" in line], [MISMATCH_LINE] * 2, new)
        self.assertFalse(self.program.session.execute("return window.answered"))
        # Still answering afterwards.
        self.assertEqual(self.program.invoke("plugin:window|title"),
                         {"error": "Command plugin:window|title not allowed by ACL"})


class FromStartPage(SchemeChecks, unittest.TestCase):
    def setUp(self):
        self.program = ProgramFixture(delay=60.0)
        self.addCleanup(self.program.close)
        self.program.wait_for_start_page()
        # Fetches of the start page fail while the hand-off is pending.
        self.program.session.execute("window.stop()")


class FromHostedPage(SchemeChecks, unittest.TestCase):
    def setUp(self):
        self.program = ProgramFixture()
        self.addCleanup(self.program.close)
        self.program.open("/console")

    def test_unreadable_fallback_messages_are_reported_on_the_console(self):
        session = self.program.session
        for text, expected in [("not json", "parse error"), ("{}", "missing field `cmd`"),
                               ('{"cmd":"x","callback":-1,"error":2,"__GLIDE_INVOKE_KEY__":"k"}',
                                "invalid type for field `callback`")]:
            with self.subTest(text=text):
                session.execute("window.consoleSeen = []; window.ipc.postMessage(arguments[0])", text)
                seen = session.wait_until(lambda s: s.execute("return window.consoleSeen"), what="console")
                self.assertEqual(len(seen), 1, seen)
                self.assertEqual(seen[0][0], "error")
                self.assertIn(expected, seen[0][1])
        # A message that is not text is refused as it is, never turned into text.
        session.execute("window.consoleSeen = []; window.ipc.postMessage({cmd: 1})")
        seen = session.wait_until(lambda s: s.execute("return window.consoleSeen"), what="console")
        self.assertIn("invalid type: expected a message string", seen[0][1])


class BlockedScheme(unittest.TestCase):
    """The page allows fetches only to its own origin."""

    def setUp(self):
        self.program = ProgramFixture()
        self.addCleanup(self.program.close)
        self.program.open("/csp")

    def test_calls_switch_to_the_fallback_and_get_the_same_refusals(self):
        session = self.program.session
        self.assertEqual(self.program.fetch("greet", body="{}").keys(), {"failed"})
        for command, options, refusal in [
                ("plugin:window|title", None, "Command plugin:window|title not allowed by ACL"),
                ("greet", None, "Command greet not allowed by ACL"),
                ("plugin:__GLIDE_CHANNEL__|fetch", None, "missing channel id header"),
                ("plugin:__GLIDE_CHANNEL__|fetch", {"headers": {"Glide-Channel-Id": "3"}}, "data not found")]:
            with self.subTest(command=command, options=options):
                self.assertEqual(self.program.invoke(command, {}, options), {"error": refusal})
        warnings = [text for level, text in session.execute("return window.consoleSeen") if level == "warn"]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("postMessage interface", warnings[0])


if __name__ == "__main__":
    unittest.main()
