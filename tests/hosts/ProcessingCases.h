#pragma once

// What both formats' host tests check of the sound, written once. Each test file calls these with
// its host's Instance type: made from a sample rate and a largest block length, with isValid(),
// setParameter (id, value in the parameter's own units) and process (audio, block sizes).

#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace orvane::hosttest
{
/** Feeds both instances the same input in blocks of blockSize and expects the same bits out. */
template <typename HostInstance>
void expectSameSound (HostInstance& first, HostInstance& second, const StereoAudio& input, uint32_t blockSize)
{
    auto a = input, b = input;
    first.process (a, {blockSize});
    second.process (b, {blockSize});
    EXPECT_TRUE (bitIdentical (a, b)) << "largest difference " << maxDifference (a, b);
}

/** Focus with the amount and every band control at 100, and the given mix and output. */
inline std::vector<Setting> everyControlAtItsExtreme (float mix, float outputDb)
{
    return {{"mode", 1.0f}, {"amount", 100.0f}, {"warmth", 100.0f}, {"presence", 100.0f},
            {"edge", 100.0f}, {"air", 100.0f}, {"mix", mix}, {"output", outputDb}};
}

namespace processing
{
/** At its defaults the plug-in is on and audibly changes the sound; switched off mid-stream, with
    filter state behind it, it fades to the input within 20 ms, and the blocks after are the
    input itself. At every host rate. */
template <typename Instance>
void powerOffPassesTheInputBitForBit()
{
    for (const auto rate : hostSampleRates)
    {
        SCOPED_TRACE (rate);
        Instance plugin (rate, 1024);
        ASSERT_TRUE (plugin.isValid());

        const auto quarter = (size_t)(rate / 4);
        auto input = makeStereoSignal (2 * quarter, rate);
        auto processed = input;
        plugin.process (processed, {1024});
        ASSERT_TRUE (allFinite (processed));
        EXPECT_GT (maxDifference (processed, input), 1.0e-3f);

        plugin.setParameter ("power", 0.0f);
        auto fading = makeStereoSignal ((size_t)(rate * 0.02) + 1024, rate, 5);
        plugin.process (fading, {1024});

        auto bypassed = makeStereoSignal (quarter, rate, 11);
        const auto original = bypassed;
        plugin.process (bypassed, {1024});
        EXPECT_TRUE (bitIdentical (bypassed, original))
            << "largest difference " << maxDifference (bypassed, original);
    }
}

/** With "Mix" at 0 the output is the input times the output gain, whatever else is set. */
template <typename Instance>
void mixAtZeroGivesTheInputTimesTheOutputGain()
{
    for (const auto rate : hostSampleRates)
    {
        for (const auto outputDb : {-18.0f, -7.5f, 0.0f, 18.0f})
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, output " + std::to_string (outputDb) + " dB");
            Instance plugin (rate, 512);
            ASSERT_TRUE (plugin.isValid());

            // Everything else at its most extreme, to show none of it leaks through.
            applySettings (plugin, everyControlAtItsExtreme (0.0f, outputDb));

            const auto input = makeStereoSignal ((size_t)(rate / 10), rate);
            auto output = input;
            plugin.process (output, {512});

            const auto gain = std::pow (10.0f, outputDb / 20.0f);
            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < input[c].size(); ++i)
                    ASSERT_NEAR (output[c][i], input[c][i] * gain, std::abs (input[c][i] * gain) * 2.0e-6f)
                        << "channel " << c << " sample " << i;
        }
    }
}
/** A session saved in High quality: the host reads the latency the plug-in reports (none in
    Standard), a click comes out exactly that late, and the state saved again keeps the choice.
    switchToHighQuality hands the instance the state block with the choice; reportedLatency reads
    what the host sees; stateBlock gives the instance's state block. */
template <typename Instance, typename SwitchFunction, typename LatencyFunction, typename StateFunction>
void highQualityReportsItsLatencyAndAClickComesOutThere (SwitchFunction switchToHighQuality,
                                                          LatencyFunction reportedLatency, StateFunction stateBlock)
{
    for (const auto rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE (rate);
        Instance plugin (rate, 512);
        ASSERT_TRUE (plugin.isValid());
        applySettings (plugin, {{"amount", 0.0f}, {"mix", 100.0f}});

        const auto click = [&] {
            auto audio = silence (4096);
            audio[0][1000] = audio[1][1000] = 0.25f;
            plugin.process (audio, {512});
            const auto peak = std::max_element (audio[0].begin(), audio[0].end(),
                                                [] (float a, float b) { return std::abs (a) < std::abs (b); });
            return (int)(peak - audio[0].begin());
        };

        EXPECT_EQ (click(), 1000);
        EXPECT_EQ (reportedLatency (plugin), 0);

        const auto state = stateBlock (plugin);
        ASSERT_EQ (stateBlockText (state).find ("processingQuality"), std::string::npos);
        switchToHighQuality (plugin, withHighQuality (state));

        // The quality changes over with a short fade; the next click runs in High quality.
        auto settleAudio = silence (8192);
        plugin.process (settleAudio, {512});
        const auto latency = reportedLatency (plugin);
        EXPECT_GT (latency, 0);
        if (rate == 48000.0)
            EXPECT_LE (latency, 64);
        EXPECT_EQ (click(), 1000 + latency);

        EXPECT_NE (stateBlockText (stateBlock (plugin)).find (" processingQuality=\"high\""), std::string::npos);
    }
}

/** The host bypasses the plug-in and later stops bypassing it, in Standard and in a session saved
    in High quality: each switch crossfades (no second difference of the output larger than the
    processed or the bypassed sound's own), and once the fade is over the bypassed output is the
    input late by exactly the latency the plug-in reports, so the host's latency compensation keeps
    the track in time. setBypassed switches the host's bypass from the next block on; the other
    functions as for highQualityReportsItsLatencyAndAClickComesOutThere. */
template <typename Instance, typename SwitchFunction, typename LatencyFunction, typename StateFunction>
void hostBypassCrossfadesAndKeepsTheLatency (SwitchFunction switchToHighQuality, LatencyFunction reportedLatency,
                                             StateFunction stateBlock)
{
    constexpr double rate = 48000.0;
    constexpr size_t part = 14400; // 0.3 s processed, 0.3 s bypassed, 0.3 s processed again
    constexpr size_t span = 2400;  // the fade (20 ms) and the latency lie well inside 50 ms

    for (const bool highQuality : {false, true})
    {
        SCOPED_TRACE (highQuality ? "High quality" : "Standard");
        Instance plugin (rate, 512);
        ASSERT_TRUE (plugin.isValid());
        applySettings (plugin, {{"amount", 100.0f}, {"presence", 100.0f}, {"edge", 100.0f}, {"mix", 100.0f}});
        if (highQuality)
            switchToHighQuality (plugin, withHighQuality (stateBlock (plugin)));
        settle (plugin, rate, 512);
        const auto latency = (size_t) reportedLatency (plugin);
        EXPECT_EQ (latency > 0, highQuality);

        StereoAudio input (2, std::vector<float> (3 * part));
        for (size_t i = 0; i < 3 * part; ++i)
        {
            input[0][i] = (float)(0.5 * std::sin (6.283185307179586 * 1000.0 * (double)i / rate));
            input[1][i] = -input[0][i];
        }

        StereoAudio output (2);
        for (size_t p = 0; p < 3; ++p)
        {
            plugin.setBypassed (p == 1);
            StereoAudio piece {{input[0].begin() + (long)(p * part), input[0].begin() + (long)((p + 1) * part)},
                               {input[1].begin() + (long)(p * part), input[1].begin() + (long)((p + 1) * part)}};
            plugin.process (piece, {64});
            for (size_t c = 0; c < 2; ++c)
                output[c].insert (output[c].end(), piece[c].begin(), piece[c].end());
        }

        for (size_t c = 0; c < 2; ++c)
            for (size_t i = part + span; i < 2 * part; ++i)
                ASSERT_EQ (output[c][i], input[c][i - latency]) << "channel " << c << ", sample " << i;
        EXPECT_GT (std::abs (output[0][part - 100] - input[0][part - 100 - latency]), 1.0e-3f)
            << "it processed before the bypass";

        const auto secondDifference = [&] (size_t from, size_t to) {
            double largest = 0.0;
            for (size_t i = from; i < to; ++i)
                largest = std::max (largest, std::abs ((double)output[0][i] - 2.0 * output[0][i - 1] + output[0][i - 2]));
            return largest;
        };
        for (const auto change : {part, 2 * part})
        {
            const auto settled = std::max (secondDifference (change - span, change),
                                           secondDifference (change + span, change + 2 * span));
            EXPECT_LE (secondDifference (change, change + span), 1.1 * settled)
                << (change == part ? "bypassing" : "back from bypass");
        }
    }
}

/** At rates where the band cut-offs reach half the sample rate (a telephone recording at 8 kHz, up
    to 14 kHz where the air band starts at half the rate) the sound stays finite and bounded, at the
    defaults and with every control at its most extreme. */
template <typename Instance>
void lowSampleRatesGiveFiniteBoundedSound()
{
    for (const auto rate : {8000.0, 11025.0, 12000.0, 13000.0, 14000.0})
    {
        for (const bool extreme : {false, true})
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz" + (extreme ? ", every control at its maximum" : ", defaults"));
            Instance plugin (rate, 512);
            ASSERT_TRUE (plugin.isValid());
            if (extreme)
                applySettings (plugin, everyControlAtItsExtreme (100.0f, 18.0f));

            auto audio = makeStereoSignal ((size_t) (rate / 2), rate);
            const auto input = audio;
            plugin.process (audio, {512});

            ASSERT_TRUE (allFinite (audio));
            EXPECT_GT (maxDifference (audio, input), 1.0e-3f) << "the plug-in still works at this rate";
            const auto gain = std::pow (10.0f, (extreme ? 18.0f : 0.0f) / 20.0f);
            for (const auto& channel : audio)
                for (const auto y : channel)
                    ASSERT_LT (std::abs (y), 4.0f * gain);
        }
    }
}
} // namespace processing
} // namespace orvane::hosttest
