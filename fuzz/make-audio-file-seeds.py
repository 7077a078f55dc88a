#!/usr/bin/python3
"""Writes the audio-file fuzz target's seeds: small WAV, RF64 and AIFF files, intact and in the
shapes files from the field take (lengths never filled in, lengths past the end, cut short).
FLAC seeds are made from a WAV seed by the renderer, which writes FLAC:

    fuzz/make-audio-file-seeds.py fuzz/corpus/audio-file build/bin/orvane-render
"""
import math
import struct
import subprocess
import sys
from pathlib import Path


def sine(frames, channels, rate=48000.0):
    return [[0.5 * math.sin(2 * math.pi * 997.0 * (i / rate) + c) for c in range(channels)] for i in range(frames)]


def chunk(name, body, size=None):
    size = len(body) if size is None else size
    return name + struct.pack("<I", size) + body + (b"\0" if len(body) % 2 else b"")


def wav(frames, channels=1, bits=32, float_data=True, data_size=None, riff_size=None, fmt_size=None,
        after=b"", rate=48000):
    samples = sine(frames, channels)
    if float_data:
        audio = b"".join(struct.pack("<f", s) for frame in samples for s in frame)
    else:
        audio = b"".join(struct.pack("<h", int(s * 32767)) for frame in samples for s in frame)
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 3 if float_data else 1, channels, rate, rate * block, block, bits)
    body = b"WAVE" + chunk(b"fmt ", fmt, fmt_size) + chunk(b"data", audio, data_size) + after
    return b"RIFF" + struct.pack("<I", len(body) if riff_size is None else riff_size) + body


def rf64(frames):
    audio = b"".join(struct.pack("<f", s) for frame in sine(frames, 1) for s in frame)
    fmt = struct.pack("<HHIIHH", 3, 1, 48000, 48000 * 4, 4, 32)
    ds64 = struct.pack("<QQQI", 0, len(audio), frames, 0)
    body = b"WAVE" + chunk(b"ds64", ds64) + chunk(b"fmt ", fmt) + chunk(b"data", audio, 0xFFFFFFFF)
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body


def extended80(value):
    """An IEEE 754 80-bit extended number, as AIFF stores its sample rate."""
    exponent = int(math.floor(math.log2(value)))
    mantissa = int(value / 2 ** exponent * 2 ** 63)
    return struct.pack(">HQ", exponent + 16383, mantissa)


def bechunk(name, body, size=None):
    size = len(body) if size is None else size
    return name + struct.pack(">I", size) + body + (b"\0" if len(body) % 2 else b"")


def aiff(frames, channels=2, comm_frames=None, ssnd_size=None, form_size=None):
    audio = b"".join(struct.pack(">h", int(s * 32767)) for frame in sine(frames, channels) for s in frame)
    comm = struct.pack(">hIh", channels, frames if comm_frames is None else comm_frames, 16) + extended80(44100.0)
    ssnd = struct.pack(">II", 0, 0) + audio
    body = b"AIFF" + bechunk(b"COMM", comm) + bechunk(b"SSND", ssnd, ssnd_size)
    return b"FORM" + struct.pack(">I", len(body) if form_size is None else form_size) + body


def main():
    out = Path(sys.argv[1])
    renderer = sys.argv[2] if len(sys.argv) > 2 else None
    out.mkdir(parents=True, exist_ok=True)
    seeds = {
        "wav-float-mono.wav": wav(200),
        "wav-streamed-ffffffff.wav": wav(200, data_size=0xFFFFFFFF, riff_size=0xFFFFFFFF),
        "wav-streamed-zero.wav": wav(200, data_size=0, riff_size=0),
        "wav-data-says-4gb.wav": wav(200, data_size=0xFFFFFFF0),
        "wav-cut-after-50-bytes.wav": wav(200)[:50],
        "wav-header-alone.wav": wav(200)[:44],
        "wav-fmt-says-2gb.wav": wav(200, fmt_size=0x80000000),
        "wav-pcm16-stereo-list-after.wav": wav(150, channels=2, bits=16, float_data=False,
                                               after=chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 5) + b"test\0")),
        "rf64-float-mono.wav": rf64(200),
        "aiff-pcm16-stereo.aiff": aiff(150),
        "aiff-cut.aiff": aiff(150)[:300],
        "aiff-streamed.aiff": aiff(150, comm_frames=0, ssnd_size=0, form_size=0),
    }
    for name, data in seeds.items():
        (out / name).write_bytes(data)

    if renderer:
        source = out / "wav-pcm16-stereo-list-after.wav"
        flac = out / "flac-pcm16-stereo.flac"
        subprocess.run([renderer, "--set", "power=0", str(source), str(flac)], check=True, stdout=subprocess.DEVNULL)
        data = flac.read_bytes()
        (out / "flac-cut.flac").write_bytes(data[: len(data) // 2])


if __name__ == "__main__":
    main()
