#!/usr/bin/python3
"""Renders the status box of a real morvelix run as a PNG.

Makes a fresh sample host under the build directory, runs the built morvelix there with
its standard output in a pipe (so the ANSI and CP437 bytes come unchanged, and without a
controlling terminal, so nothing is written to the screen), and feeds the bytes up to the
moment the duplicate notice stands into the pyte terminal emulator. The emulator's screen
is drawn cell by cell in the VGA text-mode colours with DejaVu Sans Mono.

Usage: render-screen.py BUILD_DIR OUTPUT.png
Needs python3-pyte, python3-pil and fonts-dejavu-core.
"""
import os
import shutil
import subprocess
import sys

import pyte
from PIL import Image, ImageDraw, ImageFont

COLUMNS, ROWS = 80, 25
SHOWN_ROWS = 15  # the box stands on rows 2 to 14
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FONT_SIZE = 18
MARGIN = 12
# The moment to show: the duplicate notice just drawn, before the 5-second pause ends.
MOMENT = b"File already existing on the BBS\x1b[0m"

# VGA text-mode palette: the eight colours, then their bright forms (bold).
NORMAL = {
    "black": (0, 0, 0), "blue": (0, 0, 170), "green": (0, 170, 0),
    "cyan": (0, 170, 170), "red": (170, 0, 0), "magenta": (170, 0, 170),
    "brown": (170, 85, 0), "white": (170, 170, 170),
}
BRIGHT = {
    "black": (85, 85, 85), "blue": (85, 85, 255), "green": (85, 255, 85),
    "cyan": (85, 255, 255), "red": (255, 85, 85), "magenta": (255, 85, 255),
    "brown": (255, 255, 85), "white": (255, 255, 255),
}


def run_output(build):
    """The bytes a run of morvelix on a fresh sample host writes to standard output."""
    host = os.path.join(os.path.abspath(build), "picture-host")
    shutil.rmtree(host, ignore_errors=True)
    subprocess.run([os.path.join(build, "morvelix-sample-host"), host], check=True,
                   stdout=subprocess.DEVNULL)
    environment = dict(os.environ, MORVELIX_DRIVE_C=host)
    run = subprocess.run([os.path.abspath(os.path.join(build, "morvelix"))], cwd=host,
                         env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         start_new_session=True, check=True)
    shutil.rmtree(host, ignore_errors=True)
    return run.stdout


def screen_at_moment(output):
    """The emulated screen after the bytes up to the moment to show."""
    end = output.find(MOMENT)
    if end < 0:
        sys.exit("render-screen: the run showed no duplicate notice")
    screen = pyte.Screen(COLUMNS, ROWS)
    pyte.Stream(screen).feed(output[: end + len(MOMENT)].decode("cp437"))
    return screen


# The box's line characters, drawn as lines so that they join from cell to cell whatever the
# font: (lines, horizontal arm, vertical arm), an arm being -1 (left, up), 0 (none), 1 (right,
# down) or 2 (both ways).
BOX_LINES = {
    "\u2500": (1, 2, 0), "\u2502": (1, 0, 2), "\u250c": (1, 1, 1), "\u2510": (1, -1, 1),
    "\u2514": (1, 1, -1), "\u2518": (1, -1, -1),
    "\u2550": (2, 2, 0), "\u2551": (2, 0, 2), "\u2554": (2, 1, 1), "\u2557": (2, -1, 1),
    "\u255a": (2, 1, -1), "\u255d": (2, -1, -1),
}
LINE_WIDTH = 2
DOUBLE_GAP = 3  # distance of each line of a double line from the cell's middle


def draw_box_line(pen, spec, x, y, width, height, fill):
    lines, across, down = spec
    centre_x, centre_y = x + width // 2, y + height // 2
    right, bottom = x + width - 1, y + height - 1
    offsets = [0] if lines == 1 else [-DOUBLE_GAP, DOUBLE_GAP]

    def horizontal(from_x, to_x, at_y):
        pen.rectangle([min(from_x, to_x), at_y, max(from_x, to_x), at_y + LINE_WIDTH - 1], fill)

    def vertical(from_y, to_y, at_x):
        pen.rectangle([at_x, min(from_y, to_y), at_x + LINE_WIDTH - 1, max(from_y, to_y)], fill)

    for offset in offsets:
        if down == 0:
            horizontal(x, right, centre_y + offset)
        elif across == 0:
            vertical(y, bottom, centre_x + offset)
        else:
            # A corner: one bend for a single line; an outer and an inner one for a double.
            corner_x, corner_y = centre_x - across * offset, centre_y - down * offset
            horizontal(corner_x, right if across > 0 else x, corner_y)
            vertical(corner_y, bottom if down > 0 else y, corner_x)


def colour(name, bright, default):
    if name == "default":
        return default
    return (BRIGHT if bright else NORMAL).get(name, default)


def draw(screen, path):
    font = ImageFont.truetype(FONT, FONT_SIZE)
    ascent, descent = font.getmetrics()
    width, height = round(font.getlength("M")), ascent + descent
    image = Image.new("RGB", (COLUMNS * width + 2 * MARGIN, SHOWN_ROWS * height + 2 * MARGIN))
    pen = ImageDraw.Draw(image)
    cells = [(row, column, screen.buffer[row][column])
             for row in range(SHOWN_ROWS) for column in range(COLUMNS)]
    # Every background first, so that no cell paints over the line glyph of its neighbour.
    for glyphs in (False, True):
        for row, column, cell in cells:
            foreground = colour(cell.fg, cell.bold, NORMAL["white"])
            background = colour(cell.bg, False, NORMAL["black"])
            if cell.reverse:
                foreground, background = background, foreground
            x, y = MARGIN + column * width, MARGIN + row * height
            if not glyphs:
                pen.rectangle([x, y, x + width - 1, y + height - 1], fill=background)
            elif cell.data in BOX_LINES:
                draw_box_line(pen, BOX_LINES[cell.data], x, y, width, height, foreground)
            elif cell.data.strip():
                pen.text((x, y), cell.data, font=font, fill=foreground)
    image.save(path)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: render-screen.py BUILD_DIR OUTPUT.png")
    draw(screen_at_moment(run_output(sys.argv[1])), sys.argv[2])


if __name__ == "__main__":
    main()
