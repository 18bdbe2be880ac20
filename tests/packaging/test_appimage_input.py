"""Input methods of the AppImage on other distributions' layouts: a minimal
Debian 13 root with no GTK of its own, to which each case adds IBus's GTK
module and its module cache where one family of distributions keeps them
(Debian's multiarch path, Fedora's and openSUSE's /usr/lib64, Arch's
/usr/lib). A normal user starts the AppImage with GTK_IM_MODULE set (or
not); text typed with real X key events (xdotool) into the hosted page's
text field must arrive, and the process must have mapped the module GTK
would pick on that host: the bundle's own xim module, the host's IBus
module, and never a module in a directory another user can write.

IBus's GTK module and library are this machine's Debian packages, fetched
once with apt-get download and kept beside the cached root.

Runs as root (chroot); uses the release tree's compiled-in hosted port."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from appimage_build import HOSTED_PORT, build_appimage
from appimage_world import work_directory
from debian_root import CACHE_DIR, DebianRoot
from hosted import HostedApp
from media import reports
from waiting import wait_for
from webdriver import program_window, xdotool
from x11 import request_close

VERSION = "1.0.18"
INSIDE = f"/home/user/Applications/Vantaglide-{VERSION}-x86_64.AppImage"
WORK_DIR = "/home/user/Documents"
TYPED = "glide 42"
IBUS_PACKAGES = ["ibus-gtk3", "libibus-1.0-5"]

PAGE = """<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Typing</title>
<style>html, body { margin: 0; } input { position: fixed; left: 0; top: 0; width: 100%; height: 200px;
font-size: 40px; }</style></head>
<body><input id="field" autofocus><script>
const field = document.getElementById("field");
field.oninput = () => fetch("/report/text?" + encodeURIComponent(field.value));
fetch("/report/page?loaded");
</script></body></html>"""

# Where each family of distributions keeps GTK's input-method modules.
LAYOUTS = {
    "debian": "/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0",
    "fedora": "/usr/lib64/gtk-3.0/3.0.0",
    "arch": "/usr/lib/gtk-3.0/3.0.0",
}


def ibus_files(log_path):
    """{name: path} of im-ibus.so and libibus-1.0.so.5 from this machine's
    Debian packages, fetched and unpacked once."""
    directory = os.path.join(CACHE_DIR, "ibus-" + "-".join(IBUS_PACKAGES))
    if not os.path.isdir(directory):
        os.makedirs(CACHE_DIR, exist_ok=True)
        part = tempfile.mkdtemp(dir=CACHE_DIR, prefix="ibus-")
        os.chmod(part, 0o755)  # apt-get download writes as its own user
        with open(log_path, "a") as log:
            subprocess.run(["apt-get", "download", *IBUS_PACKAGES], cwd=part, stdout=log,
                           stderr=subprocess.STDOUT, check=True)
            for deb in glob.glob(os.path.join(part, "*.deb")):
                subprocess.run(["dpkg-deb", "-x", deb, os.path.join(part, "files")], stdout=log,
                               stderr=subprocess.STDOUT, check=True)
        os.rename(part, directory)
    files = os.path.join(directory, "files")
    return {"im-ibus.so": glob.glob(f"{files}/usr/lib/*/gtk-3.0/3.0.0/immodules/im-ibus.so")[0],
            "libibus-1.0.so.5": glob.glob(f"{files}/usr/lib/*/libibus-1.0.so.5")[0]}


class AppImageInputMethodTest(unittest.TestCase):
    def setUp(self):
        self.work, self.log = work_directory(self, "appimage-input")
        self.appimage = build_appimage(VERSION, self.log)
        self.ibus = ibus_files(self.log)
        self.hosted = HostedApp(port=HOSTED_PORT, pages={"/": PAGE}).start()
        self.addCleanup(self.hosted.stop)

    def host_with_ibus(self, root, layout, mode=0o755):
        """IBus's module and the module cache where `layout` keeps them;
        its library where the root's loader finds it."""
        directory = LAYOUTS[layout]
        module = f"{directory}/immodules/im-ibus.so"
        shutil.copy(self.ibus["libibus-1.0.so.5"], root.path("/usr/lib/x86_64-linux-gnu/libibus-1.0.so.5"))
        os.makedirs(root.path(os.path.dirname(module)), exist_ok=True)
        shutil.copy(self.ibus["im-ibus.so"], root.path(module))
        with open(root.path(f"{directory}/immodules.cache"), "w") as f:
            f.write("# GTK+ Input Method Modules file\n"
                    f"# ModulesPath = {directory}/immodules\n#\n"
                    f'"{module}" \n'
                    '"ibus" "IBus (Intelligent Input Bus)" "ibus" "/usr/share/locale" "ja:ko:zh:*" \n\n')
        os.chmod(root.path(os.path.dirname(module)), mode)
        return module

    def type_and_read_modules(self, name, prepare, extra_env):
        """Starts the AppImage in a fresh root made ready by prepare(root),
        types into the page's field; returns the input-method modules the
        program has mapped (paths as the process sees them)."""
        self.hosted.requests.clear()
        directory = os.path.join(self.work, name)
        os.mkdir(directory)
        root = DebianRoot(directory, self.log)
        self.addCleanup(root.stop_all)
        prepare(root)
        root.install_appimage(self.appimage, INSIDE, WORK_DIR)
        output_path = os.path.join(directory, "program.log")
        with open(output_path, "w") as output:
            process = root.start([INSIDE], WORK_DIR, root.user_environment(extra_env), output)

        def context():
            with open(output_path, errors="replace") as f:
                return f"{name}: program output:\n{f.read()[-3000:]}\npage: {reports(self.hosted, 'text')}"

        window = program_window(process.pid, timeout=120)
        self.assertTrue(window, context())
        wait_for(lambda: reports(self.hosted, "page"), 120, lambda: "the page loaded: " + context())
        xdotool("windowfocus", "--sync", window)
        xdotool("mousemove", "--window", window, "200", "100", "click", "1")
        xdotool("type", "--delay", "60", TYPED)
        wait_for(lambda: TYPED in reports(self.hosted, "text"), 60, lambda: f"'{TYPED}' typed: " + context())
        with open(f"/proc/{process.pid}/maps") as f:
            # Read from outside the root: its own paths come after the root's.
            modules = sorted({line.split()[-1].removeprefix(root.root) for line in f if "/immodules/im-" in line})
        request_close(window)
        self.assertEqual(process.wait(timeout=60), 0, context())
        root.stop_all()
        shutil.rmtree(directory, ignore_errors=True)
        return modules

    def test_the_module_gtk_picks_on_each_layout_is_mapped(self):
        bundled_xim = r"^/tmp/\.mount_Vantaglide-\w{6}/usr/lib/gtk-3.0/3.0.0/immodules/im-xim\.so$"
        cases = [  # (name, layout with IBus or None, GTK_IM_MODULE or None, expected module)
            ("xim-no-host-modules", None, "xim", bundled_xim),
            ("xim-beside-ibus", "fedora", "xim", bundled_xim),
            ("ibus-debian", "debian", "ibus", LAYOUTS["debian"] + "/immodules/im-ibus.so"),
            ("ibus-fedora", "fedora", "ibus", LAYOUTS["fedora"] + "/immodules/im-ibus.so"),
            ("ibus-arch", "arch", "ibus", LAYOUTS["arch"] + "/immodules/im-ibus.so"),
            # No choice made: IBus is the locale's default ("*" matches any).
            ("locale-default-fedora", "fedora", None, LAYOUTS["fedora"] + "/immodules/im-ibus.so"),
        ]
        for name, layout, value, expected in cases:
            with self.subTest(name):
                prepare = (lambda root, layout=layout: self.host_with_ibus(root, layout)) if layout else \
                    (lambda root: None)
                modules = self.type_and_read_modules(name, prepare, {"GTK_IM_MODULE": value} if value else {})
                self.assertEqual(len(modules), 1, modules)
                self.assertRegex(modules[0], expected if expected.startswith("^") else f"^{expected}$")

    def test_no_module_from_a_directory_another_user_can_write(self):
        modules = self.type_and_read_modules(
            "ibus-open-to-all", lambda root: self.host_with_ibus(root, "fedora", mode=0o777),
            {"GTK_IM_MODULE": "ibus"})
        self.assertEqual([m for m in modules if m.endswith("im-ibus.so")], [], modules)


if __name__ == "__main__":
    unittest.main()
