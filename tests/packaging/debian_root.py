"""A minimal Debian 13 (trixie) root for running the AppImage as another
distribution would: debootstrap's minbase plus only what the AppImage asks
of its host. Made once per machine and kept as a tarball outside the work
tree; each test unpacks a fresh copy."""
import fcntl
import hashlib
import os
import signal
import subprocess
import sys
import tempfile
import time

SUITE = "trixie"
CACHE_DIR = "/var/cache/vantaglide-test"
# What the AppImage needs from its host (docs/releasing.md lists it), a
# font for pages to draw text with, and nothing of GTK or WebKit.
HOST_PACKAGES = [
    "libgl1", "libegl1", "libgles2", "libgbm1", "libdrm2",
    "libx11-6", "libx11-xcb1", "libxcb1", "libxcb-render0", "libxcb-shm0",
    "libwayland-client0", "libwayland-cursor0", "libwayland-egl1",
    "libfontconfig1", "libfreetype6", "libharfbuzz0b", "zlib1g", "libexpat1",
    "fuse3", "fonts-dejavu-core",
]


APT_SOURCES = "/etc/apt/sources.list"
APT_SOURCES_DIR = "/etc/apt/sources.list.d"


def _one_line_uris(text):
    """Archive addresses of "deb [options] uri suite ..." lines."""
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if not words or words[0] != "deb":
            continue
        words = words[1:]
        if words and words[0].startswith("["):  # options, up to the closing bracket
            while words and not words[0].endswith("]"):
                words = words[1:]
            words = words[1:]
        if words:
            yield words[0]


def _deb822_uris(text):
    """Archive addresses of the enabled "Types: deb" stanzas of a .sources file."""
    for stanza in text.split("\n\n"):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[:1].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if "deb" in fields.get("types", []) and fields.get("enabled", ["yes"]) != ["no"]:
            yield from fields.get("uris", [])


def mirror():
    """The Debian archive this machine's own apt sources name: the first
    address whose path ends in /debian. Fails with a clear message when
    they name none; no address is made up."""
    files = [APT_SOURCES] if os.path.isfile(APT_SOURCES) else []
    if os.path.isdir(APT_SOURCES_DIR):
        files += [os.path.join(APT_SOURCES_DIR, name) for name in sorted(os.listdir(APT_SOURCES_DIR))
                  if name.endswith((".list", ".sources"))]
    for path in files:
        with open(path) as f:
            text = f.read()
        for uri in (_deb822_uris(text) if path.endswith(".sources") else _one_line_uris(text)):
            if uri.startswith(("http://", "https://")) and uri.rstrip("/").endswith("/debian"):
                return uri
    raise RuntimeError(f"no Debian archive in this machine's apt sources ({APT_SOURCES}, "
                       f"{APT_SOURCES_DIR}/*.list and *.sources): debootstrap needs one to make the test root")


# What the web engine's sandbox needs of the host: bwrap, and the D-Bus
# proxy for the accessibility bus and the portal.
SANDBOX_PACKAGES = ["bubblewrap", "xdg-dbus-proxy"]
# The extra packages of each suite's root as the fixtures make it: the
# Debian 11 root is a host whose C library is older than the bundle's, where
# the AppImage's sandbox runs the host's bwrap with the host's libraries.
ROOT_PACKAGES = {"bullseye": SANDBOX_PACKAGES}


def tarball(suite=SUITE, extra=()):
    digest = hashlib.sha256(" ".join([suite] + HOST_PACKAGES + list(extra)).encode()).hexdigest()[:12]
    name = "debian13" if suite == "trixie" else f"debian-{suite}"
    return os.path.join(CACHE_DIR, f"{name}-root-{digest}.tar.zst")


def ensure_tarball(log_path, suite=SUITE, extra=()):
    """The cached root tarball (HOST_PACKAGES and the extra ones), made with
    debootstrap when missing. One maker at a time: a second caller waits
    for the first one's tarball."""
    path = tarball(suite, extra)
    if os.path.exists(path):
        return path
    os.makedirs(CACHE_DIR, exist_ok=True)
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(path):
            _make_tarball(path, log_path, suite, extra)
    return path


def _make_tarball(path, log_path, suite, extra):
    with tempfile.TemporaryDirectory(dir=CACHE_DIR, prefix="debootstrap-") as work:
        root = os.path.join(work, "root")
        with open(log_path, "a") as log:
            subprocess.run(["debootstrap", "--variant=minbase", "--include=" + ",".join(HOST_PACKAGES + list(extra)),
                            suite, root, mirror()], stdout=log, stderr=subprocess.STDOUT, check=True)
            subprocess.run(["chroot", root, "useradd", "--create-home", "--uid", "1000", "--shell",
                            "/bin/sh", "user"], stdout=log, stderr=subprocess.STDOUT, check=True)
            subprocess.run(["chroot", root, "apt-get", "clean"], stdout=log, stderr=subprocess.STDOUT,
                           check=True)
            part = os.path.join(work, "root.tar.zst")
            subprocess.run(["tar", "--zstd", "-C", root, "--numeric-owner", "-cf", part, "."],
                           stdout=log, stderr=subprocess.STDOUT, check=True)
        os.rename(part, path)


def unpack(tarball_path, directory):
    subprocess.run(["tar", "--zstd", "-C", directory, "--numeric-owner", "-xpf", tarball_path], check=True)


# Mounts for a desktop session inside the root, made in a mount namespace of
# its own that ends with the last process in it. /dev/fuse is open to every
# user, as on desktop distributions.
_ENTER = r"""
set -e
r=$1; own_root=$2; shift 2
if [ "$own_root" = yes ]; then mount --bind "$r" "$r"; mount --rbind /sys "$r/sys"; fi
mount -t proc proc "$r/proc"
mount -t tmpfs -o mode=755,nosuid dev "$r/dev"
for name in null zero full random urandom tty; do
  touch "$r/dev/$name"; mount --bind "/dev/$name" "$r/dev/$name"
done
mknod -m 666 "$r/dev/fuse" c 10 229
mkdir "$r/dev/shm" "$r/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$r/dev/shm"
mount --bind /tmp/.X11-unix "$r/tmp/.X11-unix"
if [ "$own_root" = yes ]; then
  cd "$r" && pivot_root . . && umount -l . && exec chroot --userspec=1000:1000 / "$@"
fi
exec chroot --userspec=1000:1000 "$r" "$@"
"""


class DebianRoot:
    """A fresh copy of the cached root of a Debian release (13 unless given)
    in `directory`, for user 1000, with the extra packages when given.
    With own_root, programs run with the root as their mount namespace's own
    root (pivot_root), as on a booted system, instead of in a chroot, inside
    which the kernel refuses to create user namespaces."""

    HOME = "/home/user"

    def __init__(self, directory, log_path, suite=SUITE, extra_packages=(), own_root=False):
        self.root = os.path.join(directory, "root")
        self.own_root = own_root
        os.makedirs(self.root)
        # Known by its identity, so that processes still running in it are
        # found after the directory itself is gone.
        self._identity = os.stat(self.root)
        unpack(ensure_tarball(log_path, suite, extra_packages), self.root)
        os.makedirs(self.path("tmp", ".X11-unix"), exist_ok=True)
        # As on every booted system (fusermount3 reads it to unmount).
        if not os.path.lexists(self.path("etc", "mtab")):
            os.symlink("../proc/self/mounts", self.path("etc", "mtab"))

    def path(self, *parts):
        """A path outside the root for a path inside it."""
        return os.path.join(self.root, *[p.lstrip("/") for p in parts])

    def put(self, source, inside, mode=0o644):
        """Copies a file into the root, owned by the user."""
        target = self.path(inside)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        subprocess.run(["cp", source, target], check=True)
        os.chown(target, 1000, 1000)
        os.chmod(target, mode)
        return target

    def make_user_dir(self, inside):
        target = self.path(inside)
        os.makedirs(target, exist_ok=True)
        os.chown(target, 1000, 1000)
        return target

    def install_appimage(self, appimage, inside, work_dir):
        """Puts the AppImage at `inside` as the user's own executable, with
        its folder and the user's working folder `work_dir`."""
        self.make_user_dir(os.path.dirname(inside))
        self.make_user_dir(work_dir)
        return self.put(appimage, inside, 0o755)

    def user_environment(self, extra=None):
        """A scrubbed environment: what a login on this root would have,
        the display, and nothing of the machine running the test."""
        env = {"HOME": self.HOME, "USER": "user", "LOGNAME": "user", "SHELL": "/bin/sh",
               "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
               "DISPLAY": os.environ["DISPLAY"]}
        if os.environ.get("XAUTHORITY"):
            self.put(os.environ["XAUTHORITY"], self.HOME + "/.Xauthority", 0o600)
            env["XAUTHORITY"] = self.HOME + "/.Xauthority"
        env.update(extra or {})
        return env

    def start(self, command, cwd, env, output):
        """Starts command (paths inside the root) as the user from directory
        cwd with exactly env; its process id is the program's."""
        script = 'cd "$1" && shift && exec "$@"'
        argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c", _ENTER, "enter", self.root, "yes" if self.own_root else "no",
                "/usr/bin/env", "-i", *[f"{k}={v}" for k, v in env.items()],
                "/bin/sh", "-c", script, "start", cwd, *command]
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                start_new_session=True)

    def run(self, command, cwd, env, timeout=120):
        with tempfile.TemporaryFile() as output:
            process = self.start(command, cwd, env, output)
            try:
                process.wait(timeout=timeout)
            finally:
                if process.poll() is None:
                    process.kill()
            output.seek(0)
            return process.returncode, output.read().decode(errors="replace")

    def processes(self):
        """Ids of the processes running inside this root (by the root
        directory itself: a process whose namespace has it as its own root
        names it "/")."""
        own = self._identity
        found = []
        for name in os.listdir("/proc"):
            if name.isdigit():
                try:
                    seen = os.stat(f"/proc/{name}/root")
                    if (seen.st_dev, seen.st_ino) == (own.st_dev, own.st_ino):
                        found.append(int(name))
                except OSError:
                    pass
        return found

    def describe_processes(self):
        """"pid command" of each process in the root, for failure messages."""
        described = []
        for pid in self.processes():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace")
                described.append(f"{pid} {command}")
            except OSError:
                pass
        return described

    def mounts_seen_by(self, pid):
        """The FUSE mounts in the mount namespace of a process in the root."""
        try:
            with open(f"/proc/{pid}/mounts") as f:
                return [line.split()[1] for line in f if line.split()[2].startswith("fuse")]
        except OSError:
            return None

    def stop_all(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in self.processes():
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 5
            while self.processes() and time.monotonic() < deadline:
                time.sleep(0.1)


if __name__ == "__main__":
    # debian_root.py <log file> <suite>...: makes the roots not yet cached,
    # as the test command does in the background while it builds.
    for name in sys.argv[2:]:
        print(ensure_tarball(sys.argv[1], name, ROOT_PACKAGES.get(name, ())), flush=True)
