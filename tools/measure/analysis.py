"""Signal analysis for the measurement report: numpy only, so that it can be checked on synthetic
signals without the renderer or the plotting library.

Spectra use a periodic Blackman window over a whole number of seconds. The test tones are whole
numbers of hertz, so every tone, every harmonic and every alias (|k * f0 - m * fs|) lies exactly on
a bin, where this window leaks into two bins either side and nowhere else: the noise floor of the
measure is set by the signal, not by the window.
"""

import numpy as np

# Bins this close to a harmonic count as that harmonic: a little wider than the window's main lobe at
# the resolutions used here, and narrow enough that an alias must land almost on a harmonic to hide.
HARMONIC_GUARD_HZ = 20.0

# Energy below this is left out of the non-harmonic sum: the DC blocker's residue and any offset.
LOWEST_COUNTED_HZ = 20.0


def blackman_periodic(n):
    """Blackman window that repeats with period n (its DFT has five non-zero bins)."""
    phase = 2.0 * np.pi * np.arange(n) / n
    return 0.42 - 0.5 * np.cos(phase) + 0.08 * np.cos(2.0 * phase)


def power_spectrum(signal, sample_rate):
    """Windowed power per bin and the bins' frequencies. Summing the power over the bins that a
    component covers gives a figure proportional to its energy, tone or noise alike."""
    signal = np.asarray(signal, dtype=np.float64)
    spectrum = np.fft.rfft(signal * blackman_periodic(len(signal)))
    frequencies = np.fft.rfftfreq(len(signal), 1.0 / sample_rate)
    return np.abs(spectrum) ** 2, frequencies


def harmonic_frequencies(f0, sample_rate):
    """k * f0 for every k >= 1 below half the sample rate."""
    count = int(np.floor((sample_rate / 2.0) / f0))
    frequencies = f0 * np.arange(1, count + 1)
    return frequencies[frequencies < sample_rate / 2.0]


def _near(frequencies, centre):
    return np.abs(frequencies - centre) <= HARMONIC_GUARD_HZ


def harmonic_energies(signal, sample_rate, f0):
    """Energy near each harmonic k * f0 (k = 1, 2, ... below half the sample rate)."""
    power, frequencies = power_spectrum(signal, sample_rate)
    return np.array([power[_near(frequencies, f)].sum() for f in harmonic_frequencies(f0, sample_rate)])


def non_harmonic_dbc(signal, sample_rate, f0):
    """Energy that is not a harmonic of f0, from 20 Hz to half the sample rate, relative to the
    fundamental's energy, in dB: what folds back when harmonics above half the sample rate alias."""
    power, frequencies = power_spectrum(signal, sample_rate)
    harmonic = np.zeros(len(frequencies), dtype=bool)
    for f in harmonic_frequencies(f0, sample_rate):
        harmonic |= _near(frequencies, f)
    counted = ~harmonic & (frequencies >= LOWEST_COUNTED_HZ)
    fundamental = power[_near(frequencies, f0)].sum()
    return decibels(power[counted].sum() / fundamental)


def harmonic_levels_dbc(signal, sample_rate, f0, count):
    """Levels of harmonics 2 to count + 1 relative to the fundamental, in dB (energy ratios), as far
    as they lie below half the sample rate."""
    energies = harmonic_energies(signal, sample_rate, f0)
    return decibels(energies[1 : count + 1] / energies[0])


def thd_db(signal, sample_rate, f0):
    """Total harmonic distortion: the energy of harmonics 2 and up below half the sample rate
    relative to the fundamental's, in dB."""
    energies = harmonic_energies(signal, sample_rate, f0)
    return decibels(energies[1:].sum() / energies[0])


def decibels(energy_ratio):
    """10 log10 of an energy ratio, with silence at -400 dB rather than minus infinity."""
    return 10.0 * np.log10(np.maximum(energy_ratio, 1e-40))


def tone_phasor(signal, sample_rate, frequency):
    """Complex amplitude of the component at frequency in a stretch that holds a whole number of its
    cycles. Over whole cycles every harmonic of the frequency, and DC, are orthogonal to it, so
    whatever a processor adds at 2f, 3f, ... leaves the figure untouched."""
    signal = np.asarray(signal, dtype=np.float64)
    cycles = frequency * len(signal) / sample_rate
    if abs(cycles - round(cycles)) > 1e-9:
        raise ValueError(
            f"{len(signal)} samples at {sample_rate} Hz do not hold whole cycles of {frequency} Hz"
        )
    phase = 2.0 * np.pi * frequency * np.arange(len(signal)) / sample_rate
    return 2.0 * np.mean(signal * np.exp(-1j * phase))
