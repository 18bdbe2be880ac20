"""A hosted page that plays sound and video, and the files it plays, made
with GStreamer's own tools: a one-second 440 Hz tone as WAV and as Ogg
Opus, and a muted two-second VP8 WebM clip of one colour.

The page decodes both tones with Web Audio, reads the WAV's metadata in an
<audio> element, plays the WAV aloud in another when the page is clicked,
and plays the clip to its end in a <video> element that fills the window
(those two from blobs); it reports each outcome to its server as a request for
/report/<name>?<outcome>, which the test reads from the stand-in's record.

    pages = media_pages(directory)       # for HostedApp(pages=...)
    outcome = wait_for_report(hosted, "wav", 60)  ->  "decoded 1.00"
"""

import os
import subprocess
import sys
import time
import urllib.parse

from screen import capture_window, near
from waiting import wait_for
from webdriver import xdotool

VIDEO_COLOUR = (0x20, 0x80, 0xe0)
VIDEO_SECONDS = 2
# The clip's colour after VP8's compression and the colour conversions.
VIDEO_DRAWN = near(VIDEO_COLOUR, tolerance=40)

MEDIA_PAGE = """<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>Media</title>
<style>html, body { margin: 0; height: 100%%; background: rgb(0, 0, 0); overflow: hidden; }
video { position: fixed; left: 0; top: 0; width: 100vw; height: 100vh; object-fit: fill; }</style></head>
<body><video id="clip" muted playsinline></video><script>
function report(name, outcome) { fetch("/report/" + name + "?" + encodeURIComponent(outcome)); }
report("page", "loaded");
async function decode(name, url) {
  try {
    const data = await (await fetch(url)).arrayBuffer();
    const buffer = await new OfflineAudioContext(1, 48000, 48000).decodeAudioData(data);
    report(name, "decoded " + buffer.duration.toFixed(2));
  } catch (error) {
    report(name, "error " + error);
  }
}
decode("wav", "/tone.wav");
decode("opus", "/tone.opus");
const audio = new Audio();
audio.onloadedmetadata = () => report("audio", "metadata " + audio.duration.toFixed(2));
audio.onerror = () => report("audio", "error " + (audio.error ? audio.error.code : "?"));
audio.src = "/tone.wav";
const clip = document.getElementById("clip");
clip.onplaying = () => report("video-playing", clip.videoWidth + "x" + clip.videoHeight);
clip.onended = () => report("video", "ended " + clip.currentTime.toFixed(2));
clip.onerror = () => report("video", "error " + (clip.error ? clip.error.code : "?"));
// Where the clip stands, each second until it ends: a stall names itself.
const clipState = () => "t=" + clip.currentTime.toFixed(2) + " ready=" + clip.readyState +
  " network=" + clip.networkState + " paused=" + clip.paused;
for (const event of ["waiting", "stalled", "pause", "suspend"])
  clip.addEventListener(event, () => report("video-event", event + " " + clipState()));
const clipTimer = setInterval(() => clip.ended ? clearInterval(clipTimer) : report("video-state", clipState()), 1000);
// The clip and the tone played aloud are played from blobs. Played from
// their URLs, the engine buffers them on disk, and under load it can take
// a clip whose whole file has arrived for buffering and never resume it
// (seen at 0.15 s: readyState 2, networkState 2, "stalled"). It
// keeps blobs out of that buffer; the decoders, sinks and drawing are the
// same.
const asBlob = url => fetch(url).then(response => response.blob()).then(blob => URL.createObjectURL(blob));
asBlob("/clip.webm").then(url => { clip.src = url; return clip.play(); })
  .catch(error => report("video", "error " + error));
// Played aloud at a click (sound needs the user's gesture): to the sound
// server, or, where none runs, silently.
const sound = new Audio();
asBlob("/tone.wav").then(url => sound.src = url).catch(error => report("sound", "error " + error));
sound.onended = () => report("sound", "ended " + sound.currentTime.toFixed(2));
sound.onerror = () => report("sound", "error " + (sound.error ? sound.error.code : "?"));
document.onclick = () => sound.play().catch(error => report("sound", "refused " + error.name));
%s
</script></body></html>
"""


def _make(pipeline, path):
    result = subprocess.run(["gst-launch-1.0", "-q", *pipeline.split(), f"location={path}"],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0 or not os.path.getsize(path):
        raise RuntimeError(f"gst-launch-1.0 {pipeline}: {result.stderr.strip() or result.stdout.strip()}")
    with open(path, "rb") as f:
        return f.read()


def media_files(directory):
    """{path: (content type, bytes)} of the tone and the clip, made in directory."""
    tone = ("audiotestsrc wave=sine freq=440 num-buffers=48 samplesperbuffer=1000 ! "
            "audio/x-raw,rate=48000,channels=1 !")
    red, green, blue = VIDEO_COLOUR
    clip = (f"videotestsrc pattern=solid-color foreground-color=0xff{red:02x}{green:02x}{blue:02x} "
            f"num-buffers={30 * VIDEO_SECONDS} ! video/x-raw,width=320,height=240,framerate=30/1 ! "
            "vp8enc deadline=1 ! webmmux ! filesink")
    return {
        "/tone.wav": ("audio/wav", _make(tone + " wavenc ! filesink", os.path.join(directory, "tone.wav"))),
        "/tone.opus": ("audio/ogg", _make(tone + " opusenc ! oggmux ! filesink",
                                          os.path.join(directory, "tone.opus"))),
        "/clip.webm": ("video/webm", _make(clip, os.path.join(directory, "clip.webm"))),
    }


def media_pages(directory, extra_script=""):
    """The page at "/" and its files, for HostedApp(pages=...)."""
    pages = media_files(directory)
    pages["/"] = MEDIA_PAGE % extra_script
    return pages


def reports(hosted, name):
    """The outcomes the page reported for name, in order."""
    return [urllib.parse.unquote(r.path.split("?", 1)[1]) if "?" in r.path else ""
            for r in hosted.requests_for("/report/" + name)]


def wait_for_report(hosted, name, timeout, context=lambda: ""):
    """The first outcome reported for name; fails with what the page did
    report when none comes within timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = reports(hosted, name)
        if found:
            return found[0]
        time.sleep(0.1)
    seen = {r.path for r in hosted.requests if not r.path.startswith("/report/video-state")}
    raise AssertionError(f"no report of {name} within {timeout:.0f} s; the page asked for {sorted(seen)}"
                         f"\n{context()}")


def decoded_seconds(outcome):
    """1.0 for "decoded 1.00", None for anything else."""
    word, _, value = outcome.partition(" ")
    return float(value) if word in ("decoded", "metadata", "ended") else None


def check_media(test, hosted, window, context):
    """The page's reports and the window's pixels, as one run of the media
    page in the program's window should give them."""
    for name in ("wav", "opus", "audio"):
        outcome = wait_for_report(hosted, name, 90, context)
        seconds = decoded_seconds(outcome)
        test.assertIsNotNone(seconds, f"{name}: {outcome}\n{context()}")
        test.assertAlmostEqual(seconds, 1.0, delta=0.05, msg=f"{name}: {outcome}")
    wait_for_report(hosted, "video-playing", 90, context)
    # Drawn while it plays; its last picture stays once it has ended.
    wait_for(lambda: capture_window(window).share(VIDEO_DRAWN) >= 0.9, 60,
             lambda: "the clip filling the window: %.0f%% of it in the clip's colour\n%s"
             % (100 * capture_window(window).share(VIDEO_DRAWN), context()), interval=0.2)
    def clip_context():
        return ("the clip's events: %s\nits state each second: %s\n%s"
                % (reports(hosted, "video-event"), reports(hosted, "video-state")[-5:], context()))
    ended = wait_for_report(hosted, "video", 90, clip_context)
    test.assertTrue(ended.startswith("ended "), f"{ended}\n{context()}")
    test.assertAlmostEqual(decoded_seconds(ended), VIDEO_SECONDS, delta=0.1, msg=ended)
    test.assertGreaterEqual(capture_window(window).share(VIDEO_DRAWN), 0.9)
    # Aloud: it ends (silently where no sound server runs) or fails as a
    # media error; it never stalls.
    xdotool("mousemove", "--window", window, "100", "100", "click", "1")
    sound = wait_for_report(hosted, "sound", 90, context)
    test.assertRegex(sound, r"^(ended 1\.\d\d|error \d)$", context())
    test.assertEqual(len(reports(hosted, "sound")), 1, reports(hosted, "sound"))
    print(f"played aloud: {sound}", file=sys.stderr)
