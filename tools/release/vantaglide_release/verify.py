"""verify: checks a release as installed copies will see it, with the
program's own rules, through vantaglide-release-verify (built with the
program: `cmake --build <build dir> --target vantaglide-release-verify`)."""
import os
import shutil
import subprocess

from . import ReleaseError
from .files import require_file

VERIFIER = "vantaglide-release-verify"
VERIFIER_VARIABLE = "VANTAGLIDE_RELEASE_VERIFY"


def find_verifier(given=None):
    """--verifier, else $VANTAGLIDE_RELEASE_VERIFY, else the one on PATH."""
    program = given or os.environ.get(VERIFIER_VARIABLE) or shutil.which(VERIFIER)
    if not program or not os.access(program, os.X_OK):
        raise ReleaseError(
            f"{VERIFIER} not found: build it with `cmake --build <build dir> --target {VERIFIER}` "
            f"and name it with --verifier or {VERIFIER_VARIABLE}")
    return program


def verify(public_key, source, packages=None, current_version=None, verifier=None):
    """Runs the check; its report goes to standard output. Returns the exit
    status: 0 when every platform entry passes, 1 otherwise."""
    require_file(public_key, "public key")
    if not source.startswith(("https://", "http://")):
        require_file(source, "manifest")
    command = [find_verifier(verifier), "--key", public_key]
    if packages is not None:
        if not os.path.isdir(packages):
            raise ReleaseError(f"package directory does not exist: {packages}")
        command += ["--packages", packages]
    if current_version is not None:
        command += ["--current-version", current_version]
    command.append(source)
    result = subprocess.run(command, stdin=subprocess.DEVNULL)
    if result.returncode not in (0, 1):
        raise ReleaseError(f"{VERIFIER} failed with status {result.returncode}")
    return result.returncode
