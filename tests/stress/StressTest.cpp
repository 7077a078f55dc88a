// A bounded run of everything at once, as a busy session does it: one thread plays audio, another
// automates parameters, and the message thread saves and restores host state, applies factory
// presets, saves, loads, renames and deletes user presets, switches and copies the A/B slots and
// opens and closes the editor.
//
// ORVANE_STRESS_SECONDS sets the duration (20 s by default). Needs an X server for the editor.
#include "TestHelpers.h"

#include <atomic>
#include <map>
#include <set>
#include <thread>

using namespace orvane::test;

namespace
{
// Values under one second, including text that does not parse as a number (read as 0), become 1 s:
// "0.5" and "abc" both give a 1 s run; an unset variable gives 20 s.
double stressSeconds()
{
    if (const char* text = std::getenv ("ORVANE_STRESS_SECONDS"))
        return std::max (1.0, juce::String (text).getDoubleValue());
    return 20.0;
}

constexpr int maxBlockSize = 1024;
// The main loop keeps running past the deadline until the editor has opened and closed this many
// times, so short runs still exercise it.
constexpr int minimumEditorCycles = 50;

/** Plays audio the way a host's client layer does: holds the callback lock for a block and plays
    silence while the plug-in is suspended. Block sizes vary at random up to the prepared maximum. */
class AudioThread
{
public:
    explicit AudioThread (OrvaneAudioProcessor& p) : processor (p) {}

    void start()
    {
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        running.store (false);
        thread.join();
    }

    std::atomic<long> blocks { 0 }, nonFiniteSamples { 0 };

private:
    void run()
    {
        // A fixed seed makes the sequence of block sizes and noise repeatable, though not how it
        // interleaves with the other threads.
        juce::Random random (99);
        juce::AudioBuffer<float> buffer (2, maxBlockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (running.load())
        {
            // nextInt (1024) gives 0 to 1023, so sizes run from 1 to 1024 and never exceed the
            // buffer or the size passed to prepareToPlay.
            const auto size = 1 + random.nextInt (maxBlockSize);
            for (int i = 0; i < size; ++i)
            {
                phase += 0.031;
                // A sine stepping 0.031 rad per sample at amplitude 0.4, plus noise of at most
                // ±0.05; the right channel is its negation.
                const auto s = (float) (0.4 * std::sin (phase)) + 0.1f * (random.nextFloat() - 0.5f);
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, -s);
            }

            // This wraps the buffer's own channel pointers at the drawn length without copying, so
            // processBlock sees exactly size samples.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, size);
            {
                // JUCE's suspendProcessing takes this same lock, so the suspension check and the
                // processing cannot interleave with a suspend made from the message thread.
                const juce::ScopedLock lock (processor.getCallbackLock());
                if (processor.isSuspended())
                    block.clear();
                else
                    processor.processBlock (block, midi);
            }

            // Every output sample is checked after the block; the test expects none to be NaN or
            // infinite.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        ++nonFiniteSamples;
            ++blocks;
        }
    }

    OrvaneAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** Moves random parameters from its own thread, as host automation does. */
class AutomationThread
{
public:
    explicit AutomationThread (OrvaneAudioProcessor& p) : processor (p) {}

    void start()
    {
        thread = std::thread ([this] {
            juce::Random random (7);
            auto& parameters = processor.getParameters();
            while (running.load())
            {
                // Any parameter may be drawn, with a normalised value from 0 to 1.
                auto* parameter = parameters[random.nextInt (parameters.size())];
                parameter->setValueNotifyingHost (random.nextFloat());
                ++changes;
                // The 300 µs pause gives at most about 3300 changes a second.
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
        });
    }

    void stop()
    {
        running.store (false);
        thread.join();
    }

    std::atomic<long> changes { 0 };

private:
    OrvaneAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace

TEST (Concurrency, EverythingAtOnceForABoundedTime)
{
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, maxBlockSize);
    processor.prepareToPlay (48000.0, maxBlockSize);

    AudioThread audio (processor);
    AutomationThread automation (processor);
    audio.start();
    automation.start();

    // The preset folder as the operations should leave it: file name of every preset saved.
    std::set<juce::String> expectedFiles;
    // Expected contents are tracked by file name, not preset name, so the check compares whatever
    // file the manager assigns to names such as "Drums/Room", "bass" and "Bass".
    auto fileOf = [&] (const juce::String& name) { return processor.presetManager.getPresetFile (name).getFileName(); };
    const juce::StringArray names { "Lead", "Pad", "Drums/Room", "bass", "Bass", "Keys 2" };
    const auto factory = OrvaneAudioProcessor::getFactoryPresetNames();

    std::map<juce::String, int> counts;
    // A fixed seed makes the order of operations repeatable.
    juce::Random random (2026);
    int editorCycles = 0;

    // An ASSERT failing here returns only from this lambda; the loop notices it through
    // HasFatalFailure below.
    auto cycleEditor = [&] {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        // Let its timers run against the changing parameters.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (40 + random.nextInt (40));
        editor.reset();
        ++editorCycles;
    };

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + stressSeconds() * 1000.0;
    // Both conditions must be met: the time has run out and at least minimumEditorCycles editors
    // have been cycled.
    while (juce::Time::getMillisecondCounterHiRes() < deadline || editorCycles < minimumEditorCycles)
    {
        const auto name = names[random.nextInt (names.size())];
        const auto file = fileOf (name);
        const auto exists = expectedFiles.count (file) > 0;

        // nextInt (8) gives 0 to 7: cases 0 to 6 and the editor cycle (7) each have a one in eight
        // chance.
        switch (random.nextInt (8))
        {
            case 0:
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                processor.setStateInformation (state.getData(), (int) state.getSize());
                ++counts["state save and restore"];
                break;
            }
            case 1:
                processor.applyFactoryPreset (factory[random.nextInt (factory.size())]);
                ++counts["factory preset"];
                break;
            case 2:
                // A save must succeed whether it creates the file or overwrites it.
                ASSERT_TRUE (processor.saveUserPreset (name)) << name;
                expectedFiles.insert (file);
                ++counts["save"];
                break;
            case 3:
                // A load must succeed exactly when the file is expected to exist.
                EXPECT_EQ (processor.loadUserPreset (name), exists) << name;
                ++counts["load"];
                break;
            case 4:
            {
                const auto newName = names[random.nextInt (names.size())];
                const auto newFile = fileOf (newName);
                // Renaming onto the same file fails: "Lead" to "Lead" gives newFile equal to file,
                // which is already in expectedFiles, so shouldWork is false.
                const auto shouldWork = exists && expectedFiles.count (newFile) == 0;
                EXPECT_EQ (processor.renameUserPreset (name, newName), shouldWork) << name << " -> " << newName;
                if (shouldWork)
                {
                    expectedFiles.erase (file);
                    expectedFiles.insert (newFile);
                }
                ++counts["rename"];
                break;
            }
            case 5:
                EXPECT_EQ (processor.deleteUserPreset (name), exists) << name;
                // The name is erased whether or not it existed; deleting a missing preset must
                // fail and leaves the set unchanged.
                expectedFiles.erase (file);
                ++counts["delete"];
                break;
            case 6:
            {
                using Slot = CompareSlots::Slot;
                if (random.nextBool())
                {
                    const auto other = processor.getActiveCompareSlot() == Slot::a ? Slot::b : Slot::a;
                    processor.selectCompareSlot (other);
                    EXPECT_EQ (processor.getActiveCompareSlot(), other);
                    ++counts["A/B switch"];
                }
                else
                {
                    processor.copyToInactiveCompareSlot();
                    ++counts["A/B copy"];
                }
                break;
            }
            default:
                cycleEditor();
                break;
        }

        // Breaking here, rather than returning, still lets the threads be stopped and joined
        // below.
        if (::testing::Test::HasFatalFailure())
            break;
    }

    // Both threads are joined before any check, so the counters are final and no parameter change
    // or block runs while the folder is read.
    automation.stop();
    audio.stop();

    std::set<juce::String> actualFiles;
    // Only the top level of the preset folder is listed, files and folders alike.
    for (auto& f : processor.presetManager.getPresetDirectory().findChildFiles (juce::File::findFilesAndDirectories,
                                                                                 false))
        actualFiles.insert (f.getFileName());

    EXPECT_EQ (actualFiles, expectedFiles);
    EXPECT_EQ (audio.nonFiniteSamples.load(), 0);
    EXPECT_GT (audio.blocks.load(), 0);
    EXPECT_GE (editorCycles, minimumEditorCycles);
    // After all the state restores and preset operations, the processor must not be left
    // suspended.
    EXPECT_FALSE (processor.isSuspended());

    std::cout << "[          ] " << stressSeconds() << " s: " << audio.blocks.load() << " audio blocks, "
              << automation.changes.load() << " automation changes, " << editorCycles << " editor cycles";
    for (auto& [what, n] : counts)
        std::cout << ", " << n << " " << what;
    std::cout << "\n";
}
