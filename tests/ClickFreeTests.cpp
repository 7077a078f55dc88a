// Switching and turning things while the music plays: power, the host's bypass and every
// continuous control must change the sound without a click, in both qualities, whatever the
// host's block size and rate; and the host's bypass keeps High quality's latency.
#include "AllocationCounter.h"
#include "TestHelpers.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>

using namespace orvane::test;

namespace
{
using Quality = OrvaneAudioProcessor::ProcessingQuality;

/** What happens at the change: a parameter set in its own units, or the host's bypass switched. */
struct Change
{
    // Label printed in failure messages and in each test's summary line of its worst ratio.
    const char* what;
    const char* id; // nullptr: the host's bypass
    // Values in the parameter's own units. For the host's bypass, a non-zero value means bypassed
    // and zero means processing.
    float from, to;
};

/** A 1 kHz sine at amplitude 0.5 through a fresh processor in blocks of blockSize, the change
    made just before the block that starts at changeAt. The processor holds `from` long enough for
    the mode crossfade and the DC blocker to settle first. Returns the left channel. */
struct Rendering
{
    // left holds the processed left channel. input holds the left channel as fed in, copied before
    // processing, because processing overwrites the buffer in place.
    std::vector<float> left, input;
    // First sample of the block in which the change was made. It is always a multiple of the block
    // size, so it marks a block start.
    int changeAt = 0;
    // Latency as reported right after prepareToPlay. Other tests use it to line the output up with
    // the delayed input.
    int latency = 0;
};

using ChannelMode = OrvaneAudioProcessor::ChannelMode;
// The four modes every per-mode loop walks through.
const ChannelMode everyChannelMode[] = { ChannelMode::stereo, ChannelMode::midSide, ChannelMode::midOnly,
                                         ChannelMode::sideOnly };

/** The left channel a sine at 1 kHz, the right channel its negative (all side) or, with a mode
    other than Stereo, a quieter one at 1370 Hz, so that the mid and the side both hold something. */
Rendering renderChange (Quality quality, double rate, int blockSize, const Change& change,
                        const std::vector<std::pair<const char*, float>>& settings = {},
                        ChannelMode channels = ChannelMode::stereo)
{
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    // The channel mode, the settings, the starting value and the quality all go in before
    // prepareToPlay, so the very first block already runs with them.
    processor.setChannelMode (channels);
    for (const auto& [id, value] : settings)
        processor.setParamValue (id, value);
    // Nothing is set here for the host's bypass: its starting state comes only from the bypassed
    // flag below.
    if (change.id != nullptr)
        processor.setParamValue (change.id, change.from);
    processor.setProcessingQuality (quality);
    processor.prepareToPlay (rate, blockSize);

    Rendering r;
    // The whole run lasts 0.8 s, for example 35280 samples at 44100 Hz.
    const auto total = (int) (0.8 * rate);
    // Rounds 0.4 s down to a block start, or the equality test in the block loop would never fire.
    // For example, at 44100 Hz 0.4 s is 17640 samples: block 4096 gives 4 × 4096 = 16384, and
    // block 512 gives 34 × 512 = 17408.
    r.changeAt = (int) (0.4 * rate) / blockSize * blockSize;
    // Read after prepareToPlay, since the latency depends on the quality and the rate set up
    // there.
    r.latency = processor.getLatencySamples();

    juce::AudioBuffer<float> buffer (2, total);
    for (int i = 0; i < total; ++i)
    {
        // A 1 kHz sine of amplitude 0.5 with a 0.3 rad phase offset.
        const auto v = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate + 0.3));
        buffer.setSample (0, i, v);
        // Stereo gets the exact negative, so the input is pure side. Every other mode gets an
        // unrelated 0.3-amplitude 1370 Hz tone.
        buffer.setSample (1, i, channels == ChannelMode::stereo
                                    ? -v
                                    : (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 1370.0 * i / rate + 1.0)));
    }
    // Copied before any processing, while the buffer still holds the untouched input.
    r.input.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + total);

    // For a parameter change the run never goes through the bypassed path. For the bypass change
    // it starts bypassed exactly when `from` is non-zero.
    bool bypassed = change.id == nullptr && change.from != 0.0f;
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        // The change lands between blocks, right before the block that starts at changeAt.
        if (start == r.changeAt)
        {
            if (change.id != nullptr)
                processor.setParamValue (change.id, change.to);
            else
                bypassed = change.to != 0.0f;
        }
        // A view onto the shared buffer starting at `start`, so processing writes straight into
        // it. The last block may be shorter: with 35280 samples in blocks of 4096, eight full
        // blocks cover 32768 and the last holds 2512.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (blockSize, total - start));
        // Bypassed blocks go through the host's bypass entry point instead of the normal one.
        if (bypassed)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);
    }
    // The buffer now holds the output, since every block was processed in place.
    r.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + total);
    return r;
}

// Largest absolute second difference y[i] − 2y[i−1] + y[i−2] over [from, to). A step or kink shows
// up as a spike. For a clean sine of amplitude A it is about A·(2πf/rate)²: for 0.5 at 1 kHz and
// 48 kHz, that is 0.5 × 0.1309² ≈ 0.0086.
double largestSecondDifference (const std::vector<float>& y, int from, int to)
{
    double largest = 0.0;
    // Starting at index 2 at the earliest keeps i − 2 inside the vector.
    for (int i = std::max (from, 2); i < to; ++i)
        largest = std::max (largest, std::abs ((double) y[(size_t) i] - 2.0 * y[(size_t) i - 1] + y[(size_t) i - 2]));
    return largest;
}

/** The click ratio, made stricter than over the two blocks from the change: the largest second
    difference of the output over the 0.1 s from the change (every glide and fade lies inside it),
    divided by the largest in the 0.1 s before the change and in the 0.1 s after that window. */
double clickRatio (const Rendering& r, double rate)
{
    // span is 4410 samples at 44100 Hz. Even the earliest changeAt, 16384 with blocks of 4096,
    // leaves room for span before it, and changeAt + 2·span stays below the 0.8 s total.
    const auto span = (int) (0.1 * rate);
    const auto during = largestSecondDifference (r.left, r.changeAt, r.changeAt + span);
    // The denominator takes the larger of the two settled stretches. A change that makes the sound
    // louder or sharper therefore raises the denominator too, and only a kink beyond both settled
    // sounds pushes the ratio up.
    const auto settled = std::max (largestSecondDifference (r.left, r.changeAt - span, r.changeAt),
                                   largestSecondDifference (r.left, r.changeAt + span, r.changeAt + 2 * span));
    // A value near 1 means the change window holds nothing sharper than steady playing. Every test
    // here allows up to 1.1.
    return during / settled;
}

// Quality label used in failure messages.
const char* name (Quality q) { return q == Quality::high ? "High quality" : "Standard"; }
} // namespace

//==============================================================================
TEST (ClickFree, PowerAndTheHostsBypassCrossfadeBothWays)
{
    // The two bypass entries use a null id, so renderChange switches the host's bypass for them
    // instead of setting a parameter.
    const Change changes[] = {
        { "power on -> off", "power", 1, 0 },
        { "power off -> on", "power", 0, 1 },
        { "bypass on", nullptr, 0, 1 },
        { "bypass off", nullptr, 1, 0 },
    };

    // Loud enough settings that an instant switch clicks clearly (the ratio is 2 and more then).
    const std::vector<std::pair<const char*, float>> settings { { "amount", 100 }, { "presence", 100 },
                                                                { "edge", 100 }, { "mix", 100 } };

    // Each change is rendered 96 times: 4 channel modes × 2 qualities × 3 rates × 4 block sizes.
    for (const auto& change : changes)
    {
        double worst = 0.0;
        for (const auto channels : everyChannelMode)
            for (const auto quality : { Quality::standard, Quality::high })
                for (const auto rate : { 44100.0, 48000.0, 96000.0 })
                    for (const auto blockSize : { 16, 64, 512, 4096 })
                    {
                        const auto ratio =
                            clickRatio (renderChange (quality, rate, blockSize, change, settings, channels), rate);
                        worst = std::max (worst, ratio);
                        EXPECT_LE (ratio, 1.1) << change.what << ", " << name (quality) << ", " << rate
                                               << " Hz, block " << blockSize << ", channels "
                                               << OrvaneAudioProcessor::getChannelModeKey (channels);
                    }
        // Prints the worst ratio over all 96 renderings of this change.
        std::cout << change.what << ": worst click ratio " << worst << "\n";
    }
}

TEST (ClickFree, ChangingTheChannelModeCrossfadesWithoutAClick)
{
    // Every change from one mode to another, in both qualities, at two rates and four block sizes,
    // on a stereo signal with something in the mid and in the side: a 1 kHz sine on the left, a
    // quieter 1370 Hz one on the right. Each channel's click ratio is measured.
    using Mode = OrvaneAudioProcessor::ChannelMode;
    // Twelve ordered pairs are tested: each mode to each of the three others.
    const Mode modes[] = { Mode::stereo, Mode::midSide, Mode::midOnly, Mode::sideOnly };
    const std::vector<std::pair<const char*, float>> settings { { "amount", 100 }, { "presence", 100 },
                                                                { "edge", 100 }, { "mix", 100 } };

    double worst = 0.0;
    for (const auto from : modes)
        for (const auto to : modes)
        {
            // Staying in the same mode is no change, so it is skipped.
            if (from == to)
                continue;
            const auto what = juce::String (OrvaneAudioProcessor::getChannelModeKey (from)) + " -> "
                              + OrvaneAudioProcessor::getChannelModeKey (to);
            for (const auto quality : { Quality::standard, Quality::high })
                for (const auto rate : { 44100.0, 48000.0 })
                    for (const auto blockSize : { 16, 64, 512, 4096 })
                    {
                        TemporaryHome home;
                        OrvaneAudioProcessor processor;
                        for (const auto& [id, value] : settings)
                            processor.setParamValue (id, value);
                        processor.setProcessingQuality (quality);
                        // The starting mode is set before prepareToPlay, so the run begins fully
                        // in `from`.
                        processor.setChannelMode (from);
                        processor.prepareToPlay (rate, blockSize);
                        // Captured before the change, to check below that switching modes leaves
                        // the reported latency alone.
                        const auto latency = processor.getLatencySamples();

                        const auto total = (int) (0.8 * rate);
                        // Rounded down to a block start, the same way renderChange does it.
                        const auto changeAt = (int) (0.4 * rate) / blockSize * blockSize;
                        juce::AudioBuffer<float> buffer (2, total);
                        const auto twoPi = 2.0 * juce::MathConstants<double>::pi;
                        for (int i = 0; i < total; ++i)
                        {
                            buffer.setSample (0, i, (float) (0.5 * std::sin (twoPi * 1000.0 * i / rate + 0.3)));
                            buffer.setSample (1, i, (float) (0.3 * std::sin (twoPi * 1370.0 * i / rate + 1.0)));
                        }

                        juce::MidiBuffer midi;
                        for (int start = 0; start < total; start += blockSize)
                        {
                            if (start == changeAt)
                                processor.setChannelMode (to);
                            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start,
                                                            std::min (blockSize, total - start));
                            processor.processBlock (block, midi);
                        }
                        EXPECT_EQ (processor.getLatencySamples(), latency);

                        // Both channels are checked, because the mid/side modes mix the two
                        // channels and a click may show in either one.
                        for (int c = 0; c < 2; ++c)
                        {
                            // A Rendering filled only with the fields clickRatio reads: channel c
                            // goes into left, and input and latency stay unused.
                            Rendering r;
                            r.left.assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + total);
                            r.changeAt = changeAt;
                            const auto ratio = clickRatio (r, rate);
                            worst = std::max (worst, ratio);
                            EXPECT_LE (ratio, 1.1) << what << ", " << name (quality) << ", " << rate << " Hz, block "
                                                   << blockSize << ", channel " << c;
                        }
                    }
        }
    std::cout << "channel mode changes: worst click ratio " << worst << "\n";
}

TEST (ClickFree, OnceTheFadeIsOverPowerOffAndBypassGiveTheInputLateByTheReportedLatency)
{
    // Block sizes 1 and 37 mean changeAt comes from rounding down to a block boundary that need
    // not be a round number.
    for (const auto quality : { Quality::standard, Quality::high })
        for (const auto rate : { 44100.0, 48000.0 })
            for (const auto blockSize : { 1, 37, 512 })
                for (const auto& change : { Change { "power off", "power", 1, 0 }, Change { "bypass", nullptr, 0, 1 } })
                for (const auto channels : everyChannelMode)
                {
                    SCOPED_TRACE (OrvaneAudioProcessor::getChannelModeKey (channels));
                    // No extra settings: the bit-exact check below needs no particular sound
                    // before the change.
                    const auto r = renderChange (quality, rate, blockSize, change, {}, channels);
                    // Only High quality reports any latency; Standard reports zero.
                    EXPECT_EQ (r.latency > 0, quality == Quality::high);

                    // The fade is taken to be over 20 ms after the change, for example 882 samples
                    // later at 44100 Hz.
                    const auto fadeOver = r.changeAt + (int) std::floor (0.02 * rate);
                    // Every sample after that must equal the input delayed by the reported latency
                    // bit for bit, in both qualities and all channel modes.
                    for (auto i = (size_t) fadeOver; i < r.left.size(); ++i)
                        ASSERT_EQ (r.left[i], r.input[i - (size_t) r.latency])
                            << change.what << ", " << name (quality) << ", " << rate << " Hz, block " << blockSize
                            << ", sample " << i;

                    // And it did process before the change.
                    EXPECT_NE (r.left[(size_t) r.changeAt - 10], r.input[(size_t) (r.changeAt - 10 - r.latency)]);
                }
}

TEST (ClickFree, FadesAndGlidesAllocateNothing)
{
    for (const auto quality : { Quality::standard, Quality::high })
    {
        TemporaryHome home;
        OrvaneAudioProcessor processor;
        processor.setProcessingQuality (quality);
        processor.prepareToPlay (48000.0, 512);

        // One buffer big enough for the largest block, 3000 samples, reused for every block.
        juce::AudioBuffer<float> buffer (2, 3000);
        const auto signal = makeTestSignal (3000, 48000.0);
        juce::MidiBuffer midi;
        int block = 0;
        // Nine blocks of varying size. Some are longer than the 512 given to prepareToPlay, and
        // some are tiny, such as 1 and 5.
        for (const auto size : { 1, 64, 700, 3000, 5, 2048, 512, 512, 128 })
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, signal.data(), size);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, size);
            // Power goes off at block 4 (5 samples) and back on at block 6 (512 samples), so both
            // fades run during the loop.
            if (block == 4)
                processor.setParamValue ("power", 0.0f);
            if (block == 6)
                processor.setParamValue ("power", 1.0f);

            // Every continuous control moves before every block: the glides never rest.
            processor.setParamValue ("presence", (float) (block * 11 % 100));
            processor.setParamValue ("amount", (float) (block * 7 % 100));
            // Cycles output through −2, −1, 0, 1 and 2 across blocks.
            processor.setParamValue ("output", (float) (block % 5) - 2.0f);

            // Counted only around the process call, so any allocation by setParamValue itself is
            // not charged to the fades.
            const auto before = allocationCount();
            // Blocks 1, 4 and 7 go through the host's bypass. Block 4 therefore both powers off
            // and is bypassed.
            if (block % 3 == 1)
                processor.processBlockBypassed (view, midi);
            else
                processor.processBlock (view, midi);
            // The count must not change across the call, whatever the block size or switching
            // path.
            ASSERT_EQ (allocationCount(), before) << name (quality) << ", block " << block << " of " << size;
            ++block;
        }
    }
}

//==============================================================================
TEST (ClickFree, EveryContinuousControlGlidesWithoutAClick)
{
    const Change changes[] = {
        { "presence 34 -> 100", "presence", 34, 100 }, { "presence 90 -> 3", "presence", 90, 3 },
        { "edge 22 -> 100", "edge", 22, 100 },         { "warmth 28 -> 100", "warmth", 28, 100 },
        { "air 26 -> 100", "air", 26, 100 },           { "amount 55 -> 100", "amount", 55, 100 },
        { "amount 100 -> 0", "amount", 100, 0 },       { "mix 42 -> 100", "mix", 42, 100 },
        { "mix 100 -> 0", "mix", 100, 0 },             { "output 0 -> -6 dB", "output", 0, -6 },
        { "output -18 -> 18 dB", "output", -18, 18 },
    };

    // Figures: each change's worst ratio over the qualities, rates and block sizes.
    for (const auto& change : changes)
    {
        double worst = 0.0;
        for (const auto quality : { Quality::standard, Quality::high })
            for (const auto rate : { 44100.0, 48000.0, 96000.0 })
                for (const auto blockSize : { 16, 64, 512, 4096 })
                {
                    // Stereo, with only the changed control set before prepareToPlay and every
                    // other control left at its default.
                    const auto ratio = clickRatio (renderChange (quality, rate, blockSize, change), rate);
                    worst = std::max (worst, ratio);
                    EXPECT_LE (ratio, 1.1) << change.what << ", " << name (quality) << ", " << rate << " Hz, block "
                                           << blockSize;
                }
        // Prints the worst ratio over the 24 renderings of this change.
        std::cout << change.what << ": worst click ratio " << worst << "\n";
    }
}

TEST (ClickFree, SwitchingBetweenTheTwoCompareSlotsGlidesWithoutAClick)
{
    struct Slots
    {
        const char* what;
        const char *a, *b; // factory presets
        // True when slot B is switched off after its preset is applied, so the switch also turns
        // power on or off.
        bool bPowerOff;
    };

    // Every one of the nine parameters differs between the two settings, the mode too.
    const Slots cases[] = {
        { "Vocal Lift <-> Airy Vocal", "Vocal Lift", "Airy Vocal", false },
        { "Classic Exciter <-> Master Sparkle", "Classic Exciter", "Master Sparkle", false },
        { "Snare Crack <-> power off", "Snare Crack", "Mix Polish", true },
    };

    for (const auto& c : cases)
        for (const auto toB : { true, false })
        {
            const auto what = juce::String (c.what) + (toB ? ", A to B" : ", B to A");
            double worst = 0.0;
            for (const auto quality : { Quality::standard, Quality::high })
                for (const auto rate : { 44100.0, 48000.0, 96000.0 })
                    for (const auto blockSize : { 16, 64, 512, 4096 })
                    {
                        TemporaryHome home;
                        OrvaneAudioProcessor processor;
                        // The first preset goes into the slot selected at construction. Then B is
                        // selected and given the second preset.
                        processor.applyFactoryPreset (c.a);
                        processor.selectCompareSlot (CompareSlots::Slot::b);
                        processor.applyFactoryPreset (c.b);
                        if (c.bPowerOff)
                            processor.setParamValue ("power", 0.0f);
                        // Starts in the slot opposite the target, so that selecting the target at
                        // changeAt is a real switch.
                        processor.selectCompareSlot (toB ? CompareSlots::Slot::a : CompareSlots::Slot::b);
                        // Quality and prepareToPlay come after the slots are filled, so the run
                        // begins fully in the starting slot's settings.
                        processor.setProcessingQuality (quality);
                        processor.prepareToPlay (rate, blockSize);

                        Rendering r;
                        const auto total = (int) (0.8 * rate);
                        r.changeAt = (int) (0.4 * rate) / blockSize * blockSize;
                        juce::AudioBuffer<float> buffer (2, total);
                        for (int i = 0; i < total; ++i)
                        {
                            const auto v = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate + 0.3));
                            buffer.setSample (0, i, v);
                            buffer.setSample (1, i, -v);
                        }

                        juce::MidiBuffer midi;
                        for (int start = 0; start < total; start += blockSize)
                        {
                            if (start == r.changeAt)
                                processor.selectCompareSlot (toB ? CompareSlots::Slot::b : CompareSlots::Slot::a);
                            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start,
                                                            std::min (blockSize, total - start));
                            processor.processBlock (block, midi);
                        }
                        r.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + total);

                        const auto ratio = clickRatio (r, rate);
                        worst = std::max (worst, ratio);
                        EXPECT_LE (ratio, 1.1) << what << ", " << name (quality) << ", " << rate << " Hz, block "
                                               << blockSize;
                    }
            std::cout << what << ": worst click ratio " << worst << "\n";
        }
}

TEST (ClickFree, WithNoChangeUnderWayTheOutputKeepsTheBitsOfAChainThatDoesNotGlide)
{
    // Settings held from the start, and a change whose glide is over: the controls that act after
    // everything with memory ("mix", "output") then give exactly what the new values give.
    for (const auto quality : { Quality::standard, Quality::high })
        for (const auto blockSize : { 16, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (name (quality)) + ", block " + juce::String (blockSize));
            TemporaryHome home;
            // Two processors with identical setup. They differ only in whether the chain glides
            // its controls.
            OrvaneAudioProcessor gliding, steady;
            for (auto* p : { &gliding, &steady })
            {
                p->setParamValue ("mode", 1);
                p->setParamValue ("presence", 80);
                p->setProcessingQuality (quality);
                p->prepareToPlay (48000.0, blockSize);
            }
            // With gliding off, every control takes its new value at once. This is the reference
            // the gliding one must match bit for bit when nothing is moving.
            steady.chain.setGlidesControls (false);

            auto a = makeBuffer (2, makeTestSignal (24000, 48000.0, 5));
            auto b = a;
            processInBlocks (gliding, a, blockSize);
            processInBlocks (steady, b, blockSize);
            // Both buffers are compared with memcmp, so they must be identical to the last bit,
            // not merely close.
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * 24000), 0);

            // Both processors change mix and output between the two runs, so the second buffer
            // starts at the moment of the change.
            for (auto* p : { &gliding, &steady })
            {
                p->setParamValue ("mix", 77);
                p->setParamValue ("output", -4.5f);
            }
            auto c2 = makeBuffer (2, makeTestSignal (24000, 48000.0, 6));
            auto d2 = c2;
            processInBlocks (gliding, c2, blockSize);
            processInBlocks (steady, d2, blockSize);
            // Length of a glide in samples, plus one. The second buffer starts at the change, so
            // from this index on the glide has ended.
            const auto glideOver = (int) (FastEnhancerChain::glideSeconds * 48000.0) + 1;
            for (int c = 0; c < 2; ++c)
            {
                // Halfway through the glide the two must still differ, which proves the gliding
                // one really glides.
                EXPECT_NE (c2.getSample (c, glideOver / 2), d2.getSample (c, glideOver / 2)) << "it glides";
                for (int i = glideOver; i < 24000; ++i)
                    ASSERT_EQ (c2.getSample (c, i), d2.getSample (c, i)) << c << ":" << i;
            }
        }
}

TEST (ClickFree, EveryKernelGlidesTheCharactersFrameByFrame)
{
    // The kernels' own path for gliding characters, in both qualities: a change of "amount" and
    // "presence" through the chain with each instruction set this processor has.
    using Set = FastEnhancerChain::InstructionSet;
    for (const auto set : { Set::sse2, Set::avx2, Set::avx512 })
    {
        // Instruction sets this processor lacks are skipped rather than failed.
        if (! FastEnhancerChain::isSupported (set))
            continue;

        for (const bool highQuality : { false, true })
        {
            constexpr double rate = 48000.0;
            constexpr int blockSize = 100;
            FastEnhancerChain chain;
            ASSERT_TRUE (chain.setInstructionSet (set));
            chain.setGlidesControls (true);
            // The chain is prepared directly at 48 kHz, without a processor around it.
            chain.prepare (rate, true, false);

            ChainParameters p;
            p.presencePercent = 20.0f;
            p.mixPercent = 100.0f;

            // Rounded to whole blocks: 0.8 × 48000 = 38400 samples, exactly 384 blocks of 100.
            const auto total = (int) (0.8 * rate) / blockSize * blockSize;
            // 38400 / 2 = 19200, already a multiple of 100.
            const auto changeAt = total / 2 / blockSize * blockSize;
            std::vector<float> left ((size_t) total), right ((size_t) total);
            for (int i = 0; i < total; ++i)
            {
                left[(size_t) i] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
                // The right channel is the left at half amplitude, so both channels carry the same
                // tone.
                right[(size_t) i] = 0.5f * left[(size_t) i];
            }

            for (int start = 0; start < total; start += blockSize)
            {
                if (start == changeAt)
                {
                    // amountPercent holds ChainParameters' default until here, then both controls
                    // jump together.
                    p.amountPercent = 100.0f;
                    p.presencePercent = 100.0f;
                }
                // Pointers into the two vectors at this block, processed in place.
                float* channels[] = { left.data() + start, right.data() + start };
                if (highQuality)
                    chain.processHighQuality (channels, 2, blockSize, p);
                else
                    chain.process (channels, 2, blockSize, p);
            }

            Rendering r;
            r.left = left;
            r.changeAt = changeAt;
            // Only the processed left channel goes into the Rendering; clickRatio reads nothing
            // else.
            EXPECT_LE (clickRatio (r, rate), 1.1) << FastEnhancerChain::getName (set) << (highQuality ? ", High quality" : "");

            // And the change was heard: the settled sound after it is not the one before.
            const auto span = (int) (0.1 * rate);
            // The settled stretch after the change must have a largest second difference at least
            // 5% above the one before. Otherwise a change that did nothing would pass the click
            // test trivially.
            EXPECT_GT (largestSecondDifference (left, changeAt + span, changeAt + 2 * span),
                       1.05 * largestSecondDifference (left, changeAt - span, changeAt));
        }
    }
}
