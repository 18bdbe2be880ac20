"""sign: the signature text the release manifest carries for a package."""
import base64
import os
import shutil
import tempfile

from . import ReleaseError, minisign
from .facts import release_facts, trusted_comment
from .files import require_file, write_atomically


def signature_path(package):
    """Where the signature text of a package is kept: beside it, as <package>.sig."""
    return package + ".sig"


def sign(secret_key, package, version=None):
    """Signs a package with minisign, writes <package>.sig and returns its
    text: the base64 of the minisign signature file, on one line. The trusted
    comment names the package's version and kind (see facts.py)."""
    require_file(secret_key, "secret key")
    require_file(package, "package")
    comment = trusted_comment(package, *release_facts(package, version))
    workdir = tempfile.mkdtemp(prefix="vantaglide-sign-")
    try:
        minisig = os.path.join(workdir, "package.minisig")
        try:
            minisign.sign(secret_key, package, minisig, comment)
        except ReleaseError:
            raise ReleaseError(f"minisign could not sign {package}") from None
        with open(minisig, "rb") as f:
            text = base64.b64encode(f.read()).decode("ascii")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    write_atomically(signature_path(package), text.encode("ascii"))
    return text
