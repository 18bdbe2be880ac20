"""Pages that post deeply nested JSON, through the script-message fallback
and as the body of an ipc request, or fallback messages of tens of MiB,
cannot crash the program, even on a machine whose allocator refuses large
blocks: it stays alive and answers a normal call afterwards. From the start
page and from a hosted page."""

import unittest

from bridge_pages import INVOKE, ProgramFixture
from hostile import ALLOC_LIMIT_SHIM, BINARY, CRASH_SIGNS, HOSTED_PORT
from waiting import wait_for

DEPTH = 1_000_000
MISMATCH = "__GLIDE_INVOKE_KEY__"

# An ipc request whose JSON body is nested `depth` levels deep (about 2 MB
# for a million), closed or not. Settles with the status and body, or
# {"pending": true} when nothing came within `wait` ms.
FETCH_NESTED = """const [depth, closed, headers, wait, done] = arguments;
const body = '['.repeat(depth) + (closed ? ']'.repeat(depth) : '');
const timer = setTimeout(() => done({pending: true}), wait);
fetch('ipc://localhost/greet', {method: 'POST', headers, body})
  .then(async (r) => { clearTimeout(timer); done({status: r.status, body: await r.text()}); },
        (e) => { clearTimeout(timer); done({failed: String(e)}); });"""

POST_FALLBACK = """const [depth] = arguments;
window.answered = false;
window.__GLIDE_INTERNALS__.callbacks.set(2, () => { window.answered = true; });
window.ipc.postMessage('{"cmd":"greet","callback":1,"error":2,"__GLIDE_INVOKE_KEY__":"not-the-key",' +
                       '"payload":' + '['.repeat(depth) + ']'.repeat(depth) + '}');
return true;"""

# The same nesting as a value, not as text: the engine carries it over.
POST_FALLBACK_VALUE = """const [depth] = arguments;
let value = [];
for (let i = 0; i < depth; ++i) value = [value];
try { window.ipc.postMessage(value); return 'posted'; } catch (e) { return 'refused by the page: ' + e; }"""


# A fallback message of `size` bytes whose payload is a wide array of empty
# arrays, the key last (as the page's transport writes it).
POST_WIDE = """const [size, key] = arguments;
const head = '{"cmd":"greet","callback":1,"error":2,"options":{},"payload":[';
const tail = '[]],"__GLIDE_INVOKE_KEY__":"' + key + '"}';
window.ipc.postMessage(head + '[],'.repeat(Math.floor((size - head.length - tail.length) / 3)) + tail);
return true;"""

# An ipc request with a raw body of `size` bytes; settles with the status,
# or how the fetch failed.
FETCH_LARGE = """const [size, headers, done] = arguments;
fetch('ipc://localhost/greet', {method: 'POST', headers, body: new Uint8Array(size)})
  .then((r) => done({status: r.status}), (e) => done({failed: String(e)}));"""

# A value that is not text: an 8 MiB string 64 times in an array. The
# engine carries the string over once; converted to text it would be 512 MiB.
REPEATED = "Array(64).fill('x'.repeat(8 << 20))"
POST_REPEATED = f"window.ipc.postMessage({REPEATED}); return true;"

# Just under the bound, ending in a string that never closes: the parse
# error quotes that last token.
POST_UNCLOSED = """const [size] = arguments;
const head = '{"cmd":"greet","callback":1,"error":2,"payload":"';
window.ipc.postMessage(head + 'y'.repeat(size - head.length));
return true;"""

# A frame of another origin (localhost instead of 127.0.0.1) has no bridge,
# but the engine gives it the message handler: it posts the same array
# there, then tells its parent.
CROSS_ORIGIN_FRAME = f"""<!DOCTYPE html><title>frame</title><script>
window.webkit.messageHandlers.ipc.postMessage({REPEATED});
parent.postMessage('posted', '*');
</script>"""
FRAME_HOST_PAGE = """<!DOCTYPE html><title>host</title><script>
window.consoleSeen = [];
const original = console.error.bind(console);
console.error = (...args) => { window.consoleSeen.push(args.map(String).join(' ')); original(...args); };
window.framePosted = false;
window.addEventListener('message', (e) => { if (e.data === 'posted') window.framePosted = true; });
</script><iframe src="http://localhost:%d/cross-origin-frame"></iframe>""" % HOSTED_PORT

NOT_TEXT = "invalid type: expected a message string"

RECORD_CONSOLE = """window.consoleSeen = [];
const original = console.error.bind(console);
console.error = (...args) => { window.consoleSeen.push(args.map(String).join(' ')); original(...args); };
return true;"""

# The allocator refuses any block over 64 MiB: a document of a 12 MiB wide
# array needs one of 128 MiB.
ALLOC_LIMIT = 64 << 20


def program(delay=0.0):
    return ProgramFixture(delay=delay, pages={"/page": "<!DOCTYPE html><title>page</title><p>hosted page</p>",
                                              "/frame-host": FRAME_HOST_PAGE,
                                              "/cross-origin-frame": CROSS_ORIGIN_FRAME},
                          binary=BINARY, port=HOSTED_PORT,
                          env={"LD_PRELOAD": ALLOC_LIMIT_SHIM, "VG_ALLOC_LIMIT": str(ALLOC_LIMIT)})


class DeepNesting:
    """Checks shared by the start page and a hosted page; `expected` is the
    refusal of a normal call from that page."""

    expected = None

    def mismatch_lines(self):
        return [line for line in self.program.driver.stderr_lines() if MISMATCH in line]

    def test_deep_fallback_messages_and_ipc_bodies(self):
        session = self.program.session
        pids = self.program.driver.program_pids()
        self.assertEqual(len(pids), 1)

        # A fallback message a million levels deep with a wrong key: read,
        # then dropped with one line; the page gets no answer.
        session.execute(POST_FALLBACK, DEPTH, timeout=60)
        wait_for(lambda: len(self.mismatch_lines()) >= 1, 60, "the dropped call's line")
        self.assertFalse(session.execute("return window.answered"))

        # As a value instead of text.
        session.execute(POST_FALLBACK_VALUE, DEPTH, timeout=60)

        # An ipc request whose JSON body is as deep: parsed, then dropped for
        # its key (no answer); unclosed, it is answered with the parse error.
        headers = {"Content-Type": "application/json", "Glide-Invoke-Key": "not-the-key",
                   "Glide-Callback": "1", "Glide-Error": "2"}
        answer = session.execute_async(FETCH_NESTED, DEPTH, True, headers, 3000, timeout=60)
        self.assertEqual(answer, {"pending": True})
        wait_for(lambda: len(self.mismatch_lines()) >= 2, 30, "the dropped request's line")
        answer = session.execute_async(FETCH_NESTED, DEPTH, False, headers, 10000, timeout=60)
        self.assertEqual(answer["status"], 500)
        self.assertIn("parse error", answer["body"])

        # Alive, the same process, and answering a normal call.
        self.assertEqual(self.program.driver.program_pids(), pids)
        self.assertEqual(self.mismatch_lines(), [self.mismatch_lines()[0]] * 2)
        self.assertEqual(self.program.session.execute_async(INVOKE, "greet", None, None, timeout=30),
                         {"error": self.expected})

    def test_large_fallback_messages(self):
        session = self.program.session
        pids = self.program.driver.program_pids()
        self.assertEqual(len(pids), 1)
        session.execute(RECORD_CONSOLE)

        # 22 MiB with a wrong key: over the bound, refused unread with a
        # console error, and no line for the key (it was never read).
        session.execute(POST_WIDE, 22 << 20, "not-the-key", timeout=60)
        wait_for(lambda: session.execute("return window.consoleSeen.length", timeout=60), 120, "the refusal")
        self.assertEqual(session.execute("return window.consoleSeen"),
                         ["message too large: a message may hold at most 16777216 bytes"])

        # 12 MiB, inside the bound: read through, then dropped for its key.
        session.execute(POST_WIDE, 12 << 20, "not-the-key", timeout=60)
        wait_for(lambda: len(self.mismatch_lines()) >= 1, 120, "the dropped call's line")

        # Alive, the same process, and answering a normal call.
        self.assertEqual(self.program.driver.program_pids(), pids)
        self.assertEqual(session.execute_async(INVOKE, "greet", None, None, timeout=30), {"error": self.expected})
        self.assertEqual(len(self.mismatch_lines()), 1)
        self.assertEqual(len(session.execute("return window.consoleSeen")), 1)
        self.assertEqual([line for line in self.program.driver.stderr_lines()
                          if any(sign in line for sign in CRASH_SIGNS)], [])

    def assert_alive_and_answering(self, pids):
        self.assertEqual(self.program.driver.program_pids(), pids)
        self.assertEqual(self.program.session.execute_async(INVOKE, "greet", None, None, timeout=30),
                         {"error": self.expected})
        self.assertEqual([line for line in self.program.driver.stderr_lines()
                          if any(sign in line for sign in CRASH_SIGNS)], [])

    def test_messages_that_are_not_text_and_long_parse_errors(self):
        session = self.program.session
        pids = self.program.driver.program_pids()
        self.assertEqual(len(pids), 1)
        session.execute(RECORD_CONSOLE)

        # 8 MiB posted, 512 MiB as text: refused as it is, never converted.
        session.execute(POST_REPEATED, timeout=60)
        wait_for(lambda: session.execute("return window.consoleSeen.length", timeout=60), 120, "the refusal")
        self.assertEqual(session.execute("return window.consoleSeen"), [NOT_TEXT])

        # Just under the bound, a parse error that quotes a 16 MiB token:
        # the page's console gets a line, not megabytes.
        session.execute(POST_UNCLOSED, (16 << 20) - 64, timeout=60)
        wait_for(lambda: session.execute("return window.consoleSeen.length", timeout=60) >= 2, 120,
                 "the parse error")
        error = session.execute("return window.consoleSeen[1]", timeout=60)
        self.assertLess(len(error), 300, error[:300])
        self.assertIn("parse error", error)
        self.assertIn("last read: '\"yyyy", error)

        self.assert_alive_and_answering(pids)
        self.assertEqual(len(session.execute("return window.consoleSeen")), 2)

    def test_large_ipc_bodies(self):
        session = self.program.session
        pids = self.program.driver.program_pids()
        headers = {"Content-Type": "application/octet-stream", "Glide-Invoke-Key": "not-the-key",
                   "Glide-Callback": "1", "Glide-Error": "2"}
        # 80 MiB: more than one block the allocator gives; read no further
        # than the bound, and the request fails.
        answer = session.execute_async(FETCH_LARGE, 80 << 20, headers, timeout=120)
        self.assertIn("failed", answer)
        self.assertEqual(self.program.driver.program_pids(), pids)
        self.assertEqual(session.execute_async(INVOKE, "greet", None, None, timeout=30), {"error": self.expected})
        self.assertEqual([line for line in self.program.driver.stderr_lines()
                          if any(sign in line for sign in CRASH_SIGNS)], [])


class FromStartPage(DeepNesting, unittest.TestCase):
    expected = "Command greet not found"

    def setUp(self):
        self.program = program(delay=120.0)
        self.addCleanup(self.program.close)
        self.program.session.wait_until(lambda s: s.execute("return location.href").startswith("glide://localhost"),
                                        what="start page")
        # Fetches of the start page fail while the hand-off is pending.
        self.program.session.execute("window.stop()")


class FromHostedPage(DeepNesting, unittest.TestCase):
    expected = "Command greet not allowed by ACL"

    def test_a_cross_origin_frame_posting_a_value_that_is_not_text(self):
        session = self.program.session
        pids = self.program.driver.program_pids()
        hosted = self.program.hosted.url
        session.navigate(hosted + "/frame-host")
        session.wait_until(lambda s: s.execute("return location.href") == hosted + "/frame-host", what="host page")
        # The refusal goes to the page that holds the bridge; the frame's
        # post is answered like the page's own.
        wait_for(lambda: session.execute("return window.framePosted", timeout=60), 120, "the frame's post")
        self.program.hosted.wait_for_request("/cross-origin-frame")
        wait_for(lambda: session.execute("return window.consoleSeen.length", timeout=60), 120, "the refusal")
        self.assertEqual(session.execute("return window.consoleSeen"), [NOT_TEXT])
        self.assert_alive_and_answering(pids)

    def setUp(self):
        self.program = program()
        self.addCleanup(self.program.close)
        hosted = self.program.hosted.url
        self.program.session.wait_until(lambda s: s.execute("return location.href").startswith(hosted),
                                        what="hosted application")
        self.program.session.navigate(hosted + "/page")
        self.program.session.wait_until(lambda s: s.execute("return location.href") == hosted + "/page" and
                                        s.execute("return document.readyState") == "complete", what="page")


if __name__ == "__main__":
    unittest.main()
