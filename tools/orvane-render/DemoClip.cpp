#include "DemoClip.h"

#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;

double midiToHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

/** A bass line: a slightly detuned pair of saw-like tones (a few harmonics each) with a short
    attack and a decay, an eighth note at a time, so the warmth band has material with harmonics. */
void addBass (juce::AudioBuffer<float>& clip, double sampleRate, double beatSeconds)
{
    const int pattern[] = { 33, 33, 45, 33, 36, 36, 48, 38 }; // A1 A1 A2 A1 C2 C2 C3 D2
    const auto noteSeconds = beatSeconds / 2.0;
    const auto noteSamples = (int) (noteSeconds * sampleRate);
    const auto total = clip.getNumSamples();

    for (int start = 0, index = 0; start < total; start += noteSamples, ++index)
    {
        const auto frequency = midiToHz (pattern[index % 8]);
        const auto length = std::min (noteSamples, total - start);

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / sampleRate;
            const auto envelope = std::min (1.0, t / 0.005) * std::exp (-t * 5.0);
            double tone = 0.0;
            for (int harmonic = 1; harmonic <= 6; ++harmonic)
                tone += std::sin (twoPi * frequency * harmonic * t) / harmonic;

            const auto sample = (float) (0.22 * envelope * tone);
            clip.addSample (0, start + i, sample);
            clip.addSample (1, start + i, sample);
        }
    }
}

/** A plucked chord every bar: each string a Karplus-Strong delay line, spread across the stereo
    field, which covers the presence and edge bands. */
void addChords (juce::AudioBuffer<float>& clip, double sampleRate, double beatSeconds, juce::Random& random)
{
    const int chords[][3] = { { 57, 64, 69 }, { 60, 64, 72 }, { 62, 65, 69 }, { 59, 64, 67 } };
    const auto barSamples = (int) (4.0 * beatSeconds * sampleRate);
    const auto total = clip.getNumSamples();
    std::vector<float> line;

    for (int start = 0, bar = 0; start < total; start += barSamples, ++bar)
    {
        for (int string = 0; string < 3; ++string)
        {
            const auto note = chords[bar % 4][string];
            const auto period = std::max (2, (int) std::lround (sampleRate / midiToHz (note)));
            line.assign ((size_t) period, 0.0f);
            for (auto& s : line)
                s = random.nextFloat() * 2.0f - 1.0f;

            // A strum: each string a little after the previous one.
            const auto offset = start + (int) (string * 0.018 * sampleRate);
            const auto pan = 0.25f + 0.25f * (float) string;
            const auto length = std::min (barSamples, total - offset);

            for (int i = 0, position = 0; i < length; ++i)
            {
                const auto next = (position + 1) % period;
                const auto out = line[(size_t) position];
                line[(size_t) position] = 0.996f * 0.5f * (out + line[(size_t) next]);
                position = next;

                const auto sample = 0.16f * out;
                clip.addSample (0, offset + i, sample * (1.0f - pan));
                clip.addSample (1, offset + i, sample * pan);
            }
        }
    }
}

/** Closed and open hi-hats on every eighth: white noise through a one-pole high-pass with a fast
    decay, which fills the air band. */
void addHats (juce::AudioBuffer<float>& clip, double sampleRate, double beatSeconds, juce::Random& random)
{
    const auto stepSamples = (int) (beatSeconds / 2.0 * sampleRate);
    const auto total = clip.getNumSamples();

    for (int start = 0, step = 0; start < total; start += stepSamples, ++step)
    {
        const auto open = step % 4 == 3;
        const auto decay = open ? 18.0 : 60.0;
        const auto level = step % 2 == 0 ? 0.09 : 0.06;
        const auto length = std::min (stepSamples, total - start);
        float previousIn = 0.0f, previousOut = 0.0f;

        for (int i = 0; i < length; ++i)
        {
            const auto in = random.nextFloat() * 2.0f - 1.0f;
            const auto highPassed = 0.85f * (previousOut + in - previousIn);
            previousIn = in;
            previousOut = highPassed;

            const auto sample = (float) (level * std::exp (-(i / sampleRate) * decay)) * highPassed;
            clip.addSample (0, start + i, sample * 0.8f);
            clip.addSample (1, start + i, sample);
        }
    }
}
} // namespace

juce::AudioBuffer<float> makeDemoClip (double sampleRate, double seconds)
{
    juce::AudioBuffer<float> clip (2, (int) std::lround (sampleRate * seconds));
    clip.clear();

    constexpr double beatSeconds = 0.5; // 120 beats per minute
    juce::Random random (20261213);

    addBass (clip, sampleRate, beatSeconds);
    addChords (clip, sampleRate, beatSeconds, random);
    addHats (clip, sampleRate, beatSeconds, random);

    // A short fade at both ends so the clip starts and stops without a click.
    const auto fade = std::min (clip.getNumSamples() / 2, (int) (0.01 * sampleRate));
    for (int ch = 0; ch < clip.getNumChannels(); ++ch)
    {
        clip.applyGainRamp (ch, 0, fade, 0.0f, 1.0f);
        clip.applyGainRamp (ch, clip.getNumSamples() - fade, fade, 1.0f, 0.0f);
    }

    return clip;
}
