"""Idle cost of a moving pointer: the CPU time (user + system) of a program's
whole process tree while xdotool sweeps the pointer over its window, one
move every 10 ms. Used by run.py on the window of the loaded hosted page."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from common import cpu_seconds, tree  # noqa: E402
from webdriver import program_window, xdotool  # noqa: E402

MOVES_PER_SECOND = 100


def pointer_script(x, y, width, height, seconds):
    """xdotool arguments that sweep the pointer back and forth over the
    rectangle for `seconds`, one move every 10 ms."""
    args = []
    steps = int(seconds * MOVES_PER_SECOND)
    for i in range(steps):
        phase = i % 200
        offset = phase if phase < 100 else 200 - phase
        args += ["mousemove", x + width * offset // 100 // 2 + width // 4, y + height // 2 + (i % 7) * 3,
                 "sleep", "%.3f" % (1.0 / MOVES_PER_SECOND)]
    return args


def window_rectangle(pid):
    """x, y, width, height of the visible top-level window of process pid."""
    window = program_window(pid, timeout=30)
    if not window:
        raise RuntimeError("no window for process %d" % pid)
    geometry = dict(line.strip().split("=", 1) for line in
                    xdotool("getwindowgeometry", "--shell", window).splitlines() if "=" in line)
    return tuple(int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def cpu_while_pointer_moves(pid, seconds):
    """CPU seconds of pid's process tree over `seconds` of pointer motion."""
    x, y, width, height = window_rectangle(pid)
    before = tree(pid)
    xdotool(*pointer_script(x, y, width, height, seconds), timeout=seconds + 30)
    return cpu_seconds(before, tree(pid))
