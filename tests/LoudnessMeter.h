#pragma once

// An integrated loudness meter as ITU-R BS.1770-4 defines it, at 48 kHz only, and the programme
// material the level tests measure with it: pink noise, speech-like syllables and a drum pattern,
// all made here from fixed seeds.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace orvane::test
{
constexpr double loudnessRate = 48000.0;

/** Integrated loudness in LUFS of frames [from, to) of every channel: K-weighting (the filter
    coefficients BS.1770 publishes for 48 kHz, run in double precision from the first frame, so
    the range starts with settled filters), blocks of 400 ms every 100 ms, the absolute gate at
    -70 LUFS and the relative gate 10 LU below the absolutely gated mean. Minus infinity when no
    block passes. */
inline double integratedLoudness (const juce::AudioBuffer<float>& audio, int from, int to)
{
    constexpr double shelfB[3] = { 1.53512485958697, -2.69169618940638, 1.19839281085285 };
    constexpr double shelfA[2] = { -1.69065929318241, 0.73248077421585 };
    constexpr double highPassB[3] = { 1.0, -2.0, 1.0 };
    constexpr double highPassA[2] = { -1.99004745483398, 0.99007225036621 };

    const auto blockLength = (int) (0.4 * loudnessRate);
    const auto step = (int) (0.1 * loudnessRate);
    std::vector<double> blockPower;
    for (int start = from; start + blockLength <= to; start += step)
        blockPower.push_back (0.0);

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        std::vector<double> squared ((size_t) to, 0.0);
        double s1[4] = {}, s2[4] = {}; // direct form I histories: x1, x2, y1, y2 of each stage
        const auto* x = audio.getReadPointer (c);
        for (int i = 0; i < to; ++i)
        {
            const auto in = (double) x[i];
            const auto a = shelfB[0] * in + shelfB[1] * s1[0] + shelfB[2] * s1[1] - shelfA[0] * s1[2] -
                           shelfA[1] * s1[3];
            s1[1] = s1[0];
            s1[0] = in;
            s1[3] = s1[2];
            s1[2] = a;
            const auto b = highPassB[0] * a + highPassB[1] * s2[0] + highPassB[2] * s2[1] -
                           highPassA[0] * s2[2] - highPassA[1] * s2[3];
            s2[1] = s2[0];
            s2[0] = a;
            s2[3] = s2[2];
            s2[2] = b;
            squared[(size_t) i] = b * b;
        }

        for (size_t j = 0; j < blockPower.size(); ++j)
        {
            const auto start = (size_t) from + j * (size_t) step;
            double sum = 0.0;
            for (size_t i = start; i < start + (size_t) blockLength; ++i)
                sum += squared[i];
            blockPower[j] += sum / blockLength;
        }
    }

    const auto loudness = [] (double power)
    {
        return -0.691 + 10.0 * std::log10 (power);
    };
    const auto gatedMean = [&] (double threshold)
    {
        double sum = 0.0;
        int count = 0;
        for (auto p : blockPower)
            if (p > 0.0 && loudness (p) > threshold)
            {
                sum += p;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };

    const auto absolute = gatedMean (-70.0);
    if (absolute <= 0.0)
        return -HUGE_VAL;
    const auto relative = gatedMean (loudness (absolute) - 10.0);
    return relative > 0.0 ? loudness (relative) : -HUGE_VAL;
}

inline double integratedLoudness (const juce::AudioBuffer<float>& audio)
{
    return integratedLoudness (audio, 0, audio.getNumSamples());
}

/** Scales the audio to the given integrated loudness. */
inline void normaliseLoudness (juce::AudioBuffer<float>& audio, double lufs)
{
    audio.applyGain ((float) std::pow (10.0, (lufs - integratedLoudness (audio)) / 20.0));
}

/** Stereo pink noise (independent channels), -3 dB per octave from the sum of sixteen random
    rows, row k drawn anew every 2^k frames, plus a white row. */
inline juce::AudioBuffer<float> makePinkNoise (double seconds, unsigned seed = 3)
{
    const auto n = (int) (seconds * loudnessRate);
    juce::AudioBuffer<float> audio (2, n);
    juce::Random random ((juce::int64) seed);
    for (int c = 0; c < 2; ++c)
    {
        double rows[16] = {};
        double sum = 0.0;
        for (auto& row : rows)
        {
            row = random.nextDouble() * 2.0 - 1.0;
            sum += row;
        }
        for (int i = 0; i < n; ++i)
        {
            // The row whose turn it is: the lowest set bit of the frame counter.
            const auto counter = (unsigned) i + 1;
            const auto k = juce::jmin (15, (int) __builtin_ctz (counter));
            const auto fresh = random.nextDouble() * 2.0 - 1.0;
            sum += fresh - rows[k];
            rows[k] = fresh;
            audio.setSample (c, i, (float) (0.05 * (sum + random.nextDouble() * 2.0 - 1.0)));
        }
    }
    normaliseLoudness (audio, -22.5);
    return audio;
}

/** A two-pole resonator: a formant or a drum's body. */
struct Resonator
{
    double a1 = 0.0, a2 = 0.0, gain = 0.0, y1 = 0.0, y2 = 0.0;

    Resonator (double frequency, double bandwidth)
    {
        const auto r = std::exp (-juce::MathConstants<double>::pi * bandwidth / loudnessRate);
        a1 = 2.0 * r * std::cos (juce::MathConstants<double>::twoPi * frequency / loudnessRate);
        a2 = -r * r;
        gain = 1.0 - r;
    }

    double operator() (double x)
    {
        const auto y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** Speech-like mono material in both channels: words of one to four syllables, each an optional
    hissed consonant (high-passed noise) and a voiced vowel (a sawtooth voice with a gliding pitch
    through three formant resonators of one of five vowels), with pauses between the words and
    longer ones between phrases. Not speech, but its level moves as speech moves: syllables,
    gaps and sibilants. */
inline juce::AudioBuffer<float> makeSpeechLike (double seconds, unsigned seed = 5)
{
    const auto n = (int) (seconds * loudnessRate);
    juce::AudioBuffer<float> audio (2, n);
    audio.clear();
    juce::Random random ((juce::int64) seed);

    constexpr double vowels[5][3] = {
        { 730, 1090, 2440 }, { 270, 2290, 3010 }, { 530, 1840, 2480 }, { 570, 840, 2410 }, { 300, 870, 2240 },
    };

    auto* out = audio.getWritePointer (0);
    int i = 0;
    double phase = 0.0, previousNoise = 0.0;
    int wordsInPhrase = 0;

    while (i < n)
    {
        const auto syllables = 1 + random.nextInt (4);
        for (int s = 0; s < syllables && i < n; ++s)
        {
            if (random.nextFloat() < 0.6f)
            {
                const auto length = (int) ((0.03 + 0.06 * random.nextDouble()) * loudnessRate);
                const auto level = 0.05 + 0.08 * random.nextDouble();
                for (int j = 0; j < length && i < n; ++j, ++i)
                {
                    const auto noise = random.nextDouble() * 2.0 - 1.0;
                    const auto envelope = std::sin (juce::MathConstants<double>::pi * j / length);
                    out[i] = (float) (level * envelope * (noise - previousNoise));
                    previousNoise = noise;
                }
            }

            const auto& formants = vowels[random.nextInt (5)];
            Resonator f1 (formants[0], 80.0), f2 (formants[1], 110.0), f3 (formants[2], 160.0);
            const auto length = (int) ((0.09 + 0.13 * random.nextDouble()) * loudnessRate);
            const auto pitch = 105.0 + 80.0 * random.nextDouble();
            const auto glide = (random.nextDouble() - 0.5) * 40.0;
            const auto level = 0.4 + 0.6 * random.nextDouble();
            for (int j = 0; j < length && i < n; ++j, ++i)
            {
                const auto t = (double) j / length;
                phase += (pitch + glide * t) / loudnessRate;
                phase -= std::floor (phase);
                const auto voice = 2.0 * phase - 1.0;
                const auto envelope = std::pow (std::sin (juce::MathConstants<double>::pi * t), 0.6);
                out[i] = (float) (level * envelope * (f1 (voice) + 0.6 * f2 (voice) + 0.3 * f3 (voice)));
            }
        }

        // The gap after a word, longer after a phrase.
        const auto phraseEnds = ++wordsInPhrase >= 4 + random.nextInt (3);
        if (phraseEnds)
            wordsInPhrase = 0;
        i += (int) ((phraseEnds ? 0.4 + 0.3 * random.nextDouble() : 0.05 + 0.2 * random.nextDouble()) *
                    loudnessRate);
    }

    audio.copyFrom (1, 0, audio, 0, 0, n);
    normaliseLoudness (audio, -22.5);
    return audio;
}

/** A drum pattern at 120 beats a minute, one bar of sixteenths repeated: kick on 1, 3 and the
    "and" of 3, snare on 2 and 4, closed hi-hats on the eighths (the off-beats softer), the hats a
    little to the right. */
inline juce::AudioBuffer<float> makeDrumPattern (double seconds, unsigned seed = 7)
{
    const auto n = (int) (seconds * loudnessRate);
    juce::AudioBuffer<float> audio (2, n);
    audio.clear();
    juce::Random random ((juce::int64) seed);
    const auto sixteenth = (int) (0.125 * loudnessRate);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    const auto add = [&] (int start, int length, float left, float right, auto&& voice)
    {
        for (int j = 0; j < length && start + j < n; ++j)
        {
            const auto v = (float) voice ((double) j / loudnessRate);
            audio.addSample (0, start + j, left * v);
            audio.addSample (1, start + j, right * v);
        }
    };

    for (int step = 0; step * sixteenth < n; ++step)
    {
        const auto start = step * sixteenth;
        const auto inBar = step % 16;

        if (inBar == 0 || inBar == 8 || inBar == 10)
        {
            double kickPhase = 0.0;
            add (start, (int) (0.45 * loudnessRate), 1.0f, 1.0f,
                 [&] (double t)
                 {
                     kickPhase += (48.0 + 62.0 * std::exp (-t / 0.04)) / loudnessRate;
                     return 0.8 * std::exp (-t / 0.25) * std::sin (twoPi * kickPhase);
                 });
        }

        if (inBar == 4 || inBar == 12)
            add (start, (int) (0.3 * loudnessRate), 1.0f, 0.9f,
                 [&] (double t)
                 {
                     return 0.35 * std::exp (-t / 0.09) * (random.nextDouble() * 2.0 - 1.0) +
                            0.25 * std::exp (-t / 0.06) * std::sin (twoPi * 185.0 * t);
                 });

        if (inBar % 2 == 0)
        {
            double previous = 0.0;
            const auto level = inBar % 4 == 0 ? 0.14 : 0.08;
            add (start, (int) (0.08 * loudnessRate), 0.7f, 1.0f,
                 [&] (double t)
                 {
                     const auto noise = random.nextDouble() * 2.0 - 1.0;
                     const auto v = level * std::exp (-t / 0.025) * (noise - previous);
                     previous = noise;
                     return v;
                 });
        }
    }

    normaliseLoudness (audio, -20.0);
    return audio;
}
} // namespace orvane::test
