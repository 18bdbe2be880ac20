"""Sound and video in the hosted application, with this machine's media
plug-ins: Web Audio decodes a WAV and an Ogg Opus tone, an <audio> element
reads the WAV's metadata, a muted VP8 WebM clip plays to its end and is
drawn in the window (read from the display server), and a tone played
aloud at a click ends (silently where no sound server runs: GStreamer
falls back to a silent sink) or fails as the page's media error; it never
stalls."""

import os
import subprocess
import tempfile
import threading
import unittest

from hosted import HostedApp
from media import check_media, media_pages
from webdriver import fresh_environment, program_window

BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide")
HOSTED_PORT = 21010  # compiled into the test build

class MediaTest(unittest.TestCase):
    def test_the_hosted_page_decodes_reads_and_plays_sound_and_video(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        env = fresh_environment(work.name)
        # No sound server for this program: the session's (if any) is out of reach.
        env["XDG_RUNTIME_DIR"] = os.path.join(work.name, "runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env.pop("PULSE_SERVER", None)
        hosted = HostedApp(port=HOSTED_PORT, pages=media_pages(work.name)).start()
        self.addCleanup(hosted.stop)

        process = subprocess.Popen([BINARY], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(
            line.decode(errors="replace").rstrip() for line in process.stdout), daemon=True)
        reader.start()

        def stop():
            if process.poll() is None:
                process.kill()
            process.wait(timeout=30)
            reader.join(timeout=30)
            process.stdout.close()
        self.addCleanup(stop)

        def context():
            return "program output:\n" + "\n".join(lines[-40:])

        window = program_window(process.pid, timeout=60)
        self.assertTrue(window, context())
        check_media(self, hosted, window, context)
        self.assertIsNone(process.poll(), context())


if __name__ == "__main__":
    unittest.main()
