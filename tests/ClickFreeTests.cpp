// Switching and turning things while the music plays: power, the host's bypass and every
// continuous control must change the sound without a click, in both qualities, whatever the
// host's block size and rate; and the host's bypass keeps High quality's latency.
#include "AllocationCounter.h"
#include "TestHelpers.h"

#include <cmath>
#include <functional>

using namespace orvane::test;

namespace
{
using Quality = OrvaneAudioProcessor::ProcessingQuality;

/** What happens at the change: a parameter set in its own units, or the host's bypass switched. */
struct Change
{
    const char* what;
    const char* id; // nullptr: the host's bypass
    float from, to;
};

/** A 1 kHz sine at amplitude 0.5 through a fresh processor in blocks of blockSize, the change
    made just before the block that starts at changeAt. The processor holds `from` long enough for
    the mode crossfade and the DC blocker to settle first. Returns the left channel. */
struct Rendering
{
    std::vector<float> left, input;
    int changeAt = 0;
    int latency = 0;
};

Rendering renderChange (Quality quality, double rate, int blockSize, const Change& change,
                        const std::vector<std::pair<const char*, float>>& settings = {})
{
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    for (const auto& [id, value] : settings)
        processor.setParamValue (id, value);
    if (change.id != nullptr)
        processor.setParamValue (change.id, change.from);
    processor.setProcessingQuality (quality);
    processor.prepareToPlay (rate, blockSize);

    Rendering r;
    const auto total = (int) (0.8 * rate);
    r.changeAt = (int) (0.4 * rate) / blockSize * blockSize;
    r.latency = processor.getLatencySamples();

    juce::AudioBuffer<float> buffer (2, total);
    for (int i = 0; i < total; ++i)
    {
        const auto v = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate + 0.3));
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, -v);
    }
    r.input.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + total);

    bool bypassed = change.id == nullptr && change.from != 0.0f;
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        if (start == r.changeAt)
        {
            if (change.id != nullptr)
                processor.setParamValue (change.id, change.to);
            else
                bypassed = change.to != 0.0f;
        }
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (blockSize, total - start));
        if (bypassed)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);
    }
    r.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + total);
    return r;
}

double largestSecondDifference (const std::vector<float>& y, int from, int to)
{
    double largest = 0.0;
    for (int i = std::max (from, 2); i < to; ++i)
        largest = std::max (largest, std::abs ((double) y[(size_t) i] - 2.0 * y[(size_t) i - 1] + y[(size_t) i - 2]));
    return largest;
}

/** The click ratio, made stricter than over the two blocks from the change: the largest second
    difference of the output over the 0.1 s from the change (every glide and fade lies inside it),
    divided by the largest in the 0.1 s before the change and in the 0.1 s after that window. */
double clickRatio (const Rendering& r, double rate)
{
    const auto span = (int) (0.1 * rate);
    const auto during = largestSecondDifference (r.left, r.changeAt, r.changeAt + span);
    const auto settled = std::max (largestSecondDifference (r.left, r.changeAt - span, r.changeAt),
                                   largestSecondDifference (r.left, r.changeAt + span, r.changeAt + 2 * span));
    return during / settled;
}

const char* name (Quality q) { return q == Quality::high ? "High quality" : "Standard"; }
} // namespace

//==============================================================================
TEST (ClickFree, PowerAndTheHostsBypassCrossfadeBothWays)
{
    const Change changes[] = {
        { "power on -> off", "power", 1, 0 },
        { "power off -> on", "power", 0, 1 },
        { "bypass on", nullptr, 0, 1 },
        { "bypass off", nullptr, 1, 0 },
    };

    // Loud enough settings that an instant switch clicks clearly (the ratio is 2 and more then).
    const std::vector<std::pair<const char*, float>> settings { { "amount", 100 }, { "presence", 100 },
                                                                { "edge", 100 }, { "mix", 100 } };

    for (const auto quality : { Quality::standard, Quality::high })
        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
            for (const auto blockSize : { 16, 64, 512, 4096 })
                for (const auto& change : changes)
                {
                    const auto r = renderChange (quality, rate, blockSize, change, settings);
                    EXPECT_LE (clickRatio (r, rate), 1.1)
                        << change.what << ", " << name (quality) << ", " << rate << " Hz, block " << blockSize;
                }
}

TEST (ClickFree, OnceTheFadeIsOverPowerOffAndBypassGiveTheInputLateByTheReportedLatency)
{
    for (const auto quality : { Quality::standard, Quality::high })
        for (const auto rate : { 44100.0, 48000.0 })
            for (const auto blockSize : { 1, 37, 512 })
                for (const auto& change : { Change { "power off", "power", 1, 0 }, Change { "bypass", nullptr, 0, 1 } })
                {
                    const auto r = renderChange (quality, rate, blockSize, change);
                    EXPECT_EQ (r.latency > 0, quality == Quality::high);

                    const auto fadeOver = r.changeAt + (int) std::floor (0.02 * rate);
                    for (auto i = (size_t) fadeOver; i < r.left.size(); ++i)
                        ASSERT_EQ (r.left[i], r.input[i - (size_t) r.latency])
                            << change.what << ", " << name (quality) << ", " << rate << " Hz, block " << blockSize
                            << ", sample " << i;

                    // And it did process before the change.
                    EXPECT_NE (r.left[(size_t) r.changeAt - 10], r.input[(size_t) (r.changeAt - 10 - r.latency)]);
                }
}

TEST (ClickFree, BypassedBlocksAllocateNothing)
{
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    processor.setProcessingQuality (Quality::high);
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 3000);
    const auto signal = makeTestSignal (3000, 48000.0);
    juce::MidiBuffer midi;
    int block = 0;
    for (const auto size : { 1, 64, 700, 3000, 5, 2048, 512, 512, 128 })
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal.data(), size);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, size);
        if (block == 4)
            processor.setParamValue ("power", 0.0f);
        if (block == 6)
            processor.setParamValue ("power", 1.0f);

        const auto before = allocationCount();
        if (block % 3 == 1)
            processor.processBlockBypassed (view, midi);
        else
            processor.processBlock (view, midi);
        ASSERT_EQ (allocationCount(), before) << "block " << block << " of " << size;
        ++block;
    }
}
