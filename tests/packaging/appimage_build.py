"""The release tree of the tests: one build of the program with test
settings beside the test build tree (<build>-release), from which
every test that needs packages or an AppImage takes them. Only the version
differs between the releases a test needs, so the second version rebuilds
the few files that hold it. The release key pair is made once for that
tree and kept in it.

The ctest fixture `release_builds` makes both versions' packages and
AppImages once per run into <build>/release-artifacts/<version>; a test that
requires the fixture (VG_RELEASES_MADE set) takes them from there, any other
caller builds what it asks for in the tree.

The tree is built like the test tree (build type, flags, and a directory
as deep), and its version lives only in the settings library, so the
compiler cache gives it the test tree's objects: only the settings, the
links and the packages are made anew."""
import base64
import fcntl
import os
import shutil
import subprocess
import sys

from program_build import compiler_cache_settings, run_logged

SOURCE_DIR = os.environ["VG_SOURCE_DIR"]
BINARY_DIR = os.environ["VG_BINARY_DIR"]
BUILD_DIR = os.path.normpath(BINARY_DIR) + "-release"
ARTIFACTS_DIR = os.path.join(BINARY_DIR, "release-artifacts")
RELEASE_TOOL = os.path.join(SOURCE_DIR, "tools", "release", "vantaglide-release")
# Compiled into the release tree's programs.
HOSTED_PORT = 21410
UPDATE_PORT = 21411
VERSIONS = ("1.0.18", "1.0.19")


def release_keys():
    """(public key text for the build, secret key file, public key file)."""
    keys = os.path.join(BUILD_DIR, "release-keys")
    key = os.path.join(keys, "vantaglide-release.key")
    pub = os.path.join(keys, "vantaglide-release.pub")
    if not os.path.exists(key):
        os.makedirs(keys, exist_ok=True)
        subprocess.run([sys.executable, RELEASE_TOOL, "keygen", "--no-password", "--dir", keys], check=True,
                       capture_output=True, stdin=subprocess.DEVNULL)
    with open(pub, "rb") as f:
        return base64.b64encode(f.read()).decode(), key, pub


def settings(version):
    pubkey, _, _ = release_keys()
    return {
        "VANTAGLIDE_VERSION": version,
        "VANTAGLIDE_APP_URL": f"http://127.0.0.1:{HOSTED_PORT}",
        # The request names the running version, so a test sees which one asked.
        "VANTAGLIDE_UPDATE_ENDPOINT": (f"https://127.0.0.1:{UPDATE_PORT}/updater/{{{{target}}}}-{{{{arch}}}}.json"
                                       "?running={{current_version}}"),
        "VANTAGLIDE_UPDATER_PUBKEY": pubkey,
        "VANTAGLIDE_PACKAGE_KIND": "DEB",
        # Fast to make; the release build uses the default level.
        "VANTAGLIDE_APPIMAGE_ZSTD_LEVEL": "3",
    }


def _configure_and_build(version, log_path, *targets):
    run_logged(["cmake", "-S", SOURCE_DIR, "-B", BUILD_DIR, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                "-DVANTAGLIDE_BUILD_TESTS=OFF", *compiler_cache_settings(),
                *[f"-D{k}={v}" for k, v in settings(version).items()]], log_path)
    run_logged(["cmake", "--build", BUILD_DIR, "-j2", "--target", *targets], log_path)


class _TreeLock:
    """One build in the tree at a time."""

    def __enter__(self):
        os.makedirs(BUILD_DIR, exist_ok=True)
        self.file = open(os.path.join(BUILD_DIR, ".tests.lock"), "w")
        fcntl.flock(self.file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        self.file.close()


def make_release(version, log_path):
    """Builds version in the tree and puts its .deb, .rpm and AppImage into
    <build>/release-artifacts/<version>; returns that directory."""
    out = os.path.join(ARTIFACTS_DIR, version)
    with _TreeLock():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        _configure_and_build(version, log_path, "all", "appimage")
        run_logged(["cpack", "-G", "DEB;RPM", "-B", out, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake")],
                   log_path)
        shutil.rmtree(os.path.join(out, "_CPack_Packages"), ignore_errors=True)
        shutil.copy(os.path.join(BUILD_DIR, f"Vantaglide-{version}-x86_64.AppImage"), out)
    return out


def made_by_fixture(version, name):
    """<build>/release-artifacts/<version>/<name> when the caller requires
    the release_builds fixture, else None."""
    if not os.environ.get("VG_RELEASES_MADE"):
        return None
    path = os.path.join(ARTIFACTS_DIR, version, name)
    if not os.path.exists(path):
        raise RuntimeError(f"the release_builds fixture made no {path}")
    return path


def build_appimage(version, log_path):
    """The path of Vantaglide-<version>-x86_64.AppImage, built with test
    settings (copy it before the tree builds another version)."""
    name = f"Vantaglide-{version}-x86_64.AppImage"
    made = made_by_fixture(version, name)
    if made:
        return made
    with _TreeLock():
        _configure_and_build(version, log_path, "appimage")
    path = os.path.join(BUILD_DIR, name)
    if not os.path.exists(path):
        raise RuntimeError(f"the appimage target made no {path}")
    return path


def deb_and_rpm(version, log_path):
    """The .deb and .rpm of version, built with test settings."""
    names = (f"vantaglide_{version}_amd64.deb", f"vantaglide-{version}-1.x86_64.rpm")
    made = [made_by_fixture(version, name) for name in names]
    if all(made):
        return tuple(made)
    out = make_release(version, log_path)
    return tuple(os.path.join(out, name) for name in names)
