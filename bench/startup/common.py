"""What the start-up benchmarks share: the hosted bench page, the CPU time
and anonymous memory of a process tree, and launching a program with fresh
user directories and stopping it with every process it started."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from procfs import process_ids, stat_fields, stop_process  # noqa: E402
from webdriver import fresh_environment  # noqa: E402

HOSTED_PORT = 21011  # compiled into vantaglide_bench
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

PARAGRAPH = ("Vantaglide keeps the hosted application one click away. This paragraph is here so that the page "
             "is long enough to scroll, like a real application page with a list of items. ")
PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="UTF-8"><title>Hosted bench page</title>
<link rel="stylesheet" href="/app.css"><script src="/app.js" defer></script></head>
<body><header><h1>Hosted application</h1></header><main>
%s
</main></body></html>
""" % "\n".join("<section class='item'><h2>Item %d</h2><p>%s</p></section>" % (i, PARAGRAPH * 2)
                for i in range(40))
CSS = """body { font-family: sans-serif; margin: 0; background: #fafafa; color: #222; }
header { background: #3498db; color: white; padding: 16px 24px; }
main { max-width: 900px; margin: 0 auto; padding: 16px; }
.item { background: white; border-radius: 6px; margin: 12px 0; padding: 12px 16px; box-shadow: 0 1px 2px #0002; }
.item h2 { font-size: 18px; margin: 0 0 8px; }
"""
JS = """document.querySelectorAll('.item h2').forEach(function (h, i) { h.title = 'Item ' + i; });
window.addEventListener('load', function () {
  fetch('/loaded?at=' + Math.round(performance.now()), {cache: 'no-store'});
});
"""
PAGES = {"/": PAGE, "/app.css": ("text/css", CSS), "/app.js": ("text/javascript", JS),
         "/loaded": ("text/plain", "ok")}


def process_table():
    """pid -> (parent pid, user + system ticks) for every process."""
    table = {}
    for pid in process_ids():
        fields = stat_fields(pid)
        if fields is not None:
            table[pid] = (int(fields[1]), int(fields[11]) + int(fields[12]))
    return table


def tree(root):
    """root and all its descendants, with their CPU ticks."""
    table = process_table()
    members = {root}
    changed = True
    while changed:
        changed = False
        for pid, (parent, _) in table.items():
            if parent in members and pid not in members:
                members.add(pid)
                changed = True
    return {pid: table[pid][1] for pid in members if pid in table}


def cpu_seconds(before, after):
    """CPU time the tree used between two tree() samples."""
    return sum(ticks - before.get(pid, 0) for pid, ticks in after.items()) / CLOCK_TICKS


def anonymous_pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith(("Pss_Anon:", "Pss_Shmem:")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class Launch:
    """One run of command with fresh HOME and XDG directories (and extra_env),
    its standard error kept in a file; leaving the block stops the program
    and every process under it."""

    def __init__(self, command, extra_env=None):
        self.root = tempfile.mkdtemp(prefix="vg-bench-")
        env = fresh_environment(self.root)
        env.update(extra_env or {})
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        with open(self.stderr_path, "wb") as stderr:
            self.started = time.monotonic()
            self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=stderr)

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        stop_process(self.process, list(tree(self.process.pid)))
        shutil.rmtree(self.root, ignore_errors=True)
