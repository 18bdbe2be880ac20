"""A hosted page that floods the bridge: 10,000 calls and 1,000 malformed
ipc requests (random methods, headers and bodies). Every call is answered,
every malformed request is answered or dropped as the rules say, and the
program keeps running and answering."""

import unittest

from bridge_pages import ProgramFixture
from waiting import wait_for
from webdriver import process_alive

FLOOD_CALLS = """const done = arguments[arguments.length - 1];
const ns = window.__GLIDE_INTERNALS__;
const commands = [
  ['plugin:window|title', 'Command plugin:window|title not allowed by ACL'],
  ['greet', 'Command greet not allowed by ACL'],
  ['plugin:__GLIDE_CHANNEL__|fetch', 'missing channel id header'],
  ['plugin:nosuch|x' , 'Command plugin:nosuch|x not allowed by ACL'],
];
const counts = {expected: 0, unexpected: []};
(async () => {
  for (let batch = 0; batch < 20; batch++) {
    const calls = [];
    for (let i = 0; i < 500; i++) {
      const [command, refusal] = commands[(batch * 500 + i) % commands.length];
      calls.push(ns.invoke(command, {i, blob: 'x'.repeat(i % 64)}).then(
        (value) => counts.unexpected.push(['resolved', command, value]),
        (reason) => reason === refusal ? counts.expected++ : counts.unexpected.push([command, reason])));
    }
    await Promise.all(calls);
  }
  done(counts);
})();"""

FLOOD_MALFORMED = """const done = arguments[arguments.length - 1];
let seed = 12345;
const random = (n) => {  // xorshift32: the same requests every run
  seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
  return seed % n;
};
const pick = (list) => list[random(list.length)];
const methods = ['GET', 'POST', 'POST', 'POST', 'PUT', 'DELETE', 'PATCH', 'OPTIONS'];
const names = ['Content-Type', 'Glide-Invoke-Key', 'Glide-Callback', 'Glide-Error', 'Glide-Channel-Id', 'X-Random'];
const values = ['', 'application/json', 'application/octet-stream', 'text/plain', 'a/b; c=d', '1', '-1',
                '4294967296', '00', 'abc', '\\u00e9\\u00ff', ';;', 'x'.repeat(300)];
const counts = {answered: {}, failed: 0, pending: 0, badStatus: []};
(async () => {
  const requests = [];
  for (let i = 0; i < 1000; i++) {
    const headers = {};
    for (let h = random(6); h > 0; h--) headers[pick(names)] = pick(values);
    const method = pick(methods);
    const bytes = new Uint8Array(random(200));
    for (let b = 0; b < bytes.length; b++) bytes[b] = random(256);
    const body = method === 'GET' ? undefined : (random(2) ? bytes : pick(['{}', '{"a":', 'null', '[1,2]']));
    const path = pick(['greet', 'plugin%3Awindow%7Ctitle', '%FF%FE', '', 'a/b/c?x=1#y']);
    requests.push(new Promise((resolve) => {
      const timer = setTimeout(() => { counts.pending++; resolve(); }, 5000);
      let request;
      try {
        request = fetch('ipc://localhost/' + path, {method, headers, body});
      } catch (e) {
        clearTimeout(timer); counts.failed++; resolve(); return;
      }
      request.then(async (r) => {
        clearTimeout(timer);
        await r.arrayBuffer();
        counts.answered[r.status] = (counts.answered[r.status] || 0) + 1;
        if (![200, 405, 500].includes(r.status)) counts.badStatus.push(r.status);
        resolve();
      }, () => { clearTimeout(timer); counts.failed++; resolve(); });
    }));
  }
  await Promise.all(requests);
  done(counts);
})();"""


class FloodTest(unittest.TestCase):
    def setUp(self):
        self.program = ProgramFixture()
        self.addCleanup(self.program.close)
        self.program.open("/plain")

    def still_answering(self):
        self.assertEqual(self.program.invoke("plugin:window|title"),
                         {"error": "Command plugin:window|title not allowed by ACL"})
        self.assertTrue(all(process_alive(pid) for pid in self.program.driver.program_pids()))

    def test_ten_thousand_calls_are_all_answered(self):
        counts = self.program.session.execute_async(FLOOD_CALLS, timeout=60)
        self.assertEqual(counts, {"expected": 10000, "unexpected": []})
        self.still_answering()

    def test_malformed_requests_are_answered_or_dropped(self):
        before = len(self.program.driver.stderr_lines())
        counts = self.program.session.execute_async(FLOOD_MALFORMED, timeout=60)
        answered = sum(counts["answered"].values())
        self.assertEqual(answered + counts["failed"] + counts["pending"], 1000, counts)
        self.assertEqual(counts["badStatus"], [])
        self.assertGreater(counts["answered"].get("405", 0), 0, counts)
        self.assertGreater(counts["answered"].get("500", 0), 0, counts)
        # A request the engine refuses (a header it will not send) never
        # reaches the program; one with a wrong key stays pending and is
        # reported on standard error, one line each.
        mismatches = lambda: [line for line in self.program.driver.stderr_lines()[before:]
                              if "__GLIDE_INVOKE_KEY__" in line]
        wait_for(lambda: len(mismatches()) >= counts["pending"], 10,
                 lambda: f"{counts['pending']} lines about the invoke key, seen {mismatches()}")
        self.assertEqual(len(mismatches()), counts["pending"], counts)
        self.still_answering()
        self.program.open("/console")
        self.still_answering()


if __name__ == "__main__":
    unittest.main()
