#!/usr/bin/python3
"""The Windows renderer (orvane-render.exe under wine) against the Linux one, over the demo clip.

Both renderers get the same input files and options, and their outputs must hold the same bits.
The chain's per-sample arithmetic is the same code on both systems (the same kernels, picked by the
same processor check, in the same float mode), and what the two C libraries compute once per
preparation or block (the filter coefficients through tanf, the output gain through powf, High
quality's filter designs through sin and pow: glibc on Linux, MinGW-w64's runtime on Windows) was
measured to give the same bits for every case here. Should a C library ever round one of those a
last bit differently, the case fails with its largest difference and the number of samples apart,
so that the cause can be told from a change to the chain: a coefficient a last bit apart moves the
output by far less than a change to the chain's arithmetic does.

Usage: compare_renders.py LINUX_RENDER WINDOWS_RENDER WORK_DIR   (WINEPREFIX etc. from the caller)
"""

import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

CONTROLS = {
    # parameter: (lowest, highest)
    "power": (0, 1),
    "mode": (0, 1),
    "amount": (0, 100),
    "warmth": (0, 100),
    "presence": (0, 100),
    "edge": (0, 100),
    "air": (0, 100),
    "mix": (0, 100),
    "output": (-18, 18),
}

FIXTURE_PRESET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "user-preset-1.0.0.xml")

# The input forms: channels and sample rate.
FORMS = ((2, 44100), (1, 96000), (2, 96000), (1, 44100))
QUALITIES = ("standard", "high")
SECONDS = 2.0


def read_wav(path):
    """Sample rate and samples (frames x channels, float64) of a PCM or float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    position = 12
    fmt = samples = None
    while position + 8 <= len(data):
        chunk, size = struct.unpack_from("<4sI", data, position)
        body = data[position + 8 : position + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
            if fmt[0] == 0xFFFE:
                fmt = (struct.unpack_from("<H", body, 24)[0],) + fmt[1:]
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        values = np.frombuffer(samples, dtype="<f4").astype(np.float64)
    elif tag == 1 and bits == 24:
        raw = np.frombuffer(samples, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        values = (raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)).astype(np.int32)
        values = np.where(values >= 1 << 23, values - (1 << 24), values) / float(1 << 23)
    elif tag == 1 and bits == 16:
        values = np.frombuffer(samples, dtype="<i2") / 32768.0
    else:
        raise ValueError(f"{path}: format {tag} with {bits} bits is not read here")
    return rate, values.reshape(-1, channels)


def write_float_wav(path, rate, samples):
    """Writes frames x channels as 32-bit float WAV."""
    frames = np.ascontiguousarray(samples, dtype="<f4")
    channels = frames.shape[1]
    body = frames.tobytes()
    header = struct.pack("<4sI4s", b"RIFF", 4 + 26 + 8 + len(body), b"WAVE")
    header += struct.pack("<4sIHHIIHH", b"fmt ", 18, 3, channels, rate, rate * channels * 4, channels * 4, 32)
    header += struct.pack("<H", 0)
    with open(path, "wb") as f:
        f.write(header + struct.pack("<4sI", b"data", len(body)) + body)


class Renderers:
    def __init__(self, linux, windows, work):
        self.linux = linux
        self.windows = windows
        self.work = work
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        self.linux_environment = dict(os.environ, HOME=home)

    def run(self, system, arguments):
        """Runs one renderer in the work folder with relative file names; returns its output."""
        if system == "linux":
            command, environment = [self.linux], self.linux_environment
        else:
            command, environment = ["wine", self.windows], os.environ
        # Output goes through files, not pipes: wine's helper processes inherit the pipes and would
        # hold them open for seconds after the program has ended.
        with tempfile.TemporaryFile("w+") as stdout, tempfile.TemporaryFile("w+") as stderr:
            returncode = subprocess.run(
                command + arguments, cwd=self.work, env=environment, stdout=stdout, stderr=stderr
            ).returncode
            stdout.seek(0)
            stderr.seek(0)
            if returncode != 0:
                raise RuntimeError(f"{system}: {' '.join(arguments)} failed ({returncode}): "
                                   f"{stderr.read().strip()}")
            return stdout.read()

    def both(self, arguments, output):
        """Renders with both systems into OUTPUT with a suffix per system; returns the two names."""
        stem, extension = os.path.splitext(output)
        names = []
        for system in ("linux", "windows"):
            name = f"{stem}.{system}{extension}"
            self.run(system, arguments + [name])
            names.append(name)
        return names


def factory_presets(listing):
    lines = listing.splitlines()
    names = []
    for line in lines[lines.index("Factory presets:") + 1 :]:
        if not line.startswith("  "):
            break
        names.append(line.strip())
    return names


def settings_table(presets):
    """(label, options): each preset, then each control at each end of its range, the others at
    their defaults, then every control at its top and at its bottom at once."""
    table = [(f"preset {name}", ["--preset", name]) for name in presets]
    for control, ends in CONTROLS.items():
        for value in ends:
            table.append((f"{control}={value}", ["--set", f"{control}={value}"]))
    for label, pick in (("every control at its top", 1), ("every control at its bottom", 0)):
        options = []
        for control, ends in CONTROLS.items():
            value = ends[pick] if control != "power" else 1
            options += ["--set", f"{control}={value}"]
        table.append((label, options))
    return table


def main():
    linux, windows, work = (os.path.abspath(argument) for argument in sys.argv[1:4])
    os.makedirs(work, exist_ok=True)
    renderers = Renderers(linux, windows, os.path.abspath(work))
    failures = []

    # The two systems' preset lists are the same.
    listings = [renderers.run(system, ["--list-presets"]) for system in ("linux", "windows")]
    presets = factory_presets(listings[0])
    if factory_presets(listings[1].replace("\r\n", "\n")) != presets or len(presets) != 10:
        failures.append("the factory preset lists differ")

    # The demo clip, from the Linux renderer; the Windows renderer's must be the same file.
    for system in ("linux", "windows"):
        renderers.run(system, ["--demo-dir", f"demo-{system}"])
    dry = os.path.join(work, "demo-linux", "orvane-demo-dry.wav")
    for name in ("orvane-demo-dry.wav", "orvane-demo-enhanced.wav"):
        ours = open(os.path.join(work, "demo-linux", name), "rb").read()
        theirs = open(os.path.join(work, "demo-windows", name), "rb").read()
        state = "same bytes" if ours == theirs else "different bytes"
        print(f"demo clip {name}: {state}")
        if ours != theirs:
            failures.append(f"the demo clip's {name} differs")

    # Inputs: the demo clip's first seconds as float samples in each form, so that the outputs
    # keep every bit the chain computed. The same samples at 96 kHz are a different signal to the
    # chain, with its own coefficients.
    rate, clip = read_wav(dry)
    clip = clip[: int(SECONDS * rate)]
    inputs = {}
    for channels, form_rate in FORMS:
        name = f"in-{channels}ch-{form_rate}.wav"
        write_float_wav(os.path.join(work, name), form_rate, clip[:, :channels])
        inputs[(channels, form_rate)] = name

    # Every setting in one form and quality, going round all forms and qualities; each preset also
    # in the other quality.
    cases = []
    combinations = [(form, quality) for quality in QUALITIES for form in FORMS]
    for index, (label, options) in enumerate(settings_table(presets)):
        form, quality = combinations[index % len(combinations)]
        cases.append((label, options, form, quality))
        if label.startswith("preset "):
            other = QUALITIES[1 - QUALITIES.index(quality)]
            cases.append((label, options, FORMS[(index + 1) % len(FORMS)], other))

    identical = 0
    for number, (label, options, form, quality) in enumerate(cases):
        arguments = options + ["--quality", quality, inputs[form]]
        names = renderers.both(arguments, f"out-{number:02d}.wav")
        (rate_l, linux_out), (rate_w, windows_out) = (read_wav(os.path.join(work, n)) for n in names)
        what = f"{label:32s} {quality:8s} {form[0]} ch {form[1]} Hz"
        if rate_l != rate_w or linux_out.shape != windows_out.shape:
            failures.append(f"{what}: the outputs differ in form")
        elif np.array_equal(linux_out, windows_out):
            identical += 1
            print(f"{what}: same bits")
        else:
            difference = float(np.max(np.abs(linux_out - windows_out)))
            differing = int(np.count_nonzero(linux_out != windows_out))
            failures.append(f"{what}: largest difference {difference:.3g}, "
                            f"{differing} of {linux_out.size} samples differ")

    # The file formats. With power off the renderer gives back the input's samples, so both systems
    # must write the same WAV and AIFF bytes. Two FLAC encoders may choose different predictors for
    # the same samples (libFLAC picks its code paths by compiler and processor), so each system's
    # FLAC file is decoded by both renderers, and all four must give the WAV file's bytes.
    written = {}
    for extension in ("wav", "aiff", "flac"):
        names = renderers.both(["--set", "power=0", dry], f"format.{extension}")
        written[extension] = names
        contents = [open(os.path.join(work, n), "rb").read() for n in names]
        state = "same bytes" if contents[0] == contents[1] else "different bytes"
        print(f"24-bit {extension.upper()} written with power off: {state} ({len(contents[0])} bytes)")
        if extension != "flac" and contents[0] != contents[1]:
            failures.append(f"the {extension.upper()} files differ")
    expected = open(os.path.join(work, written["wav"][0]), "rb").read()
    for flac in written["flac"]:
        for decoded in renderers.both(["--set", "power=0", flac], f"decoded-{flac}.wav"):
            same = open(os.path.join(work, decoded), "rb").read() == expected
            print(f"{flac} read back into {decoded}: {'the input samples' if same else 'OTHER SAMPLES'}")
            if not same:
                failures.append(f"{flac} read into {decoded} does not give the input samples")

    # User presets: on Windows they live in the same place under the user's folder as elsewhere,
    # and the file of a preset named like a device ("con" is saved in "con_.xml", listed as "con_")
    # is an ordinary file there: both renderers load it and render the same bits.
    relative = os.path.join("Library", "Application Support", "MorlundAudio", "Orvane Harmonic Enhancer",
                            "version_1.0.0", "Presets")
    users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
    windows_folders = [os.path.join(users, user, relative) for user in sorted(os.listdir(users))
                       if os.path.isdir(os.path.join(users, user, relative))]
    if len(windows_folders) != 1:
        failures.append(f"no single Windows preset folder under {users}: {windows_folders}")
    else:
        fixture = open(FIXTURE_PRESET, "rb").read()
        for folder in (windows_folders[0], os.path.join(work, "home", relative)):
            with open(os.path.join(folder, "con_.xml"), "wb") as f:
                f.write(fixture)
        listed = renderers.run("windows", ["--list-presets"]).replace("\r\n", "\n").splitlines()
        if "  con_" not in listed:
            failures.append("the Windows renderer does not list the preset file con_.xml")
        renderers.run("windows", [inputs[FORMS[0]], "no-preset.wav"])
        defaults = read_wav(os.path.join(work, "no-preset.wav"))[1]
        renderers.run("linux", ["--preset", "con_", inputs[FORMS[0]], "user-preset.linux.wav"])
        expected = read_wav(os.path.join(work, "user-preset.linux.wav"))[1]
        # Windows' file names ignore letter case, so there "CON_" finds con_.xml as well.
        for name in ("con_", "CON_"):
            renderers.run("windows", ["--preset", name, inputs[FORMS[0]], f"user-preset-{name}.windows.wav"])
            output = read_wav(os.path.join(work, f"user-preset-{name}.windows.wav"))[1]
            same = np.array_equal(output, expected) and not np.array_equal(output, defaults)
            print(f"user preset \"{name}\" from con_.xml in {windows_folders[0][len(users):]}: "
                  f"{'the Linux bits' if same else 'OTHER BITS'}")
            if not same:
                failures.append(f"the user preset \"{name}\" renders differently on Windows")

    print(f"{identical} of {len(cases)} cases give the same bits on both systems")
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
