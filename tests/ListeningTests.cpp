// The listening aids through the processor: Delta gives what the plug-in changes, Match level keeps
// the output as loud as the input, and with both off the plug-in sounds as it always did.
#include "AllocationCounter.h"
#include "ListeningStage.h"
#include "LoudnessMeter.h"
#include "TestHelpers.h"

using namespace orvane::test;

namespace
{
using Quality = OrvaneAudioProcessor::ProcessingQuality;
using Settings = std::vector<std::pair<const char*, float>>;

const char* nameOf (Quality quality)
{
    return quality == Quality::high ? "High quality" : "Standard";
}

/** A factory preset, or none, with settings on top. */
struct Configuration
{
    juce::String name;
    const char* preset = nullptr;
    Settings settings;
};

const Settings everyControlAt100Focus {
    { "mode", 1 },   { "amount", 100 }, { "warmth", 100 }, { "presence", 100 },
    { "edge", 100 }, { "air", 100 },    { "mix", 100 },
};

/** Every factory preset, then every control at 100 in Focus. */
std::vector<Configuration> everyConfiguration()
{
    std::vector<Configuration> setups;
    for (auto& name : OrvaneAudioProcessor::getFactoryPresetNames())
        setups.push_back ({ name, name.toRawUTF8(), {} });
    setups.push_back ({ "every control at 100 in Focus", nullptr, everyControlAt100Focus });
    return setups;
}

void configure (OrvaneAudioProcessor& processor, const Configuration& setup, Quality quality, bool delta,
                bool matchLevel)
{
    if (setup.preset != nullptr)
        processor.applyFactoryPreset (setup.preset);
    for (auto& [id, value] : setup.settings)
        processor.setParamValue (id, value);
    processor.setProcessingQuality (quality);
    processor.setDeltaOn (delta);
    processor.setMatchLevelOn (matchLevel);
}

/** The audio through a processor set up so, prepared at 48 kHz, in blocks of the given size. */
juce::AudioBuffer<float> render (const Configuration& setup, Quality quality, bool delta, bool matchLevel,
                                 const juce::AudioBuffer<float>& input, int blockSize = 512)
{
    OrvaneAudioProcessor processor;
    configure (processor, setup, quality, delta, matchLevel);
    processor.prepareToPlay (loudnessRate, blockSize);
    auto audio = input;
    processInBlocks (processor, audio, blockSize);
    return audio;
}

/** The input as it lines up with the output: late by the latency. */
juce::AudioBuffer<float> aligned (const juce::AudioBuffer<float>& input, int latency)
{
    juce::AudioBuffer<float> audio (input.getNumChannels(), input.getNumSamples());
    audio.clear();
    for (int c = 0; c < input.getNumChannels(); ++c)
        audio.copyFrom (c, latency, input, c, 0, input.getNumSamples() - latency);
    return audio;
}

int latencyOf (Quality quality)
{
    OrvaneAudioProcessor processor;
    processor.setProcessingQuality (quality);
    processor.prepareToPlay (loudnessRate, 512);
    return processor.getLatencySamples();
}

/** The gain Match level applied at each frame of channel 0, in dB: the matched output over the
    normal one, where the normal one is loud enough for the ratio to be exact to a few ulp; NaN
    elsewhere. */
std::vector<double> appliedGainDecibels (const juce::AudioBuffer<float>& matched,
                                         const juce::AudioBuffer<float>& normal)
{
    std::vector<double> gain ((size_t) normal.getNumSamples(), std::nan (""));
    for (int i = 0; i < normal.getNumSamples(); ++i)
    {
        const auto n = (double) normal.getSample (0, i);
        if (std::abs (n) > 1.0e-2)
            gain[(size_t) i] = 20.0 * std::log10 ((double) matched.getSample (0, i) / n);
    }
    return gain;
}

/** The smallest and largest of the known values in frames [from, to). */
std::pair<double, double> rangeOf (const std::vector<double>& values, int from, int to)
{
    auto low = HUGE_VAL, high = -HUGE_VAL;
    for (int i = from; i < to; ++i)
        if (!std::isnan (values[(size_t) i]))
        {
            low = std::min (low, values[(size_t) i]);
            high = std::max (high, values[(size_t) i]);
        }
    return { low, high };
}

struct Material
{
    const char* name;
    juce::AudioBuffer<float> audio;
};

std::vector<Material> programmeMaterial (double seconds)
{
    std::vector<Material> material;
    material.push_back ({ "pink noise", makePinkNoise (seconds) });
    material.push_back ({ "speech", makeSpeechLike (seconds) });
    material.push_back ({ "drums", makeDrumPattern (seconds) });
    return material;
}

/** A sine in channel 0 and the same at half the level in channel 1. */
juce::AudioBuffer<float> sineOf (double frequency, double amplitude, double seconds,
                                 double rate = loudnessRate)
{
    juce::AudioBuffer<float> audio (2, (int) (seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto v =
            (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
        audio.setSample (0, i, v);
        audio.setSample (1, i, 0.5f * v);
    }
    return audio;
}

struct Listening : public ::testing::Test
{
    TemporaryHome home;
};
} // namespace

//==============================================================================
TEST_F (Listening, TheMeterOfTheseTestsReadsReferenceLevels)
{
    // A sine near 1 kHz at 0 dBFS in one channel reads -3.01 LUFS (K-weighting is 0 dB there);
    // in two channels 3 dB more. The gates leave 3 s of silence before 4 s of sine out, all but
    // the three blocks that reach into the sine by a quarter, a half and three quarters: 38.5
    // blocks' power in 40 blocks.
    struct Case
    {
        double frequency;
        int channels;
        double silentSeconds;
        double expected;
    };
    const Case cases[] = { { 1000.0, 1, 0.0, -3.01 },
                           { 997.0, 2, 0.0, 0.0 },
                           { 997.0, 1, 3.0, -3.01 + 10.0 * std::log10 (38.5 / 40.0) } };
    for (const auto& c : cases)
    {
        const auto silent = (int) (c.silentSeconds * loudnessRate);
        juce::AudioBuffer<float> sine (c.channels, (int) (4 * loudnessRate) + silent);
        sine.clear();
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = silent; i < sine.getNumSamples(); ++i)
                sine.setSample (
                    ch, i,
                    (float) std::sin (juce::MathConstants<double>::twoPi * c.frequency * i / loudnessRate));
        EXPECT_NEAR (integratedLoudness (sine), c.expected, 0.02)
            << c.frequency << " Hz, " << c.channels << " ch";
    }
}

//==============================================================================
TEST_F (Listening, DeltaPlusTheAlignedInputGivesTheNormalOutputForEveryFactoryPresetInBothQualities)
{
    struct Variant
    {
        int channels;
        int blockSize;
        bool matchLevel;
    };
    // Stereo in blocks of 512, then odd blocks, mono, and with Match level on as well (delta plus
    // the input is then the level-matched output).
    const Variant variants[] = { { 2, 512, false }, { 2, 97, false }, { 1, 512, false }, { 2, 512, true } };

    for (const auto quality : { Quality::standard, Quality::high })
    {
        const auto latency = latencyOf (quality);
        for (const auto& setup : everyConfiguration())
        {
            for (const auto& variant : variants)
            {
                SCOPED_TRACE (juce::String (nameOf (quality)) + ", " + setup.name + ", " +
                              juce::String (variant.channels) + " ch, blocks of " +
                              juce::String (variant.blockSize) + (variant.matchLevel ? ", Match level" : ""));

                const auto input =
                    makeBuffer (variant.channels, makeTestSignal ((int) loudnessRate, loudnessRate, 11));
                const auto normal =
                    render (setup, quality, false, variant.matchLevel, input, variant.blockSize);
                const auto delta =
                    render (setup, quality, true, variant.matchLevel, input, variant.blockSize);
                const auto dry = aligned (input, latency);

                float worst = 0.0f, loudest = 0.0f;
                for (int c = 0; c < input.getNumChannels(); ++c)
                    for (int i = 0; i < input.getNumSamples(); ++i)
                    {
                        worst = std::max (worst, std::abs (delta.getSample (c, i) + dry.getSample (c, i) -
                                                           normal.getSample (c, i)));
                        loudest = std::max (loudest, std::abs (delta.getSample (c, i)));
                    }

                EXPECT_LE (worst, 1.0e-6f);
                // Not the output and not silence: what the enhancer adds is there.
                EXPECT_GT (loudest, 1.0e-3f);
            }
        }
    }
}

TEST_F (Listening, WithPowerOffDeltaIsSilenceAndMatchLevelLeavesTheInputAlone)
{
    const Configuration off { "power off", nullptr, { { "power", 0 } } };
    const auto input = makeBuffer (2, makeTestSignal ((int) loudnessRate, loudnessRate, 12));

    for (const auto quality : { Quality::standard, Quality::high })
    {
        SCOPED_TRACE (nameOf (quality));
        const auto dry = aligned (input, latencyOf (quality));

        const auto delta = render (off, quality, true, false, input);
        const auto both = render (off, quality, true, true, input);
        EXPECT_EQ (delta.getMagnitude (0, delta.getNumSamples()), 0.0f);
        EXPECT_EQ (both.getMagnitude (0, both.getNumSamples()), 0.0f);

        // Power off is the reference Match level compares with: the input, bit for bit.
        const auto matched = render (off, quality, false, true, input);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (matched.getSample (c, i), dry.getSample (c, i))
                    << "channel " << c << " frame " << i;
    }
}

TEST_F (Listening, PowerSwitchedWithAnAidOnFadesBetweenWhatTheAidGivesEitherWay)
{
    // Power off at 1 s and on again at 2 s over a steady sine. Each side of the fade is what the
    // aid makes of it: under Delta the fade runs between the difference and silence (not the input),
    // under Match level between the matched output and the input as it is. Either way no frame
    // steps further than the steady signals on either side do.
    const auto input = sineOf (1000.0, 0.5, 3.0);
    constexpr int blockSize = 512;

    struct Case
    {
        const char* name;
        bool delta, matchLevel;
    };
    const Case cases[] = { { "Delta", true, false }, { "Match level", false, true }, { "both", true, true } };

    for (const auto quality : { Quality::standard, Quality::high })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (nameOf (quality)) + ", " + c.name);
            OrvaneAudioProcessor processor;
            configure (processor, { "defaults", nullptr, {} }, quality, c.delta, c.matchLevel);
            processor.prepareToPlay (loudnessRate, blockSize);

            auto audio = input;
            juce::MidiBuffer midi;
            for (int start = 0; start < audio.getNumSamples(); start += blockSize)
            {
                const auto off = start >= (int) loudnessRate && start < 2 * (int) loudnessRate;
                processor.setParamValue ("power", off ? 0.0f : 1.0f);
                juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start,
                                               std::min (blockSize, audio.getNumSamples() - start));
                processor.processBlock (view, midi);
            }

            const auto largestStep = [&] (int from, int to)
            {
                float largest = 0.0f;
                for (int i = std::max (1, from); i < to; ++i)
                    largest = std::max (largest, std::abs (audio.getSample (0, i) - audio.getSample (0, i - 1)));
                return largest;
            };
            const auto second = (int) loudnessRate;
            const auto steadyOn = largestStep (second / 2, second);
            const auto steadyOff = largestStep (second + second / 2, 2 * second);
            const auto around = std::max (steadyOn, steadyOff);

            EXPECT_LE (largestStep (second, second + second / 2), 1.1f * around);
            EXPECT_LE (largestStep (2 * second, 2 * second + second / 2), 1.1f * around);
            if (c.delta)
                EXPECT_EQ (steadyOff, 0.0f) << "power off under Delta is silence";
            else
                EXPECT_GT (steadyOff, 0.0f);
        }
}

TEST_F (Listening, SwitchedOffAgainTheOutputIsBitForBitTheNormalOne)
{
    struct Case
    {
        const char* name;
        bool delta, matchLevel;
    };
    const Case cases[] = { { "Delta", true, false }, { "Match level", false, true }, { "both", true, true } };
    const Configuration setup { "Classic Exciter", "Classic Exciter", {} };
    const auto input = makePinkNoise (3.0);
    constexpr int blockSize = 512;

    for (const auto quality : { Quality::standard, Quality::high })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (nameOf (quality)) + ", " + c.name);
            OrvaneAudioProcessor switched, untouched;
            for (auto* p : { &switched, &untouched })
            {
                configure (*p, setup, quality, false, false);
                p->prepareToPlay (loudnessRate, blockSize);
            }

            auto a = input;
            auto b = input;
            juce::MidiBuffer midi;
            int firstEqualBlock = -1;
            bool changedWhileOn = false;
            for (int n = 0; n * blockSize < input.getNumSamples(); ++n)
            {
                // On from 0.5 s to 1.5 s, then off.
                const auto on = n * blockSize >= 24000 && n * blockSize < 72000;
                switched.setDeltaOn (on && c.delta);
                switched.setMatchLevelOn (on && c.matchLevel);

                const auto size = std::min (blockSize, input.getNumSamples() - n * blockSize);
                juce::AudioBuffer<float> va (a.getArrayOfWritePointers(), 2, n * blockSize, size);
                juce::AudioBuffer<float> vb (b.getArrayOfWritePointers(), 2, n * blockSize, size);
                switched.processBlock (va, midi);
                untouched.processBlock (vb, midi);

                bool equal = true;
                for (int ch = 0; ch < 2; ++ch)
                    equal = equal && std::memcmp (va.getReadPointer (ch), vb.getReadPointer (ch),
                                                  sizeof (float) * (size_t) size) == 0;

                if (on)
                    changedWhileOn = changedWhileOn || !equal;
                else if (n * blockSize >= 72000 && equal && firstEqualBlock < 0)
                    firstEqualBlock = n;
                else if (firstEqualBlock >= 0)
                {
                    EXPECT_TRUE (equal) << "block " << n << " after the glide";
                }
            }

            // Back to the normal output's bits once the glide is over: 10 ms for Delta, 100 ms
            // for Match level.
            const auto firstOffBlock = (72000 + blockSize - 1) / blockSize;
            const auto glideFrames = c.matchLevel ? 4800 : 480;
            EXPECT_TRUE (changedWhileOn);
            EXPECT_EQ (firstEqualBlock, firstOffBlock + (glideFrames + blockSize - 1) / blockSize);
        }
    }
}

//==============================================================================
TEST_F (Listening, MatchLevelKeepsTheOutputWithinHalfALoudnessUnitOfTheInputAfterTheFirstThreeSeconds)
{
    const auto seconds = 12.0;
    const auto from = (int) (3.0 * loudnessRate);

    for (const auto quality : { Quality::standard, Quality::high })
    {
        const auto latency = latencyOf (quality);
        for (const auto& m : programmeMaterial (seconds))
        {
            const auto end = m.audio.getNumSamples();
            const auto inputLoudness = integratedLoudness (m.audio, from, end - latency);

            for (const auto& setup : everyConfiguration())
            {
                SCOPED_TRACE (juce::String (nameOf (quality)) + ", " + m.name + ", " + setup.name);
                const auto matched = render (setup, quality, false, true, m.audio);
                const auto matchedLoudness = integratedLoudness (matched, from + latency, end);
                EXPECT_NEAR (matchedLoudness, inputLoudness, 0.5);

                // Without it, the loudest setting on noise is far from the input: the test
                // material shows what it is for.
                if (setup.preset == nullptr && std::string (m.name) == "pink noise")
                {
                    const auto normal = render (setup, quality, false, false, m.audio);
                    EXPECT_GT (std::abs (integratedLoudness (normal, from + latency, end) - inputLoudness),
                               2.0);
                }
            }
        }
    }
}

TEST_F (Listening, MatchLevelGainHoldsWithinAFifthOfADecibelOnASteadySignalOnceSettled)
{
    juce::AudioBuffer<float> sine (2, (int) (20 * loudnessRate));
    for (int i = 0; i < sine.getNumSamples(); ++i)
    {
        const auto v =
            (float) (0.1 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / loudnessRate));
        sine.setSample (0, i, v);
        sine.setSample (1, i, v);
    }
    const Material signals[] = { { "pink noise", makePinkNoise (20.0) }, { "sine", sine } };
    const Configuration setups[] = { { "every control at 100 in Focus", nullptr, everyControlAt100Focus },
                                     { "Airy Vocal", "Airy Vocal", {} } };

    for (const auto quality : { Quality::standard, Quality::high })
        for (const auto& s : signals)
            for (const auto& setup : setups)
            {
                SCOPED_TRACE (juce::String (nameOf (quality)) + ", " + s.name + ", " + setup.name);
                const auto gain = appliedGainDecibels (render (setup, quality, false, true, s.audio),
                                                       render (setup, quality, false, false, s.audio));

                // Settled from 5 s on; it did move to get there.
                const auto [low, high] = rangeOf (gain, (int) (5 * loudnessRate), s.audio.getNumSamples());
                EXPECT_LT (high - low, 0.2);
                const auto [firstLow, firstHigh] = rangeOf (gain, 0, (int) (5 * loudnessRate));
                EXPECT_GT (firstHigh - firstLow, 0.2);
            }
}

TEST_F (Listening, MatchLevelGainDoesNotMoveThroughTwoSecondsOfSilence)
{
    // Noise, 2 s of silence, then other material, louder: the gain the new passage starts with is
    // the one the first ended with.
    const auto noise = makePinkNoise (8.0);
    auto speech = makeSpeechLike (4.0, 9);
    speech.applyGain (2.0f);
    const auto gap = (int) (2 * loudnessRate);
    const auto noiseEnd = noise.getNumSamples();
    const auto speechStart = noiseEnd + gap;

    juce::AudioBuffer<float> input (2, speechStart + speech.getNumSamples());
    input.clear();
    for (int c = 0; c < 2; ++c)
    {
        input.copyFrom (c, 0, noise, c, 0, noiseEnd);
        input.copyFrom (c, speechStart, speech, c, 0, speech.getNumSamples());
    }

    const Configuration setups[] = { { "every control at 100 in Focus", nullptr, everyControlAt100Focus },
                                     { "Snare Crack", "Snare Crack", {} } };
    for (const auto quality : { Quality::standard, Quality::high })
        for (const auto& setup : setups)
        {
            SCOPED_TRACE (juce::String (nameOf (quality)) + ", " + setup.name);
            const auto latency = latencyOf (quality);
            const auto gain = appliedGainDecibels (render (setup, quality, false, true, input),
                                                   render (setup, quality, false, false, input));

            // The last 50 ms of the noise and the first 100 ms of sound after the silence.
            const auto [beforeLow, beforeHigh] =
                rangeOf (gain, noiseEnd + latency - 2400, noiseEnd + latency);
            const auto [afterLow, afterHigh] =
                rangeOf (gain, speechStart + latency, speechStart + latency + 4800);
            ASSERT_FALSE (std::isinf (beforeLow) || std::isinf (afterLow));
            EXPECT_NEAR (afterLow, beforeHigh, 0.01);
            EXPECT_NEAR (afterHigh, beforeLow, 0.01);
        }
}

TEST_F (Listening, MatchLevelGlidesOnAndOffWithoutAStep)
{
    // On at 1 s, off at 6 s, on pink noise with every control at 100 in Focus (a gain of about
    // -6 dB): the gain moves by no more than a twentieth of a decibel from one frame to the next.
    const Configuration setup { "every control at 100 in Focus", nullptr, everyControlAt100Focus };
    const auto input = makePinkNoise (8.0);
    constexpr int blockSize = 480;

    for (const auto quality : { Quality::standard, Quality::high })
    {
        SCOPED_TRACE (nameOf (quality));
        OrvaneAudioProcessor switched, untouched;
        for (auto* p : { &switched, &untouched })
        {
            configure (*p, setup, quality, false, false);
            p->prepareToPlay (loudnessRate, blockSize);
        }

        auto a = input;
        auto b = input;
        juce::MidiBuffer midi;
        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            switched.setMatchLevelOn (start >= (int) loudnessRate && start < (int) (6 * loudnessRate));
            juce::AudioBuffer<float> va (a.getArrayOfWritePointers(), 2, start, blockSize);
            juce::AudioBuffer<float> vb (b.getArrayOfWritePointers(), 2, start, blockSize);
            switched.processBlock (va, midi);
            untouched.processBlock (vb, midi);
        }

        const auto gain = appliedGainDecibels (a, b);
        double largestStep = 0.0, previous = 0.0, lowest = 0.0;
        for (size_t i = 0; i < gain.size(); ++i)
        {
            if (std::isnan (gain[i]))
                continue;
            largestStep = std::max (largestStep, std::abs (gain[i] - previous));
            previous = gain[i];
            lowest = std::min (lowest, gain[i]);
        }
        // Frames where the ratio is unknown may lie between two known ones; an instant switch
        // would step by the whole gain.
        EXPECT_LT (largestStep, 0.05);
        EXPECT_LT (lowest, -3.0);
        EXPECT_NEAR (previous, 0.0, 1.0e-6);
    }
}

//==============================================================================
TEST_F (Listening, ProcessBlockAllocatesNothingWithEitherAidInAnyHostSituation)
{
    const Configuration setup { "Vocal Lift", "Vocal Lift", {} };
    const auto input = makePinkNoise (4.0);

    for (const auto quality : { Quality::standard, Quality::high })
    {
        SCOPED_TRACE (nameOf (quality));
        OrvaneAudioProcessor processor;
        configure (processor, setup, quality, true, true);
        processor.prepareToPlay (loudnessRate, 256);

        auto audio = input;
        juce::MidiBuffer midi;
        // Block sizes around and far above the prepared one; the aids and power switch meanwhile.
        const int sizes[] = { 1, 7, 256, 257, 4096, 13, 8192, 100 };
        int position = 0;
        for (int n = 0; position < audio.getNumSamples(); ++n)
        {
            const auto size = std::min (sizes[n % 8], audio.getNumSamples() - position);
            processor.setDeltaOn (n % 3 != 0);
            processor.setMatchLevelOn (n % 5 != 0);
            if (n % 11 == 0)
                processor.setParamValue ("power", (n / 11) % 2 == 0 ? 0.0f : 1.0f);

            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, position, size);
            const auto before = allocationCount();
            processor.processBlock (view, midi);
            ASSERT_EQ (allocationCount(), before) << "block " << n;
            position += size;
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (c, i)));
    }
}

//==============================================================================
// The meter of Match level on its own: fed a dry and an output signal, the gain it settles on is
// the ratio of their loudness as the meter of these tests reads it.
namespace
{
/** Runs the stage over dry and output in chunks of 256 frames (the output is changed in place);
    returns the gain in dB after each chunk. */
std::vector<float> runStage (ListeningStage& stage, const juce::AudioBuffer<float>& dry,
                             juce::AudioBuffer<float>& output)
{
    std::vector<float> gains;
    for (int start = 0; start + 256 <= dry.getNumSamples(); start += 256)
    {
        const float* in[2] = { dry.getReadPointer (0, start), dry.getReadPointer (1, start) };
        float* out[2] = { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        stage.chunkProcessed (out, in, 2, 256);
        gains.push_back (stage.getMatchGainDecibels());
    }
    return gains;
}
} // namespace

TEST (ListeningStageMeter, SettlesOnTheLoudnessRatioOfDryAndOutputAsBS1770WeighsThem)
{
    // Sines of one level at frequencies K-weighting treats differently (the high shelf, the
    // high-pass), a plain level difference, and one beyond the gain's limit.
    struct Case
    {
        double dryFrequency, dryAmplitude, outputFrequency, outputAmplitude;
    };
    const Case cases[] = {
        { 1000.0, 0.2, 10000.0, 0.2 }, { 10000.0, 0.2, 1000.0, 0.2 }, { 1000.0, 0.2, 40.0, 0.2 },
        { 500.0, 0.1, 500.0, 0.25 },   { 3000.0, 0.3, 7000.0, 0.05 }, { 1000.0, 0.5, 1000.0, 0.05 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dryFrequency) + " Hz at " + juce::String (c.dryAmplitude) + ", out " +
                      juce::String (c.outputFrequency) + " Hz at " + juce::String (c.outputAmplitude));
        const auto dry = sineOf (c.dryFrequency, c.dryAmplitude, 12.0);
        const auto output = sineOf (c.outputFrequency, c.outputAmplitude, 12.0);
        const auto expected =
            juce::jlimit (-12.0, 12.0, integratedLoudness (dry) - integratedLoudness (output));

        std::vector<float> gains[2];
        for (int fused = 0; fused < 2; ++fused)
        {
            ListeningStage stage;
            stage.prepare (loudnessRate, false, true);
            stage.useFusedMultiplyAdd (fused == 1);
            ASSERT_TRUE (stage.beginBlock (false, true));
            auto out = output;
            gains[fused] = runStage (stage, dry, out);
            EXPECT_NEAR (gains[fused].back(), expected, 0.05);

            // The output comes out at that gain.
            EXPECT_NEAR (20.0 * std::log10 (out.getMagnitude (0, out.getNumSamples() - 4800, 4800) /
                                            output.getMagnitude (0, output.getNumSamples() - 4800, 4800)),
                         gains[fused].back(), 0.01);
        }

        // The build for processors with fused multiply-add (where this one has it) and the portable
        // one give the same gains to a hundredth of a decibel.
        for (size_t i = 0; i < gains[0].size(); ++i)
            ASSERT_NEAR (gains[0][i], gains[1][i], 0.01) << "chunk " << i;
    }
}

TEST (ListeningStageMeter, WeighsAlikeAtOtherSampleRates)
{
    // The filters are made for the rate: at 44.1 and 96 kHz the stage settles where the tests'
    // 48 kHz meter puts the same pair of sines.
    const std::pair<double, double> pairs[] = { { 1000.0, 10000.0 }, { 1000.0, 40.0 }, { 12000.0, 2000.0 } };
    for (const auto rate : { 44100.0, 96000.0 })
        for (const auto& [dryFrequency, outputFrequency] : pairs)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz: " + juce::String (dryFrequency) + " against " +
                          juce::String (outputFrequency));
            const auto expected = integratedLoudness (sineOf (dryFrequency, 0.2, 6.0)) -
                                  integratedLoudness (sineOf (outputFrequency, 0.2, 6.0));

            ListeningStage stage;
            stage.prepare (rate, false, true);
            ASSERT_TRUE (stage.beginBlock (false, true));
            const auto dry = sineOf (dryFrequency, 0.2, 12.0, rate);
            auto out = sineOf (outputFrequency, 0.2, 12.0, rate);
            EXPECT_NEAR (runStage (stage, dry, out).back(), expected, 0.1);
        }
}

//==============================================================================
// From 44.1 kHz up the meter sums groups of frames and weighs the sums at the lower rate; what the
// groups leave out it weighs with the K-weighting's gain above a quarter of the rate. Both together
// must weigh every frequency, and programme, as the filters at the full rate do.
namespace
{
/** Runs the stage over dry and output in chunks whose sizes cycle through sizes (each at most 256);
    returns the gain in dB at each whole second. */
std::vector<float> gainsEachSecond (ListeningStage& stage, const juce::AudioBuffer<float>& dry,
                                    juce::AudioBuffer<float> output, double rate,
                                    std::initializer_list<int> sizes)
{
    std::vector<float> gains;
    const std::vector<int> cycle (sizes);
    auto nextSecond = (int) rate;
    for (int start = 0, n = 0; start < dry.getNumSamples(); ++n)
    {
        // A chunk ends at each second, so that every schedule reads the gain at the same frame.
        const auto frames =
            std::min ({ cycle[(size_t) n % cycle.size()], dry.getNumSamples() - start, nextSecond - start });
        const float* in[2] = { dry.getReadPointer (0, start), dry.getReadPointer (1, start) };
        float* out[2] = { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        stage.chunkProcessed (out, in, 2, frames);
        start += frames;
        if (start >= nextSecond)
        {
            gains.push_back (stage.getMatchGainDecibels());
            nextSecond += (int) rate;
        }
    }
    return gains;
}

struct MeterPair
{
    juce::String name;
    juce::AudioBuffer<float> dry, output;
    double tolerance; // in dB, of the gain the grouped meter settles on
};

/** Sines of one level, 1 kHz against frequencies across the audible range, and pairs of programme.
    A sine may be weighed up to 0.05 dB off (most, near 10 kHz, where the groups' sums alias), the
    programme up to 0.03 dB. */
std::vector<MeterPair> meterPairs (double rate, double seconds)
{
    std::vector<MeterPair> pairs;
    for (const auto frequency : { 25.0, 60.0, 150.0, 400.0, 1500.0, 2200.0, 3000.0, 4500.0, 6000.0, 8000.0,
                                  10000.0, 12000.0, 15000.0, 19000.0 })
        pairs.push_back ({ "1 kHz against " + juce::String (frequency) + " Hz",
                           sineOf (1000.0, 0.2, seconds, rate), sineOf (frequency, 0.2, seconds, rate), 0.05 });

    // The programme is made at 48 kHz; played at another rate it is other programme, which serves.
    auto material = programmeMaterial (seconds * rate / loudnessRate);
    for (size_t i = 0; i < material.size(); ++i)
    {
        const auto& next = material[(i + 1) % material.size()];
        pairs.push_back ({ juce::String (material[i].name) + " against " + next.name, material[i].audio,
                           next.audio, 0.03 });
    }
    return pairs;
}
} // namespace

TEST (ListeningStageMeter, GroupedMeterWeighsEveryFrequencyAsTheFullRateFiltersDo)
{
    struct Rate
    {
        double rate;
        int groupFrames;
    };
    const Rate rates[] = { { 44100.0, 4 }, { 48000.0, 4 },   { 88200.0, 8 },
                           { 96000.0, 8 }, { 176400.0, 16 }, { 192000.0, 16 } };

    for (const auto& [rate, groupFrames] : rates)
        for (const auto& pair : meterPairs (rate, 6.0))
        {
            SCOPED_TRACE (juce::String (rate) + " Hz: " + pair.name);
            for (const auto fused : { false, true })
            {
                ListeningStage grouped, everyFrame;
                everyFrame.allowGroupedMeter (false);
                for (auto* stage : { &grouped, &everyFrame })
                {
                    stage->prepare (rate, false, true);
                    stage->useFusedMultiplyAdd (fused);
                    ASSERT_TRUE (stage->beginBlock (false, true));
                }
                ASSERT_EQ (grouped.getMeterDecimation(), groupFrames);
                ASSERT_EQ (everyFrame.getMeterDecimation(), 1);

                const auto a = gainsEachSecond (grouped, pair.dry, pair.output, rate, { 256 });
                const auto b = gainsEachSecond (everyFrame, pair.dry, pair.output, rate, { 256 });
                ASSERT_EQ (a.size(), b.size());
                for (size_t second = 1; second < a.size(); ++second)
                    ASSERT_NEAR (a[second], b[second], pair.tolerance) << "after " << second + 1 << " s";
            }
        }
}

TEST (ListeningStageMeter, ChunksOfAnySizeGiveTheGainsOfWholeChunks)
{
    // A group of frames that a short chunk leaves unfinished waits for the next; a chunk that
    // finishes no group neither holds the gain nor moves it differently.
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto material = programmeMaterial (8.0 * rate / loudnessRate);
        auto quieter = material[1].audio;
        quieter.applyGain (0.5f);
        for (const auto fused : { false, true })
        {
            std::vector<float> gains[3];
            for (int schedule = 0; schedule < 3; ++schedule)
            {
                ListeningStage stage;
                stage.prepare (rate, false, true);
                stage.useFusedMultiplyAdd (fused);
                ASSERT_TRUE (stage.beginBlock (false, true));
                const auto& dry = material[0].audio;
                gains[schedule] = schedule == 0   ? gainsEachSecond (stage, dry, quieter, rate, { 256 })
                                  : schedule == 1 ? gainsEachSecond (stage, dry, quieter, rate, { 1 })
                                                  : gainsEachSecond (stage, dry, quieter, rate,
                                                                     { 1, 3, 7, 64, 255, 256, 100, 2, 5 });
            }
            for (int schedule = 1; schedule < 3; ++schedule)
            {
                ASSERT_EQ (gains[0].size(), gains[schedule].size());
                for (size_t second = 1; second < gains[0].size(); ++second)
                    // The gain's smoother steps once a chunk: chunks of other sizes follow the
                    // programme a few hundredths of a decibel apart, the meter weighing every frame or not.
                    EXPECT_NEAR (gains[0][second], gains[schedule][second], 0.05)
                        << "schedule " << schedule << ", after " << second + 1 << " s";
            }
            EXPECT_GT (gains[0].back(), 5.0f) << "the output is the quieter";
        }
    }
}
