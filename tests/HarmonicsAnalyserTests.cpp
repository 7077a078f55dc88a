// The live display's analysis on signals with known answers, and the display feed that brings it
// what the processor plays: no window is needed for any of it.
#include "AllocationCounter.h"
#include "HarmonicsAnalyser.h"
#include "TestHelpers.h"

#include <functional>

using namespace orvane::test;

namespace
{
constexpr double refreshSeconds = 0.033;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** Plays signals into an analyser as the feed hands them over, as both channels of a stereo
    block: one refresh period's frames in packets of the feed's size, then one step of the display. */
struct PacketPlayer
{
    double sampleRate = 48000.0;
    std::function<float (juce::int64)> input = [] (juce::int64) { return 0.0f; };
    std::function<float (juce::int64)> added = [] (juce::int64) { return 0.0f; };
    juce::int64 frame = 0;
    double owed = 0.0;

    /** Plays `seconds` of audio, refreshing the analyser every refresh period; returns whether the
        last refresh changed anything. */
    bool play (HarmonicsAnalyser& analyser, double seconds)
    {
        auto changed = false;
        for (double t = 0.0; t < seconds - 1.0e-9; t += refreshSeconds)
        {
            owed += refreshSeconds * sampleRate;
            const auto frames = (int) owed;
            owed -= frames;

            for (int start = 0; start < frames; start += DisplayFeed::Packet::maxFrames)
            {
                DisplayFeed::Packet packet;
                packet.sampleRate = sampleRate;
                packet.numFrames = std::min (DisplayFeed::Packet::maxFrames, frames - start);
                float peak = 0.0f, squares = 0.0f;
                // A stereo block with the signal in both channels: the packets hold their sums.
                for (int i = 0; i < packet.numFrames; ++i, ++frame)
                {
                    const auto value = input (frame);
                    packet.input[i] = 2.0f * value;
                    packet.added[i] = 2.0f * added (frame);
                    peak = std::max (peak, std::abs (value));
                    squares += value * value;
                }
                packet.endsBlock = true;
                packet.blockFrames = packet.numFrames;
                packet.inputPeak = packet.outputPeak = peak;
                packet.inputMeanSquare = packet.outputMeanSquare = squares / (float) packet.numFrames;
                analyser.addPacket (packet);
            }
            changed = analyser.advance (refreshSeconds);
        }
        return changed;
    }
};

std::function<float (juce::int64)> sine (double frequency, double sampleRate, float amplitude)
{
    return [=] (juce::int64 n) { return amplitude * (float) std::sin (twoPi * frequency * (double) n / sampleRate); };
}

int loudestPoint (const std::vector<float>& levels)
{
    return (int) (std::max_element (levels.begin(), levels.end()) - levels.begin());
}
} // namespace

//==============================================================================
TEST (HarmonicsAnalyser, ASinePeaksAtItsFrequencyWithinOneBinAndReadsItsAmplitude)
{
    // Frequencies that divide no rate, across the scale; the grid as wide as the display at its
    // default size and at its largest.
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const double frequencies[] = { 31.7, 97.0, 440.0, 1000.0, 5003.0, 12345.0, 19000.0 };

    for (const auto numPoints : { 369, 580 })
    {
        for (const auto rate : rates)
        {
            for (const auto frequency : frequencies)
            {
                for (const auto asAdded : { false, true })
                {
                    SCOPED_TRACE (juce::String (frequency) + " Hz at " + juce::String (rate) + " Hz, "
                                  + juce::String (numPoints) + " points, " + (asAdded ? "added" : "input"));
                    HarmonicsAnalyser analyser;
                    analyser.setNumPoints (numPoints);
                    PacketPlayer player;
                    player.sampleRate = rate;
                    (asAdded ? player.added : player.input) = sine (frequency, rate, 0.25f);
                    player.play (analyser, 0.5);

                    const auto& levels = asAdded ? analyser.getAddedLevels() : analyser.getInputLevels();
                    const auto& other = asAdded ? analyser.getInputLevels() : analyser.getAddedLevels();
                    const auto peak = loudestPoint (levels);

                    // The point nearest the sine, or one within a bin of it.
                    const auto step = std::pow (HarmonicsAnalyser::highestFrequency / HarmonicsAnalyser::lowestFrequency,
                                                1.0 / (numPoints - 1));
                    const auto reach = std::max (analyser.getBinWidth(), 0.5 * frequency * (step - 1.0));
                    EXPECT_NEAR (analyser.getPointFrequency (peak), frequency, reach);

                    // A quarter of full scale reads -12 dB, a little less below 100 Hz, where two
                    // bins are wider than the sixth of an octave.
                    EXPECT_NEAR (levels[(size_t) peak], -12.04f, frequency < 100.0 ? 1.5f : 0.5f);

                    // An octave away (and twelve bins, where that is more: the Hann window's side
                    // lobes fall below -70 dB there) it is gone, and the other signal's spectrum
                    // stays empty.
                    for (int i = 0; i < numPoints; ++i)
                    {
                        const auto f = (double) analyser.getPointFrequency (i);
                        if (std::abs (std::log2 (f / frequency)) > 1.0 && std::abs (f - frequency) > 12.0 * analyser.getBinWidth())
                        {
                            ASSERT_LT (levels[(size_t) i], -78.0f) << f << " Hz";
                        }
                        ASSERT_EQ (other[(size_t) i], HarmonicsAnalyser::floorDecibels) << f << " Hz";
                    }
                }
            }
        }
    }
}

//==============================================================================
TEST (HarmonicsAnalyser, AfterTheAudioEndsEverythingFallsAtTwentyDecibelsASecondToTheEmptyState)
{
    // Silence played, and no audio at all (a stopped transport): the same fall, the second one
    // after the short wait that tells a pause from a slow host.
    for (const auto silencePlayed : { true, false })
    {
        SCOPED_TRACE (silencePlayed ? "silence played" : "no audio arrives");
        HarmonicsAnalyser analyser;
        analyser.setNumPoints (369);
        EXPECT_TRUE (analyser.isEmpty());

        PacketPlayer player;
        player.input = sine (1000.0, 48000.0, 0.25f);
        player.play (analyser, 2.0);
        EXPECT_FALSE (analyser.isEmpty());

        // The meters of a sine a quarter of full scale, the RMS level settled.
        EXPECT_NEAR (analyser.getInputMeter().peak, -12.04f, 0.05f);
        EXPECT_NEAR (analyser.getInputMeter().hold, -12.04f, 0.05f);
        EXPECT_NEAR (analyser.getInputMeter().rms, -15.05f, 0.1f);

        const auto loudest = [&] {
            const auto& levels = analyser.getInputLevels();
            return *std::max_element (levels.begin(), levels.end());
        };
        const auto start = loudest();
        player.input = [] (juce::int64) { return 0.0f; };

        // The sine leaves the analysis frame by frame as silence comes in, faster than the display
        // falls; without audio it leaves after the wait. From then on the display falls 20 dB a
        // second.
        const auto delay = silencePlayed ? 0.0 : HarmonicsAnalyser::silenceAfterSeconds;
        for (int tick = 1; tick <= 60; ++tick)
        {
            if (silencePlayed)
                player.play (analyser, refreshSeconds);
            else
                analyser.advance (refreshSeconds);

            const auto seconds = tick * refreshSeconds;
            const auto expected = std::min ((double) start, start - 20.0 * (seconds - delay));
            ASSERT_NEAR (loudest(), expected, 20.0 * refreshSeconds + 0.01) << "after " << seconds << " s";

            // The peak hold stays for a second after the last peak.
            if (seconds < HarmonicsAnalyser::peakHoldSeconds - refreshSeconds)
            {
                ASSERT_NEAR (analyser.getInputMeter().hold, -12.04f, 0.05f) << "after " << seconds << " s";
            }
        }
        EXPECT_LT (analyser.getInputMeter().hold, -20.0f);

        // Empty within five seconds, and then nothing changes any more.
        for (int tick = 0; tick < 120 && ! analyser.isEmpty(); ++tick)
            silencePlayed ? player.play (analyser, refreshSeconds) : analyser.advance (refreshSeconds);
        EXPECT_TRUE (analyser.isEmpty());
        for (int tick = 0; tick < 10; ++tick)
            EXPECT_FALSE (silencePlayed ? player.play (analyser, refreshSeconds) : analyser.advance (refreshSeconds));
    }
}

TEST (HarmonicsAnalyser, BlocksSlowerThanTheRefreshHoldTheDisplayInsteadOfFlickering)
{
    // A host that calls the plug-in with blocks of 8192 at 44.1 kHz (186 ms apart): between two
    // blocks the display holds, it does not fall and jump back.
    HarmonicsAnalyser analyser;
    analyser.setNumPoints (369);
    PacketPlayer player;
    player.sampleRate = 44100.0;
    player.input = sine (440.0, 44100.0, 0.5f);
    player.play (analyser, 1.0);

    const auto peakOf = [&] { return *std::max_element (analyser.getInputLevels().begin(), analyser.getInputLevels().end()); };
    const auto before = peakOf();
    const auto meterBefore = analyser.getInputMeter().peak;
    for (int tick = 0; tick < 5; ++tick)
    {
        EXPECT_FALSE (analyser.advance (refreshSeconds)) << tick;
        EXPECT_EQ (peakOf(), before);
        EXPECT_EQ (analyser.getInputMeter().peak, meterBefore);
    }
}

//==============================================================================
// What the processor adds, through the feed, as the display analyses it.
namespace
{
/** Plays a sine through a processor with a display reading its feed, for 2 s at 48 kHz in blocks
    of 512, and returns the analysis. */
std::unique_ptr<HarmonicsAnalyser> analyseProcessor (OrvaneAudioProcessor& processor, double frequency, float amplitude)
{
    processor.prepareToPlay (48000.0, 512);
    DisplayFeed::Reader reader (processor.getDisplayFeed());
    auto analyser = std::make_unique<HarmonicsAnalyser>();
    analyser->setNumPoints (369);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::int64 frame = 0;
    for (int tick = 0; tick < 60; ++tick)
    {
        for (int b = 0; b < 3; ++b)
        {
            for (int i = 0; i < 512; ++i, ++frame)
                for (int c = 0; c < 2; ++c)
                    block.setSample (c, i, amplitude * (float) std::sin (twoPi * frequency * (double) frame / 48000.0));
            processor.processBlock (block, midi);
        }
        reader.readAll ([&] (const DisplayFeed::Packet& packet) { analyser->addPacket (packet); });
        analyser->advance (refreshSeconds);
    }
    return analyser;
}

/** The level shown at the grid point nearest a frequency. */
float levelAt (const HarmonicsAnalyser& analyser, const std::vector<float>& levels, double frequency)
{
    int nearest = 0;
    for (int i = 1; i < analyser.getNumPoints(); ++i)
        if (std::abs (std::log (analyser.getPointFrequency (i) / frequency))
            < std::abs (std::log (analyser.getPointFrequency (nearest) / frequency)))
            nearest = i;
    return levels[(size_t) nearest];
}
} // namespace

TEST (HarmonicsAnalyser, TheAddedSpectrumIsEmptyWhereNoBandWorksAndFocusAddsEvenHarmonics)
{
    // Focus at full amount adds even harmonics (its bands' offset pairs), so the checks for them
    // can see them. With power off, mix at 0, amount at 0 or every band control at 0 nothing is
    // added: the last two still pass the wet signal through the chain's soft clip, which Delta
    // plays, but the display shows only what the bands add.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        bool empty;
        bool evenHarmonics;
    };
    const Case cases[] = {
        { "Focus, every control at 100", { { "mode", 1 }, { "amount", 100 }, { "warmth", 100 }, { "presence", 100 }, { "edge", 100 }, { "mix", 100 } }, false, true },
        { "Smooth, presence at 100", { { "amount", 100 }, { "presence", 100 }, { "mix", 100 } }, false, false },
        { "power off", { { "mode", 1 }, { "amount", 100 }, { "presence", 100 }, { "power", 0 } }, true, false },
        { "mix 0", { { "mode", 1 }, { "amount", 100 }, { "presence", 100 }, { "mix", 0 } }, true, false },
        { "Focus, amount 0", { { "mode", 1 }, { "amount", 0 }, { "presence", 100 }, { "edge", 100 }, { "mix", 100 } }, true, false },
        { "Smooth, amount 0", { { "amount", 0 }, { "presence", 100 }, { "mix", 100 } }, true, false },
        { "Focus, every band control at 0", { { "mode", 1 }, { "amount", 100 }, { "warmth", 0 }, { "presence", 0 }, { "edge", 0 }, { "air", 0 }, { "mix", 100 } }, true, false },
    };

    for (const auto quality : { OrvaneAudioProcessor::ProcessingQuality::standard, OrvaneAudioProcessor::ProcessingQuality::high })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (quality == OrvaneAudioProcessor::ProcessingQuality::high ? ", High quality" : ""));
            TemporaryHome home;
            OrvaneAudioProcessor processor;
            processor.setProcessingQuality (quality);
            for (const auto& [id, value] : c.settings)
                processor.setParamValue (id, value);

            const auto tone = 1003.0;
            const auto analyser = analyseProcessor (processor, tone, 0.25f);
            const auto& added = analyser->getAddedLevels();

            // The input shows in every case.
            EXPECT_NEAR (levelAt (*analyser, analyser->getInputLevels(), tone), -12.0f, 0.5f);

            if (c.empty)
            {
                for (size_t i = 0; i < added.size(); ++i)
                    ASSERT_EQ (added[i], HarmonicsAnalyser::floorDecibels) << analyser->getPointFrequency ((int) i) << " Hz";
                continue;
            }

            // Both characters add odd harmonics; only Focus adds even ones.
            EXPECT_GT (levelAt (*analyser, added, 3 * tone), -70.0f) << "harmonic 3";
            for (const auto harmonic : { 2, 4 })
            {
                const auto level = levelAt (*analyser, added, harmonic * tone);
                if (c.evenHarmonics)
                    EXPECT_GT (level, -70.0f) << "harmonic " << harmonic;
                else
                    EXPECT_EQ (level, HarmonicsAnalyser::floorDecibels) << "harmonic " << harmonic;
            }
        }
    }
}
