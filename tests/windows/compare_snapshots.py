#!/usr/bin/python3
"""Compares the editor as orvane-snapshot drew it on Linux and under wine on Windows. Both draw with
JUCE's own software renderer, the same code on both systems; only text differs, since the Linux
build shapes and smooths glyphs with FreeType and a MinGW build goes through GDI. So the pictures
must have the same size, and only a small share of pixels (the text's edges) may differ by more than
a few levels, and those spread thin along the glyphs' edges; a moved knob, a missing control or a
wrong colour changes a patch of pixels densely.

Usage: compare_snapshots.py LINUX.png WINDOWS.png
"""

import struct
import sys
import zlib

import numpy as np

# Differences of this many levels or fewer in every channel count as the same pixel (rounding of
# gradients and anti-aliased edges).
LEVELS = 16
# No square of TILE x TILE pixels may have more than this share of its pixels differing by more:
# measured here, text alone gave at most 19 % in a square (0.3 % of all pixels), while turning one
# knob (output from 0 to 6 dB) gave 53 % and switching the mode or the power 94 % to 100 %.
TILE = 16
LARGEST_TILE_SHARE = 1 / 3
# Nor more than this share of the whole picture.
LARGEST_SHARE = 0.01


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """An 8-bit RGB or RGBA PNG (what JUCE writes) as an array of rows x columns x channels."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace != 0:
                raise ValueError(f"{path}: only 8-bit RGB or RGBA without interlacing is read")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = np.zeros((height, stride), dtype=np.int32)
    previous = np.zeros(stride, dtype=np.int32)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=start + 1).astype(np.int32)
        if kind == 0:
            out = line
        elif kind == 2:
            out = (line + previous) & 255
        else:
            out = np.zeros(stride, dtype=np.int32)
            row = line.tolist()
            above = previous.tolist()
            for x in range(stride):
                left = int(out[x - channels]) if x >= channels else 0
                upper_left = above[x - channels] if x >= channels else 0
                if kind == 1:
                    predicted = left
                elif kind == 3:
                    predicted = (left + above[x]) // 2
                else:
                    predicted = paeth(left, above[x], upper_left)
                out[x] = (row[x] + predicted) & 255
        rows[y] = out
        previous = out
    return rows.reshape(height, width, channels)[:, :, :3]


def main():
    linux, windows = read_png(sys.argv[1]), read_png(sys.argv[2])
    if linux.shape != windows.shape:
        print(f"the editor is {windows.shape[1]} x {windows.shape[0]} on Windows, "
              f"{linux.shape[1]} x {linux.shape[0]} on Linux", file=sys.stderr)
        return 1
    differs = np.abs(linux - windows).max(axis=2) > LEVELS
    share = float(np.mean(differs))
    height, width = (differs.shape[0] // TILE) * TILE, (differs.shape[1] // TILE) * TILE
    tiles = differs[:height, :width].reshape(height // TILE, TILE, width // TILE, TILE).mean(axis=(1, 3))
    worst = np.unravel_index(np.argmax(tiles), tiles.shape)
    print(f"editor {linux.shape[1]} x {linux.shape[0]}: {share:.2%} of the pixels differ by more than {LEVELS} "
          f"levels (at most {LARGEST_SHARE:.0%}); the worst {TILE} x {TILE} square, at x {worst[1] * TILE} "
          f"y {worst[0] * TILE}, {tiles.max():.0%} (at most {LARGEST_TILE_SHARE:.0%})")
    if len(np.unique(windows.reshape(-1, 3), axis=0)) < 1000:
        print("the Windows picture has fewer than 1000 colours: the editor was not drawn", file=sys.stderr)
        return 1
    return 0 if share <= LARGEST_SHARE and tiles.max() <= LARGEST_TILE_SHARE else 1


if __name__ == "__main__":
    sys.exit(main())
