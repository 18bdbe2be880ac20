"""AppImages of the program with test settings, built in a tree of their own
beside the test build tree (<build>/appimage-build), shared by the AppImage
tests and reused across runs: only what a version change touches is built
again. The release key pair is made once for that tree and kept in it."""
import base64
import os
import subprocess

from program_build import run_logged

SOURCE_DIR = os.environ["VG_SOURCE_DIR"]
BINARY_DIR = os.environ["VG_BINARY_DIR"]
BUILD_DIR = os.path.join(BINARY_DIR, "appimage-build")
RELEASE_TOOL = os.path.join(SOURCE_DIR, "tools", "release", "vantaglide-release")
# Compiled into the AppImage test builds.
HOSTED_PORT = 21410
UPDATE_PORT = 21411


def release_keys():
    """(public key text for the build, secret key file, public key file)."""
    keys = os.path.join(BUILD_DIR, "release-keys")
    key = os.path.join(keys, "vantaglide-release.key")
    pub = os.path.join(keys, "vantaglide-release.pub")
    if not os.path.exists(key):
        os.makedirs(keys, exist_ok=True)
        subprocess.run([RELEASE_TOOL, "keygen", "--no-password", "--dir", keys], check=True,
                       capture_output=True, stdin=subprocess.DEVNULL)
    with open(pub, "rb") as f:
        return base64.b64encode(f.read()).decode(), key, pub


def build_appimage(version, log_path):
    """The path of Vantaglide-<version>-x86_64.AppImage, built with test settings."""
    pubkey, _, _ = release_keys()
    settings = {
        "VANTAGLIDE_VERSION": version,
        "VANTAGLIDE_APP_URL": f"http://127.0.0.1:{HOSTED_PORT}",
        # The request names the running version, so a test sees which one asked.
        "VANTAGLIDE_UPDATE_ENDPOINT": (f"https://127.0.0.1:{UPDATE_PORT}/updater/{{{{target}}}}-{{{{arch}}}}.json"
                                       "?running={{current_version}}"),
        "VANTAGLIDE_UPDATER_PUBKEY": pubkey,
        # Fast to make; the release build uses the default level.
        "VANTAGLIDE_APPIMAGE_ZSTD_LEVEL": "3",
    }
    run_logged(["cmake", "-S", SOURCE_DIR, "-B", BUILD_DIR, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                "-DVANTAGLIDE_BUILD_TESTS=OFF", *[f"-D{k}={v}" for k, v in settings.items()]], log_path)
    run_logged(["cmake", "--build", BUILD_DIR, "-j2", "--target", "appimage"], log_path)
    path = os.path.join(BUILD_DIR, f"Vantaglide-{version}-x86_64.AppImage")
    if not os.path.exists(path):
        raise RuntimeError(f"the appimage target made no {path}")
    return path
