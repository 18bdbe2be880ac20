"""Pages and helpers for the page-bridge tests: a program variant whose
hosted application is a stand-in on the bridge tests' port, page scripts
that call the bridge and report what happened, and a WebDriver whose
program writes its standard error to a file the test reads."""

import os
import subprocess
import tempfile

from hosted import HostedApp
from webdriver import WebDriver, WebDriverError, fresh_environment

BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide_bridge")
HOSTED_PORT = 21030

# Settles with {"ok": value} or {"error": reason}.
INVOKE = """const done = arguments[arguments.length - 1];
window.__GLIDE_INTERNALS__.invoke(arguments[0], arguments[1] || {}, arguments[2] || undefined)
  .then((value) => done({ok: value}), (reason) => done({error: reason}));"""

# A raw request to the ipc scheme: settles with status, body and the
# response headers the page may read, {"failed": text} when the fetch
# fails, or {"pending": true} when nothing came within the given time.
FETCH = """const [url, method, headers, body, wait, done] = arguments;
const timer = setTimeout(() => done({pending: true}), wait);
fetch(url, {method, headers, body: body === null ? undefined : body})
  .then(async (r) => { clearTimeout(timer); done({status: r.status, body: await r.text(),
                        headers: Object.fromEntries(r.headers)}); },
        (e) => { clearTimeout(timer); done({failed: String(e)}); });"""

# Records the page's console errors and warnings in window.consoleSeen.
CONSOLE_RECORDER = """<script>
window.consoleSeen = [];
for (const level of ['error', 'warn']) {
  const original = console[level].bind(console);
  console[level] = (...args) => { window.consoleSeen.push([level, args.map(String).join(' ')]); original(...args); };
}
</script>"""

PAGES = {
    "/plain": "<!DOCTYPE html><title>plain</title><p>plain page</p>",
    "/frame": "<!DOCTYPE html><title>frame</title><iframe id='inner' src='/plain'></iframe>",
    # The page's own policy lets it fetch only from its own origin: the ipc
    # scheme is refused and calls go by the script-message fallback.
    "/csp": ("text/html; charset=utf-8",
             "<!DOCTYPE html><meta http-equiv='Content-Security-Policy' content=\"connect-src 'self'\">"
             "<title>csp</title>" + CONSOLE_RECORDER + "<p>locked down</p>"),
    "/console": "<!DOCTYPE html><title>console</title>" + CONSOLE_RECORDER,
    # A call made by the first script of the page, before anything else ran.
    "/early": """<!DOCTYPE html><title>early</title><script>
window.early = null;
window.__GLIDE_INTERNALS__.invoke('plugin:window|title').then(
  (v) => { window.early = {ok: v}; }, (e) => { window.early = {error: e}; });
</script>""",
    "/drag": """<!DOCTYPE html><title>drag</title><body>
<div id="region" data-glide-drag-region style="height:60px">
  <span id="inside">text</span><button id="button">b</button></div>
<div id="deep" data-glide-drag-region="deep"><span id="deep-inside">t</span>
  <div id="off" data-glide-drag-region="false"><span id="off-inside">t</span></div></div>
<div id="none"><span id="none-inside">t</span></div>
<script>
window.reachedWindow = [];
window.addEventListener('mousedown', (e) => window.reachedWindow.push(e.target.id));
</script></body>""",
}


def hosted_app(delay=0.0, pages=None, port=HOSTED_PORT):
    table = dict(PAGES)
    table.update(pages or {})
    return HostedApp(port=port, pages=table, delay=delay)


class LoggedWebDriver(WebDriver):
    """WebKitWebDriver whose standard error, and so the program's, goes to
    a file."""

    def __init__(self, binary, env, stderr_path):
        self.stderr_file = open(stderr_path, "wb")
        self.stderr_path = stderr_path
        super().__init__(binary, env, stderr=self.stderr_file)

    def stderr_lines(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace").splitlines()

    def close(self):
        super().close()
        self.stderr_file.close()


class ProgramFixture:
    """Starts the hosted stand-in and the program (by default the bridge
    variant, whose hosted address is HOSTED_PORT), and stops both. `env`
    adds variables to the program's environment."""

    def __init__(self, delay=0.0, pages=None, binary=BINARY, port=HOSTED_PORT, env=None):
        self.tmp = tempfile.TemporaryDirectory()
        self.env = fresh_environment(self.tmp.name)
        self.env.update(env or {})
        self.hosted = hosted_app(delay, pages, port).start()
        self.driver = None
        try:
            self.driver = LoggedWebDriver(binary, self.env, os.path.join(self.tmp.name, "stderr.log"))
            self.session = self.driver.new_session(page_load_strategy="none")
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.driver:
            try:
                self.session.delete(timeout=10)
            except (WebDriverError, AttributeError):
                pass
            self.driver.close()
        self.hosted.stop()
        self.tmp.cleanup()

    def url(self):
        return self.session.execute("return location.href")

    def wait_for_url(self, url, timeout=20.0):
        self.session.wait_until(lambda s: s.execute("return location.href") == url and
                                s.execute("return document.readyState") == "complete",
                                timeout=timeout, what=url)

    def open(self, path):
        # The hand-off comes first; a navigation before it would be replaced.
        self.session.wait_until(lambda s: s.execute("return location.href").startswith(self.hosted.url),
                                what="hosted application")
        self.session.navigate(self.hosted.url + path)
        self.wait_for_url(self.hosted.url + path)

    def wait_for_start_page(self):
        self.session.wait_until(lambda s: s.execute("return location.href") == "glide://localhost/" or
                                s.execute("return location.href") == "glide://localhost",
                                what="start page")

    def invoke(self, command, payload=None, options=None, timeout=20.0):
        return self.session.execute_async(INVOKE, command, payload, options, timeout=timeout)

    def fetch(self, path, method="POST", headers=None, body=None, wait_ms=3000):
        return self.session.execute_async(FETCH, "ipc://localhost/" + path, method, headers or {}, body,
                                          wait_ms, timeout=wait_ms / 1000 + 20)
