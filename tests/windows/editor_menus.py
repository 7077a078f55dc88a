#!/usr/bin/python3
"""Reads pictures (xwd's format) of the Windows Standalone program running under wine, for
tests/windows/standalone-window.sh, which clicks the editor's menu buttons:

  bar WINDOW.xwd
      Finds the editor's menu bar in a picture of the program's window and prints, in the window's
      coordinates: the bar's x, y, width and height, the centres of the preset button and of the
      settings button. The bar is the band of rows filled with the bar's colour; the buttons are
      placed in it the way the menu bar lays them out, and must be drawn there.

  menu MENU.xwd preset|settings BAR_HEIGHT OUT.png
      Checks a picture of a popup menu window: at least as wide as the bar asks its menus to be,
      filled with the menu's dark background and outlined in its border colour, and showing the
      lines of text of that menu (the preset menu: its section header and the ten factory presets at
      least, user presets after them; the settings menu: four section headers with two, four, two
      and two items).
      Prints the vertical centre of every line of text, in the menu's coordinates. Writes the
      picture as a PNG for a person.

  ticked BEFORE.xwd AFTER.xwd LINE
      Compares two pictures of the same menu, opened before and after its item on line LINE
      (counted from 0, the first section header included) was chosen: that line must now be drawn
      bold, as the menu marks the current choice, and every other line as before, except the one
      that was bold and may now be plain.

Each check that fails prints one line saying what was not there and exits with status 1.
"""

import sys

import numpy as np

from screen_picture import read_xwd, write_png

# The menu bar's fill, the fill and border of its text buttons, and the popup menu's colours.
BAR_COLOUR = (0x0A, 0x0B, 0x0C)
BUTTON_FILL = (0x18, 0x1E, 0x24)
MENU_BORDER = (0x38, 0x44, 0x52)
# The menu's background is a gradient from 0x101112 to 0x0f1011.
MENU_BACKGROUND = ((0x0F, 0x10, 0x11), (0x10, 0x11, 0x12))

# Text is drawn in near-white (menu items, section headers, button texts) over dark fills: a pixel
# with a channel this bright is text, or the settings button's light gear.
LIGHT = 160

# A row belongs to the bar when at least this share of the window's width shows the bar's colour:
# the rows that cross the buttons still show it over 55 % of the width, the rows of the control
# panel and of the program's own title and notification bars nowhere.
BAR_ROW_SHARE = 0.4

# A line of menu text is taller than this many rows: the menus' text is at least 0.28 of the bar's
# height, 7.5 pixels at the editor's smallest.
LINE_ROWS = 4


def is_colour(picture, colour):
    return np.all(picture == np.array(colour, dtype=np.uint8), axis=-1)


def nearest(x):
    """Rounds to the nearest integer, halves away from zero, as the editor's layout does."""
    return int(np.floor(np.float32(x) + np.float32(0.5))) if x >= 0 else -nearest(-x)


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def button_layout(width, height):
    """The preset, save and settings buttons' rectangles (x, y, w, h) in a menu bar of this size,
    computed in single precision as the bar lays them out."""
    w, h = np.float32(width), np.float32(height)
    pad = max(np.float32(0.12) * h, np.float32(6))
    preset_width = nearest(np.float32(0.24) * w)
    preset_x = np.float32(0.5) * w - np.float32(0.8) * np.float32(preset_width)
    button_height = nearest(max(np.float32(18), np.float32(0.9) * h - np.float32(2) * pad))
    preset = (nearest(preset_x), nearest(pad), preset_width, button_height)
    save_x = nearest(preset_x + np.float32(preset_width) + np.float32(0.01) * w)
    save = (save_x, nearest(pad), nearest(np.float32(1.8) * h), button_height)
    side = np.float32(0.8 * float(height))
    settings = (nearest(np.float32(0.9) * w), int((h - side) * np.float32(0.5)), int(side), int(side))
    return preset, save, settings


def find_bar(picture):
    """The menu bar's (x, y, width, height) in the picture: the longest run of rows that mostly show
    the bar's colour, as wide as its first row shows it."""
    share = is_colour(picture, BAR_COLOUR).mean(axis=1)
    best, start = (0, 0), None
    for y, row_share in enumerate(list(share) + [0.0]):
        if row_share >= BAR_ROW_SHARE and start is None:
            start = y
        elif row_share < BAR_ROW_SHARE and start is not None:
            best = max(best, (y - start, start))
            start = None
    height, top = best
    if height == 0:
        fail("no menu bar in the window: no rows of the bar's colour")
    columns = np.flatnonzero(is_colour(picture[top], BAR_COLOUR))
    return int(columns[0]), top, int(columns[-1] - columns[0] + 1), height


def command_bar(path):
    picture = read_xwd(path)
    bar_x, bar_y, bar_w, bar_h = find_bar(picture)
    preset, save, settings = button_layout(bar_w, bar_h)

    def area(rect):
        x, y, w, h = rect
        return picture[bar_y + y : bar_y + y + h, bar_x + x : bar_x + x + w]

    # A text button is its fill around the text; the gear is light lines on the bar's colour.
    for name, rect in (("preset button", preset), ("save button", save)):
        if area(rect).size == 0 or is_colour(area(rect), BUTTON_FILL).mean() < 0.5:
            fail(f"the {name} is not drawn at {rect} in the menu bar found at "
                 f"{(bar_x, bar_y, bar_w, bar_h)}")
    gear = area(settings)
    if gear.size == 0 or (gear.max(axis=-1) >= LIGHT).mean() < 0.05:
        fail(f"the settings button's gear is not drawn at {settings} in the menu bar found at "
             f"{(bar_x, bar_y, bar_w, bar_h)}")

    def centre(rect):
        x, y, w, h = rect
        return bar_x + x + w // 2, bar_y + y + h // 2

    print(bar_x, bar_y, bar_w, bar_h, *centre(preset), *centre(settings))


def text_lines(picture):
    """(first row, last row) of every line of text: a band of rows at least LINE_ROWS high that
    holds light pixels, inside the menu's two outlines (the window's outermost pixels are left
    unpainted by the menu). Thinner bands are stray pixels, such as a letter's dot drawn apart."""
    inside = picture[4:-4, 4:-4]
    light_rows = (inside.max(axis=-1) >= LIGHT).sum(axis=1) >= 2
    lines, start = [], None
    for y, light in enumerate(list(light_rows) + [False]):
        if light and start is None:
            start = y
        elif not light and start is not None:
            if y - start >= LINE_ROWS:
                lines.append((start + 4, y - 1 + 4))
            start = None
    return lines


def command_menu(path, kind, bar_height, out):
    picture = read_xwd(path)
    write_png(out, picture)
    height, width, _ = picture.shape
    least_width = nearest(max(4.0 * bar_height, 180.0))
    if width < least_width:
        fail(f"the {kind} menu is {width} pixels wide, less than the {least_width} the bar asks for")

    background = is_colour(picture, MENU_BACKGROUND[0]) | is_colour(picture, MENU_BACKGROUND[1])
    if background.mean() < 0.5:
        fail(f"the {kind} menu does not show its dark background ({background.mean():.0%} of it); "
             f"picture in {out}")
    # The outer outline runs one pixel inside the window's edges.
    left_edge = is_colour(picture[2 : height - 2, 1], MENU_BORDER)
    if left_edge.size == 0 or not left_edge.all():
        fail(f"the {kind} menu has no border at its left edge; picture in {out}")

    lines = text_lines(picture)
    # The preset menu: "FACTORY PRESETS" and the ten factory presets, then any user presets under
    # their own header. The settings menu: "PROCESSING" with "Standard" and "High quality",
    # "CHANNELS" with "Stereo", "Mid and side", "Mid only" and "Side only", "LISTENING" with
    # "Delta" and "Match level", "DISPLAY" with "Title" and "Harmonics".
    if kind == "preset" and len(lines) < 11:
        fail(f"the preset menu shows {len(lines)} lines of text, not the header and ten factory "
             f"presets; picture in {out}")
    if kind == "settings" and len(lines) != 14:
        fail(f"the settings menu shows {len(lines)} lines of text, not four headers with two, four, "
             f"two and two items; picture in {out}")
    print(*((first + last) // 2 for first, last in lines))


def light_pixels(picture, line):
    first, last = line
    return int((picture[first : last + 1, 4:-4].max(axis=-1) >= LIGHT).sum())


def command_ticked(before_path, after_path, chosen):
    before, after = read_xwd(before_path), read_xwd(after_path)
    lines, lines_after = text_lines(before), text_lines(after)
    if before.shape != after.shape or len(lines) != len(lines_after):
        fail("the menu opened again is not the same size or has another number of lines of text")
    # Bold letters may reach a row further up or down than plain ones.
    lines = [(min(b[0], a[0]), max(b[1], a[1])) for b, a in zip(lines, lines_after)]
    if not 0 <= chosen < len(lines):
        fail(f"the menu has no line {chosen}")
    # Bold text covers clearly more pixels: about 1.9 times as many at these sizes.
    was, now = light_pixels(before, lines[chosen]), light_pixels(after, lines[chosen])
    if now < 1.2 * was:
        fail(f"the chosen item (line {chosen}) is not drawn bold in the menu opened again "
             f"({now} light pixels, {was} before)")
    plain_again = 0
    for index, line in enumerate(lines):
        if index == chosen:
            continue
        first, last = line
        if np.array_equal(before[first : last + 1], after[first : last + 1]):
            continue
        if light_pixels(after, line) < light_pixels(before, line) and plain_again == 0:
            plain_again += 1
            continue
        fail(f"line {index} of the menu changed as well as the chosen one")
    print(f"line {chosen} is drawn bold ({now} light pixels, {was} before)")


def main():
    args = sys.argv[1:]
    if args[:1] == ["bar"] and len(args) == 2:
        command_bar(args[1])
    elif args[:1] == ["menu"] and len(args) == 5 and args[2] in ("preset", "settings"):
        command_menu(args[1], args[2], int(args[3]), args[4])
    elif args[:1] == ["ticked"] and len(args) == 4:
        command_ticked(args[1], args[2], int(args[3]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
