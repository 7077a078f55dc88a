// The plug-in's editor opened and closed by the host, in a real window on a real X server (the test
// runs under Xvfb with a window manager), while the host's audio thread keeps processing.

#include "Vst3Host.h"

#if ORVANE_SCREEN_AREA
 #include "ScreenArea.h"
#endif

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

/** The plug-in's editor in a window the window manager leaves as it is (the test display's manager
    would maximise an ordinary one, which the editor's fixed aspect ratio then fights), shown and
    given time to paint; null if the plug-in made none. */
std::unique_ptr<juce::AudioProcessorEditor> showEditor (orvane::vst3host::Instance& plugin)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.get().createEditorIfNeeded());
    if (editor == nullptr)
        return nullptr;
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
    return editor;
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

    auto editor = showEditor (plugin);
    ASSERT_TRUE (editor != nullptr && editor->isShowing());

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

#if ORVANE_SCREEN_AREA
//==============================================================================
namespace
{
/** Plays a 1 kHz sine (amplitude 0 plays digital silence) through the plug-in at about the pace of
    real time on a thread of its own, while the message thread keeps turning, for that long. */
void playWhilePumping (orvane::vst3host::Instance& plugin, float amplitude, double seconds)
{
    constexpr double rate = 48000.0;
    constexpr size_t blockLength = 512;
    std::atomic<bool> stop{false};
    std::thread audio (
        [&]
        {
            for (uint64_t frame = 0; !stop.load(); frame += blockLength)
            {
                StereoAudio block (2, std::vector<float> (blockLength));
                for (size_t i = 0; i < blockLength; ++i)
                {
                    const auto phase = 2.0 * juce::MathConstants<double>::pi * 1000.0 * (double)(frame + i) / rate;
                    block[0][i] = block[1][i] = amplitude * (float)std::sin (phase);
                }
                plugin.process (block, {(uint32_t)blockLength});
                std::this_thread::sleep_for (std::chrono::microseconds ((int64_t)(1.0e6 * blockLength / rate)));
            }
        });
    juce::MessageManager::getInstance()->runDispatchLoopUntil ((int)(1000.0 * seconds));
    stop = true;
    audio.join();

    // The last repaints the editor asked for reach the screen.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}

/** The largest difference of one colour channel between two pictures of the same size. */
int largestChannelDifference (const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size())
        return 255;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (const auto shift : {0, 8, 16})
            largest = std::max (largest, std::abs ((int)((a[i] >> shift) & 0xffu) - (int)((b[i] >> shift) & 0xffu)));
    return largest;
}

size_t pixelsThatDiffer (const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    size_t count = a.size() == b.size() ? 0 : std::max (a.size(), b.size());
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        count += a[i] != b[i] ? 1 : 0;
    return count;
}
} // namespace

// As a user meets it: a session that shows the harmonics opens with them; a tone shows in the
// header while it plays, and once silence has played for a while the editor looks as it did before
// any audio (to within the rasteriser's edge levels, below). With the titles, the default, audio
// changes nothing on screen. The pictures are read from the X server, so they are what the
// plug-in's own window shows.
TEST (Vst3Editor, TheHeaderShowsAToneWithHarmonicsAndNothingOnceSilentWhileTitleIgnoresAudio)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the editor test needs an X server: run it under Xvfb";

    for (const auto harmonics : {true, false})
    {
        SCOPED_TRACE (harmonics ? "Harmonics" : "Title");
        orvane::vst3host::Instance plugin (48000.0, 512);
        ASSERT_TRUE (plugin.isValid());
        if (harmonics)
            plugin.restoreHostState (orvane::vst3host::hostStateFor (withHarmonicsShown (plugin.pluginStateBlock())));
        EXPECT_EQ (attributeOf (rootElement (stateBlockText (plugin.pluginStateBlock())), "display"),
                   harmonics ? "harmonics" : "");

        auto editor = showEditor (plugin);
        ASSERT_TRUE (editor != nullptr && editor->isShowing());

        const auto area = editor->getScreenBounds();
        const auto before = grabScreenArea (area);
        ASSERT_EQ (before.size(), (size_t)area.getWidth() * (size_t)area.getHeight()) << area.toString();

        // A tone at -12 dBFS: the spectra, the meters and the LEDs move, inside the header only.
        playWhilePumping (plugin, 0.25f, 1.0);
        const auto withTone = grabScreenArea (area);
        const auto changed = pixelsThatDiffer (before, withTone);
        if (harmonics)
        {
            EXPECT_GT (changed, 500u) << "the tone does not show";
            // The header display lies in the upper half of the editor, below the menu bar.
            size_t changedBelowTheHeader = 0;
            for (int y = area.getHeight() / 2; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    const auto i = (size_t)y * (size_t)area.getWidth() + (size_t)x;
                    changedBelowTheHeader += before[i] != withTone[i] ? 1 : 0;
                }
            EXPECT_EQ (changedBelowTheHeader, 0u);
        }
        else
        {
            EXPECT_EQ (changed, 0u) << "the titles changed with the audio";
        }

        // Silence: the spectra fall at 20 dB a second from the tone's level to the floor and the
        // meters' holds end, after which the picture is the one before any audio. The LEDs the
        // tone lit come back with the same colours drawn the same way, but JUCE's rasteriser gives
        // a curved edge's pixels slightly different coverage depending on where the window's
        // repaint image starts (the first paint starts at the window's corner, the LEDs' last
        // repaint at the corner of the area that changed): about 20 edge pixels of those LEDs, up
        // to 14 levels apart. A lit LED or any trace of a curve or a meter is tens of levels away
        // from the dark screen, so the check allows 16.
        playWhilePumping (plugin, 0.0f, harmonics ? 6.0 : 0.5);
        const auto afterSilence = grabScreenArea (area);
        EXPECT_LE (largestChannelDifference (before, afterSilence), 16) << "after silence";
        if (harmonics)
            EXPECT_GT (largestChannelDifference (before, withTone), 16) << "the tone is not far enough from the rest";
        else
            EXPECT_EQ (pixelsThatDiffer (before, afterSilence), 0u);

        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    }
}
#endif
