// The plug-in's editor opened and closed by the host, in a real window on a real X server (the test
// runs under Xvfb with a window manager), while the host's audio thread keeps processing.

#include "Vst3Host.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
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

//==============================================================================
namespace
{
/** Where the menu bar puts its A/B controls in an editor of this height: the bar is 9 % of the
    editor's height, the controls sit as far from its left edge as its buttons from its top, as high
    as its text buttons: two segments of 1.1 heights, a gap of 0.2 heights, the square copy button. */
struct CompareControlsPlace
{
    juce::Rectangle<int> a, b, copy;
};

CompareControlsPlace compareControlsIn (int editorHeight)
{
    const auto bar = (float)(int)((float)editorHeight * 0.09f);
    const auto pad = std::max (0.12f * bar, 6.0f);
    const auto height = (int)std::lround (std::max (18.0f, 0.9f * bar - 2.0f * pad));
    const auto segment = (int)std::lround (1.1f * (float)height);
    const auto x = (int)std::lround (pad);
    const auto copyX = x + 2 * segment + (int)std::lround (0.2f * (float)height);
    return {{x, x, segment, height}, {x + segment, x, segment, height}, {copyX, x, height, height}};
}

/** Moves the virtual display's real pointer there and clicks, as a user's mouse does. */
bool clickOnScreen (juce::Point<int> where)
{
    juce::ChildProcess xdotool;
    if (!xdotool.start (juce::StringArray{"xdotool", "mousemove", "--sync", juce::String (where.x),
                                          juce::String (where.y), "click", "1"}))
        return false;
    return xdotool.waitForProcessToFinish (10000) && xdotool.getExitCode() == 0;
}

bool pumpUntil (const std::function<bool()>& condition)
{
    for (int i = 0; i < 400 && !condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (25);
    return condition();
}

/** The parameters a host sees, in their own units and host order. */
std::vector<float> hostValues (juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (size_t i = 0; i < expectedParameters().size(); ++i)
    {
        const auto normalised = plugin.getParameters()[(int)i]->getValue();
        values.push_back (orvane::vst3host::toOwnUnits (expectedParameters()[i], normalised));
    }
    return values;
}

bool near (const std::vector<float>& values, const std::vector<Setting>& settings)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (std::abs (values[i] - settings[i].value) > 1.0e-3f)
            return false;
    return true;
}
} // namespace

TEST (Vst3Editor, ClicksOnTheCompareControlsMoveTheHostsParameters)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the editor test needs an X server: run it under Xvfb";

    // A session whose A is the fixture's setting and whose B is every control turned elsewhere.
    const std::vector<Setting> other{
        {"power", 1.0f}, {"mode", 0.0f}, {"amount", 34.0f}, {"warmth", 4.0f},   {"presence", 12.0f},
        {"edge", 5.0f},  {"air", 18.0f}, {"mix", 18.0f},    {"output", -0.25f},
    };
    std::string inactive;
    {
        orvane::vst3host::Instance source (48000.0, 512);
        ASSERT_TRUE (source.isValid());
        applySettings (source, other);
        inactive = paramChildren (stateBlockText (source.pluginStateBlock()));
    }

    orvane::vst3host::Instance plugin (48000.0, 512);
    ASSERT_TRUE (plugin.isValid());
    applySettings (plugin, fixture::sessionSettings());
    const auto active = stateBlockText (plugin.pluginStateBlock());
    plugin.restoreHostState (
        orvane::vst3host::hostStateFor (makeStateBlock (withCompareSlot (active, false, inactive, "Mix Polish"))));
    ASSERT_TRUE (near (hostValues (plugin.get()), fixture::sessionSettings()));

    // A window the window manager leaves as it is, so the editor keeps the size it chose.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.get().createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (800);
    ASSERT_TRUE (editor->isShowing());

    const auto origin = editor->getScreenPosition();
    const auto place = compareControlsIn (editor->getHeight());

    ASSERT_TRUE (clickOnScreen (origin + place.b.getCentre())) << "xdotool is missing or failed";
    EXPECT_TRUE (pumpUntil ([&] { return near (hostValues (plugin.get()), other); }))
        << "B's setting did not reach the host";

    // Copy B to A, then A: the host keeps B's setting, and the state says both slots are alike.
    ASSERT_TRUE (clickOnScreen (origin + place.copy.getCentre()));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    ASSERT_TRUE (clickOnScreen (origin + place.a.getCentre()));
    EXPECT_TRUE (pumpUntil (
        [&] { return stateBlockText (plugin.pluginStateBlock()).find ("compareSlot") == std::string::npos; }));
    EXPECT_TRUE (near (hostValues (plugin.get()), other));
    EXPECT_EQ (stateBlockText (plugin.pluginStateBlock()).find ("COMPARE"), std::string::npos);

    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}
