"""Calls of the minisign tool."""
import shutil
import subprocess
import sys

from . import ReleaseError


def _minisign():
    program = shutil.which("minisign")
    if program is None:
        raise ReleaseError("minisign is not installed (Debian package: minisign)")
    return program


def _run(args, interactive):
    """Runs minisign. Interactive runs show its prompts on standard error, so
    that standard output carries only this tool's results."""
    command = [_minisign(), *args]
    if interactive:
        result = subprocess.run(command, stdout=sys.stderr, stderr=sys.stderr)
        detail = ""
    else:
        result = subprocess.run(command, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
        lines = (result.stderr + result.stdout).strip().splitlines()
        detail = lines[-1] if lines else ""
    if result.returncode != 0:
        suffix = f": {detail}" if detail else ""
        raise ReleaseError(f"minisign {args[0]} failed{suffix}")


def generate(public_path, secret_path, password):
    args = ["-G", "-p", public_path, "-s", secret_path]
    if not password:
        args.append("-W")
    _run(args, interactive=password)


def sign(secret_path, package_path, signature_path, trusted_comment=None):
    # The key may be protected by a password: let minisign ask for it.
    args = ["-S", "-s", secret_path, "-m", package_path, "-x", signature_path]
    if trusted_comment is not None:
        args += ["-t", trusted_comment]
    _run(args, interactive=True)


def verify(public_path, package_path, signature_path):
    _run(["-V", "-q", "-p", public_path, "-m", package_path, "-x", signature_path],
         interactive=False)
