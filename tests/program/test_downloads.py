"""Files the hosted application offers for download: saved in the Downloads
folder, never over a file the user has, under safe names, and told by a
desktop notification whose action shows the file.

The hosted stand-in's page asks the stand-in server what to download next,
so each test starts downloads one by one or all at once, as a user's clicks
on the hosted application would."""

import contextlib
import http.server
import json
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from closed_port import hold_closed
from notifications import NotificationBus
from procfs import stop_process
from waiting import serve_in_background, wait_for
from webdriver import fresh_environment, program_window
from x11 import request_close

# A build of its own: the hosted stand-in and the (closed) update port are
# compiled in.
BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide_downloads")
HOSTED_PORT = 21310
UPDATE_PORT = 21311
USERS_NOTES = b"my own notes\n"

PAGE = """<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>Downloads</title></head>
<body><h1>Reports</h1>
<script>
// Starts what the server lists after the last one started. A click on an
// attachment link may cancel the pending request; the next one asks again.
let started = 0;
function start(c) {
  if (c.frame !== undefined) {
    // Each frame loads on its own: the engine lets a page start only one
    // download at a time by clicks, but any number by frames.
    const frame = document.createElement("iframe");
    frame.src = c.frame;
    document.body.appendChild(frame);
    return;
  }
  const a = document.createElement("a");
  if (c.blob !== undefined) {
    a.href = URL.createObjectURL(new Blob([c.blob], {type: c.type || "text/csv"}));
  } else if (c.data !== undefined) {
    a.href = "data:text/csv;base64," + btoa(c.data);
  } else {
    a.href = c.href;
  }
  if (c.download !== undefined) a.setAttribute("download", c.download);
  a.textContent = "report";
  document.body.appendChild(a);
  a.click();
}
async function poll() {
  for (;;) {
    try {
      const answer = await fetch("/next?after=" + started, {cache: "no-store"});
      for (const c of await answer.json()) {
        if (c.seq > started) {
          started = c.seq;
          start(c);
        }
      }
    } catch (e) {
      await new Promise(resolve => setTimeout(resolve, 50));
    }
  }
}
setInterval(() => fetch("/tick", {cache: "no-store"}).catch(() => {}), 200);
poll();
</script></body></html>
"""


class DownloadServer:
    """The hosted stand-in: the page above, its list of downloads, and the
    files it offers (an attachment with a given Content-Disposition, or one
    whose connection closes halfway)."""

    def __init__(self, port):
        self.commands = []
        self.files = {}
        self.ticks = []
        self.polls = 0
        self.stopping = threading.Event()
        self.condition = threading.Condition()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), self._handler())
        self.server.daemon_threads = True
        # The engine drops the page's pending requests when a click starts a
        # download: not worth a traceback.
        self.server.handle_error = lambda request, address: None

    def attachment(self, body, disposition='attachment; filename="report.csv"', cut=False, download=None,
                   frame=False, stall=False):
        """Offers body as /file/<n>; the page clicks a link to it (with the
        download attribute when download is not None), or loads it in a
        frame of its own. A cut answer promises twice what it sends, then
        hangs up; a stalled one sends what it promised but the last byte,
        then waits until the server stops."""
        with self.condition:
            key = str(len(self.files))
            self.files[key] = (disposition, body, cut, stall)
        command = {"frame" if frame else "href": "/file/" + key}
        if download is not None:
            command["download"] = download
        return command

    def start(self, *commands):
        """Has the page start these downloads, all at once."""
        with self.condition:
            for command in commands:
                self.commands.append(dict(command, seq=len(self.commands) + 1))
            self.condition.notify_all()

    def _handler(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, content_type, body, headers=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                if url.path == "/":
                    self.answer(200, "text/html; charset=utf-8", PAGE.encode())
                elif url.path == "/next":
                    after = int(urllib.parse.parse_qs(url.query).get("after", ["0"])[0])
                    with server.condition:
                        server.polls += 1
                        server.condition.notify_all()
                        server.condition.wait_for(lambda: len(server.commands) > after, timeout=1.0)
                        listed = server.commands[after:]
                    self.answer(200, "application/json", json.dumps(listed).encode())
                elif url.path == "/tick":
                    with server.condition:
                        server.ticks.append(time.monotonic())
                    self.answer(204, "text/plain", b"")
                elif url.path.startswith("/file/") and url.path[6:] in server.files:
                    disposition, body, cut, stall = server.files[url.path[6:]]
                    self.send_response(200)
                    self.send_header("Content-Type", "text/csv")
                    self.send_header("Content-Disposition", disposition)
                    self.send_header("Content-Length", str(len(body) * (2 if cut else 1)))
                    self.end_headers()
                    self.wfile.write(body[:-1] if stall else body)
                    self.wfile.flush()
                    if cut:
                        self.close_connection = True
                    if stall:
                        server.stopping.wait()
                        self.close_connection = True
                else:
                    self.answer(404, "text/plain", b"not found")

        return Handler

    def wait_for_page(self, timeout=60.0):
        with self.condition:
            if not self.condition.wait_for(lambda: self.polls > 0, timeout=timeout):
                raise AssertionError("the hosted page never asked for downloads")

    def __enter__(self):
        self.thread = serve_in_background(self.server)
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


def files_under(root):
    """Every file below root (relative path -> bytes); links as "-> target"."""
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root)
            try:
                if os.path.islink(path):
                    found[relative] = b"-> " + os.readlink(path).encode()
                else:
                    with open(path, "rb") as f:
                        found[relative] = f.read()
            except FileNotFoundError:
                pass  # a partial file, gone meanwhile
    return found


def is_safe_name(name):
    return (name == os.path.basename(name) and not name.startswith(".") and name.strip() == name
            and 0 < len(name.encode()) <= 255 and not any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in name)
            and not any(c in name for c in "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"))


class DownloadsTest(unittest.TestCase):
    def setUp(self):
        self.addCleanup(hold_closed(UPDATE_PORT).close)
        self.new_user()

    def new_user(self):
        """A home folder and XDG directories of their own, all empty."""
        tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name
        self.env = fresh_environment(self.root)
        self.home = self.env["HOME"]
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime  # no stray session bus there

    def set_downloads_folder(self, relative):
        """Names the desktop's Downloads folder, as xdg-user-dirs does."""
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/%s"\n' % relative)
        folder = os.path.join(self.home, relative)
        os.makedirs(folder, exist_ok=True)
        return folder

    def users_file(self, relative, content=USERS_NOTES):
        path = os.path.join(self.home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    @contextlib.contextmanager
    def running(self, bus=None, **bus_options):
        """The program with the stand-in server and, unless bus is False, a
        private session bus with the stand-in services; yields (server, bus)
        and closes the window at the end, which must end the program."""
        with contextlib.ExitStack() as stack:
            notification_bus = None
            if bus is False:
                self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            else:
                notification_bus = stack.enter_context(NotificationBus(**bus_options))
                self.env["DBUS_SESSION_BUS_ADDRESS"] = notification_bus.address
            server = stack.enter_context(DownloadServer(HOSTED_PORT))
            errors = stack.enter_context(open(os.path.join(self.root, "stderr.txt"), "w+"))
            process = subprocess.Popen([BINARY], env=self.env, stdout=subprocess.DEVNULL, stderr=errors)
            stack.callback(stop_process, process)
            window = program_window(process.pid, timeout=120)
            if window is None:
                errors.seek(0)
                self.fail("the program's window did not appear (exit status %s): %s"
                          % (process.poll(), errors.read()[-4000:]))
            server.wait_for_page()
            yield server, notification_bus
            request_close(window)
            try:
                process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.fail("the program did not end within 60 s of its window being closed")
            errors.seek(0)
            self.assertEqual(process.returncode, 0, errors.read())

    def wait_for_files(self, folder, expected, timeout=60.0):
        """Waits until folder holds exactly the expected files."""
        wait_for(lambda: os.path.isdir(folder) and files_under(folder) == expected, timeout,
                 lambda: "%s to hold %s; it holds %s" % (folder, sorted(expected),
                                                         {k: v[:40] for k, v in files_under(folder).items()}))

    # --- the losses of the engine's own handling -------------------------------------

    def test_the_users_file_in_the_downloads_folder_survives_two_downloads(self):
        folder = self.set_downloads_folder("Fetched")
        self.users_file("Fetched/report.csv")
        with self.running() as (server, bus):
            server.start(server.attachment(b"first download\n"))
            self.wait_for_files(folder, {"report.csv": USERS_NOTES, "report (1).csv": b"first download\n"})
            server.start(server.attachment(b"second download\n"))
            self.wait_for_files(folder, {"report.csv": USERS_NOTES, "report (1).csv": b"first download\n",
                                         "report (2).csv": b"second download\n"})
            notices = bus.wait_for_notifications(2)
        self.assertEqual([n["body"] for n in notices],
                         ["report (1).csv was saved in Fetched", "report (2).csv was saved in Fetched"])
        self.assertEqual(sorted(files_under(self.home)),
                         ["Fetched/report (1).csv", "Fetched/report (2).csv", "Fetched/report.csv"])

    def test_without_a_downloads_folder_the_users_file_in_home_survives(self):
        self.users_file("report.csv")
        with self.running() as (server, bus):
            server.start(server.attachment(b"the download\n"))
            self.wait_for_files(os.path.join(self.home, "Downloads"), {"report.csv": b"the download\n"})
            self.assertEqual(bus.wait_for_notifications(1)[0]["body"], "report.csv was saved in Downloads")
        self.assertEqual(files_under(self.home), {"report.csv": USERS_NOTES, "Downloads/report.csv": b"the download\n"})

    # --- names ------------------------------------------------------------------------

    def test_downloads_of_one_name_give_one_file_each_whatever_the_url(self):
        # No Downloads folder is set and ~/Downloads does not exist yet.
        folder = os.path.join(self.home, "Downloads")
        expected = {}
        with self.running() as (server, bus):
            for number, command in enumerate([
                    server.attachment(b"attachment 1\n"),
                    server.attachment(b"attachment 2\n"),
                    {"blob": "made by the page\n", "download": "report.csv"},
                    {"data": "from a data URL\n", "download": "report.csv"},
                    server.attachment(b"linked\n", disposition="inline", download="report.csv")]):
                server.start(command)
                name = "report.csv" if number == 0 else "report (%d).csv" % number
                expected[name] = [b"attachment 1\n", b"attachment 2\n", b"made by the page\n",
                                  b"from a data URL\n", b"linked\n"][number]
                self.wait_for_files(folder, expected)
            bus.wait_for_notifications(5)
        self.assertEqual(sorted(os.listdir(self.home)), ["Downloads"], "nothing lands loose in the home folder")

    def test_hostile_names_each_give_a_safe_file_in_the_downloads_folder(self):
        users = {".bashrc": b"my shell\n", "x": b"mine\n", "Downloads/.bashrc": b"another of mine\n",
                 ".ssh/authorized_keys": b"my keys\n"}
        for relative, content in users.items():
            self.users_file(relative, content)
        long_name = "a" * 10000 + ".csv"
        quoted = urllib.parse.quote
        # (how the page offers it, the name the file must get: a string, or
        # a check of the name). The engine adds ".csv" to a text/csv file's
        # name that lacks it.
        cases = [
            ({"disposition": 'attachment; filename="../x"'}, "x.csv"),
            ({"disposition": 'attachment; filename="../../.ssh/authorized_keys"'}, "authorized_keys.csv"),
            ({"disposition": 'attachment; filename=".bashrc"'}, "bashrc.csv"),
            ({"disposition": "attachment; filename*=UTF-8''" + quoted(long_name)},
             lambda name: name.endswith(".csv") and set(name[:-4]) == {"a"} and len(name.encode()) <= 255),
            ({"disposition": "attachment; filename*=UTF-8''" + quoted("bad\n\x1b\u202etxt.exe")},
             lambda name: name.endswith("txt.exe") and "bad" in name),
            ({"disposition": 'attachment; filename=""'}, None),
            ({"blob": "../x", "download": "../x"}, "x"),
            ({"blob": ".bashrc", "download": ".bashrc"}, "bashrc"),
            ({"blob": "long", "download": long_name}, lambda name: re.fullmatch(r"a{150,} \(1\)\.csv", name)),
            ({"blob": "control", "download": "c\tt\x7fl\u0085.csv"}, lambda name: name.endswith("l_.csv")),
            ({"blob": "empty", "download": ""}, None),
            ({"blob": "dots", "download": ".."}, None),
        ]
        folder = os.path.join(self.home, "Downloads")
        seen = {name: content for name, content in files_under(folder).items()}
        with self.running() as (server, bus):
            for number, (offer, expected) in enumerate(cases):
                with self.subTest(offer=str(offer)[:80]):
                    body = ("case %d\n" % number).encode()
                    if "blob" in offer:
                        server.start({"blob": body.decode(), "download": offer["download"],
                                      "type": "application/octet-stream"})
                    else:
                        server.start(server.attachment(body, disposition=offer["disposition"]))
                    bus.wait_for_notifications(number + 1)
                    now = files_under(folder)
                    new = {name: content for name, content in now.items() if name not in seen}
                    seen = now
                    self.assertEqual(list(new.values()), [body], "one new file in Downloads: %s" % new)
                    name = next(iter(new))
                    self.assertTrue(is_safe_name(name), repr(name))
                    if isinstance(expected, str):
                        self.assertEqual(name, expected)
                    elif expected is not None:
                        self.assertTrue(expected(name), repr(name))
        outside = {k: v for k, v in files_under(self.home).items() if not k.startswith("Downloads/")}
        self.assertEqual(outside, {k: v for k, v in users.items() if not k.startswith("Downloads/")})
        self.assertEqual(files_under(folder)[".bashrc"], b"another of mine\n")

    # --- failures ---------------------------------------------------------------------

    def test_a_connection_closed_halfway_leaves_nothing_and_touches_nothing(self):
        folder = self.set_downloads_folder("Downloads")
        self.users_file("Downloads/report.csv")
        self.users_file("Downloads/report (1).csv", b"my other notes\n")
        before = files_under(self.home)
        with self.running() as (server, bus):
            server.start(server.attachment(b"x" * (1 << 20), cut=True))
            bus.wait_for_notifications(1)
            server.start(server.attachment(b"y" * (1 << 20), cut=True,
                                           disposition='attachment; filename="fresh.csv"'))
            notices = bus.wait_for_notifications(2)
            for notice in notices:
                self.assertEqual(notice["summary"], "Download failed")
                self.assertEqual(notice["actions"], [])
                self.assertEqual(notice["hints"]["category"], "transfer.error")
            self.assertEqual(sorted(n["body"].split(" could not be downloaded: ")[0] for n in notices),
                             ["fresh.csv", "report.csv"], [n["body"] for n in notices])
            self.assertEqual(files_under(self.home), before)
        self.assertEqual(files_under(self.home), before)
        self.assertEqual(sorted(os.listdir(folder)), ["report (1).csv", "report.csv"])

    def test_closing_the_window_during_a_download_leaves_nothing(self):
        folder = self.set_downloads_folder("Downloads")
        self.users_file("Downloads/report.csv")
        with self.running() as (server, bus):
            server.start(server.attachment(b"z" * (1 << 20), stall=True))
            # The partial file is there while the download runs.
            wait_for(lambda: any(name.startswith(".report.csv.") for name in os.listdir(folder)), 60,
                     lambda: "a partial file in %s" % os.listdir(folder))
        self.assertEqual(files_under(self.home), {"Downloads/report.csv": USERS_NOTES})
        self.assertEqual(bus.of_kind("notify"), [], "the user cancelled nothing, so nothing is told")

    # --- notifications ----------------------------------------------------------------

    def test_the_notification_names_the_file_and_its_action_shows_it(self):
        folder = self.set_downloads_folder("Downloads")
        self.users_file("Downloads/report.csv")
        with self.running(file_manager=True) as (server, bus):
            server.start(server.attachment(b"the download\n"))
            notice = bus.wait_for_notifications(1)[0]
            self.assertEqual(notice["app"], "Vantaglide")
            self.assertEqual(notice["summary"], "Download complete")
            self.assertEqual(notice["body"], "report (1).csv was saved in Downloads")
            self.assertEqual(notice["actions"], ["default", "Show in Folder", "show", "Show in Folder"])
            self.assertEqual(notice["hints"], {"desktop-entry": "ai.vantaglide.desktop",
                                               "category": "transfer.complete"})
            self.assertEqual(notice["replaces"], 0)
            path = os.path.join(folder, "report (1).csv")
            self.assertEqual(bus.of_kind("file-manager"), [], "nothing is shown before a click")

            bus.invoke(notice["id"], "default")
            shown = bus.wait_for_shown_items(1)[0]
            self.assertEqual((shown["method"], shown["startup"]), ("ShowItems", "token-1"))
            self.assertEqual([urllib.parse.unquote(uri) for uri in shown["uris"]], ["file://" + path])
            bus.invoke(notice["id"], "show")
            self.assertEqual(bus.wait_for_shown_items(2)[1]["uris"], shown["uris"])
            bus.invoke(notice["id"] + 1000, "default")  # another program's notification
            self.assertEqual(len(bus.of_kind("file-manager")), 2)

    def test_a_service_that_reads_markup_gets_the_name_escaped(self):
        with self.running(markup=True) as (server, bus):
            server.start(server.attachment(b"data\n", disposition='attachment; filename="R&D.csv"'))
            notice = bus.wait_for_notifications(1)[0]
        self.assertEqual(notice["body"], "R&amp;D.csv was saved in Downloads")
        self.assertEqual(files_under(os.path.join(self.home, "Downloads")), {"R&D.csv": b"data\n"})

    def test_without_a_file_manager_the_action_opens_the_folder(self):
        folder = self.set_downloads_folder("Downloads")
        log = os.path.join(self.root, "opened.txt")
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "vg-folder-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Folder opener\nMimeType=inode/directory;\n"
                    "Exec=/bin/sh -c 'printf %%s \"$1\" > %s' sh %%u\n" % log)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=vg-folder-opener.desktop\n")
        with self.running() as (server, bus):
            server.start(server.attachment(b"the download\n"))
            notice = bus.wait_for_notifications(1)[0]
            bus.invoke(notice["id"], "default")
            opened = wait_for(lambda: os.path.exists(log) and open(log).read(), 30, "the folder to be opened")
        # A path or a file URI, as the opener's Exec line asks for either.
        opened = urllib.parse.unquote(opened.removeprefix("file://")).rstrip("/")
        self.assertEqual(opened, folder)

    def test_without_a_notification_service_downloads_are_saved_as_ever(self):
        # No service on the bus; a service that never answers; no bus at all.
        for variant in ({"notifications": False}, {"silent": True}, {"bus": False}):
            with self.subTest(**variant):
                self.new_user()
                folder = self.set_downloads_folder("Downloads")
                self.users_file("Downloads/report.csv")
                with self.running(**variant) as (server, bus):
                    server.start(server.attachment(b"first\n"))
                    self.wait_for_files(folder, {"report.csv": USERS_NOTES, "report (1).csv": b"first\n"})
                    server.start(server.attachment(b"second\n"))
                    self.wait_for_files(folder, {"report.csv": USERS_NOTES, "report (1).csv": b"first\n",
                                                 "report (2).csv": b"second\n"})
                    if variant.get("silent"):
                        bus.wait_for_held(2)
                    ticks = len(server.ticks)
                    wait_for(lambda: len(server.ticks) > ticks + 2, 30, "the page to keep running")

    # --- many at once -----------------------------------------------------------------

    def test_two_hundred_downloads_at_once_each_get_a_file_and_touch_nothing(self):
        folder = self.set_downloads_folder("Downloads")
        self.users_file("Downloads/report.csv")
        self.users_file("Downloads/report (7).csv", b"my seventh notes\n")
        with self.running() as (server, bus):
            server.start(*[server.attachment(b"served %d\n" % i, frame=True) for i in range(200)])
            bodies = {b"served %d\n" % i for i in range(200)}
            wait_for(lambda: len(os.listdir(folder)) == 202 and not any(n.startswith(".") for n in os.listdir(folder)),
                     300, lambda: "202 files in Downloads and no partial one; there are %s" % len(os.listdir(folder)))
            notices = bus.wait_for_notifications(200, timeout=120)
            ticks = len(server.ticks)
            wait_for(lambda: len(server.ticks) > ticks + 2, 30, "the page to keep running")
        found = files_under(folder)
        self.assertEqual(found.pop("report.csv"), USERS_NOTES)
        self.assertEqual(found.pop("report (7).csv"), b"my seventh notes\n")
        self.assertEqual(set(found.values()), bodies, "every download is there, once")
        self.assertEqual(sorted(found), sorted("report (%d).csv" % n for n in range(1, 202) if n != 7))
        self.assertEqual({n["summary"] for n in notices}, {"Download complete"})


if __name__ == "__main__":
    unittest.main()
