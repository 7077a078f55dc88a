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
#include <cstring>
#include <memory>
#include <optional>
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
    bool deltaFromMenu;          // then Delta is chosen in the editor's settings menu (see DeltaCheck)
    bool harmonicsShown = false; // the editor's header display shows the harmonics (a restored state)
};

inline const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> table{
        // name                     blocks           s    automate bypass restore aids   rate      editor delta
        {"SteadyBlocksOf32", Blocks::of32, 1.0, false, 0, false, false, 0.0, false, false},
        {"SteadyBlocksOf512", Blocks::of512, 2.0, false, 0, false, false, 0.0, false, false},
        {"VaryingBlocks", Blocks::varying, 2.0, false, 0, false, false, 0.0, false, false},
        {"AllParametersEveryBlock", Blocks::varying, 2.0, true, 0, false, false, 0.0, false, false},
        {"HostBypassToggled", Blocks::of512, 2.0, false, 12, false, false, 0.0, false, false},
        {"StateRestoredWhilePlaying", Blocks::of512, 2.0, false, 0, true, false, 0.0, false, false},
        {"StateRestoredWhileAutomated", Blocks::of512, 2.0, true, 0, true, false, 0.0, false, false},
        {"HighQualityAndMatchLevel", Blocks::varying, 2.0, true, 0, false, true, 0.0, false, false},
        {"NewSampleRate", Blocks::of512, 2.0, true, 0, false, false, 96000.0, false, false},
        {"EditorOpenWhileAutomated", Blocks::of512, 3.0, true, 0, false, false, 0.0, true, true},
        {"EditorOpenWhileStatesRestored", Blocks::of512, 3.0, true, 0, true, false, 0.0, true, false},
        {"EditorShowingHarmonics", Blocks::of512, 3.0, true, 0, false, false, 0.0, true, false, true},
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
    return hosttest::withRootAttributes (block, "processingQuality=\"high\" matchLevel=\"1\"");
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

    /** Chooses Delta as a user does, with the mouse in the editor's settings menu, and returns
        once the menu has closed. False, with the reason added as a failure, when the menu did not
        open or the choice could not be made. Called on the message thread. */
    virtual bool chooseDelta() = 0;
};

//==============================================================================
/** The stretch of an editor scenario that shows, from the audio alone, that Delta was switched on in
    the editor: with power off, only Delta turns the input into silence. Once the editor session has
    done its share, the host holds power off, and past the 20 ms fade every block must be its
    input, bit for bit. With power still off, the message thread chooses Delta in the editor's
    settings menu; the plug-in acts on the choice in a message of its own, and from then on the
    output must fall silent. The host then switches power on for a while and off again: every block
    that starts after the 20 ms fade must now be exact silence. The audio thread calls the plug-in
    all along, so all of these blocks are watched like any others. */
class DeltaCheck
{
public:
    enum class Stage
    {
        waiting,              // the editor session does its share
        powerOffWithoutDelta, // power held off
        choosing,             // power held off; the message thread chooses Delta in the menu
        chosen,               // power held off; the menu has closed, the output must fall silent
        powerOnWithDelta,     // power held on
        powerOffWithDelta,    // power held off again
        over
    };

    /** The blocks each of the two power-off checks wants past the fade. */
    static constexpr uint64_t blocksWanted = 16;

    /** The message thread's turns after the menu closed within which the output must fall silent:
        each turn handles messages for 20 ms or longer, the plug-in's answer to the choice among
        them. */
    static constexpr int turnsForTheChoice = 10;

    bool hasBegun() const { return stage.load() != Stage::waiting; }
    bool isOver() const { return stage.load() == Stage::over; }
    Stage currentStage() const { return stage.load(); }

    /** The value the host gives "power" with each block of the stage, in place of its automation;
        none while the Delta check has not begun or is over. */
    static std::optional<float> heldPower (Stage s)
    {
        if (s == Stage::waiting || s == Stage::over)
            return std::nullopt;
        return s == Stage::powerOnWithDelta ? 1.0f : 0.0f;
    }

    /** The message thread's turn, once the editor session has done its share. */
    void messageThreadTurn (EditorSession& editor)
    {
        switch (stage.load())
        {
            case Stage::waiting:
                moveOn (Stage::waiting, Stage::powerOffWithoutDelta);
                break;
            case Stage::choosing:
                chosen = editor.chooseDelta();
                turnsSinceChoice = 0;
                moveOn (Stage::choosing, chosen ? Stage::chosen : Stage::over);
                break;
            case Stage::chosen:
                if (++turnsSinceChoice > turnsForTheChoice)
                    moveOn (Stage::chosen, Stage::over);
                break;
            default:
                break;
        }
    }

    /** Called by the audio thread after each block with the stage it read before the block, the
        block's input and the plug-in's output. */
    void afterBlock (Stage during, const hosttest::StereoAudio& input, const hosttest::StereoAudio& output,
                     double sampleRate)
    {
        if (during != stageOfLastBlock)
            samplesInStage = 0;
        stageOfLastBlock = during;

        // Power changes at the start of the stage's first block; a block that starts 20 ms later
        // lies past the power fade.
        const auto seconds = (double)samplesInStage / sampleRate;
        samplesInStage += output[0].size();
        const auto silenceOfASound = isExactSilence (output) && !isExactSilence (input);

        switch (during)
        {
            case Stage::powerOffWithoutDelta:
                if (seconds >= powerFadeSeconds)
                {
                    ++checkedWithoutDelta;
                    inputWithoutDelta += hosttest::bitIdentical (output, input) ? 1 : 0;
                    if (checkedWithoutDelta >= blocksWanted)
                        moveOn (during, Stage::choosing);
                }
                break;
            case Stage::choosing:
            case Stage::chosen:
                if (silenceOfASound)
                {
                    silenceHeard = true;
                    moveOn (during, Stage::powerOnWithDelta);
                }
                break;
            case Stage::powerOnWithDelta:
                if (seconds >= 0.1)
                    moveOn (during, Stage::powerOffWithDelta);
                break;
            case Stage::powerOffWithDelta:
                if (seconds >= powerFadeSeconds)
                {
                    ++checkedWithDelta;
                    silentWithDelta += silenceOfASound ? 1 : 0;
                    if (checkedWithDelta >= blocksWanted)
                        moveOn (during, Stage::over);
                }
                break;
            default:
                break;
        }
    }

    /** Checks, once the audio stopped, what the Delta check heard. */
    void expectDeltaHeard() const
    {
        EXPECT_TRUE (chosen) << "Delta could not be chosen in the editor's settings menu";
        EXPECT_GE (checkedWithoutDelta, blocksWanted) << "blocks checked with power off and Delta off";
        EXPECT_EQ (inputWithoutDelta, checkedWithoutDelta)
            << "blocks with power off and Delta off that are the input, of those checked";
        EXPECT_TRUE (silenceHeard) << "with power off, the output did not fall silent once Delta was chosen";
        EXPECT_GE (checkedWithDelta, blocksWanted) << "blocks checked with Delta on after power went off again";
        EXPECT_EQ (silentWithDelta, checkedWithDelta)
            << "blocks of a sounding input that are exact silence, of those checked with Delta on after power "
               "went off again";
    }

private:
    static constexpr double powerFadeSeconds = 0.02;

    static bool isExactSilence (const hosttest::StereoAudio& audio)
    {
        for (auto& channel : audio)
            for (auto x : channel)
                if (x != 0.0f)
                    return false;
        return true;
    }

    /** Moves from one stage to the next unless the other thread moved on first. */
    void moveOn (Stage from, Stage to) { stage.compare_exchange_strong (from, to); }

    std::atomic<Stage> stage{Stage::waiting};

    // The message thread's own.
    bool chosen = false;
    int turnsSinceChoice = 0;

    // The audio thread's own; read once it has stopped.
    Stage stageOfLastBlock = Stage::waiting;
    uint64_t samplesInStage = 0;
    uint64_t checkedWithoutDelta = 0, inputWithoutDelta = 0, checkedWithDelta = 0, silentWithDelta = 0;
    bool silenceHeard = false;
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

    // The live display reads the audio thread's feed while its editor is open.
    if (scenario.harmonicsShown)
    {
        Adapter::restoreStateBlock (*instance, hosttest::withHarmonicsShown (Adapter::stateBlock (*instance)));
        const auto root = rootElement (stateBlockText (Adapter::stateBlock (*instance)));
        EXPECT_EQ (attributeOf (root, "display"), "harmonics") << root;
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
    // restores, or of clicks and drags), within a bound that keeps the test finite. The Delta check
    // gets a bound of its own from where it begins: a message thread slowed down by painting on a
    // busy machine must not leave it without audio.
    // With the editor open the message thread also paints and drags, so fewer restores fit.
    const int restoresWanted = scenario.withEditor ? 8 : 24;
    std::atomic<bool> messageThreadDone{!paced};

    DeltaCheck delta;

    std::thread audio (
        [&]
        {
            auto signal = makeStereoSignal (maxBlockLength * 4, firstRate);
            uint64_t played = 0, block = 0, blocksSinceToggle = 0, boundFrom = 0;
            bool bypassed = false, pausedOnce = false;

            while (played < totalSamples || (!messageThreadDone.load() && played - boundFrom < 20 * totalSamples))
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

                // In the Delta check the host holds power on or off, in place of its automation.
                const auto deltaStage = delta.currentStage();
                const auto heldPower = DeltaCheck::heldPower (deltaStage);
                if (deltaStage != DeltaCheck::Stage::waiting && boundFrom == 0)
                    boundFrom = played;

                if (scenario.automateEveryBlock)
                {
                    for (size_t i = 0; i < parameters.size(); ++i)
                    {
                        const auto isPower = std::strcmp (parameters[i].id, "power") == 0;
                        lastSent[i] = heldPower && isPower ? *heldPower : automatedValue (parameters[i], i, block);
                        instance->setParameter (parameters[i].id, lastSent[i]);
                    }
                    parameterChanges += parameters.size();
                }
                else if (heldPower)
                {
                    instance->setParameter ("power", *heldPower);
                    ++parameterChanges;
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

                if (scenario.deltaFromMenu)
                    delta.afterBlock (deltaStage, input, chunk, firstRate);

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

        bool editorDone = editor == nullptr;
        if (editor != nullptr)
        {
            // The session's own share ends where the Delta check begins: its host gestures would
            // move power too.
            if (!delta.hasBegun())
                editor->interact (turns++);

            if (editor->hasDoneEnough())
            {
                if (!scenario.deltaFromMenu || delta.isOver())
                    editorDone = true;
                else
                    delta.messageThreadTurn (*editor);
            }
        }

        if (editorDone && (!scenario.restoreWhilePlaying || restores >= restoresWanted))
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
        if (!scenario.automateEveryBlock) // automation would have moved it again since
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

    if (scenario.deltaFromMenu)
        delta.expectDeltaHeard();

    return result;
}

} // namespace orvane::realtime
