"""Checks the measurement report's analysis on synthetic signals whose answer is known, so that a
figure in docs/measurements.md can be trusted to measure what its text says."""

import unittest

import numpy as np

import analysis

RATE = 48000
SECONDS = 1


def sines(*components, rate=RATE):
    """Sum of (frequency, amplitude) sines over the analysis length, as the renderer hands them back."""
    t = np.arange(rate * SECONDS) / rate
    signal = sum(a * np.sin(2.0 * np.pi * f * t + 0.3 * i) for i, (f, a) in enumerate(components))
    return signal.astype(np.float32)


def amplitude_for(dbc, reference=0.5):
    return reference * 10.0 ** (dbc / 20.0)


class NonHarmonicEnergy(unittest.TestCase):
    def test_known_components(self):
        # (what the case shows, components besides the 0.5 fundamental, rate, fundamental,
        #  expected dBc or None for "at the floor")
        cases = [
            ("a clean sine sits far below any figure reported", [], RATE, 5003, None),
            (
                "the third harmonic of 11987 Hz folding to 12039 Hz is counted",
                [(RATE - 3 * 11987, amplitude_for(-42.0))],
                RATE,
                11987,
                -42.0,
            ),
            (
                "an alias at 44.1 kHz is counted",
                [(2 * 44100 - 9 * 7919, amplitude_for(-95.0))],
                44100,
                7919,
                -95.0,
            ),
            (
                "two aliases add up",
                [(1234, amplitude_for(-60.0)), (17777, amplitude_for(-60.0))],
                RATE,
                1001,
                -60.0 + 10.0 * np.log10(2.0),
            ),
            (
                "harmonics are not aliasing",
                [(2 * 3001, amplitude_for(-10.0)), (7 * 3001, amplitude_for(-30.0))],
                RATE,
                3001,
                None,
            ),
            (
                "an alias 15 Hz from a harmonic is taken for it",
                [(2 * 3001 + 15, amplitude_for(-40.0))],
                RATE,
                3001,
                None,
            ),
            (
                "an alias 25 Hz from a harmonic is not",
                [(2 * 3001 + 25, amplitude_for(-40.0))],
                RATE,
                3001,
                -40.0,
            ),
            ("energy below 20 Hz is left out", [(12, amplitude_for(-20.0))], RATE, 1001, None),
            ("energy from 20 Hz up is counted", [(45, amplitude_for(-70.0))], RATE, 1001, -70.0),
        ]
        for description, extra, rate, f0, expected in cases:
            with self.subTest(description):
                measured = analysis.non_harmonic_dbc(sines((f0, 0.5), *extra, rate=rate), rate, f0)
                if expected is None:
                    self.assertLess(measured, -125.0)
                else:
                    self.assertAlmostEqual(measured, expected, delta=0.05)

    def test_fundamental_level_does_not_matter(self):
        quiet = analysis.non_harmonic_dbc(sines((1001, 0.05), (2500, 0.05e-3)), RATE, 1001)
        loud = analysis.non_harmonic_dbc(sines((1001, 0.5), (2500, 0.5e-3)), RATE, 1001)
        self.assertAlmostEqual(quiet, -60.0, delta=0.05)
        self.assertAlmostEqual(loud, -60.0, delta=0.05)


class Harmonics(unittest.TestCase):
    def test_levels_and_thd(self):
        signal = sines((1001, 0.5), (2002, amplitude_for(-20.0)), (5005, amplitude_for(-30.0)), (1500, 0.01))
        levels = analysis.harmonic_levels_dbc(signal, RATE, 1001, 5)
        np.testing.assert_allclose(levels[[0, 3]], [-20.0, -30.0], atol=0.05)
        self.assertTrue(np.all(levels[[1, 2, 4]] < -125.0))
        # The tone at 1500 Hz is not a harmonic and stays out of the distortion figure.
        self.assertAlmostEqual(analysis.thd_db(signal, RATE, 1001), 10.0 * np.log10(0.01 + 0.001), delta=0.05)

    def test_only_harmonics_below_half_the_rate(self):
        np.testing.assert_array_equal(analysis.harmonic_frequencies(12500, RATE), [12500])
        np.testing.assert_array_equal(analysis.harmonic_frequencies(11987, RATE), [11987, 23974])
        np.testing.assert_array_equal(analysis.harmonic_frequencies(8000, 44100), [8000, 16000])


class TonePhasor(unittest.TestCase):
    def test_gain_and_phase_of_the_tone_alone(self):
        t = np.arange(9600) / RATE
        for frequency in (20, 35, 1000, 19995):
            with self.subTest(frequency=frequency):
                # A tone of gain 0.25 and phase 0.7 rad over an offset and its rectified copy, whose
                # components fall on DC and the tone's even harmonics.
                tone = 0.25 * np.sin(2.0 * np.pi * frequency * t + 0.7)
                signal = tone + 0.1 + 0.5 * np.abs(tone)
                phasor = analysis.tone_phasor(signal, RATE, frequency)
                self.assertAlmostEqual(abs(phasor), 0.25, places=9)
                self.assertAlmostEqual(np.angle(phasor), 0.7 - np.pi / 2.0, places=9)

    def test_refuses_a_stretch_of_broken_cycles(self):
        with self.assertRaises(ValueError):
            analysis.tone_phasor(np.zeros(9600), RATE, 1003)


if __name__ == "__main__":
    unittest.main()
