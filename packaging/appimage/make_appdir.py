#!/usr/bin/env python3
"""Makes the AppDir of Vantaglide's AppImage from the built program and the
build machine's libraries.

    make_appdir.py --program build/vantaglide --marker build/tools/marker/marker
                   --trust-library build/libvantaglide-trust.so --host-bwrap build/vg-bwrap
                   --icon icon-256.png --output build/appimage/AppDir

The AppDir holds the program (its package kind set to "APP"), the web
engine's helper processes and injected bundle, the GIO modules for TLS,
settings and the desktop's proxy, the gdk-pixbuf SVG loader, GTK's own
input-method modules, the media plug-ins the installed program's package
brings (GStreamer's base and good sets) with their scanner, GTK's and the
proxy settings' schemas and every library
that these link, except those in excluded-libraries.txt, which are taken
from the host, unless the host's C library is older than this machine's
(then the copies in usr/lib/compat and usr/compat are used: see
COMPAT_LIBRARIES). The web engine's network process loads
libvantaglide-trust.so first (system_trust.c), and the engine starts
bubblewrap through usr/vg-bwrap (host_bwrap.c). It is written
beside its final place and renamed when complete. Also writes
<output>.requirements: the host's glibc and libstdc++ versions it needs."""
import argparse
import fnmatch
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_LIB = "/usr/lib/x86_64-linux-gnu"
# The web engine starts its helpers from this directory, a path compiled
# into the library. The bundled copy holds, in its place, a path of the
# same length relative to the working directory ($APPDIR/usr): one name,
# usr/webkit2gtk-4.1 (a link to usr/lib/webkit2gtk-4.1), because the
# engine's sandbox also mounts that path at the top of its own root.
WEBKIT_DIR = f"{SYSTEM_LIB}/webkit2gtk-4.1"
# The engine runs bubblewrap by this path; the bundled copy runs
# usr/vg-bwrap (host_bwrap.c), which runs the host's with the host's
# libraries.
BWRAP = "/usr/bin/bwrap"
BUNDLED_BWRAP = "vg-bwrap"
WEBKIT_HELPERS = ["WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"]
WEBKIT_LIBRARY = "libwebkit2gtk-4.1.so.0"
# TLS, the dconf settings backend, and the desktop's proxy: GNOME's settings
# and libproxy (environment and other desktops' settings), as the installed
# program has them from glib-networking.
GIO_MODULES = ["libgiognutls.so", "libdconfsettings.so", "libgiognomeproxy.so", "libgiolibproxy.so"]
# Schemas copied into the bundle: GTK's settings, and the proxy settings
# GNOME's resolver reads with the enumerations they use (a host without
# them would leave the resolver unconfigured).
SCHEMAS = ["org.gtk.Settings.*.gschema.xml", "org.gnome.system.proxy.gschema.xml", "org.gnome.desktop.enums.xml"]
# Loaded first by the network process, where TLS connections are made
# (system_trust.c): the host's certificate file instead of this machine's path.
TRUST_LIBRARY = "libvantaglide-trust.so"
TLS_HELPER = "WebKitNetworkProcess"
# For hosts whose C library is older than this machine's: the dynamic
# loader, the C library and C++ runtime, and the libraries that such hosts
# have only in versions too old for the bundle, in usr/lib/compat. AppRun
# uses them only on such hosts (a newer host's own libraries need its newer
# C library), running copies of the program and of the engine's helpers in
# usr/compat that ask for the loader at lib/ld-linux-x86-64.so.2 relative to
# the working directory (usr/compat).
COMPAT_LIBRARIES = [
    "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
    "libresolv.so.2", "libutil.so.1", "libanl.so.1", "libmvec.so.1", "libstdc++.so.6", "libgcc_s.so.1",
    "libharfbuzz.so.0", "libfreetype.so.6", "libfontconfig.so.1", "libz.so.1", "libexpat.so.1",
    "libwayland-client.so.0", "libwayland-cursor.so.0", "libwayland-egl.so.1", "libwayland-server.so.0",
    "libgbm.so.1", "libdrm.so.2",
]
COMPAT_LOADER = "lib/ld-linux-x86-64.so.2"
PIXBUF_DIR = "gdk-pixbuf-2.0/2.10.0"
PIXBUF_LOADERS = ["libpixbufloader-svg.so"]
# GTK's own input-method modules (xim, wayland and the simple ones); AppRun
# adds the host's (IBus, Fcitx, ...) to a copy of their cache.
IM_DIR = "gtk-3.0/3.0.0"
IM_PACKAGE = "libgtk-3-0"
IM_QUERY = f"{SYSTEM_LIB}/libgtk-3-0/gtk-query-immodules-3.0"
# The media plug-ins: the sets the installed program's package depends on
# (the web engine's package names the base and good sets), GStreamer's core
# elements, and the scanner that reads plug-ins for the registry.
GST_PACKAGES = ["libgstreamer1.0-0", "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good"]
GST_DIR = "gstreamer-1.0"
GST_SCANNER = "gstreamer1.0/gstreamer-1.0/gst-plugin-scanner"
APP_ID = "ai.vantaglide.desktop"


class BundleError(Exception):
    pass


def relative_path(target, length):
    """`target` behind "./" repeated up to `length` characters ("/" once more
    when the padding is odd: ".//lib" is "./lib")."""
    pad = length - len(target)
    if pad < 0:
        raise BundleError(f"{target} is longer than the path it replaces")
    return "./" * (pad // 2) + "/" * (pad % 2) + target


def relative_webkit_dir():
    return relative_path("webkit2gtk-4.1", len(WEBKIT_DIR))


def replace_helper_paths(data):
    """The library bytes with the helper directory and bwrap's path replaced
    by their bundled ones; each must be there exactly once, as a whole
    string."""
    for path, bundled in ((WEBKIT_DIR, relative_webkit_dir()), (BWRAP, relative_path(BUNDLED_BWRAP, len(BWRAP)))):
        old = b"\0" + path.encode() + b"\0"
        count = data.count(old)
        if count != 1:
            raise BundleError(f"{WEBKIT_LIBRARY}: expected the path {path} exactly once, found it {count} times")
        data = data.replace(old, b"\0" + bundled.encode() + b"\0")
    return data


def read_exclusions(path):
    """[(pattern, reason)] from excluded-libraries.txt."""
    rules = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            pattern, sep, reason = line.partition(" -- ")
            if not sep or not reason.strip():
                raise BundleError(f"{path}: exclusion without a reason: {line}")
            rules.append((pattern.strip(), reason.strip()))
    return rules


def excluded(name, rules):
    return any(fnmatch.fnmatchcase(name, pattern) for pattern, _ in rules)


def linked_libraries(path):
    """{soname: resolved path} of every library `path` loads, as the
    dynamic loader finds them on this machine."""
    result = subprocess.run(["ldd", path], capture_output=True, text=True)
    if result.returncode != 0:
        raise BundleError(f"ldd {path} failed: {result.stderr.strip()}")
    found = {}
    for line in result.stdout.splitlines():
        match = re.match(r"\s*(\S+) => (\S+) \(0x", line)
        if match:
            found[match.group(1)] = match.group(2)
        elif "not found" in line:
            raise BundleError(f"{path}: {line.strip()}")
    return found


def needed_libraries(path):
    """The DT_NEEDED entries of an ELF file, in order."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", run(["readelf", "-d", path]))


def copy_file(source, target, mode=None):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    os.chmod(target, mode if mode is not None else (os.stat(source).st_mode & 0o755))


def strip(path):
    subprocess.run(["strip", "--strip-unneeded", path], check=True)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise BundleError(f"{command[0]} failed: {result.stderr.strip() or result.stdout.strip()}")
    return result.stdout


def required_versions(paths):
    """The newest GLIBC_ and GLIBCXX_ symbol versions any of `paths` needs
    (read with objdump -T, as the host must provide them)."""
    newest = {}
    paths = list(paths)
    for start in range(0, len(paths), 64):  # a few files to each objdump
        out = run(["objdump", "-T", *paths[start:start + 64]])
        for family, version in re.findall(r"\b(GLIBC|GLIBCXX|CXXABI)_(\d+(?:\.\d+)*)\b", out):
            key = tuple(int(x) for x in version.split("."))
            if family not in newest or key > newest[family][0]:
                newest[family] = (key, version)
    return {family: version for family, (_, version) in sorted(newest.items())}


def make_compat(usr, lib):
    """usr/lib/compat and usr/compat (see COMPAT_LIBRARIES); returns the ELF
    files added."""
    compat_lib = os.path.join(lib, "compat")
    added = []
    for name in COMPAT_LIBRARIES:
        if not os.path.exists(os.path.join(lib, name)):
            target = os.path.join(compat_lib, name)
            copy_file(os.path.realpath(os.path.join(SYSTEM_LIB, name)), target, 0o755)
            added.append(target)
    version = run(["getconf", "GNU_LIBC_VERSION"]).split()[1]
    with open(os.path.join(compat_lib, "glibc-version"), "w") as f:
        f.write(version + "\n")
    root = os.path.join(usr, "compat")
    os.makedirs(os.path.join(root, "lib", "webkit2gtk-4.1"))
    os.symlink("../../lib/compat/ld-linux-x86-64.so.2", os.path.join(root, COMPAT_LOADER))
    for name in (PIXBUF_DIR.split("/")[0], IM_DIR.split("/")[0]):
        os.symlink(f"../../lib/{name}", os.path.join(root, "lib", name))
    os.symlink("../../../lib/webkit2gtk-4.1/injected-bundle",
               os.path.join(root, "lib", "webkit2gtk-4.1", "injected-bundle"))
    for inside in ["bin/vantaglide", *[f"lib/webkit2gtk-4.1/{helper}" for helper in WEBKIT_HELPERS],
                   f"lib/{GST_SCANNER}"]:
        target = os.path.join(root, inside)
        copy_file(os.path.join(usr, inside), target, 0o755)
        run(["patchelf", "--set-interpreter", COMPAT_LOADER, target])
    return added


def package_files(package, directory, suffix):
    """The files of an installed Debian package directly in `directory`
    whose names end with `suffix`."""
    found = [path for path in run(["dpkg-query", "-L", package]).splitlines()
             if os.path.dirname(path) == directory and path.endswith(suffix) and os.path.isfile(path)]
    if not found:
        raise BundleError(f"{package} has no {directory}/*{suffix}")
    return sorted(found)


def bundle_input_methods(usr, lib):
    """GTK's own input-method modules and their cache, which names each
    module relative to the working directory ($APPDIR/usr, or usr/compat
    with its link to usr/lib/gtk-3.0). Returns the files added."""
    modules = os.path.join(lib, IM_DIR, "immodules")
    added = []
    for source in package_files(IM_PACKAGE, f"{SYSTEM_LIB}/{IM_DIR}/immodules", ".so"):
        target = os.path.join(modules, os.path.basename(source))
        copy_file(source, target, 0o644)
        added.append(target)
    cache = run([IM_QUERY, *added]).replace(f'"{usr}/', '"')
    for name in ("xim", "wayland"):
        if f'"lib/{IM_DIR}/immodules/im-{name}.so"' not in cache:
            raise BundleError(f"{IM_QUERY} listed no bundled im-{name}.so")
    with open(os.path.join(lib, IM_DIR, "immodules.cache"), "w") as f:
        f.write(cache)
    return added


def bundle_media(lib):
    """GStreamer's plug-ins of GST_PACKAGES and its plug-in scanner.
    Returns the files added."""
    added = []
    for package in GST_PACKAGES:
        for source in package_files(package, f"{SYSTEM_LIB}/{GST_DIR}", ".so"):
            target = os.path.join(lib, GST_DIR, os.path.basename(source))
            copy_file(source, target, 0o644)
            added.append(target)
    scanner = os.path.join(lib, GST_SCANNER)
    copy_file(os.path.join(SYSTEM_LIB, GST_SCANNER), scanner, 0o755)
    added.append(scanner)
    return added


def make_appdir(args, out):
    usr = os.path.join(out, "usr")
    lib = os.path.join(usr, "lib")
    rules = read_exclusions(os.path.join(HERE, "excluded-libraries.txt"))
    elf_files = []

    program = os.path.join(usr, "bin", "vantaglide")
    copy_file(args.program, program, 0o755)
    strip(program)
    run([args.marker, program, "APP"])
    elf_files.append(program)

    for helper in WEBKIT_HELPERS:
        target = os.path.join(lib, "webkit2gtk-4.1", helper)
        copy_file(os.path.join(WEBKIT_DIR, helper), target, 0o755)
        elf_files.append(target)
    trust = os.path.join(lib, TRUST_LIBRARY)
    copy_file(args.trust_library, trust, 0o644)
    strip(trust)
    elf_files.append(trust)
    bundle = os.path.join(lib, "webkit2gtk-4.1", "injected-bundle", "libwebkit2gtkinjectedbundle.so")
    copy_file(os.path.join(WEBKIT_DIR, "injected-bundle", "libwebkit2gtkinjectedbundle.so"), bundle, 0o644)
    elf_files.append(bundle)

    gio = os.path.join(lib, "gio", "modules")
    for module in GIO_MODULES:
        target = os.path.join(gio, module)
        copy_file(os.path.join(SYSTEM_LIB, "gio", "modules", module), target, 0o644)
        elf_files.append(target)
    run(["/usr/lib/x86_64-linux-gnu/glib-2.0/gio-querymodules", gio])

    loaders = os.path.join(lib, PIXBUF_DIR, "loaders")
    for loader in PIXBUF_LOADERS:
        target = os.path.join(loaders, loader)
        copy_file(os.path.join(SYSTEM_LIB, PIXBUF_DIR, "loaders", loader), target, 0o644)
        elf_files.append(target)
    # The cache names each loader relative to the working directory, which
    # is $APPDIR/usr wherever the image is mounted.
    cache = run([f"{SYSTEM_LIB}/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders",
                 *[os.path.join(loaders, name) for name in PIXBUF_LOADERS]])
    cache = cache.replace(f'"{usr}/', '"')
    if f'"lib/{PIXBUF_DIR}/loaders/' not in cache:
        raise BundleError("gdk-pixbuf-query-loaders listed no bundled loader")
    with open(os.path.join(lib, PIXBUF_DIR, "loaders.cache"), "w") as f:
        f.write(cache)

    elf_files.extend(bundle_input_methods(usr, lib))
    elf_files.extend(bundle_media(lib))

    schemas = os.path.join(usr, "share", "glib-2.0", "schemas")
    os.makedirs(schemas)
    for name in sorted(os.listdir("/usr/share/glib-2.0/schemas")):
        if any(fnmatch.fnmatchcase(name, pattern) for pattern in SCHEMAS):
            shutil.copyfile(os.path.join("/usr/share/glib-2.0/schemas", name), os.path.join(schemas, name))
    for pattern in SCHEMAS:
        if not fnmatch.filter(os.listdir(schemas), pattern):
            raise BundleError(f"no schema {pattern} in /usr/share/glib-2.0/schemas")
    run(["glib-compile-schemas", "--strict", schemas])

    # Every library that what is bundled loads. The loader's list for a file
    # holds the libraries of its libraries as well, so the libraries found
    # need no list of their own.
    bundled = {}
    for elf_file in elf_files:
        for soname, path in linked_libraries(elf_file).items():
            if soname in bundled or excluded(soname, rules):
                continue
            target = os.path.join(lib, soname)
            copy_file(path, target, 0o644)
            bundled[soname] = target
    with open(os.path.join(lib, WEBKIT_LIBRARY), "rb") as f:
        data = replace_helper_paths(f.read())
    with open(os.path.join(lib, WEBKIT_LIBRARY), "wb") as f:
        f.write(data)
    for path in bundled.values():
        strip(path)
    # Added once every library is found (ldd would not find this one).
    tls_helper = os.path.join(lib, "webkit2gtk-4.1", TLS_HELPER)
    run(["patchelf", "--add-needed", TRUST_LIBRARY, tls_helper])
    # First, so that its definition is found before the TLS library's.
    if needed_libraries(tls_helper)[0] != TRUST_LIBRARY:
        raise BundleError(f"{TLS_HELPER}: {TRUST_LIBRARY} is not its first needed library")
    elf_files.extend(bundled.values())
    elf_files.extend(make_compat(usr, lib))
    # The helper directory and bwrap by the names the engine now asks for,
    # from usr and from usr/compat (either is the working directory).
    copy_file(args.host_bwrap, os.path.join(usr, BUNDLED_BWRAP), 0o755)
    strip(os.path.join(usr, BUNDLED_BWRAP))
    os.symlink(f"../{BUNDLED_BWRAP}", os.path.join(usr, "compat", BUNDLED_BWRAP))
    for root in (usr, os.path.join(usr, "compat")):
        os.symlink("lib/webkit2gtk-4.1", os.path.join(root, "webkit2gtk-4.1"))

    copy_file(os.path.join(HERE, "AppRun"), os.path.join(out, "AppRun"), 0o755)
    copy_file(args.desktop, os.path.join(out, f"{APP_ID}.desktop"), 0o644)
    copy_file(args.desktop, os.path.join(usr, "share", "applications", f"{APP_ID}.desktop"), 0o644)
    copy_file(args.icon, os.path.join(out, f"{APP_ID}.png"), 0o644)
    copy_file(args.icon, os.path.join(usr, "share", "icons", "hicolor", "256x256", "apps", f"{APP_ID}.png"), 0o644)
    os.symlink(f"{APP_ID}.png", os.path.join(out, ".DirIcon"))
    return required_versions(elf_files), sorted(bundled)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--marker", required=True)
    parser.add_argument("--trust-library", required=True)
    parser.add_argument("--host-bwrap", required=True)
    parser.add_argument("--desktop", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    out = os.path.abspath(args.output)
    part = out + ".part"
    shutil.rmtree(part, ignore_errors=True)
    try:
        versions, libraries = make_appdir(args, part)
    except (BundleError, OSError, subprocess.CalledProcessError) as error:
        shutil.rmtree(part, ignore_errors=True)
        print(f"make_appdir: {error}", file=sys.stderr)
        return 1
    shutil.rmtree(out, ignore_errors=True)
    os.rename(part, out)
    with open(out + ".requirements", "w") as f:
        for family, version in versions.items():
            f.write(f"{family} {version}\n")
        f.write(f"bundled-libraries {len(libraries)}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
