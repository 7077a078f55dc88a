// The plug-in's editor opened and closed by the host, in a real window on a real X server (the test
// runs under Xvfb with a window manager), while the host's audio thread keeps processing.

#include "Vst3Host.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvane::hosttest;

TEST (Vst3Editor, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the editor test needs an X server: run it under Xvfb";

    orvane::vst3host::Instance plugin (48000.0, 512);
    ASSERT_TRUE (plugin.isValid());
    ASSERT_TRUE (plugin.get().hasEditor());

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> allFiniteSoFar{true};
    std::thread audio (
        [&]
        {
            while (!stop.load())
            {
                auto signal = makeStereoSignal (512, 48000.0, (unsigned)blocks.load());
                plugin.process (signal, {512});
                if (!allFinite (signal))
                    allFiniteSoFar = false;
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.get().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar |
                              juce::ComponentPeer::windowIsResizable);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (600);

        EXPECT_TRUE (editor->isShowing());
        EXPECT_NE (editor->getPeer(), nullptr);
        EXPECT_GT (editor->getWidth(), 100);
        EXPECT_GT (editor->getHeight(), 100);
        EXPECT_EQ (plugin.get().getActiveEditor(), editor.get());

        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_EQ (plugin.get().getActiveEditor(), nullptr);
    }

    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 10);
    EXPECT_TRUE (allFiniteSoFar.load());

    // The instance is whole after its editor came and went: its state still round-trips.
    orvane::vst3host::Instance other (48000.0, 512);
    ASSERT_TRUE (other.isValid());
    const auto saved = plugin.hostState();
    other.restoreHostState (saved);
    EXPECT_EQ (other.hostState(), saved);
}
