#pragma once

// The situations in which the audio thread is watched, written once for both formats. Each format
// provides an adapter:
//
//   struct Adapter
//   {
//       using Instance = ...;  // setParameter, setBypassed, process, setProcessCallBrackets
//       static constexpr const char* format;           // "VST3", "LV2"
//       static constexpr const char* libraryFragment;  // a part of the loaded plug-in library's path
//       static std::unique_ptr<Instance> create (double sampleRate, uint32_t maxBlockLength);
//       static void changeSampleRate (std::unique_ptr<Instance>&, double sampleRate, uint32_t maxBlockLength);
//       static std::vector<uint8_t> stateBlock (Instance&);
//       static void restoreStateBlock (Instance&, const std::vector<uint8_t>&);
//       static int latency (Instance&);
//       static void pumpMessages (int milliseconds);   // the message thread's own work for a while
//       static std::unique_ptr<EditorSession> openEditor (Instance&);  // null where the format has none here
//   };
//
// The test's main thread is the host's message thread: it creates the instance, restores states,
// prepares again and drives the editor. One audio thread per scenario calls the plug-in's process;
// the host brackets each call with enter() / leave(), so only what happens inside it is recorded.

#include "../hosts/HostTestSupport.h"
#include "AudioThreadReport.h"
#include "RealtimeProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

namespace orvane::realtime
{
/** The block lengths the host uses in turn. */
enum class Blocks
{
    of32,
    of512,
    varying
};

struct Scenario
{
    const char* name;
    Blocks blocks;
    double seconds;              // audio played, at the scenario's first rate
    bool automateEveryBlock;     // all nine parameters move before every block
    int bypassEvery;             // the host toggles its bypass every this many blocks (0: never)
    bool restoreWhilePlaying;    // the message thread restores a state every few blocks
    bool listeningAids;          // High quality and Match level on, through a restored state
    double secondRate;           // half-way the message thread releases and prepares at this rate
    bool withEditor;             // the editor is open in a window, clicked and dragged
};

inline const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> table{
        // name                     blocks           s    automate bypass restore aids   rate      editor
        {"SteadyBlocksOf32", Blocks::of32, 1.0, false, 0, false, false, 0.0, false},
        {"SteadyBlocksOf512", Blocks::of512, 2.0, false, 0, false, false, 0.0, false},
        {"VaryingBlocks", Blocks::varying, 2.0, false, 0, false, false, 0.0, false},
        {"AllParametersEveryBlock", Blocks::varying, 2.0, true, 0, false, false, 0.0, false},
        {"HostBypassToggled", Blocks::of512, 2.0, false, 12, false, false, 0.0, false},
        {"StateRestoredWhilePlaying", Blocks::of512, 2.0, false, 0, true, false, 0.0, false},
        {"HighQualityAndMatchLevel", Blocks::varying, 2.0, true, 0, false, true, 0.0, false},
        {"NewSampleRate", Blocks::of512, 2.0, true, 0, false, false, 96000.0, false},
        {"EditorOpenWhileAutomated", Blocks::of512, 3.0, true, 0, false, false, 0.0, true},
    };
    return table;
}

inline constexpr double firstRate = 48000.0;
inline constexpr uint32_t maxBlockLength = 1024;

/** Irregular lengths from 1 to the largest, with runs that grow block after block: the first
    blocks climb from 1 to the largest, then a seeded random walk over the whole range. */
inline std::vector<uint32_t> blockLengths (Blocks blocks)
{
    if (blocks == Blocks::of32)
        return {32};
    if (blocks == Blocks::of512)
        return {512};

    std::vector<uint32_t> lengths{1, 2, 3, 5, 8, 13, 31, 64, 65, 127, 200, 333, 512, 700, 1000, maxBlockLength};
    std::mt19937 random (31);
    std::uniform_int_distribution<uint32_t> anyLength (1, maxBlockLength);
    for (int i = 0; i < 112; ++i)
        lengths.push_back (anyLength (random));
    return lengths;
}

/** The value the host automation gives parameter `index` before block `block`: the switches flip
    every block, the continuous controls follow slow sines of their own. */
inline float automatedValue (const hosttest::ExpectedParameter& p, size_t index, uint64_t block)
{
    if (p.numChoices > 0)
        return (float)((block + index) % 2);
    const auto phase = 0.05 * (double)block + 0.7 * (double)index;
    return p.minimum + (p.maximum - p.minimum) * (float)(0.5 + 0.45 * std::sin (phase));
}

/** A state block with High quality and Match level on, as a session saved with them holds it. */
inline std::vector<uint8_t> withListeningAids (const std::vector<uint8_t>& block)
{
    auto text = hosttest::stateBlockText (block);
    const auto root = text.find ("<PARAMETERS");
    if (root == std::string::npos)
        return {};
    text.insert (root + std::string ("<PARAMETERS").size(), " processingQuality=\"high\" matchLevel=\"1\"");
    return hosttest::makeStateBlock (text);
}

/** Focus with every control at its top, output lowered: the other state the restores alternate with. */
inline std::vector<hosttest::Setting> extremeSettings()
{
    return {{"mode", 1.0f}, {"amount", 100.0f}, {"warmth", 100.0f}, {"presence", 100.0f},
            {"edge", 100.0f}, {"air", 100.0f}, {"mix", 100.0f}, {"output", -6.0f}};
}

/** A state block with the given settings, made by the instance itself. */
template <typename Adapter>
std::vector<uint8_t> stateWith (typename Adapter::Instance& instance, const std::vector<hosttest::Setting>& settings)
{
    hosttest::applySettings (instance, settings);
    auto audio = hosttest::silence (256);
    instance.process (audio, {256});
    return Adapter::stateBlock (instance);
}

/** What the message thread does beside the audio thread while the editor is open. */
class EditorSession
{
public:
    virtual ~EditorSession() = default;

    /** Called on the message thread now and then while the audio plays. */
    virtual void interact (int turn) = 0;

    /** True once the session has done all it means to do; the audio plays on until then. */
    virtual bool hasDoneEnough() const = 0;

    /** Checks, once the audio stopped, that the interaction reached the plug-in. */
    virtual void expectInteractionsArrived() = 0;
};

//==============================================================================
/** Plays the scenario with the adapter's format, checks what the scenario itself must show, and
    returns what the probe recorded. The check of the audio thread is the caller's. */
template <typename Adapter>
ScenarioResult play (const Scenario& scenario)
{
    using namespace hosttest;
    ScenarioResult failed{Adapter::format, scenario.name};

    auto instance = Adapter::create (firstRate, maxBlockLength);
    EXPECT_NE (instance, nullptr);
    if (instance == nullptr)
        return failed;

    // Two states for the message thread to alternate between.
    const auto stateA = stateWith<Adapter> (*instance, fixture::sessionSettings());
    const auto stateB = stateWith<Adapter> (*instance, extremeSettings());

    if (scenario.listeningAids)
    {
        Adapter::restoreStateBlock (*instance, withListeningAids (Adapter::stateBlock (*instance)));
        const auto root = rootElement (stateBlockText (Adapter::stateBlock (*instance)));
        EXPECT_EQ (attributeOf (root, "processingQuality"), "high") << root;
        EXPECT_NE (attributeOf (root, "matchLevel"), "") << root;
    }

    std::unique_ptr<EditorSession> editor;
    if (scenario.withEditor)
    {
        editor = Adapter::openEditor (*instance);
        EXPECT_NE (editor, nullptr);
        if (editor == nullptr)
            return failed;
    }

    reset();
    EXPECT_TRUE (watchLibrary (Adapter::libraryFragment)) << "no loaded library matches " << Adapter::libraryFragment;
    instance->setProcessCallBrackets ({&enter, &leave});

    const auto lengths = blockLengths (scenario.blocks);
    const auto& parameters = expectedParameters();
    const auto totalSamples = (uint64_t)(scenario.seconds * firstRate);

    std::atomic<uint64_t> blocksDone{0};
    std::atomic<bool> audioFinished{false}, pauseRequested{false}, resume{false};
    std::atomic<uint64_t> parameterChanges{0};
    std::atomic<bool> allFiniteSoFar{true};
    std::array<float, 9> lastSent{};
    uint64_t blocksAfterNewRate = 0, bypassedBlocksChecked = 0, bypassedBlocksPassingInput = 0;

    // Restores and the editor need a host that plays at about the pace of real time (here twice
    // as fast), so that the message thread's work falls between and into the blocks.
    const bool paced = scenario.restoreWhilePlaying || scenario.withEditor;

    // The audio goes on past its length until the message thread has done its share (a number of
    // restores, or of clicks and drags), within a bound that keeps the test finite.
    constexpr int restoresWanted = 24;
    std::atomic<bool> messageThreadDone{!paced};

    std::thread audio (
        [&]
        {
            auto signal = makeStereoSignal (maxBlockLength * 4, firstRate);
            uint64_t played = 0, block = 0, blocksSinceToggle = 0;
            bool bypassed = false, pausedOnce = false;

            while (played < totalSamples || (!messageThreadDone.load() && played < 20 * totalSamples))
            {
                if (scenario.secondRate > 0.0 && !pausedOnce && played >= totalSamples / 2)
                {
                    // The host stops calling the plug-in while it prepares it again on the
                    // message thread, then goes on with the same audio thread.
                    pausedOnce = true;
                    pauseRequested = true;
                    while (!resume.load())
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }

                if (scenario.automateEveryBlock)
                {
                    for (size_t i = 0; i < parameters.size(); ++i)
                    {
                        lastSent[i] = automatedValue (parameters[i], i, block);
                        instance->setParameter (parameters[i].id, lastSent[i]);
                    }
                    parameterChanges += parameters.size();
                }

                if (scenario.bypassEvery > 0 && block % (uint64_t)scenario.bypassEvery == 0)
                {
                    bypassed = !bypassed;
                    instance->setBypassed (bypassed);
                    blocksSinceToggle = 0;
                }

                const auto n = lengths[block % lengths.size()];
                const auto offset = (size_t)(block * 97 % (3 * maxBlockLength));
                StereoAudio chunk{{signal[0].begin() + (long)offset, signal[0].begin() + (long)(offset + n)},
                                  {signal[1].begin() + (long)offset, signal[1].begin() + (long)(offset + n)}};
                const auto input = chunk;
                instance->process (chunk, {n});
                if (!allFinite (chunk))
                    allFiniteSoFar = false;

                // Bypassed for longer than the plug-in's 20 ms fade, the block is the input itself.
                if (bypassed && blocksSinceToggle++ * n > (uint64_t)(0.03 * firstRate))
                {
                    ++bypassedBlocksChecked;
                    bypassedBlocksPassingInput += bitIdentical (chunk, input) ? 1 : 0;
                }

                played += n;
                ++block;
                blocksDone = block;
                if (pausedOnce)
                    ++blocksAfterNewRate;

                if (paced)
                    std::this_thread::sleep_for (std::chrono::microseconds ((int64_t)(0.5e6 * n / firstRate)));
            }
            audioFinished = true;
        });

    int restores = 0, turns = 0;
    uint64_t lastRestoreBlock = 0;
    std::vector<uint8_t> lastRestored;

    while (!audioFinished.load())
    {
        if (pauseRequested.exchange (false))
        {
            Adapter::changeSampleRate (instance, scenario.secondRate, maxBlockLength);
            EXPECT_NE (instance, nullptr);
            if (instance == nullptr)
                std::abort(); // the audio thread is waiting for an instance to call
            instance->setProcessCallBrackets ({&enter, &leave});
            EXPECT_TRUE (watchLibrary (Adapter::libraryFragment));
            resume = true;
        }

        if (scenario.restoreWhilePlaying && blocksDone.load() >= lastRestoreBlock + 4)
        {
            lastRestoreBlock = blocksDone.load();
            lastRestored = restores % 2 == 0 ? stateB : stateA;
            Adapter::restoreStateBlock (*instance, lastRestored);
            ++restores;
        }

        if (editor != nullptr)
        {
            editor->interact (turns++);
            if (editor->hasDoneEnough())
                messageThreadDone = true;
        }

        if (scenario.restoreWhilePlaying && restores >= restoresWanted)
            messageThreadDone = true;

        Adapter::pumpMessages (scenario.restoreWhilePlaying ? 1 : 20);
    }
    audio.join();
    instance->setProcessCallBrackets ({});

    auto result = describe (Adapter::format, scenario.name, snapshot(), parameterChanges.load());

    // What each situation must show, so that a quiet run means the situation really happened.
    EXPECT_TRUE (allFiniteSoFar.load());
    EXPECT_GT (result.blocks, 20u);
    EXPECT_EQ (result.firstBlocks, 1u) << "one audio thread calls the plug-in";

    const auto document = stateBlockText (Adapter::stateBlock (*instance));
    if (scenario.automateEveryBlock && !scenario.restoreWhilePlaying && !scenario.withEditor)
        for (size_t i = 0; i < parameters.size(); ++i)
            EXPECT_NEAR (documentValue (document, parameters[i].id), lastSent[i],
                         parameters[i].numChoices > 0 ? 0.0f : 0.006f * (parameters[i].maximum - parameters[i].minimum))
                << parameters[i].id << " after the automation";

    if (scenario.restoreWhilePlaying)
    {
        EXPECT_GE (restores, restoresWanted);
        EXPECT_EQ (documentValue (document, "amount"), documentValue (stateBlockText (lastRestored), "amount"));
    }

    if (scenario.bypassEvery > 0)
    {
        EXPECT_GE (result.blocks / (uint64_t)scenario.bypassEvery, 4u) << "bypass toggles";
        EXPECT_GT (bypassedBlocksChecked, 10u);
        EXPECT_EQ (bypassedBlocksPassingInput, bypassedBlocksChecked) << "bypassed blocks that are the input";
    }

    if (scenario.listeningAids)
        EXPECT_GT (Adapter::latency (*instance), 0) << "High quality reports its latency";

    if (scenario.secondRate > 0.0)
        EXPECT_GT (blocksAfterNewRate, 20u);

    if (editor != nullptr)
        editor->expectInteractionsArrived();

    return result;
}

} // namespace orvane::realtime
