"""File helpers: a file is either written whole or not at all."""
import os
import tempfile

from . import ReleaseError


def write_atomically(path, data, mode=0o644):
    """Writes bytes to path through a temporary file in the same directory."""
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        raise ReleaseError(f"output directory does not exist: {directory}")
    fd, temporary = tempfile.mkstemp(dir=directory, prefix=".", suffix=".part")
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def require_file(path, what):
    """Refuses a path that is not an existing regular file."""
    if not os.path.isfile(path):
        raise ReleaseError(f"{what} not found: {path}")
