#!/usr/bin/python3
"""Measures the plug-in's sound through the built renderer and writes docs/measurements.md with its
plots: harmonic spectra of each character, aliasing per setting in each processing quality, THD
against input level and the small-signal response of each band control.

Every signal is generated here, written as a mono 32-bit float WAV file into a temporary folder,
rendered by orvane-render (blocks of 512 frames, as a host would run it) and read back. The
renderer runs with HOME pointed at that folder, so no user preset or setting is read or written.
Run it through ./scripts/measure, which installs what it needs and builds the renderer first.
"""

import argparse
import datetime
import os
import platform
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.io import wavfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend must be chosen first)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import analysis  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SAMPLE_RATES = (44100, 48000)
# Besides the defaults and the factory presets, the aliasing runs the setting that drives hardest.
LOUDEST_SETTING = "Every control at 100, Focus"
ALIAS_FREQUENCIES = (1001, 3001, 5003, 7919, 11987)
ALIAS_AMPLITUDE = 0.5
# The corner where folding is worst: a loud tone near the top of the range at the lower rate.
HARD_CASE = (12500, 0.6)
# A low tone whose harmonics all stay below half the rate: both qualities should give the same ones.
LOW_TONE = (200, 0.5)
LOW_TONE_HARMONICS = 10
# Harmonics quieter than this are too close to the floor for a difference in dB to mean anything.
LOW_TONE_FLOOR_DB = -100.0

# Every tone runs this long before the analysed stretch, so that filters, envelopes and the DC
# blocker have settled (and any latency has passed); the analysed stretch is a whole number of
# seconds, which puts whole-hertz tones on bins.
SETTLE_SECONDS = 0.5
ANALYSIS_SECONDS = 1

# The goal figures hold for any tone from 1 to 12.5 kHz up to amplitude 0.6: a sweep every 100 Hz
# (3 Hz off the round numbers, so that no tone divides a rate) finds the worst between the tones above.
SWEEP_FREQUENCIES = tuple(range(1003, 12500, 100)) + (12500,)
SWEEP_AMPLITUDE = 0.6
ALIAS_GOALS = {"presets": -90.0, LOUDEST_SETTING: -70.0}

SPECTRUM_RATE = 48000
SPECTRUM_TONE = (1001, 0.5)
SPECTRUM_HARMONICS = 9
# Harmonic levels below this are the float arithmetic's own noise; the page shows them as such.
HARMONIC_FLOOR_DBC = -130.0

THD_RATE = 48000
THD_FREQUENCY = 1001
THD_LEVELS_DBFS = tuple(range(-40, 1, 2))
THD_TABLE_LEVELS_DBFS = (-40, -30, -20, -12, -6, 0)

BAND_RATE = 48000
BAND_LEVEL_DBFS = -40.0
# Each tone of the stepped sweep settles, then a stretch of whole cycles is analysed; tones are
# multiples of 5 Hz, which fit a stretch of a fifth of a second whole.
BAND_SETTLE_SECONDS = 0.15
BAND_ANALYSIS_SECONDS = 0.2
BAND_STEP_HZ = 5
BAND_POINTS_PER_OCTAVE = 12
BAND_LOWEST_HZ = 20.0
BAND_HIGHEST_HZ = 20000.0

BAND_CONTROLS = ("warmth", "presence", "edge", "air")
CHARACTERS = (("Smooth", 0), ("Focus", 1))
QUALITY_NAMES = {"standard": "Standard", "high": "High quality"}
QUALITY_COLOURS = {"standard": "#c0504d", "high": "#2f6fb0"}


def every_control_at_100(mode):
    return ["--set", f"mode={mode}"] + [
        arg for control in ("amount",) + BAND_CONTROLS + ("mix",) for arg in ("--set", f"{control}=100")
    ]


def defaults_in(mode):
    return ["--set", f"mode={mode}"]


class Renderer:
    """Runs orvane-render over generated signals and keeps count of the renders."""

    def __init__(self, path, folder):
        self.path = path
        self.folder = folder
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        self.environment = dict(os.environ, HOME=home)
        usage = subprocess.run(
            [path, "--help"], env=self.environment, capture_output=True, text=True, check=True
        )
        self.qualities = ["standard", "high"] if "--quality" in usage.stdout else ["standard"]
        self.renders = 0

    def factory_presets(self):
        listing = subprocess.run(
            [self.path, "--list-presets"], env=self.environment, capture_output=True, text=True, check=True
        ).stdout.splitlines()
        names = []
        for line in listing[listing.index("Factory presets:") + 1 :]:
            if not line.startswith("  "):
                break
            names.append(line.strip())
        return names

    def render(self, signal, rate, arguments, quality="standard"):
        source = os.path.join(self.folder, "in.wav")
        target = os.path.join(self.folder, "out.wav")
        wavfile.write(source, rate, np.asarray(signal, dtype=np.float32))
        command = [self.path] + list(arguments)
        if len(self.qualities) > 1:
            command += ["--quality", quality]
        elif quality != "standard":
            raise ValueError(f"the renderer has no {quality} quality")
        result = subprocess.run(
            command + [source, target], env=self.environment, capture_output=True, text=True
        )
        if result.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed: {result.stderr.strip()}")
        read_rate, output = wavfile.read(target)
        if read_rate != rate or output.dtype != np.float32 or len(output) != len(signal):
            raise RuntimeError(
                f"the renderer wrote {read_rate} Hz {output.dtype} x {len(output)}, expected the input's form"
            )
        self.renders += 1
        return output.astype(np.float64)


def tone(frequency, amplitude, rate, seconds):
    return amplitude * np.sin(2.0 * np.pi * frequency * np.arange(int(round(seconds * rate))) / rate)


class ToneSequence:
    """Tones one after another in one file, each long enough to settle, so that one render measures
    several tones; analysed_stretches gives back each tone's steady part."""

    def __init__(self, rate, tones):
        self.rate = rate
        self.tones = list(tones)
        self.segment = int((SETTLE_SECONDS + ANALYSIS_SECONDS) * rate)

    def signal(self):
        return np.concatenate([tone(f, a, self.rate, self.segment / self.rate) for f, a in self.tones])

    def analysed_stretches(self, output):
        settle = int(SETTLE_SECONDS * self.rate)
        for index, (frequency, amplitude) in enumerate(self.tones):
            start = index * self.segment + settle
            yield frequency, amplitude, output[start : start + ANALYSIS_SECONDS * self.rate]


def measure_aliasing(renderer, settings):
    """Non-harmonic energy per setting, rate, quality and tone; the low tone's harmonics for comparing
    the qualities where nothing folds."""
    tones = [(f, ALIAS_AMPLITUDE) for f in ALIAS_FREQUENCIES] + [HARD_CASE, LOW_TONE]
    results = {}
    for rate in SAMPLE_RATES:
        sequence = ToneSequence(rate, tones)
        signal = sequence.signal()
        low_tone_input = None
        for label, arguments in settings:
            for quality in renderer.qualities:
                output = renderer.render(signal, rate, arguments, quality)
                entry = {"dbc": {}, "low_tone": None}
                for (frequency, amplitude, stretch), (_, _, dry) in zip(
                    sequence.analysed_stretches(output), sequence.analysed_stretches(signal)
                ):
                    entry["dbc"][(frequency, amplitude)] = analysis.non_harmonic_dbc(stretch, rate, frequency)
                    if (frequency, amplitude) == LOW_TONE:
                        if low_tone_input is None:
                            low_tone_input = analysis.harmonic_energies(dry, rate, frequency)[0]
                        energies = analysis.harmonic_energies(stretch, rate, frequency)[:LOW_TONE_HARMONICS]
                        entry["low_tone"] = analysis.decibels(energies / low_tone_input)
                results[(rate, label, quality)] = entry
            print(f"  aliasing: {rate} Hz, {label}", file=sys.stderr)
    return results


def measure_sweep(renderer, settings):
    """Non-harmonic energy of every sweep tone at the sweep amplitude, per setting, rate and
    quality."""
    results = {}
    for rate in SAMPLE_RATES:
        sequence = ToneSequence(rate, [(f, SWEEP_AMPLITUDE) for f in SWEEP_FREQUENCIES])
        signal = sequence.signal()
        for label, arguments in settings:
            for quality in renderer.qualities:
                output = renderer.render(signal, rate, arguments, quality)
                results[(rate, label, quality)] = np.array(
                    [analysis.non_harmonic_dbc(stretch, rate, f) for f, _, stretch in sequence.analysed_stretches(output)]
                )
        print(f"  sweep: {rate} Hz", file=sys.stderr)
    return results


def measure_spectra(renderer):
    """Spectra of one tone through each character with every control at 100, per quality, and the
    harmonic levels at the defaults and at every control at 100."""
    sequence = ToneSequence(SPECTRUM_RATE, [SPECTRUM_TONE])
    signal = sequence.signal()
    frequency = SPECTRUM_TONE[0]
    spectra = {}
    harmonics = {}
    for character, mode in CHARACTERS:
        for setting, arguments in (
            ("defaults", defaults_in(mode)),
            ("every control at 100", every_control_at_100(mode)),
        ):
            for quality in renderer.qualities:
                output = renderer.render(signal, SPECTRUM_RATE, arguments, quality)
                _, _, stretch = next(sequence.analysed_stretches(output))
                harmonics[(character, setting, quality)] = analysis.harmonic_levels_dbc(
                    stretch, SPECTRUM_RATE, frequency, SPECTRUM_HARMONICS
                )
                if setting == "every control at 100":
                    power, frequencies = analysis.power_spectrum(stretch, SPECTRUM_RATE)
                    fundamental = analysis.harmonic_energies(stretch, SPECTRUM_RATE, frequency)[0]
                    spectra[(character, quality)] = (frequencies, analysis.decibels(power / fundamental))
        print(f"  spectra: {character}", file=sys.stderr)
    return spectra, harmonics


def measure_thd(renderer):
    sequence = ToneSequence(THD_RATE, [(THD_FREQUENCY, 10.0 ** (level / 20.0)) for level in THD_LEVELS_DBFS])
    signal = sequence.signal()
    curves = {}
    for character, mode in CHARACTERS:
        for setting, arguments in (
            ("defaults", defaults_in(mode)),
            ("every control at 100", every_control_at_100(mode)),
        ):
            output = renderer.render(signal, THD_RATE, arguments)
            curves[(character, setting)] = np.array(
                [
                    analysis.thd_db(stretch, THD_RATE, f)
                    for f, _, stretch in sequence.analysed_stretches(output)
                ]
            )
        print(f"  THD: {character}", file=sys.stderr)
    return curves


def band_sweep_frequencies():
    octaves = np.log2(BAND_HIGHEST_HZ / BAND_LOWEST_HZ)
    spaced = BAND_LOWEST_HZ * 2.0 ** (
        np.arange(int(octaves * BAND_POINTS_PER_OCTAVE) + 1) / BAND_POINTS_PER_OCTAVE
    )
    return np.unique(np.round(spaced / BAND_STEP_HZ) * BAND_STEP_HZ)


def measure_bands(renderer):
    """Small-signal response of the chain with amount and mix at 100: with every band control at 0
    (which is also what amount at 0 gives), and with one band control at 100. A stepped sine rather
    than noise: Focus's envelope-weighted offsets add a rectified copy of each band, which noise
    would spread over every bin, while a single tone puts it on the tone's even harmonics, where the
    tone's own figure does not see it."""
    frequencies = band_sweep_frequencies()
    amplitude = 10.0 ** (BAND_LEVEL_DBFS / 20.0)
    settle = int(BAND_SETTLE_SECONDS * BAND_RATE)
    analysed = int(BAND_ANALYSIS_SECONDS * BAND_RATE)
    signal = np.concatenate(
        [tone(f, amplitude, BAND_RATE, (settle + analysed) / BAND_RATE) for f in frequencies]
    )
    responses = {}

    def response(arguments, quality="standard"):
        output = renderer.render(signal, BAND_RATE, arguments, quality)
        gains = []
        for index, frequency in enumerate(frequencies):
            start = index * (settle + analysed) + settle
            stretch = slice(start, start + analysed)
            gains.append(
                abs(analysis.tone_phasor(output[stretch], BAND_RATE, frequency))
                / abs(analysis.tone_phasor(signal[stretch], BAND_RATE, frequency))
            )
        return np.array(gains)

    for character, mode in CHARACTERS:
        base = ["--set", f"mode={mode}", "--set", "amount=100", "--set", "mix=100"] + [
            arg for control in BAND_CONTROLS for arg in ("--set", f"{control}=0")
        ]
        for quality in renderer.qualities:
            responses[(character, "none", quality)] = response(base, quality)
        for control in BAND_CONTROLS:
            responses[(character, control, "standard")] = response(base + ["--set", f"{control}=100"])
        print(f"  band responses: {character}", file=sys.stderr)
    return frequencies, responses


# ---------------------------------------------------------------------------------------------------
# Plots


def save(figure, path):
    # No software or date stamp in the file: a rerun that measures the same gives the same bytes.
    figure.savefig(path, dpi=110, metadata={"Software": None})
    plt.close(figure)


def plot_aliasing(path, results, settings, qualities):
    labels = [label for label, _ in settings]
    figure, axes = plt.subplots(1, len(SAMPLE_RATES), figsize=(11, 5.6), sharey=True)
    positions = np.arange(len(labels))
    height = 0.8 / len(qualities)
    worst = {
        (rate, quality): np.array(
            [
                max(results[(rate, label, quality)]["dbc"][(f, ALIAS_AMPLITUDE)] for f in ALIAS_FREQUENCIES)
                for label in labels
            ]
        )
        for rate in SAMPLE_RATES
        for quality in qualities
    }
    # Bars grow from the floor of the plot towards the worse (higher) figure; the floor sits below
    # the cleanest figure so that every bar shows.
    floor = min(-120.0, 20.0 * np.floor(min(values.min() for values in worst.values()) / 20.0) - 20.0)
    for axis, rate in zip(axes, SAMPLE_RATES):
        for index, quality in enumerate(qualities):
            rows = positions + (index - (len(qualities) - 1) / 2.0) * height
            values = worst[(rate, quality)]
            axis.barh(
                rows,
                values - floor,
                left=floor,
                height=height,
                color=QUALITY_COLOURS[quality],
                label=QUALITY_NAMES[quality],
            )
            for row, value in zip(rows, values):
                axis.text(value + 1.5, row, f"{value:.0f}", va="center", fontsize=7, color="#333333")
        axis.set_title(f"{rate / 1000:g} kHz")
        axis.set_xlim(floor, 0)
        axis.set_xlabel("worst non-harmonic energy over the five tones (dBc)")
        axis.grid(axis="x", color="#dddddd")
        axis.set_axisbelow(True)
    axes[0].set_yticks(positions)
    axes[0].set_yticklabels(labels)
    axes[0].invert_yaxis()
    handles, names = axes[0].get_legend_handles_labels()
    figure.legend(handles, names, loc="upper center", ncol=len(qualities), bbox_to_anchor=(0.5, 0.945))
    figure.suptitle(
        "Aliasing: sines of amplitude 0.5 at "
        + ", ".join(f"{f}" for f in ALIAS_FREQUENCIES)
        + " Hz (lower is cleaner)"
    )
    figure.tight_layout(rect=(0, 0, 1, 0.915))
    save(figure, path)


def plot_sweep(path, sweep, settings, qualities):
    presets = [label for label, _ in settings if label != LOUDEST_SETTING]
    figure, axes = plt.subplots(1, len(SAMPLE_RATES), figsize=(11, 4.8), sharey=True)
    frequencies = np.array(SWEEP_FREQUENCIES) / 1000.0
    for axis, rate in zip(np.atleast_1d(axes), SAMPLE_RATES):
        for quality in qualities:
            colour = QUALITY_COLOURS[quality]
            worst_preset = np.max([sweep[(rate, label, quality)] for label in presets], axis=0)
            axis.plot(frequencies, worst_preset, color=colour, linewidth=1.4,
                      label=f"{QUALITY_NAMES[quality]}: worst of the defaults and the presets")
            axis.plot(frequencies, sweep[(rate, LOUDEST_SETTING, quality)], color=colour, linewidth=1.0,
                      linestyle="--", label=f"{QUALITY_NAMES[quality]}: every control at 100, Focus")
        for goal in ALIAS_GOALS.values():
            axis.axhline(goal, color="#777777", linewidth=0.8, linestyle=":")
        axis.set_title(f"{rate / 1000:g} kHz, amplitude {SWEEP_AMPLITUDE}")
        axis.set_xlabel("tone (kHz)")
        axis.grid(True, color="#e4e4e4")
    np.atleast_1d(axes)[0].set_ylabel("non-harmonic energy (dBc)")
    handles, labels = np.atleast_1d(axes)[0].get_legend_handles_labels()
    figure.legend(handles, labels, fontsize=8, loc="lower center", ncol=2)
    figure.tight_layout(rect=(0, 0.1, 1, 1))
    save(figure, path)


def plot_spectra(path, spectra, qualities):
    figure, axes = plt.subplots(len(CHARACTERS), 1, figsize=(10, 6.5), sharex=True)
    for axis, (character, _) in zip(axes, CHARACTERS):
        for quality in qualities:
            frequencies, levels = spectra[(character, quality)]
            axis.plot(
                frequencies / 1000.0,
                levels,
                color=QUALITY_COLOURS[quality],
                linewidth=0.8,
                label=QUALITY_NAMES[quality],
            )
        axis.set_title(f"{character}, every control at 100")
        axis.set_ylim(-170, 5)
        axis.set_ylabel("dB re fundamental (per bin)")
        axis.grid(color="#dddddd")
        axis.legend(loc="upper right")
    axes[-1].set_xlim(0, SPECTRUM_RATE / 2000.0)
    axes[-1].set_xlabel("frequency (kHz)")
    figure.suptitle(
        f"Spectrum of a {SPECTRUM_TONE[0]} Hz sine of amplitude {SPECTRUM_TONE[1]} "
        f"at {SPECTRUM_RATE / 1000:g} kHz"
    )
    figure.tight_layout()
    save(figure, path)


def plot_thd(path, curves):
    figure, axis = plt.subplots(figsize=(8, 5))
    styles = {"defaults": "--", "every control at 100": "-"}
    colours = {"Smooth": "#2f6fb0", "Focus": "#c0504d"}
    for (character, setting), values in curves.items():
        axis.plot(
            THD_LEVELS_DBFS,
            values,
            styles[setting],
            color=colours[character],
            marker="o",
            markersize=3,
            label=f"{character}, {setting}",
        )
    axis.set_xlabel("input sine peak level (dBFS)")
    axis.set_ylabel("THD (dB re fundamental)")
    axis.set_title(f"THD of a {THD_FREQUENCY} Hz sine at {THD_RATE / 1000:g} kHz, Standard")
    axis.grid(color="#dddddd")
    axis.legend()
    figure.tight_layout()
    save(figure, path)


def plot_bands(path, frequencies, responses):
    figure, axes = plt.subplots(1, len(CHARACTERS), figsize=(11, 4.6), sharey=True)
    colours = {"warmth": "#c0504d", "presence": "#e0a030", "edge": "#4a9a4a", "air": "#2f6fb0"}
    for axis, (character, _) in zip(axes, CHARACTERS):
        base = responses[(character, "none", "standard")]
        for control in BAND_CONTROLS:
            lift = 20.0 * np.log10(responses[(character, control, "standard")] / base)
            axis.semilogx(frequencies, lift, color=colours[control], label=f"{control} at 100")
        axis.set_title(character)
        axis.set_xlim(BAND_LOWEST_HZ, BAND_HIGHEST_HZ)
        axis.set_xlabel("frequency (Hz)")
        axis.grid(which="both", color="#e4e4e4")
        axis.legend()
    axes[0].set_ylabel("change against every band control at 0 (dB)")
    figure.suptitle(
        f"Band controls: amount and mix at 100, sines at {BAND_LEVEL_DBFS:g} dBFS, "
        f"{BAND_RATE / 1000:g} kHz, Standard"
    )
    figure.tight_layout()
    save(figure, path)


# ---------------------------------------------------------------------------------------------------
# The page


def machine_description():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores, {platform.system()} {platform.release()}"


def commit_description():
    def git(*arguments):
        return subprocess.run(
            ["git", "-C", ROOT] + list(arguments), capture_output=True, text=True
        ).stdout.strip()

    commit = git("rev-parse", "--short=10", "HEAD") or "unknown"
    changed = git("status", "--porcelain", "--untracked-files=no", "--", ".", ":!docs")
    return commit + (" with uncommitted changes" if changed else "")


def dbc(value):
    return f"{value:.1f}"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def write_page(path, context):
    qualities = context["qualities"]
    has_high = "high" in qualities
    aliasing = context["aliasing"]
    settings = context["settings"]
    lines = []
    add = lines.append

    add("# Measurements")
    add("")
    add(
        f"Measured on {context['date']} on {context['machine']}, built from commit {context['commit']}, "
        f"by `./scripts/measure` ({context['renders']} renders in {context['seconds']:.0f} s). "
        "Every figure and picture on this page comes from that run; running the command again "
        "regenerates them."
    )
    add("")
    add(
        "Each signal is generated as a mono 32-bit float WAV file and run through `orvane-render` in blocks "
        "of 512 frames, as a host would run the plug-in. Spectra use a Blackman window over one second "
        f"after {SETTLE_SECONDS:g} s of settling; the tones are whole numbers of hertz, so tones, harmonics "
        "and aliases lie on the analysis bins."
    )
    if not has_high:
        add("")
        add(
            "**High quality is absent from this run:** the renderer it measured has no `--quality` option, "
            "so every figure is the Standard chain's."
        )
    add("")

    add("## Aliasing")
    add("")
    add(
        "A sine through a saturator gains harmonics; those above half the sample rate fold back as tones "
        "that are not harmonics of the input. The figure is the energy that is not harmonic (from "
        "20 Hz to half the sample rate, leaving out the bins within ±20 Hz of every harmonic below half "
        "the rate) relative to the fundamental's, in dBc, for sines of amplitude "
        f"{ALIAS_AMPLITUDE} (-6 dBFS). "
        "Rows: the settings of a new instance, every factory preset, and every control at 100 in Focus "
        "(amount, the four bands and mix; output at 0 dB)."
    )
    add("")
    add("![Aliasing per setting, Standard against High quality](measurements-aliasing.png)")
    add("")
    for quality in qualities:
        worst = {}
        for group, labels in (
            ("the defaults and the factory presets", [l for l, _ in settings if l != LOUDEST_SETTING]),
            ("every control at 100 in Focus", [LOUDEST_SETTING]),
        ):
            worst[group] = max(
                aliasing[(rate, label, quality)]["dbc"][(f, ALIAS_AMPLITUDE)]
                for rate in SAMPLE_RATES
                for label in labels
                for f in ALIAS_FREQUENCIES
            )
        add(
            f"- {QUALITY_NAMES[quality]}, worst over both rates and the five tones: "
            + "; ".join(f"{group} {dbc(value)} dBc" for group, value in worst.items())
            + "."
        )
    add("")
    for rate in SAMPLE_RATES:
        caption = " / ".join(QUALITY_NAMES[q] for q in qualities)
        add(f"### {rate / 1000:g} kHz (dBc, {caption})")
        add("")
        header = ["setting"] + [f"{f} Hz" for f in ALIAS_FREQUENCIES]
        rows = []
        for label, _ in settings:
            cells = [
                " / ".join(dbc(aliasing[(rate, label, q)]["dbc"][(f, ALIAS_AMPLITUDE)]) for q in qualities)
                for f in ALIAS_FREQUENCIES
            ]
            rows.append([label] + cells)
        add(table(header, rows))
        add("")

    frequency, amplitude = HARD_CASE
    add(f"### A loud tone near the top: {frequency} Hz at amplitude {amplitude}")
    add("")
    add(f"Non-harmonic energy in dBc ({' / '.join(QUALITY_NAMES[q] for q in qualities)}).")
    add("")
    rows = []
    for label, _ in settings:
        rows.append(
            [label]
            + [
                " / ".join(dbc(aliasing[(rate, label, q)]["dbc"][HARD_CASE]) for q in qualities)
                for rate in SAMPLE_RATES
            ]
        )
    add(table(["setting"] + [f"{rate / 1000:g} kHz" for rate in SAMPLE_RATES], rows))
    add("")

    sweep = context["sweep"]
    add(f"### A sweep from {SWEEP_FREQUENCIES[0] / 1000:g} to {SWEEP_FREQUENCIES[-1] / 1000:g} kHz at amplitude {SWEEP_AMPLITUDE}")
    add("")
    add(
        f"Between the tones above: {len(SWEEP_FREQUENCIES)} tones, every 100 Hz, at the largest amplitude "
        "the goal figures are given for (dotted lines: -90 dBc for the defaults and the presets, -70 dBc "
        "for every control at 100). The table gives the worst tone of each setting."
    )
    add("")
    add("![Aliasing over the sweep](measurements-sweep.png)")
    add("")
    rows = []
    for label, _ in settings:
        cells = []
        for rate in SAMPLE_RATES:
            parts = []
            for q in qualities:
                values = sweep[(rate, label, q)]
                k = int(np.argmax(values))
                parts.append(f"{dbc(values[k])} at {SWEEP_FREQUENCIES[k]}")
            cells.append(" / ".join(parts))
        rows.append([label] + cells)
    add(
        table(
            ["setting"] + [f"{rate / 1000:g} kHz, worst tone ({' / '.join(QUALITY_NAMES[q] for q in qualities)})" for rate in SAMPLE_RATES],
            rows,
        )
    )
    add("")

    if has_high:
        frequency, amplitude = LOW_TONE
        add("### High quality against Standard where Standard does not alias")
        add("")
        add(
            f"A {frequency} Hz sine of amplitude {amplitude}: its first {LOW_TONE_HARMONICS} harmonics "
            "lie far below half the rate, so both qualities should give the same ones. The table gives the "
            f"largest difference between the qualities' levels of harmonics 1 to {LOW_TONE_HARMONICS}, "
            f"over the harmonics louder than {LOW_TONE_FLOOR_DB:g} dB relative to the input, with the "
            "harmonic where it is largest and that harmonic's level in Standard relative to the input. "
            f"{frequency} Hz divides 48 kHz, so there Standard's aliases land on the harmonics themselves; "
            "at 44.1 kHz they fall between them."
        )
        add("")
        rows = []
        for label, _ in settings:
            cells = []
            for rate in SAMPLE_RATES:
                standard = aliasing[(rate, label, "standard")]["low_tone"]
                high = aliasing[(rate, label, "high")]["low_tone"]
                # The fundamental always counts, so there is always a largest difference.
                difference = np.where(
                    np.maximum(standard, high) > LOW_TONE_FLOOR_DB, np.abs(high - standard), 0
                )
                k = int(np.argmax(difference))
                cells.append(f"{difference[k]:.2f} dB at H{k + 1} ({standard[k]:.0f} dB)")
            rows.append([label] + cells)
        add(table(["setting"] + [f"{rate / 1000:g} kHz" for rate in SAMPLE_RATES], rows))
        add("")
        flat = context["flatness"]
        add(
            f"With every band control at 0 (the same chain as amount at 0) and mix at 100, the small-signal "
            f"response of High quality differs from Standard's by at most {flat['Smooth']:.3f} dB in "
            f"Smooth and {flat['Focus']:.3f} dB in Focus from {BAND_LOWEST_HZ:g} Hz to "
            f"{BAND_HIGHEST_HZ / 1000:g} kHz "
            f"(the stepped sine of the band measurement below: {BAND_LEVEL_DBFS:g} dBFS, "
            f"{BAND_RATE / 1000:g} kHz)."
        )
        add("")

    add("## Harmonic spectrum of each character")
    add("")
    add(
        f"A {SPECTRUM_TONE[0]} Hz sine of amplitude {SPECTRUM_TONE[1]} at {SPECTRUM_RATE / 1000:g} kHz. "
        "The plot shows every control at 100, where the characters differ most; Focus's offset saturation "
        "gives even harmonics that Smooth's symmetric curves do not. "
        + ("Peaks between the harmonics in Standard are aliases." if has_high else "")
    )
    add("")
    add("![Spectrum of a sine through Smooth and Focus](measurements-spectrum.png)")
    add("")
    harmonics = context["harmonics"]
    quality = qualities[-1]
    add(
        f"Harmonic levels in dBc ({QUALITY_NAMES[quality]}; the defaults are a new instance's settings "
        "with the character chosen):"
    )
    add("")
    header = ["character, setting"] + [f"H{k}" for k in range(2, SPECTRUM_HARMONICS + 2)]
    rows = []
    for character, _ in CHARACTERS:
        for setting in ("defaults", "every control at 100"):
            levels = harmonics[(character, setting, quality)]
            rows.append(
                [f"{character}, {setting}"]
                + [dbc(v) if v >= HARMONIC_FLOOR_DBC else f"< {HARMONIC_FLOOR_DBC:g}" for v in levels]
            )
    add(table(header, rows))
    add("")

    add("## THD against input level")
    add("")
    add(
        f"Total harmonic distortion of a {THD_FREQUENCY} Hz sine at {THD_RATE / 1000:g} kHz: the energy of "
        "harmonics 2 and up below half the rate relative to the fundamental's, Standard quality, "
        f"input from {THD_LEVELS_DBFS[0]} to {THD_LEVELS_DBFS[-1]} dBFS peak in "
        f"{THD_LEVELS_DBFS[1] - THD_LEVELS_DBFS[0]} dB steps. Smooth's curves are symmetric, so its "
        "distortion fades as the level falls; Focus's envelope-weighted offset curves add a rectified "
        "copy of each band, which grows in step with the signal, so its distortion keeps a floor set by "
        "the controls however quiet the input."
    )
    add("")
    add("![THD against input level](measurements-thd.png)")
    add("")
    thd = context["thd"]
    rows = []
    for (character, setting), values in thd.items():
        rows.append(
            [f"{character}, {setting}"]
            + [dbc(values[THD_LEVELS_DBFS.index(level)]) for level in THD_TABLE_LEVELS_DBFS]
        )
    add(table(["character, setting"] + [f"{level} dBFS" for level in THD_TABLE_LEVELS_DBFS], rows))
    add("")

    add("## Band controls")
    add("")
    add(
        f"What each band control does to a quiet signal: a stepped sine ({BAND_POINTS_PER_OCTAVE} tones "
        f"per octave from {BAND_LOWEST_HZ:g} Hz to {BAND_HIGHEST_HZ / 1000:g} kHz, each at "
        f"{BAND_LEVEL_DBFS:g} dBFS peak, {BAND_RATE / 1000:g} kHz) through the chain with amount and mix at "
        "100, once with every band control at 0 and once with one of them at 100. The figure is the "
        "gain at each tone's own frequency, and the "
        "plot shows the ratio of the two gains. At this level the saturators work on the straight part of "
        "their curves and the envelopes stay small, so each band control adds a filtered copy of the signal: "
        "it lifts its range, and beside it, where the band filters turn the copy's phase against the input, "
        "it dips. In Focus the offset curves also add a rectified copy of each band, which lands on the "
        "tones' even harmonics and is not part of this figure (see the THD section). "
        f"With every band control at 0 the chain gains {context['base_gain']['Smooth']:+.2f} dB (Smooth) "
        f"and {context['base_gain']['Focus']:+.2f} dB (Focus) at 1 kHz: the final soft clip's slope at zero."
    )
    add("")
    add("![Response of each band control](measurements-bands.png)")
    add("")
    rows = []
    for control in BAND_CONTROLS:
        cells = [control]
        for character, _ in CHARACTERS:
            peak, at = context["band_peaks"][(character, control)]
            cells.append(f"{peak:+.1f} dB at {at:.0f} Hz")
        rows.append(cells)
    add(table(["control at 100"] + [f"{c}: largest change" for c, _ in CHARACTERS], rows))
    add("")

    with open(path, "w") as page:
        page.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--renderer", default=os.path.join(ROOT, "build", "bin", "orvane-render"))
    parser.add_argument(
        "--out-dir", default=os.path.join(ROOT, "docs"), help="where the page and its pictures go"
    )
    options = parser.parse_args()

    if not os.access(options.renderer, os.X_OK):
        sys.exit(f"measure: no renderer at {options.renderer}; build the orvane-render target first")
    os.makedirs(options.out_dir, exist_ok=True)

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="orvane-measure-") as folder:
        renderer = Renderer(options.renderer, folder)
        qualities = renderer.qualities
        print(f"measure: qualities {', '.join(qualities)}", file=sys.stderr)
        settings = [("Defaults", [])]
        settings += [(name, ["--preset", name]) for name in renderer.factory_presets()]
        settings += [(LOUDEST_SETTING, every_control_at_100(1))]

        aliasing = measure_aliasing(renderer, settings)
        sweep = measure_sweep(renderer, settings)
        spectra, harmonics = measure_spectra(renderer)
        thd = measure_thd(renderer)
        frequencies, responses = measure_bands(renderer)
        renders = renderer.renders

    one_kilohertz = np.argmin(np.abs(frequencies - 1000.0))
    base_gain, band_peaks, flatness = {}, {}, {}
    for character, _ in CHARACTERS:
        base = responses[(character, "none", "standard")]
        base_gain[character] = 20.0 * np.log10(base[one_kilohertz])
        for control in BAND_CONTROLS:
            lift = 20.0 * np.log10(responses[(character, control, "standard")] / base)
            index = np.argmax(np.abs(lift))
            band_peaks[(character, control)] = (lift[index], frequencies[index])
        if "high" in qualities:
            deviation = 20.0 * np.log10(responses[(character, "none", "high")] / base)
            flatness[character] = np.max(np.abs(deviation))

    plot_aliasing(os.path.join(options.out_dir, "measurements-aliasing.png"), aliasing, settings, qualities)
    plot_sweep(os.path.join(options.out_dir, "measurements-sweep.png"), sweep, settings, qualities)
    plot_spectra(os.path.join(options.out_dir, "measurements-spectrum.png"), spectra, qualities)
    plot_thd(os.path.join(options.out_dir, "measurements-thd.png"), thd)
    plot_bands(os.path.join(options.out_dir, "measurements-bands.png"), frequencies, responses)

    write_page(
        os.path.join(options.out_dir, "measurements.md"),
        {
            "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "machine": machine_description(),
            "commit": commit_description(),
            "renders": renders,
            "seconds": time.monotonic() - started,
            "qualities": qualities,
            "settings": settings,
            "aliasing": aliasing,
            "sweep": sweep,
            "harmonics": harmonics,
            "thd": thd,
            "base_gain": base_gain,
            "band_peaks": band_peaks,
            "flatness": flatness,
        },
    )
    print(
        f"measure: wrote {os.path.join(options.out_dir, 'measurements.md')} ({renders} renders)",
        file=sys.stderr,
    )


if __name__ == "__main__":
    main()
