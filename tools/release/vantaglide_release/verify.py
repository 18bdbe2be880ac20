"""verify: checks a release as installed copies will see it, with the
program's own rules, through vantaglide-release-verify, which every build of
the tree makes (the default build and the `package` target)."""
import os
import shutil
import subprocess

from . import ReleaseError
from .files import require_file

VERIFIER = "vantaglide-release-verify"
VERIFIER_VARIABLE = "VANTAGLIDE_RELEASE_VERIFY"


# Where a build tree keeps it, and the build trees the documentation and
# the README make, under the current directory or the checkout of this tool.
VERIFIER_IN_TREE = os.path.join("tools", "release", VERIFIER)
USUAL_BUILD_TREES = ("build-release", "build")
# <checkout>/tools/release/vantaglide_release/verify.py
CHECKOUT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def _runnable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def _candidates(trees):
    """The verifier's place in each tree that is pointed at, then in the
    usual build trees."""
    places = list(trees)
    for top in (os.getcwd(), CHECKOUT):
        places += [os.path.join(top, tree) for tree in USUAL_BUILD_TREES]
    seen = set()
    for place in places:
        path = os.path.abspath(os.path.join(place, VERIFIER_IN_TREE))
        if path not in seen:
            seen.add(path)
            yield path


def find_verifier(given=None, trees=()):
    """--verifier, else $VANTAGLIDE_RELEASE_VERIFY (either must exist), else
    the one of a build tree in `trees` (the package directory, the
    manifest's directory), else of a usual build tree, else the one on PATH."""
    named = given or os.environ.get(VERIFIER_VARIABLE)
    if named:
        program = named
    else:
        program = next((path for path in _candidates(trees) if _runnable(path)), None)
        program = program or shutil.which(VERIFIER)
    if not program or not _runnable(program):
        raise ReleaseError(
            f"{VERIFIER} not found: build it with `cmake --build <build dir> --target package` "
            f"(it is made in <build dir>/{VERIFIER_IN_TREE}) or name it with --verifier "
            f"or {VERIFIER_VARIABLE}")
    return program


def verify(public_key, source, packages=None, current_version=None, verifier=None, previous=None):
    """Runs the check; its report goes to standard output. Returns the exit
    status: 0 when every platform entry passes, 1 otherwise."""
    require_file(public_key, "public key")
    trees = [packages] if packages is not None else []
    if not source.startswith(("https://", "http://")):
        require_file(source, "manifest")
        trees.append(os.path.dirname(os.path.abspath(source)))
    command = [find_verifier(verifier, trees), "--key", public_key]
    if packages is not None:
        if not os.path.isdir(packages):
            raise ReleaseError(f"package directory does not exist: {packages}")
        command += ["--packages", packages]
    if current_version is not None:
        command += ["--current-version", current_version]
    previous = previous if previous is not None else packages
    if previous is not None:
        if not os.path.isdir(previous):
            raise ReleaseError(f"directory of earlier releases does not exist: {previous}")
        command += ["--previous", previous]
    command.append(source)
    result = subprocess.run(command, stdin=subprocess.DEVNULL)
    if result.returncode not in (0, 1):
        raise ReleaseError(f"{VERIFIER} failed with status {result.returncode}")
    return result.returncode
