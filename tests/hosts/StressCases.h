#pragma once

// What a plug-in validator tries, written once for both formats. Each test host provides an adapter:
//
//   struct Adapter
//   {
//       using Instance = ...;   // setParameter (id, value), process (StereoAudio&, std::vector<uint32_t>
//       sizes) static std::unique_ptr<Instance> create (double sampleRate, uint32_t maxBlockLength); static
//       void changeSampleRate (std::unique_ptr<Instance>&, double sampleRate, uint32_t maxBlockLength);
//       static std::vector<uint8_t> saveState (Instance&);            // the bytes a host stores
//       static void restoreState (Instance&, const std::vector<uint8_t>&);
//       static std::vector<uint8_t> pluginStateBlock (Instance&);     // the plug-in's own state block
//   };
//
// Instances are created and state is exchanged on the test's main thread, which stands for the
// host's message thread; audio runs on other threads where a case says so.

#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace orvane::hosttest::stress
{
inline std::vector<Setting> randomSettings (std::mt19937& random)
{
    std::vector<Setting> settings;
    for (const auto& p : expectedParameters())
    {
        std::uniform_real_distribution<float> range (p.minimum, p.maximum);
        auto value = range (random);
        if (p.numChoices > 0)
            value = std::round (value);
        settings.push_back ({p.id, value});
    }
    return settings;
}

//==============================================================================
/** 32 instances alive at once, processed by two threads in parallel, each must sound exactly like
    one instance processed alone: no instance may share or disturb another's state. */
template <typename Adapter> void manyInstancesProcessingAtOnce()
{
    constexpr int numInstances = 32;
    constexpr double rate = 48000.0;
    constexpr uint32_t block = 256;
    const auto settings = fixture::sessionSettings();
    const auto input = makeStereoSignal (24000, rate);

    auto reference = Adapter::create (rate, block);
    ASSERT_NE (reference, nullptr);
    applySettings (*reference, settings);
    auto expected = input;
    reference->process (expected, {block});
    reference.reset();

    std::vector<std::unique_ptr<typename Adapter::Instance>> instances;
    for (int i = 0; i < numInstances; ++i)
    {
        instances.push_back (Adapter::create (rate, block));
        ASSERT_NE (instances.back(), nullptr) << "instance " << i;
        applySettings (*instances.back(), settings);
    }

    std::vector<StereoAudio> outputs ((size_t)numInstances, input);

    // Each thread takes every other instance and advances all of its instances block by block,
    // so at any moment many instances are mid-signal at once.
    const auto worker = [&] (int first)
    {
        for (size_t start = 0; start < input[0].size(); start += block)
        {
            const auto end = (long)std::min (start + block, input[0].size());
            for (int i = first; i < numInstances; i += 2)
            {
                auto& out = outputs[(size_t)i];
                StereoAudio chunk{{out[0].begin() + (long)start, out[0].begin() + end},
                                  {out[1].begin() + (long)start, out[1].begin() + end}};
                instances[(size_t)i]->process (chunk, {block});
                std::copy (chunk[0].begin(), chunk[0].end(), out[0].begin() + (long)start);
                std::copy (chunk[1].begin(), chunk[1].end(), out[1].begin() + (long)start);
            }
        }
    };

    std::thread a (worker, 0), b (worker, 1);
    a.join();
    b.join();

    for (int i = 0; i < numInstances; ++i)
        EXPECT_TRUE (bitIdentical (outputs[(size_t)i], expected))
            << "instance " << i << ", largest difference " << maxDifference (outputs[(size_t)i], expected);
}

//==============================================================================
/** With settings held still, how the host cuts the signal into blocks must not change the sound. */
template <typename Adapter> void blockSizesDoNotChangeTheSound()
{
    constexpr double rate = 44100.0;
    constexpr uint32_t maxBlock = 4096;
    const auto input = makeStereoSignal (20000, rate);
    const auto settings = fixture::sessionSettings();

    std::mt19937 random (2024);
    std::uniform_int_distribution<uint32_t> anySize (1, maxBlock);
    std::vector<uint32_t> randomSizes (64);
    for (auto& n : randomSizes)
        n = anySize (random);

    const std::vector<std::pair<std::string, std::vector<uint32_t>>> schedules{
        {"1", {1}},
        {"2", {2}},
        {"17", {17}},
        {"64", {64}},
        {"511", {511}},
        {"4096", {4096}},
        {"random", randomSizes},
    };

    // The reference takes the whole signal in one go where it can.
    auto reference = Adapter::create (rate, (uint32_t)input[0].size());
    ASSERT_NE (reference, nullptr);
    applySettings (*reference, settings);
    auto expected = input;
    reference->process (expected, {(uint32_t)input[0].size()});

    for (const auto& [name, sizes] : schedules)
    {
        SCOPED_TRACE ("blocks of " + name);
        auto instance = Adapter::create (rate, maxBlock);
        ASSERT_NE (instance, nullptr);
        applySettings (*instance, settings);
        auto output = input;
        instance->process (output, sizes);
        ASSERT_TRUE (allFinite (output));
        EXPECT_LE (maxDifference (output, expected), 1.0e-6f);
    }
}

//==============================================================================
/** Silence, a loud burst, then a long silence: as the burst dies away in the filters, every output
    sample is exactly zero or a normal float, never a denormal that would slow the host down. */
template <typename Adapter> void burstThenSilenceLeavesNoDenormals()
{
    for (const auto mode : {0.0f, 1.0f})
    {
        SCOPED_TRACE (mode == 0.0f ? "Smooth" : "Focus");
        constexpr double rate = 48000.0;
        constexpr uint32_t block = 512;
        auto instance = Adapter::create (rate, block);
        ASSERT_NE (instance, nullptr);
        applySettings (*instance, {{"mode", mode},
                                   {"amount", 100.0f},
                                   {"warmth", 100.0f},
                                   {"presence", 100.0f},
                                   {"edge", 100.0f},
                                   {"air", 100.0f},
                                   {"mix", 100.0f}});

        const auto burstStart = (size_t)(0.5 * rate), burstLength = (size_t)(0.05 * rate);
        auto audio = silence ((size_t)(8.0 * rate));
        const auto burst = makeStereoSignal (burstLength, rate, 3, 2.5f);
        for (size_t c = 0; c < 2; ++c)
            std::copy (burst[c].begin(), burst[c].end(), audio[c].begin() + (long)burstStart);

        instance->process (audio, {block});

        size_t firstBad = SIZE_MAX;
        for (size_t i = 0; i < audio[0].size() && firstBad == SIZE_MAX; ++i)
            if (!isZeroOrNormal (audio[0][i]) || !isZeroOrNormal (audio[1][i]))
                firstBad = i;

        EXPECT_EQ (firstBad, SIZE_MAX)
            << "sample " << firstBad << " is " << audio[0][firstBad] << ", " << audio[1][firstBad];
    }
}

//==============================================================================
/** Another thread moves random parameters to random values all the time, while the audio thread
    processes loud, spiky input in blocks of random size: the output stays finite, and once the
    automation stops the instance holds exactly the last values sent. */
template <typename Adapter> void automationFromAnotherThreadWhileProcessing()
{
    constexpr double rate = 48000.0;
    constexpr uint32_t maxBlock = 512;
    auto instance = Adapter::create (rate, maxBlock);
    ASSERT_NE (instance, nullptr);

    const auto& parameters = expectedParameters();
    std::array<std::atomic<float>, 9> latest;
    for (size_t i = 0; i < parameters.size(); ++i)
        latest[i] = parameters[i].defaultValue;

    std::atomic<bool> stop{false};
    std::atomic<int> moves{0};

    std::thread automation (
        [&]
        {
            std::mt19937 random (99);
            while (!stop.load())
            {
                const auto settings = randomSettings (random);
                const auto which = random() % parameters.size();
                latest[which].store (settings[which].value);
                moves.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
        });

    std::mt19937 random (5);
    std::uniform_int_distribution<uint32_t> anySize (1, maxBlock);
    std::uniform_real_distribution<float> level (0.0f, 8.0f);
    std::array<float, 9> sent{};
    for (size_t i = 0; i < parameters.size(); ++i)
        sent[i] = parameters[i].defaultValue;

    size_t processed = 0, nonFinite = 0, blocksWithChanges = 0;

    // The host here runs faster than real time, so it goes on until the automation thread has made
    // plenty of moves, within a bound that keeps the test finite.
    const auto minimumLength = (size_t)(3.0 * rate), maximumLength = (size_t)(120.0 * rate);
    constexpr int minimumMoves = 3000;

    const auto sendChanges = [&]
    {
        bool any = false;
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto value = latest[i].load();
            if (value != sent[i])
            {
                instance->setParameter (parameters[i].id, value);
                sent[i] = value;
                any = true;
            }
        }
        return any;
    };

    while ((processed < minimumLength || moves.load() < minimumMoves) && processed < maximumLength)
    {
        if (sendChanges())
            ++blocksWithChanges;

        const auto n = anySize (random);
        auto audio = makeStereoSignal (n, rate, (unsigned)processed, level (random));
        if (random() % 16 == 0)
            audio[0][n / 2] = audio[1][n / 2] = (random() % 2 == 0 ? 100.0f : -100.0f); // a spike

        instance->process (audio, {n});
        for (auto& channel : audio)
            for (auto x : channel)
                nonFinite += std::isfinite (x) ? 0 : 1;
        processed += n;
    }

    stop = true;
    automation.join();
    sendChanges();
    auto last = silence (maxBlock);
    instance->process (last, {maxBlock});

    EXPECT_EQ (nonFinite, 0u) << "of " << processed * 2 << " samples";
    EXPECT_GT (blocksWithChanges, 100u) << "the automation thread made " << moves.load() << " moves";

    const auto document = stateBlockText (Adapter::pluginStateBlock (*instance));
    ASSERT_FALSE (document.empty());
    for (size_t i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR (documentValue (document, parameters[i].id), sent[i],
                     parameters[i].numChoices > 0 ? 0.0f : 0.006f)
            << parameters[i].id;
}

//==============================================================================
/** A state saved by one instance and restored into a fresh one gives back the same bytes, for
    defaults, extremes and random settings. */
template <typename Adapter> void stateRestoredIntoAnotherInstanceGivesIdenticalBytes()
{
    std::mt19937 random (17);
    std::vector<std::vector<Setting>> cases{{}, fixture::sessionSettings()};

    std::vector<Setting> lowest, highest;
    for (const auto& p : expectedParameters())
    {
        lowest.push_back ({p.id, p.minimum});
        highest.push_back ({p.id, p.maximum});
    }
    cases.push_back (lowest);
    cases.push_back (highest);
    for (int i = 0; i < 4; ++i)
        cases.push_back (randomSettings (random));

    for (size_t k = 0; k < cases.size(); ++k)
    {
        SCOPED_TRACE ("case " + std::to_string (k));
        auto first = Adapter::create (44100.0, 256);
        auto second = Adapter::create (44100.0, 256);
        ASSERT_TRUE (first != nullptr && second != nullptr);

        applySettings (*first, cases[k]);
        auto audio = makeStereoSignal (1024, 44100.0);
        first->process (audio, {256});

        const auto saved = Adapter::saveState (*first);
        ASSERT_FALSE (saved.empty());
        Adapter::restoreState (*second, saved);
        EXPECT_EQ (Adapter::saveState (*second), saved);
    }
}

//==============================================================================
/** After the host changes the sample rate and prepares the instance again, it sounds like a fresh
    instance prepared at the new rate with the same settings. */
template <typename Adapter> void sampleRateChangeWithReprepare()
{
    constexpr uint32_t block = 512;
    const auto settings = fixture::sessionSettings();
    auto instance = Adapter::create (44100.0, block);
    ASSERT_NE (instance, nullptr);
    applySettings (*instance, settings);

    auto audio = makeStereoSignal (22050, 44100.0);
    instance->process (audio, {block});

    for (const auto rate : {96000.0, 22050.0, 192000.0, 48000.0})
    {
        SCOPED_TRACE (rate);
        Adapter::changeSampleRate (instance, rate, block);
        ASSERT_NE (instance, nullptr);

        // The fresh instance is prepared once more after it got its settings, so that both start
        // from a preparation with the same settings. (Without it, the fresh one would cross-fade
        // from the default character while the other starts in the new one; the chain's 18 Hz
        // high-pass keeps a trace of such a history far longer than the silence below.)
        auto fresh = Adapter::create (rate, block);
        ASSERT_NE (fresh, nullptr);
        applySettings (*fresh, settings);
        auto oneBlock = silence (block);
        fresh->process (oneBlock, {block});
        Adapter::changeSampleRate (fresh, rate, block);
        ASSERT_NE (fresh, nullptr);
        settle (*instance, rate, block);
        settle (*fresh, rate, block);

        const auto input = makeStereoSignal ((size_t)(rate / 4), rate);
        auto a = input, b = input;
        instance->process (a, {block});
        fresh->process (b, {block});
        ASSERT_TRUE (allFinite (a));
        EXPECT_TRUE (bitIdentical (a, b)) << "largest difference " << maxDifference (a, b);
    }
}
} // namespace orvane::hosttest::stress
