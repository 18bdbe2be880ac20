"""Stand-ins for the privilege tools, password dialogs and package managers.

Each one appends a JSON line to the file named by VG_STANDIN_LOG with its
name, its arguments and what it saw of its standard streams, then behaves as
the variable VG_STANDIN_<NAME> says:

  pkexec   "ok": run the command it was given; else (default) act as a
           dismissed authentication (status 126)
  zenity,  "print:<text>": print <text> on standard output, status 0;
  kdialog  else (default) act as a cancelled dialog (status 1)
  sudo     with -S: read standard input to its end, run the command when it
           equals VG_STANDIN_SUDO_PASSWORD plus a line feed, else status 1;
           without -S: "ok" runs the command, else (default) status 1
  dpkg,    exit with the status in the variable (default 0), after
  rpm      recording the package file's size, SHA-256 and mode and the
           mode of the directory that holds it; with VG_STANDIN_INSTALL_FROM
           and VG_STANDIN_INSTALL_TO set, first put a copy of the one file
           in place of the other (a new file renamed over the old, as the
           package managers do)
"""

import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys


def _stdin_is_dev_null():
    try:
        here, null = os.fstat(0), os.stat("/dev/null")
    except OSError:
        return False
    return stat.S_ISCHR(here.st_mode) and here.st_rdev == null.st_rdev


def _record(name, **fields):
    log = os.environ.get("VG_STANDIN_LOG")
    if not log:
        return
    entry = {"name": name, "args": sys.argv[1:], "stdin_dev_null": _stdin_is_dev_null(), **fields}
    with open(log, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


def _behaviour(name):
    return os.environ.get("VG_STANDIN_" + name.upper(), "")


def _run(command):
    try:
        return subprocess.call(command)
    except OSError:
        return 127


def _package_tool(name):
    package = sys.argv[-1] if len(sys.argv) > 1 else ""
    info = {"package_exists": os.path.isfile(package)}
    if info["package_exists"]:
        with open(package, "rb") as f:
            data = f.read()
        info.update(package_size=len(data), package_sha256=hashlib.sha256(data).hexdigest(),
                    package_mode=stat.S_IMODE(os.stat(package).st_mode),
                    package_dir_mode=stat.S_IMODE(os.stat(os.path.dirname(package)).st_mode))
    _record(name, **info)
    print(f"{name}: installing {os.path.basename(package)}")
    source, target = os.environ.get("VG_STANDIN_INSTALL_FROM"), os.environ.get("VG_STANDIN_INSTALL_TO")
    if source and target:
        staged = target + ".dpkg-new"
        shutil.copy2(source, staged)
        os.rename(staged, target)
    return int(_behaviour(name) or "0")


def _dialog(name):
    _record(name)
    print(f"{name}: dialog noise on standard error", file=sys.stderr)
    behaviour = _behaviour(name)
    if behaviour.startswith("print:"):
        sys.stdout.write(behaviour[len("print:"):])
        return 0
    return 1


def _sudo():
    args = sys.argv[1:]
    if args[:1] == ["-S"]:
        print("[sudo] password for user: ", end="", file=sys.stderr, flush=True)
        given = sys.stdin.buffer.read().decode("utf-8", "replace")
        _record("sudo", stdin=given)
        print("sudo: output that must stay hidden")
        expected = os.environ.get("VG_STANDIN_SUDO_PASSWORD")
        if expected is None or given != expected + "\n":
            print("Sorry, try again.", file=sys.stderr)
            return 1
        return _run(args[1:])
    _record("sudo")
    if _behaviour("sudo") == "ok":
        return _run(args)
    print("sudo: a terminal is required to read the password", file=sys.stderr)
    return 1


def _pkexec():
    _record("pkexec")
    if _behaviour("pkexec") == "ok":
        return _run(sys.argv[1:])
    return 126


def main(name):
    if name in ("dpkg", "rpm"):
        sys.exit(_package_tool(name))
    if name in ("zenity", "kdialog"):
        sys.exit(_dialog(name))
    if name == "sudo":
        sys.exit(_sudo())
    if name == "pkexec":
        sys.exit(_pkexec())
    sys.exit(f"unknown stand-in {name}")
