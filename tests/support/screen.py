"""What the display server shows a person: pixels read from the screen, never
from the web engine (whose snapshots show a page the window may never draw).

    shot = capture_window(window_id)          # X11: the window's area of the screen
    blue = shot.count(near((52, 152, 219)), box=(x, y, w, h))
    shot.save("/tmp/window.png")
"""

import os
import re
import subprocess
import time


class Picture:
    """RGB pixels, 8 bits a channel, rows top to bottom."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def _box(self, box):
        x, y, w, h = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        return x0, y0, max(0, x1 - x0), max(0, y1 - y0)

    def count(self, matches, box=None):
        """How many pixels inside box (x, y, width, height) satisfy matches(r, g, b)."""
        x0, y0, w, h = self._box(box)
        if isinstance(matches, near):
            return self._count_near(matches, (x0, y0, w, h))
        found = 0
        for y in range(y0, y0 + h):
            row = self.data[(y * self.width + x0) * 3:(y * self.width + x0 + w) * 3]
            for i in range(0, len(row), 3):
                if matches(row[i], row[i + 1], row[i + 2]):
                    found += 1
        return found

    def _count_near(self, colour, box):
        """count() for near(): ImageMagick takes each channel's distance to
        the colour, marks the pixels where any exceeds the tolerance and
        counts the rest, at a small part of the cost of a loop here."""
        x, y, w, h = box
        if not w * h:
            return 0
        header = b"P6\n%d %d\n255\n" % (self.width, self.height)
        # Enough digits that a count of millions is printed whole, not as 1.5e+06.
        command = ["convert", "-precision", "16", "ppm:-", "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                   "(", "+clone", "-fill", "rgb(%d,%d,%d)" % colour.colour, "-colorize", "100", ")",
                   "-compose", "difference", "-composite",
                   "-channel", "RGB", "-threshold", str(colour.tolerance * _quantum_range() // 255), "+channel",
                   "-separate", "-evaluate-sequence", "max", "-format", "%[fx:round((1-mean)*w*h)]", "info:"]
        out = subprocess.run(command, input=header + self.data, capture_output=True, check=True, timeout=60)
        return int(round(float(out.stdout)))

    def share(self, matches, box=None):
        _, _, w, h = self._box(box)
        return self.count(matches, box) / float(w * h) if w * h else 0.0

    def bounds(self, matches, min_count=1):
        """(x, y, width, height) of the box spanned by the rows and the columns
        holding at least min_count matching pixels each, or None."""
        rows, columns = [0] * self.height, [0] * self.width
        for y in range(self.height):
            row = self.data[y * self.width * 3:(y + 1) * self.width * 3]
            for i in range(0, len(row), 3):
                if matches(row[i], row[i + 1], row[i + 2]):
                    rows[y] += 1
                    columns[i // 3] += 1
        ys = [y for y, n in enumerate(rows) if n >= min_count]
        xs = [x for x, n in enumerate(columns) if n >= min_count]
        if not ys or not xs:
            return None
        return xs[0], ys[0], xs[-1] - xs[0] + 1, ys[-1] - ys[0] + 1

    def crop(self, box):
        x0, y0, w, h = self._box(box)
        rows = [self.data[((y0 + y) * self.width + x0) * 3:((y0 + y) * self.width + x0 + w) * 3]
                for y in range(h)]
        return Picture(w, h, b"".join(rows))

    def save(self, path):
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        header = b"P6\n%d %d\n255\n" % (self.width, self.height)
        subprocess.run(["convert", "ppm:-", path], input=header + self.data, check=True, timeout=60)
        return path


class near:
    """Pixels within tolerance of colour in each channel; Picture.count
    has ImageMagick count them."""

    def __init__(self, colour, tolerance=24):
        self.colour, self.tolerance = tuple(colour), tolerance

    def __call__(self, r, g, b):
        r0, g0, b0 = self.colour
        t = self.tolerance
        return abs(r - r0) <= t and abs(g - g0) <= t and abs(b - b0) <= t


_quantum = []


def _quantum_range():
    """ImageMagick's largest channel value (65535 in its usual 16-bit
    build): 8-bit values are that divided by 255."""
    if not _quantum:
        out = subprocess.run(["convert", "xc:", "-format", "%[fx:QuantumRange]", "info:"], capture_output=True,
                             text=True, check=True, timeout=60).stdout
        _quantum.append(int(float(out)))
    return _quantum[0]


def dark_grey(limit=150, spread=24):
    """Grey text, anti-aliased: channels close together and darker than limit."""
    return lambda r, g, b: max(r, g, b) < limit and max(r, g, b) - min(r, g, b) <= spread


def text_grey(colour, background, spread=24, darker=20, lighter=40):
    """Anti-aliased text of one grey on a lighter background: channels close
    together, from a little darker than the text's own colour to well short
    of the background. Black, or any grey much darker than the text, is not
    this text."""
    low, high = max(colour) - darker, min(background) - lighter
    return lambda r, g, b: low <= min(r, g, b) and max(r, g, b) <= high and max(r, g, b) - min(r, g, b) <= spread


# The start page (assets/index.html): a 40 px ring, its turning quarter in
# blue, centred above a line of #666 text on #f5f5f5.
START_BACKGROUND = (0xf5, 0xf5, 0xf5)
START_RING_BLUE = (0x34, 0x98, 0xdb)
START_TEXT = (0x66, 0x66, 0x66)
MIN_RING_PIXELS = 40
MIN_TEXT_PIXELS = 80
MIN_TEXT_CORE_PIXELS = 20  # the glyphs' insides, in the text's own colour
MAX_DARKER_SHARE = 0.02  # anti-aliasing never draws darker than the text itself


def darker_than(colour, margin=20):
    """Pixels darker than colour, less margin: ink the text does not have."""
    limit = min(colour) - margin
    return lambda r, g, b: max(r, g, b) < limit


def start_page_counts(shot):
    """(ring-blue pixels, text pixels, text pixels of the text's own colour,
    pixels darker than the text) at the middle of a picture of the window's
    inside."""
    cx, cy = shot.width // 2, shot.height // 2
    ring, text = (cx - 60, cy - 100, 120, 100), (cx - 120, cy, 240, 70)
    return (shot.count(near(START_RING_BLUE, 40), ring),
            shot.count(text_grey(START_TEXT, START_BACKGROUND), text),
            shot.count(near(START_TEXT, 12), text),
            shot.count(darker_than(START_TEXT), text))


def start_page_on_screen(shot):
    ring, text, core, dark = start_page_counts(shot)
    return (ring >= MIN_RING_PIXELS and text >= MIN_TEXT_PIXELS and core >= MIN_TEXT_CORE_PIXELS
            and dark <= MAX_DARKER_SHARE * text)


def describe_start_page(shot):
    ring, text, core, dark = start_page_counts(shot)
    return ("%d ring-blue pixels (need %d), %d text-grey pixels (need %d) of which %d in the text's own "
            "colour (need %d), %d pixels darker than the text (at most %.0f%% of the text's) at the middle "
            "of %dx%d" % (ring, MIN_RING_PIXELS, text, MIN_TEXT_PIXELS, core, MIN_TEXT_CORE_PIXELS, dark,
                          100 * MAX_DARKER_SHARE, shot.width, shot.height))


def _read_ppm(data):
    match = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not match or int(match.group(3)) != 255:
        raise ValueError("not an 8-bit PPM picture")
    width, height = int(match.group(1)), int(match.group(2))
    pixels = data[match.end():match.end() + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("short PPM picture")
    return Picture(width, height, pixels)


def read_picture(path):
    """Any picture file ImageMagick reads (PNG from a Wayland screenshot)."""
    out = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True,
                         timeout=60).stdout
    return _read_ppm(out)


def capture_screen():
    """The whole X screen as the display server holds it (after any compositing manager)."""
    # xwd can fail now and then while a compositing manager redirects
    # windows; a second try sees the settled screen.
    for attempt in range(3):
        taken = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, timeout=60)
        if taken.returncode == 0:
            break
        if attempt == 2:
            raise RuntimeError("xwd -root failed (%d): %s"
                               % (taken.returncode, taken.stderr.decode(errors="replace")))
        time.sleep(0.2)
    xwd = taken.stdout
    out = subprocess.run(["convert", "xwd:-", "-depth", "8", "ppm:-"], input=xwd, capture_output=True,
                         check=True, timeout=60).stdout
    return _read_ppm(out)


def window_geometry(window):
    """(x, y, width, height) of an X window's inside, in screen coordinates."""
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                          check=True, timeout=15).stdout
    value = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
    return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
            value("Height"))


def capture_window(window):
    """The screen's pixels inside an X window: what a person sees of it."""
    return capture_screen().crop(window_geometry(window))
