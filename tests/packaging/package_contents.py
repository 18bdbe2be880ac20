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
    "/usr/share/vantaglide/apparmor/ai.vantaglide.desktop",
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


DEB_RELEASES = ("Debian 12", "Debian 13", "Ubuntu 22.04", "Ubuntu 24.04")
RPM_RELEASES = ("Fedora 40+", "openSUSE Tumbleweed")
RELEASING_DOC = "docs/releasing.md"
TABLES_SECTION = "## Distributions the packages install on"


def markdown_tables(text):
    """The tables of a markdown text, each a list of rows: dicts from the
    header's column names to the cells, with code marks removed."""
    tables, table = [], None
    for line in text.splitlines():
        if not line.startswith("|"):
            table = None
            continue
        cells = [c.strip().replace("`", "").replace("\\|", "|")
                 for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        if table is None:
            table = {"header": cells, "rows": []}
            tables.append(table)
        elif not all(set(c) <= {"-", ":"} for c in cells):
            table["rows"].append(dict(zip(table["header"], cells)))
    return [t["rows"] for t in tables]


def distribution_tables(source_dir):
    """The requirement table and the helper table of the releasing guide's
    section on the distributions the packages install on."""
    with open(os.path.join(source_dir, RELEASING_DOC)) as f:
        text = f.read()
    start = text.index(TABLES_SECTION)
    end = text.find("\n## ", start + len(TABLES_SECTION))
    tables = markdown_tables(text[start:end if end >= 0 else len(text)])
    requirements = next(t for t in tables if t and "soname" in t[0])
    helpers = next(t for t in tables if t and "helper" in t[0])
    return requirements, helpers


def needed_sonames(executable_path):
    listing = output("readelf", "--wide", "--dynamic", executable_path)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", listing)


def version_needs(executable_path):
    """{soname: [version names]} of the executable's version-needs section."""
    listing = output("readelf", "--wide", "--version-info", executable_path)
    section = listing[listing.find(".gnu.version_r"):]
    needs, current = {}, None
    for line in section.splitlines():
        file_match = re.search(r"File: (\S+)", line)
        name_match = re.search(r"Name: (\S+)", line)
        if file_match:
            current = needs.setdefault(file_match.group(1), [])
        elif name_match and current is not None:
            current.append(name_match.group(1))
    return needs


def version_key(name):
    """("GLIBC", (2, 35)) for GLIBC_2.35, ("LIBDBUS_1", (3,)) for LIBDBUS_1_3."""
    family, _, number = name.rpartition("_")
    return family, tuple(int(part) for part in number.split("."))


def version_allowed(name, newest_allowed):
    family, number = version_key(name)
    return any(family == f and number <= n for f, n in map(version_key, newest_allowed))


def relation_groups(field):
    """Names of a .deb relation field, as one list of alternatives per entry."""
    return [[re.match(r"\s*([^\s(]+)", alt).group(1) for alt in entry.split("|")]
            for entry in field.split(",") if entry.strip()]
