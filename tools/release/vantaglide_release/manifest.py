"""manifest: the release manifest the update client reads, in its static form."""
import base64
import datetime
import json
import os
import re
import shutil
import tempfile
import urllib.parse

from . import ReleaseError, minisign
from .facts import package_version
from .files import require_file, write_atomically
from .sign import signature_path

# Strict semantic version, as the update client parses it.
_NUMBER = r"(?:0|[1-9][0-9]*)"
_PRE_ID = rf"(?:{_NUMBER}|[0-9]*[A-Za-z-][0-9A-Za-z-]*)"
_SEMVER = re.compile(
    rf"^{_NUMBER}\.{_NUMBER}\.{_NUMBER}"
    rf"(?:-{_PRE_ID}(?:\.{_PRE_ID})*)?"
    r"(?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?$")

_RFC3339 = re.compile(
    r"^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$")

# Manifest key of each kind of package, in the order the manifest lists them.
PLATFORM_KEYS = {
    "deb": "linux-x86_64-deb",
    "rpm": "linux-x86_64-rpm",
    "appimage": "linux-x86_64",
}


def canonical_version(text):
    version = text.lstrip("v")
    if not _SEMVER.match(version):
        raise ReleaseError(f"not a semantic version: {text!r}")
    return version


def check_pub_date(text):
    match = _RFC3339.match(text)
    if match:
        year, month, day, hour, minute, second = (int(g) for g in match.groups()[:6])
        offset = match.group(8)
        offset_ok = offset in "Zz" or (int(offset[1:3]) < 24 and int(offset[4:6]) < 60)
        try:
            # A leap second (60) is valid RFC 3339.
            datetime.datetime(year, month, day, hour, minute, min(second, 59))
            if second <= 60 and offset_ok:
                return text
        except ValueError:
            pass
    raise ReleaseError(f"not an RFC 3339 date-time: {text!r}")


def now_rfc3339():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def package_url(base_url, package):
    parsed = urllib.parse.urlsplit(base_url)
    if parsed.scheme != "https" or not parsed.netloc:
        raise ReleaseError(f"base URL must be an absolute https URL: {base_url}")
    name = urllib.parse.quote(os.path.basename(package))
    return base_url.rstrip("/") + "/" + name


def check_package_version(kind, package, version):
    """A package that is not the announced version would be installed again at
    every start, so its own version must match the manifest's."""
    found = package_version(kind, package)
    if found is not None and found != version:
        raise ReleaseError(f"package {package} has version {found}, not {version}")


def read_signature(package, public_key):
    """The signature text made by `sign`, checked against the public key."""
    path = signature_path(package)
    require_file(path, "signature (run the sign command first)")
    with open(path, "rb") as f:
        text = f.read().decode("ascii", errors="replace").strip()
    try:
        minisig = base64.b64decode(text, validate=True)
    except ValueError:
        raise ReleaseError(f"signature is not base64: {path}") from None
    workdir = tempfile.mkdtemp(prefix="vantaglide-manifest-")
    try:
        minisig_path = os.path.join(workdir, "package.minisig")
        with open(minisig_path, "wb") as f:
            f.write(minisig)
        try:
            minisign.verify(public_key, package, minisig_path)
        except ReleaseError:
            raise ReleaseError(
                f"signature {path} does not verify {package} with {public_key}") from None
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return text


def delta_entries(base_url, deltas):
    """The AppImage entry's `deltas`: (base version, base digests, delta
    path) each, newest base first."""
    entries = []
    for base_version, digests, path in deltas:
        require_file(path, "delta")
        entries.append({"from": canonical_version(base_version), **digests,
                        "url": package_url(base_url, path), "size": os.path.getsize(path)})
    return entries


def build_manifest(version, notes, pub_date, base_url, public_key, packages, deltas=()):
    """packages maps a kind (deb, rpm, appimage) to a package path; deltas
    lead to the AppImage (see delta_entries)."""
    version = canonical_version(version)
    pub_date = check_pub_date(pub_date) if pub_date else now_rfc3339()
    require_file(public_key, "public key")
    platforms = {}
    for kind, key in PLATFORM_KEYS.items():
        package = packages.get(kind)
        if package is None:
            continue
        require_file(package, "package")
        check_package_version(kind, package, version)
        platforms[key] = {
            "url": package_url(base_url, package),
            "signature": read_signature(package, public_key),
        }
        if kind == "appimage" and deltas:
            platforms[key]["deltas"] = delta_entries(base_url, deltas)
    if not platforms:
        raise ReleaseError("no package given")
    return {"version": version, "notes": notes, "pub_date": pub_date, "platforms": platforms}


def write_manifest(path, manifest):
    text = json.dumps(manifest, indent=2, ensure_ascii=False) + "\n"
    write_atomically(path, text.encode("utf-8"))
