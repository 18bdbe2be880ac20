"""The release facts a signature carries: the package's own version and kind,
as tab-separated name:value fields after minisign's own in the trusted
comment. The global signature covers the trusted comment, so installed
copies can trust them as much as the package."""
import os
import subprocess
import time

from . import ReleaseError

DEBIAN_MAGIC = b"!<arch>\ndebian-binary"
RPM_MAGIC = b"\xed\xab\xee\xdb"


def package_kind(package):
    """deb, rpm or appimage, by the package's leading bytes, as the program
    decides how to install it."""
    with open(package, "rb") as f:
        head = f.read(len(DEBIAN_MAGIC))
    if head.startswith(DEBIAN_MAGIC):
        return "deb"
    if head.startswith(RPM_MAGIC):
        return "rpm"
    return "appimage"


def _tool_output(command, package):
    try:
        result = subprocess.run(command, capture_output=True, text=True)
    except FileNotFoundError:
        raise ReleaseError(f"{command[0]} is needed to read {package}") from None
    if result.returncode != 0:
        raise ReleaseError(f"cannot read package {package}: {command[0]} failed")
    return result.stdout.strip()


def package_version(kind, package):
    """The version the package itself declares; None for an AppImage."""
    if kind == "deb":
        return _tool_output(["dpkg-deb", "--field", package, "Version"], package)
    if kind == "rpm":
        return _tool_output(["rpm", "-qp", "--queryformat", "%{VERSION}", package], package)
    return None


def release_facts(package, version=None):
    """(version, kind) to sign for package. An AppImage states no version of
    its own, so it needs `version`; a .deb or .rpm must match it when given."""
    kind = package_kind(package)
    found = package_version(kind, package)
    if found is None:
        if version is None:
            raise ReleaseError(f"give the version of {package} with --version")
        found = version.lstrip("v")
    elif version is not None and found != version.lstrip("v"):
        raise ReleaseError(f"package {package} has version {found}, not {version}")
    if not found or any(c in found for c in "\t\r\n"):
        raise ReleaseError(f"package {package} has no usable version: {found!r}")
    return found, kind


def trusted_comment(package, version, kind, timestamp=None):
    """minisign's own fields (timestamp, file, hashed for its default
    pre-hashed signatures), then version and kind."""
    if timestamp is None:
        timestamp = int(time.time())
    name = os.path.basename(package)
    if any(c in name for c in "\t\r\n"):
        raise ReleaseError(f"package file name holds a tab or line break: {package!r}")
    return f"timestamp:{timestamp}\tfile:{name}\thashed\tversion:{version}\tkind:{kind}"
