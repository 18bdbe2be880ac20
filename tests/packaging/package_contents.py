"""Reading built packages: fields, file lists and the files themselves."""
import io
import os
import re
import subprocess
import tarfile

MARKER_PREFIX = b"VANTAGLIDE-PACKAGE-KIND:"

EXPECTED_FILES = [
    "/usr/bin/vantaglide",
    "/usr/share/applications/ai.vantaglide.desktop.desktop",
    "/usr/share/doc/vantaglide/changelog.gz",
    "/usr/share/doc/vantaglide/copyright",
    "/usr/share/icons/hicolor/128x128/apps/ai.vantaglide.desktop.png",
    "/usr/share/icons/hicolor/256x256/apps/ai.vantaglide.desktop.png",
    "/usr/share/icons/hicolor/32x32/apps/ai.vantaglide.desktop.png",
    "/usr/share/man/man1/vantaglide.1.gz",
    "/usr/share/metainfo/ai.vantaglide.desktop.metainfo.xml",
]


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def project_version(binary_dir):
    """The version the build tree packages, as CPack was configured with it."""
    with open(os.path.join(binary_dir, "CPackConfig.cmake")) as f:
        match = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', f.read())
    return match.group(1)


def cache_value(binary_dir, name):
    with open(os.path.join(binary_dir, "CMakeCache.txt")) as f:
        match = re.search(rf"(?m)^{name}:[A-Z]+=(.*)$", f.read())
    return match.group(1)


def package_kind(executable_bytes):
    at = executable_bytes.find(MARKER_PREFIX)
    if at < 0:
        return None
    return executable_bytes[at + len(MARKER_PREFIX):at + len(MARKER_PREFIX) + 3].decode()


def extract_deb(deb, root):
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    return root


def rpm_file(rpm, path):
    """The bytes of one file of an .rpm, read from rpm2archive's tar stream."""
    with open(rpm, "rb") as f:
        archive = subprocess.run(["rpm2archive", "-"], stdin=f, check=True,
                                 capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:gz") as tar:
        return tar.extractfile("." + path).read()


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
