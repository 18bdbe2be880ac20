"""Reading the process table from /proc."""

import os
import signal
import subprocess


# The name the program gives the thread of its release check: the check has
# ended, with whatever it prints, once no thread of the program has it.
UPDATE_CHECK_THREAD = "update-check"


def process_ids():
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


def read_proc(pid, name, mode="r"):
    """The file /proc/<pid>/<name>, or None when the process is gone."""
    try:
        with open("/proc/%d/%s" % (pid, name), mode) as f:
            return f.read()
    except OSError:
        return None


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (which is in
    parentheses and may hold spaces): state, parent pid, ..."""
    stat = read_proc(pid, "stat")
    if stat is None:
        return None
    return stat[stat.rindex(")") + 2:].split()


def threads_named(pid, name):
    """Thread ids of process pid whose name (comm) is name."""
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []
    return [int(tid) for tid in tids if (read_proc(pid, f"task/{tid}/comm") or "").rstrip("\n") == name]


def children_of(pid):
    """Process ids whose parent is pid."""
    return [child for child in process_ids()
            if (fields := stat_fields(child)) is not None and int(fields[1]) == pid]


def descendants(pid):
    """Every process started by pid, and by those, and so on."""
    found = []
    for child in children_of(pid):
        found.append(child)
        found.extend(descendants(child))
    return found


def web_processes(pid):
    """The engine's web processes started by the program pid (inside bwrap or not)."""
    return [p for p in descendants(pid) if (read_proc(p, "comm") or "").strip() == "WebKitWebProces"]


def processes_with_argument(argument):
    """Process ids whose command line holds argument."""
    found = []
    for pid in process_ids():
        cmdline = read_proc(pid, "cmdline", "rb")
        if cmdline is not None and argument.encode() in cmdline.split(b"\0"):
            found.append(pid)
    return found


def stop_process(process, others=()):
    """Ends process (SIGTERM, then SIGKILL after 10 s) and sends SIGTERM to
    those of the other process ids that still run."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    for pid in others:
        if pid != process.pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
