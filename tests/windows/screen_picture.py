#!/usr/bin/python3
"""Checks a picture of the screen (xwd's format) taken while the Windows Standalone program ran
under wine: the program's window, at the given rectangle, must show a drawn editor, not an empty or
single-coloured window. The editor's panel has gradients, coloured icons and text, which give
thousands of colours; an empty window has one or a few. Writes the window as a PNG for a person.

Usage: screen_picture.py SCREEN.xwd X Y WIDTH HEIGHT OUT.png
"""

import struct
import sys
import zlib

import numpy as np

# Fewer colours than this is a window that was not drawn, or drawn with one or two fills only.
LEAST_COLOURS = 1000


def read_xwd(path):
    """The picture as rows x columns x (red, green, blue), from a ZPixmap dump of a depth-24 screen
    or window. The same server writes 4 bytes per pixel in one dump and 3 in another (xwd reports
    the format of the window it reads), so both are read."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, colours = fields[7], fields[11], fields[12], fields[19]
    if bits_per_pixel not in (24, 32):
        raise ValueError(f"{path}: {bits_per_pixel} bits per pixel are not read here")
    size = bits_per_pixel // 8
    start = header_size + colours * 12
    rows = np.frombuffer(data[start : start + bytes_per_line * height], dtype=np.uint8)
    if rows.size < bytes_per_line * height:
        raise ValueError(f"{path}: the picture is cut short")
    pixels = rows.reshape(height, bytes_per_line)[:, : width * size].reshape(height, width, size)
    # Least significant byte first: blue, green, red (then an unused byte with 4 bytes a pixel).
    return pixels[:, :, 2::-1] if byte_order == 0 else pixels[:, :, size - 3 :]


def write_png(path, picture):
    height, width, _ = picture.shape
    raw = b"".join(b"\x00" + np.ascontiguousarray(picture[y]).tobytes() for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def main():
    screen, x, y, width, height, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
    picture = read_xwd(screen)
    x, y = max(x, 0), max(y, 0)
    window = picture[y : y + height, x : x + width]
    write_png(out, window)
    colours = len(np.unique(window.reshape(-1, 3), axis=0))
    print(f"the window ({width} x {height}) shows {colours} colours; picture in {out}")
    if window.size == 0 or colours < LEAST_COLOURS:
        print(f"FAILED: fewer than {LEAST_COLOURS} colours: the editor was not drawn", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
