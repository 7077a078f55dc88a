// The channel modes through the processor: "Stereo" is the chain as it always was, bit for bit;
// "Mid only" and "Side only" leave the other channel as it came in; "Mid and side" on a centred
// signal is "Stereo"; a mono bus is all mid; the listening aids work in every mode; the latency
// never changes with the mode; a change of mode allocates nothing. Each as a table over the
// modes, the qualities, the material and the host's block sizes. (The modes against the double
// model are in FastChainTests, a change of mode against the click measure in ClickFreeTests.)
#include "AllocationCounter.h"
#include "LoudnessMeter.h"
#include "TestHelpers.h"

#include <cmath>
#include <cstring>
#include <thread>

using namespace orvane::test;

namespace
{
using Quality = OrvaneAudioProcessor::ProcessingQuality;
using Mode = OrvaneAudioProcessor::ChannelMode;
using Settings = std::vector<std::pair<const char*, float>>;

constexpr double rate = 48000.0;
const Quality bothQualities[] = { Quality::standard, Quality::high };
const Mode everyMode[] = { Mode::stereo, Mode::midSide, Mode::midOnly, Mode::sideOnly };

const char* nameOf (Quality quality)
{
    return quality == Quality::high ? "High quality" : "Standard";
}

/** Loud settings, so that what the chain does is plain to see. */
const Settings loud { { "mode", 1 }, { "amount", 90 }, { "presence", 80 }, { "edge", 70 },
                      { "air", 75 }, { "warmth", 60 }, { "mix", 100 } };

struct Material
{
    const char* name;
    juce::AudioBuffer<float> audio;
};

/** Two channels from two signals: left = a, right = b. */
juce::AudioBuffer<float> pairOf (const std::vector<float>& a, const std::vector<float>& b)
{
    juce::AudioBuffer<float> audio (2, (int) a.size());
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        audio.setSample (0, i, a[(size_t) i]);
        audio.setSample (1, i, b[(size_t) i]);
    }
    return audio;
}

/** Stereo material with something in the mid and in the side: wide (two unrelated signals),
    panned (one signal, louder on the left) and noise. */
std::vector<Material> stereoMaterial (double seconds)
{
    const auto n = (int) (seconds * rate);
    const auto a = makeTestSignal (n, rate, 21), b = makeTestSignal (n, rate, 22);
    std::vector<float> quieter (a);
    for (auto& v : quieter)
        v *= 0.3f;

    std::vector<Material> material;
    material.push_back ({ "wide", pairOf (a, b) });
    material.push_back ({ "panned", pairOf (a, quieter) });
    auto noise = makePinkNoise (seconds, 9);
    noise.applyGain (2.0f);
    material.push_back ({ "pink noise", std::move (noise) });
    return material;
}

struct RenderSetup
{
    Mode mode = Mode::stereo;
    Quality quality = Quality::standard;
    float outputDecibels = 0.0f;
    bool delta = false;
    bool matchLevel = false;
    bool focus = true;
};

std::unique_ptr<OrvaneAudioProcessor> makeProcessor (const RenderSetup& setup, int numChannels, int blockSize)
{
    auto processor = std::make_unique<OrvaneAudioProcessor>();
    for (const auto& [id, value] : loud)
        processor->setParamValue (id, value);
    processor->setParamValue ("mode", setup.focus ? 1.0f : 0.0f);
    processor->setParamValue ("output", setup.outputDecibels);
    processor->setProcessingQuality (setup.quality);
    processor->setChannelMode (setup.mode);
    processor->setDeltaOn (setup.delta);
    processor->setMatchLevelOn (setup.matchLevel);
    if (numChannels == 1)
    {
        auto layout = processor->getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
        EXPECT_TRUE (processor->setBusesLayout (layout));
    }
    processor->prepareToPlay (rate, blockSize);
    return processor;
}

juce::AudioBuffer<float> render (const RenderSetup& setup, const juce::AudioBuffer<float>& input, int blockSize)
{
    auto processor = makeProcessor (setup, input.getNumChannels(), blockSize);
    auto audio = input;
    processInBlocks (*processor, audio, blockSize);
    return audio;
}

int latencyOf (Quality quality)
{
    return makeProcessor ({ Mode::stereo, quality }, 2, 512)->getLatencySamples();
}

/** The output gain the chain applies for the setup's "output", as the parameter holds it. */
float outputGainOf (const RenderSetup& setup)
{
    return juce::Decibels::decibelsToGain (makeProcessor (setup, 2, 512)->apvts.getRawParameterValue ("output")->load());
}

/** The input as it lines up with the output: late by the latency. */
float alignedSample (const juce::AudioBuffer<float>& input, int channel, int i, int latency)
{
    return i < latency ? 0.0f : input.getSample (channel, i - latency);
}

/** Mid and side of a frame, in double precision, so that nothing is lost in the sum. */
double midOf (const juce::AudioBuffer<float>& audio, int i)
{
    return 0.5 * ((double) audio.getSample (0, i) + (double) audio.getSample (1, i));
}

double sideOf (const juce::AudioBuffer<float>& audio, int i)
{
    return 0.5 * ((double) audio.getSample (0, i) - (double) audio.getSample (1, i));
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

struct Channels : public ::testing::Test
{
    TemporaryHome home;
};
} // namespace

//==============================================================================
TEST_F (Channels, StereoIsTheChainWithoutTheStageBitForBit)
{
    // The processor in Stereo against the fast chain driven alone, as the processor drove it
    // before the stage was there: the same settings, the same blocks.
    for (const auto quality : bothQualities)
        for (const auto& m : stereoMaterial (1.0))
            for (const auto blockSize : { 1, 37, 512, 4096 })
            {
                SCOPED_TRACE (juce::String (nameOf (quality)) + ", " + m.name + ", blocks of " + juce::String (blockSize));
                const auto output = render ({ Mode::stereo, quality }, m.audio, blockSize);

                FastEnhancerChain chain;
                chain.setGlidesControls (true);
                chain.prepare (rate, true, true);
                ChainParameters p;
                p.focusMode = true;
                p.amountPercent = 90;
                p.presencePercent = 80;
                p.edgePercent = 70;
                p.airPercent = 75;
                p.warmthPercent = 60;
                p.mixPercent = 100;
                auto expected = m.audio;
                for (int start = 0; start < expected.getNumSamples(); start += blockSize)
                {
                    const auto n = std::min (blockSize, expected.getNumSamples() - start);
                    juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), 2, start, n);
                    if (quality == Quality::high)
                        chain.processHighQuality (block, p);
                    else
                        chain.process (block, p);
                }

                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ (std::memcmp (output.getReadPointer (c), expected.getReadPointer (c),
                                            sizeof (float) * (size_t) output.getNumSamples()),
                               0)
                        << "channel " << c;
            }
}

TEST_F (Channels, WhatAModeLeavesAloneComesOutAsItWentIn)
{
    // The untouched channel, taken again from the output, is the input's (late by the latency in
    // High quality) times the output gain, to the rounding of the sum and difference; the other
    // one is changed. With Delta on, what the untouched channel holds is exactly nothing: the
    // delta's left and right are the same samples (Mid only) or each other's negatives (Side
    // only), bit for bit.
    for (const auto mode : { Mode::midOnly, Mode::sideOnly })
        for (const auto quality : bothQualities)
        {
            const auto latency = latencyOf (quality);
            for (const auto& m : stereoMaterial (0.5))
                for (const auto blockSize : { 16, 512, 4096 })
                    for (const auto outputDecibels : { 0.0f, -6.0f })
                    {
                        SCOPED_TRACE (juce::String (OrvaneAudioProcessor::getChannelModeKey (mode)) + ", "
                                      + nameOf (quality) + ", " + m.name + ", blocks of " + juce::String (blockSize)
                                      + ", output " + juce::String (outputDecibels) + " dB");
                        const auto gain = std::pow (10.0, outputDecibels / 20.0);
                        const auto output = render ({ mode, quality, outputDecibels }, m.audio, blockSize);
                        const auto dry = [&] (int i) {
                            juce::AudioBuffer<float> frame (2, 1);
                            for (int c = 0; c < 2; ++c)
                                frame.setSample (c, 0, alignedSample (m.audio, c, i, latency));
                            return frame;
                        };

                        double untouched = 0.0, processed = 0.0;
                        for (int i = 0; i < output.getNumSamples(); ++i)
                        {
                            const auto in = dry (i);
                            const auto keep = mode == Mode::midOnly ? sideOf (output, i) - gain * sideOf (in, 0)
                                                                    : midOf (output, i) - gain * midOf (in, 0);
                            const auto change = mode == Mode::midOnly ? midOf (output, i) - gain * midOf (in, 0)
                                                                      : sideOf (output, i) - gain * sideOf (in, 0);
                            untouched = std::max (untouched, std::abs (keep));
                            processed = std::max (processed, std::abs (change));
                        }
                        EXPECT_LE (untouched, 1.0e-6);
                        EXPECT_GT (processed, 1.0e-2);

                        if (outputDecibels != 0.0f)
                            continue;

                        const auto delta = render ({ mode, quality, 0.0f, true }, m.audio, blockSize);
                        float loudest = 0.0f;
                        for (int i = 0; i < delta.getNumSamples(); ++i)
                        {
                            const auto left = delta.getSample (0, i), right = delta.getSample (1, i);
                            // Exactly equal (a zero may come out as -0 on one side and +0 on the other).
                            ASSERT_EQ (left, mode == Mode::midOnly ? right : -right) << "frame " << i;
                            loudest = std::max (loudest, std::abs (left));
                        }
                        EXPECT_GT (loudest, 1.0e-3f) << "the delta holds what the chain adds";
                    }
        }
}

TEST_F (Channels, WhereTheProcessedChannelIsSilentTheOutputIsTheInputBitForBit)
{
    // Pure side (right = -left) in Mid only, pure mid (right = left) in Side only: the chain runs
    // on silence, and the other channel comes out sample for sample. (In Smooth: Focus's offset
    // saturation makes a little DC of silence, which its DC blocker takes away over some 0.1 s.)
    for (const auto mode : { Mode::midOnly, Mode::sideOnly })
        for (const auto quality : bothQualities)
            for (const auto blockSize : { 1, 333, 4096 })
            {
                SCOPED_TRACE (juce::String (OrvaneAudioProcessor::getChannelModeKey (mode)) + ", " + nameOf (quality)
                              + ", blocks of " + juce::String (blockSize));
                const auto latency = latencyOf (quality);
                auto signal = makeTestSignal ((int) (0.5 * rate), rate, 31);
                auto other = signal;
                if (mode == Mode::midOnly)
                    for (auto& v : other)
                        v = -v;
                const auto input = pairOf (signal, other);
                RenderSetup setup { mode, quality };
                setup.focus = false;
                const auto output = render (setup, input, blockSize);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < output.getNumSamples(); ++i)
                        ASSERT_TRUE (sameBits (output.getSample (c, i), alignedSample (input, c, i, latency)))
                            << "channel " << c << ", frame " << i;
            }
}

TEST_F (Channels, MidAndSideOnACentredSignalIsStereo)
{
    // The side is silence then. In Focus, the offset saturation makes a little DC of it at the
    // start, which the DC blocker has taken away after 0.2 s; Smooth makes nothing of silence. In
    // Standard the DC blocker runs in single precision (as the reference chain has it), and its
    // poles next to 1 leave a rounding residue of that constant, a DC some 90 dB down, where High
    // quality's double-precision blocker leaves none.
    for (const auto focus : { false, true })
    for (const auto quality : bothQualities)
        for (const auto blockSize : { 7, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (focus ? "Focus, " : "Smooth, ") + nameOf (quality) + ", blocks of "
                          + juce::String (blockSize));
            const auto signal = makeTestSignal ((int) (0.7 * rate), rate, 41);
            const auto input = pairOf (signal, signal);
            RenderSetup stereoSetup { Mode::stereo, quality }, midSideSetup { Mode::midSide, quality };
            stereoSetup.focus = midSideSetup.focus = focus;
            const auto stereo = render (stereoSetup, input, blockSize);
            const auto midSide = render (midSideSetup, input, blockSize);

            float largest = 0.0f, changed = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = focus ? (int) (0.2 * rate) : 0; i < stereo.getNumSamples(); ++i)
                {
                    largest = std::max (largest, std::abs (midSide.getSample (c, i) - stereo.getSample (c, i)));
                    changed = std::max (changed, std::abs (stereo.getSample (c, i) - input.getSample (c, i)));
                }
            EXPECT_LE (largest, focus && quality == Quality::standard ? 5.0e-5f : 1.0e-6f);
            EXPECT_GT (changed, 1.0e-2f);
        }
}

TEST_F (Channels, AMonoBusIsAllMid)
{
    // "Mid only" and "Mid and side" process it as "Stereo" does, bit for bit; "Side only" passes
    // it through, times the output gain.
    for (const auto quality : bothQualities)
        for (const auto blockSize : { 16, 512 })
            for (const auto outputDecibels : { 0.0f, -6.0f })
            {
                SCOPED_TRACE (juce::String (nameOf (quality)) + ", blocks of " + juce::String (blockSize) + ", output "
                              + juce::String (outputDecibels) + " dB");
                const auto latency = latencyOf (quality);
                const auto input = makeBuffer (1, makeTestSignal ((int) (0.5 * rate), rate, 51));
                const auto stereo = render ({ Mode::stereo, quality, outputDecibels }, input, blockSize);
                for (const auto mode : { Mode::midSide, Mode::midOnly })
                {
                    const auto output = render ({ mode, quality, outputDecibels }, input, blockSize);
                    ASSERT_EQ (std::memcmp (output.getReadPointer (0), stereo.getReadPointer (0),
                                            sizeof (float) * (size_t) output.getNumSamples()),
                               0)
                        << OrvaneAudioProcessor::getChannelModeKey (mode);
                }

                const auto side = render ({ Mode::sideOnly, quality, outputDecibels }, input, blockSize);
                const auto gain = outputGainOf ({ Mode::sideOnly, quality, outputDecibels });
                for (int i = 0; i < side.getNumSamples(); ++i)
                    ASSERT_TRUE (sameBits (side.getSample (0, i), alignedSample (input, 0, i, latency) * gain))
                        << "frame " << i;
            }
}

TEST_F (Channels, DeltaAndMatchLevelWorkInEveryMode)
{
    // Delta plus the aligned input is the normal output; Match level keeps the output within half
    // a loudness unit of the input once its window is full.
    const auto seconds = 8.0;
    const auto from = (int) (3.0 * rate);
    for (const auto mode : everyMode)
        for (const auto quality : bothQualities)
        {
            const auto latency = latencyOf (quality);
            for (const auto& m : stereoMaterial (seconds))
            {
                SCOPED_TRACE (juce::String (OrvaneAudioProcessor::getChannelModeKey (mode)) + ", " + nameOf (quality)
                              + ", " + m.name);
                const auto normal = render ({ mode, quality }, m.audio, 512);
                const auto delta = render ({ mode, quality, 0.0f, true }, m.audio, 512);
                float worst = 0.0f;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < normal.getNumSamples(); ++i)
                        worst = std::max (worst, std::abs (delta.getSample (c, i) + alignedSample (m.audio, c, i, latency)
                                                           - normal.getSample (c, i)));
                EXPECT_LE (worst, 1.0e-6f);

                const auto end = m.audio.getNumSamples();
                const auto matched = render ({ mode, quality, 0.0f, false, true }, m.audio, 512);
                EXPECT_NEAR (integratedLoudness (matched, from + latency, end), integratedLoudness (m.audio, from, end - latency),
                             0.5);
            }
        }
}

TEST_F (Channels, TheLatencyNeverChangesWithTheMode)
{
    for (const auto quality : bothQualities)
    {
        const auto expected = latencyOf (quality);
        EXPECT_EQ (expected > 0, quality == Quality::high);
        for (const auto mode : everyMode)
        {
            auto processor = makeProcessor ({ mode, quality }, 2, 512);
            EXPECT_EQ (processor->getLatencySamples(), expected);
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            for (const auto other : everyMode)
            {
                processor->setChannelMode (other);
                processor->processBlock (buffer, midi);
                EXPECT_EQ (processor->getLatencySamples(), expected);
            }
        }
    }
}

TEST_F (Channels, ChangesOfModeAllocateNothing)
{
    for (const auto quality : bothQualities)
        for (const auto numChannels : { 2, 1 })
        {
            auto processor = makeProcessor ({ Mode::stereo, quality }, numChannels, 512);
            juce::AudioBuffer<float> buffer (numChannels, 4096);
            const auto signal = makeTestSignal (4096, rate);
            juce::MidiBuffer midi;
            int block = 0;
            for (const auto size : { 1, 64, 700, 4096, 5, 2048, 512, 512, 128, 3000, 77, 1024 })
            {
                for (int c = 0; c < numChannels; ++c)
                    buffer.copyFrom (c, 0, signal.data(), size);
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), numChannels, size);
                processor->setChannelMode (everyMode[block % 4]);
                if (block == 6)
                    processor->setParamValue ("power", 0.0f);
                if (block == 8)
                    processor->setParamValue ("power", 1.0f);
                const auto before = allocationCount();
                processor->processBlock (view, midi);
                ASSERT_EQ (allocationCount(), before) << nameOf (quality) << ", block " << block << " of " << size;
                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < size; ++i)
                        ASSERT_TRUE (std::isfinite (view.getSample (c, i)));
                ++block;
            }
        }
}

TEST_F (Channels, ChosenFromAnotherThreadWhileAudioRunsKeepsTheOutputSound)
{
    // The message thread chooses the mode over and over, and the quality now and then, while the
    // audio thread plays a stereo signal in High quality and Standard.
    OrvaneAudioProcessor processor;
    processor.setParamValue ("mix", 100);
    processor.setProcessingQuality (Quality::high);
    processor.prepareToPlay (rate, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    float largest = 0.0f;
    bool finite = true;

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        const auto left = makeTestSignal (256, rate, 5), right = makeTestSignal (256, rate, 6);
        while (! stop.load())
        {
            block.copyFrom (0, 0, left.data(), 256);
            block.copyFrom (1, 0, right.data(), 256);
            processor.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                {
                    finite = finite && std::isfinite (block.getSample (c, i));
                    largest = std::max (largest, std::abs (block.getSample (c, i)));
                }
            ++blocks;
        }
    });

    for (int n = 0; n < 200; ++n)
    {
        processor.setChannelMode (everyMode[n % 4]);
        if (n % 50 == 49)
            processor.setProcessingQuality (processor.getProcessingQuality() == Quality::high ? Quality::standard
                                                                                             : Quality::high);
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    stop.store (true);
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (finite);
    EXPECT_LT (largest, 1.5f);
    EXPECT_EQ (processor.getChannelMode(), Mode::sideOnly);
}
