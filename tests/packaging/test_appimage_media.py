"""Sound and video from the AppImage on a host with no GStreamer of its own:
the minimal Debian 13 root, a normal user, a scrubbed environment, no sound
server. The hosted page decodes a WAV and an Ogg Opus tone with Web Audio,
reads the WAV's metadata in an <audio> element, plays a muted VP8 WebM
clip to its end, drawn in the window (read from the display server), and
plays a tone aloud at a click, which ends silently (no sound server). The plug-ins
come from the image, read by its own scanner into a registry in the user's
cache.

Runs as root (chroot); uses the release tree's compiled-in hosted port."""
import glob
import os
import unittest

from appimage_build import HOSTED_PORT, build_appimage
from appimage_world import root_with_appimage, work_directory
from hosted import HostedApp
from media import check_media, media_pages
from webdriver import program_window
from waiting import wait_for
from x11 import request_close

VERSION = "1.0.18"
INSIDE = f"/home/user/Applications/Vantaglide-{VERSION}-x86_64.AppImage"
WORK_DIR = "/home/user/Documents"
REGISTRY = "/home/user/.cache/vantaglide/gstreamer-registry.bin"


class AppImageMediaTest(unittest.TestCase):
    def setUp(self):
        self.work, self.log = work_directory(self, "appimage-media")
        self.root = root_with_appimage(self, self.work, self.log, build_appimage(VERSION, self.log), INSIDE,
                                       WORK_DIR)

    def test_the_hosted_page_decodes_reads_and_plays_sound_and_video(self):
        for pattern in ("usr/lib/*/libgst*", "usr/lib*/gstreamer*", "usr/lib/*/gstreamer*", "usr/bin/gst-*"):
            self.assertEqual(glob.glob(self.root.path(pattern)), [], "the host has GStreamer: " + pattern)
        media = os.path.join(self.work, "media")
        os.mkdir(media)
        hosted = HostedApp(port=HOSTED_PORT, pages=media_pages(media)).start()
        self.addCleanup(hosted.stop)
        output_path = os.path.join(self.work, "program.log")
        with open(output_path, "w") as output:
            process = self.root.start([INSIDE], WORK_DIR, self.root.user_environment(), output)

        def context():
            with open(output_path, errors="replace") as f:
                return "program output:\n" + f.read()[-4000:]

        window = program_window(process.pid, timeout=120)
        self.assertTrue(window, context())
        check_media(self, hosted, window, context)
        registry = self.root.path(REGISTRY)
        self.assertGreater(os.path.getsize(registry), 10000)
        self.assertEqual(os.stat(registry).st_uid, 1000)
        with open(registry, "rb") as f:
            self.assertIn(b"/usr/lib/gstreamer-1.0/libgstvpx.so", f.read())

        request_close(window)
        self.assertEqual(process.wait(timeout=60), 0, context())
        wait_for(lambda: not self.root.processes(), 30,
                 lambda: f"every process in the root ending: {self.root.describe_processes()}")
        # What a bundle without its plug-ins prints: an element playback
        # needs is missing. (The engine's own GLib warnings under load are
        # not the bundle's to answer for.)
        for element in ("autoaudiosink", "pulsesink", "vp8dec", "vp9dec", "opusdec", "wavparse"):
            self.assertNotIn(f"GStreamer element {element} not found", context())


if __name__ == "__main__":
    unittest.main()
