// The audio-thread check of the built VST3 and LV2 plug-ins: every scenario of
// AudioThreadScenarios.h with each format, through the project's two test hosts. A scenario fails
// when the plug-in allocates, frees or makes a system call on the audio thread after that
// thread's first block. The table of the whole run is printed at the end and written to
// ORVANE_REALTIME_REPORT.

#include "AudioThreadScenarios.h"

#include "../hosts/Lv2Host.h"
#include "../hosts/Vst3Host.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>
#include <iostream>

using namespace orvane;
using namespace orvane::realtime;

namespace
{
//==============================================================================
/** The editor of the VST3 plug-in in a real window (the program runs under Xvfb). The host
    listens to its parameters for the gestures the plug-in announces; the message thread drags the
    knobs with the X server's test input (xdotool), and moves parameters with gestures of its own
    as a host's control surface does. Then it opens the settings menu with the gear and chooses
    "Delta" there, with the mouse too. */
class Vst3EditorSession final : public EditorSession, private juce::AudioProcessorParameter::Listener
{
public:
    explicit Vst3EditorSession (vst3host::Instance& instanceToUse) : instance (instanceToUse)
    {
        editor.reset (instance.get().createEditorIfNeeded());
        if (editor == nullptr)
            return;

        // A window the window manager leaves alone. The test display's manager maximises every
        // ordinary window to the screen; the hosting window then gives the plug-in's view that
        // size, the view answers with its fixed aspect ratio, and the manager maximises it again,
        // some two thousand times a second, which starves the message thread of every other turn.
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (800);

        for (auto* parameter : instance.get().getParameters())
            parameter->addListener (this);
    }

    ~Vst3EditorSession() override
    {
        for (auto* parameter : instance.get().getParameters())
            parameter->removeListener (this);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    }

    bool isOpen() const { return editor != nullptr && editor->isShowing(); }

    /** Every 150 ms or so, a drag on the next knob or a change from the host's own control, in turn. */
    void interact (int) override
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now - lastAction < 150)
            return;
        lastAction = now;

        if (actions++ % 2 == 0)
            dragKnob (drags % 7);
        else
            setFromMessageThread (hostGestures % 9);
    }

    bool hasDoneEnough() const override { return drags >= wanted && hostGestures >= wanted; }

    void expectInteractionsArrived() override
    {
        EXPECT_GE (drags, wanted);
        EXPECT_GE (hostGestures, wanted);
        EXPECT_GT (gesturesFromThePlugin.load(), 0) << "no drag in the editor reached the plug-in's parameters";
    }

    /** A click on the gear opens the settings menu in a top-level window of its own, which the
        plug-in names "menu"; the pointer then moves onto the line of "Delta" in a few steps and
        clicks there, as a hand does. Returns once the menu has closed; the plug-in acts on the
        choice in a message of its own, which the message thread handles later. */
    bool chooseDelta() override
    {
        const auto gear = gearCentre();
        if (!runXdotool ({"mousemove", juce::String (gear.x), juce::String (gear.y), "sleep", "0.05", "click", "1"}))
            return false;

        const auto menu = waitForMenuWindow (true, 5000);
        if (menu.isEmpty())
        {
            ADD_FAILURE() << "clicking the gear at (" << gear.x << ", " << gear.y << ") opened no menu window";
            return false;
        }

        // The settings menu: four headers of one and a half rows and ten items of one row each
        // ("Processing" with two, "Channels" with four, "Listening" with two, "Display" with two),
        // between the popup menu's borders of 2 pixels (MenuBar.cpp, and JUCE's popup menu).
        constexpr int border = 2;
        const auto row = menuRowHeight();
        const auto header = row + row / 2;
        const auto height = 2 * border + 4 * header + 10 * row;
        if (menu.getY() < gear.y || menu.getHeight() != height)
        {
            ADD_FAILURE() << "the menu window at (" << menu.getX() << ", " << menu.getY() << "), "
                          << menu.getWidth() << " x " << menu.getHeight() << ", is not the settings menu of "
                          << height << " pixels' height below the gear at (" << gear.x << ", " << gear.y << ")";
            runXdotool ({"key", "Escape"});
            return false;
        }

        // "Delta" is the first item under the third header, "Listening".
        const auto x = menu.getX() + menu.getWidth() / 3;
        const auto y = menu.getY() + border + header + 2 * row + header + 4 * row + header + row / 2;
        if (!runXdotool ({"mousemove", juce::String (x - 6), juce::String (y), "sleep", "0.1",
                          "mousemove", juce::String (x - 3), juce::String (y), "sleep", "0.1",
                          "mousemove", juce::String (x), juce::String (y), "sleep", "0.15",
                          "mousedown", "1", "sleep", "0.15", "mouseup", "1"}))
            return false;

        if (!waitForMenuWindow (false, 5000).isEmpty())
        {
            ADD_FAILURE() << "the settings menu stayed open after the click on \"Delta\" at (" << x << ", " << y << ")";
            runXdotool ({"key", "Escape"});
            return false;
        }
        return true;
    }

private:
    /** The centre of knob `column` on the screen: the panel's layout, proportional to the editor
        (PluginEditor.cpp, GUI.cpp): a bar of 9 % of the height above the control panel, and the
        knob row in the panel's lower part. */
    juce::Point<int> knobCentre (int column) const
    {
        const auto bounds = editor->getScreenBounds().toFloat();
        const auto width = bounds.getWidth();
        const auto panelTop = bounds.getY() + (float)(int)(0.09f * bounds.getHeight());
        const auto panelHeight = (float)(int)(0.91f * bounds.getHeight());

        auto row = juce::Rectangle<float> (0.045f * width, 0.36f * panelHeight, 0.91f * width, 0.58f * panelHeight);
        row = row.reduced (0.01f * row.getWidth(), 0.02f * row.getHeight());
        const auto gap = 0.012f * row.getWidth();
        const auto columnWidth = (row.getWidth() - 6.0f * gap) / 7.0f;
        const auto knobSize = juce::jmin (0.36f * row.getHeight(), 0.92f * columnWidth);

        const auto x = bounds.getX() + row.getX() + (float)column * (columnWidth + gap) + 0.5f * columnWidth;
        const auto y = panelTop + row.getY() + 0.38f * row.getHeight() + 0.5f * knobSize;
        return {juce::roundToInt (x), juce::roundToInt (y)};
    }

    /** The height of the bar along the top (9 % of the editor's, in whole pixels), and the
        popup menu's row: round (0.33 of the bar). */
    int menuBarHeight() const { return (int)(0.09f * (float)editor->getHeight()); }
    int menuRowHeight() const { return (int)std::lround (0.33f * (float)menuBarHeight()); }

    /** The centre of the gear on the screen: a square of 0.8 of the bar's height from 90 % of
        the editor's width, centred in the bar's height (MenuBar.cpp). */
    juce::Point<int> gearCentre() const
    {
        const auto bounds = editor->getScreenBounds();
        const auto barHeight = (float)menuBarHeight();
        const auto side = (float)(int)(0.8f * barHeight);
        const auto left = (float)std::lround (0.9f * (float)bounds.getWidth());
        const auto top = (float)(int)(0.5f * (barHeight - side));
        return {bounds.getX() + juce::roundToInt (left + 0.5f * side),
                bounds.getY() + juce::roundToInt (top + 0.5f * side)};
    }

    /** Runs xdotool with these arguments while the message thread keeps turning, as it would in a
        host while the mouse moves; false, with the reason added as a failure, when it failed. */
    bool runXdotool (const juce::StringArray& arguments)
    {
        juce::StringArray command{"xdotool"};
        command.addArray (arguments);
        juce::ChildProcess xdotool;
        if (!xdotool.start (command, 0))
        {
            ADD_FAILURE() << "xdotool is missing (scripts/setup.sh installs it)";
            return false;
        }
        while (xdotool.isRunning())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        if (xdotool.getExitCode() != 0)
        {
            ADD_FAILURE() << "xdotool " << arguments.joinIntoString (" ") << " ended with " << xdotool.getExitCode();
            return false;
        }
        return true;
    }

    /** The screen area of the shown window named "menu" once there is one (shown true), or an
        empty area once there is none (shown false); within the time given, while the message
        thread keeps turning. Otherwise the last area found, or an empty one. */
    juce::Rectangle<int> waitForMenuWindow (bool shown, int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;
        juce::Rectangle<int> area;
        for (;;)
        {
            area = shownMenuWindow();
            if (area.isEmpty() != shown || juce::Time::getMillisecondCounter() > end)
                return area;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
    }

    /** The screen area of a shown top-level window named "menu", as the X server has it; empty
        when there is none. */
    static juce::Rectangle<int> shownMenuWindow()
    {
        juce::ChildProcess xdotool;
        if (!xdotool.start ({"xdotool", "search", "--onlyvisible", "--name", "^menu$", "getwindowgeometry", "--shell",
                             "%1"}))
            return {};

        // One window's values, a name and a number a line: WINDOW, X, Y, WIDTH, HEIGHT, SCREEN.
        const auto lines = juce::StringArray::fromLines (xdotool.readAllProcessOutput());
        auto valueOf = [&lines] (const juce::String& name)
        {
            for (auto& line : lines)
                if (line.startsWith (name + "="))
                    return line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
            return 0;
        };
        return {valueOf ("X"), valueOf ("Y"), valueOf ("WIDTH"), valueOf ("HEIGHT")};
    }

    /** Presses the mouse on the knob and drags it up, then lets go, through the X server. */
    void dragKnob (int column)
    {
        const auto centre = knobCentre (column);
        const auto x = juce::String (centre.x), y = juce::String (centre.y);
        juce::ChildProcess xdotool;
        const juce::StringArray command{"xdotool", "mousemove", x, y, "mousedown", "1",
                                        "mousemove", x, juce::String (centre.y - 15), "sleep", "0.03",
                                        "mousemove", x, juce::String (centre.y - 35), "sleep", "0.03",
                                        "mouseup", "1"};
        ASSERT_TRUE (xdotool.start (command, 0)) << "xdotool is missing (scripts/setup.sh installs it)";

        // The message thread keeps turning while the mouse moves, as it would in a host.
        while (xdotool.isRunning())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        EXPECT_EQ (xdotool.getExitCode(), 0u);
        ++drags;
    }

    /** What a host's own control does: a gesture around a change, on the message thread. */
    void setFromMessageThread (int index)
    {
        auto* parameter = instance.get().getParameters()[index];
        if (parameter == nullptr)
            return;
        inOwnGesture = true;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost ((float)((hostGestures * 37) % 100) / 100.0f);
        parameter->endChangeGesture();
        inOwnGesture = false;
        ++hostGestures;
    }

    void parameterValueChanged (int, float) override {}

    void parameterGestureChanged (int, bool starting) override
    {
        if (starting && !inOwnGesture.load())
            ++gesturesFromThePlugin;
    }

    vst3host::Instance& instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::atomic<bool> inOwnGesture{false};
    std::atomic<int> gesturesFromThePlugin{0};
    static constexpr int wanted = 4;
    int drags = 0, hostGestures = 0, actions = 0;
    juce::uint32 lastAction = 0;
};

//==============================================================================
struct Vst3Adapter
{
    using Instance = vst3host::Instance;
    static constexpr const char* format = "VST3";
    static constexpr const char* libraryFragment = "Orvane Harmonic Enhancer.vst3/";

    static std::unique_ptr<Instance> create (double sampleRate, uint32_t maxBlock)
    {
        auto instance = std::make_unique<Instance> (sampleRate, maxBlock);
        return instance->isValid() ? std::move (instance) : nullptr;
    }

    /** Release, then prepare again at the new rate, on the message thread. */
    static void changeSampleRate (std::unique_ptr<Instance>& instance, double sampleRate, uint32_t maxBlock)
    {
        instance->prepare (sampleRate, maxBlock);
    }

    static std::vector<uint8_t> stateBlock (Instance& instance) { return instance.pluginStateBlock(); }

    static void restoreStateBlock (Instance& instance, const std::vector<uint8_t>& block)
    {
        instance.restoreHostState (vst3host::hostStateFor (block));
    }

    static int latency (Instance& instance) { return instance.get().getLatencySamples(); }

    static void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    static std::unique_ptr<EditorSession> openEditor (Instance& instance)
    {
        if (std::getenv ("DISPLAY") == nullptr || !instance.get().hasEditor())
            return nullptr;
        auto session = std::make_unique<Vst3EditorSession> (instance);
        return session->isOpen() ? std::move (session) : nullptr;
    }
};

struct Lv2Adapter
{
    using Instance = lv2host::Instance;
    static constexpr const char* format = "LV2";
    static constexpr const char* libraryFragment = "Orvane Harmonic Enhancer.lv2/";

    static std::unique_ptr<Instance> create (double sampleRate, uint32_t maxBlock)
    {
        auto instance = std::make_unique<Instance> (sampleRate, maxBlock);
        return instance->isValid() ? std::move (instance) : nullptr;
    }

    /** An LV2 instance is made for one rate: the host makes a new one and hands it the old one's
        state, on the message thread; the same audio thread then calls the new one. */
    static void changeSampleRate (std::unique_ptr<Instance>& instance, double sampleRate, uint32_t maxBlock)
    {
        const auto state = instance->stateBlock();
        instance = create (sampleRate, maxBlock);
        if (instance != nullptr)
            instance->restoreStateBlock (state);
    }

    static std::vector<uint8_t> stateBlock (Instance& instance) { return instance.stateBlock(); }

    static void restoreStateBlock (Instance& instance, const std::vector<uint8_t>& block)
    {
        EXPECT_EQ (instance.restoreStateBlock (block), LV2_STATE_SUCCESS);
    }

    static int latency (Instance& instance) { return instance.reportedLatency(); }

    static void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    static std::unique_ptr<EditorSession> openEditor (Instance&) { return nullptr; }
};

//==============================================================================
std::vector<ScenarioResult>& results()
{
    static std::vector<ScenarioResult> all;
    return all;
}

struct Case
{
    bool lv2;
    size_t scenario;
};

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const bool lv2 : {false, true})
        for (size_t i = 0; i < scenarios().size(); ++i)
            if (!(lv2 && scenarios()[i].withEditor)) // the LV2 test host shows no editor
                cases.push_back ({lv2, i});
    return cases;
}

void PrintTo (const Case& c, std::ostream* out)
{
    *out << (c.lv2 ? "LV2 " : "VST3 ") << scenarios()[c.scenario].name;
}

class AudioThread : public ::testing::TestWithParam<Case>
{
};

TEST_P (AudioThread, NeverAllocatesFreesOrCallsTheSystemAfterItsFirstBlock)
{
    const auto& scenario = scenarios()[GetParam().scenario];
    if (scenario.withEditor)
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the editor scenario needs an X server: run it under Xvfb";

    const auto result = GetParam().lv2 ? play<Lv2Adapter> (scenario) : play<Vst3Adapter> (scenario);
    results().push_back (result);

    EXPECT_EQ (result.forbiddenInPlugin, 0u)
        << result.format << " " << result.scenario << ": the plug-in allocated, freed or called the system on the "
        << "audio thread after its first block:\n"
        << forbiddenSummary (result);
}

INSTANTIATE_TEST_SUITE_P (Scenarios, AudioThread, ::testing::ValuesIn (allCases()),
                          [] (const ::testing::TestParamInfo<Case>& info)
                          {
                              return std::string (info.param.lv2 ? "Lv2_" : "Vst3_")
                                     + scenarios()[info.param.scenario].name;
                          });

//==============================================================================
/** Prints the table of the run and writes it to the report file once all cases have run. */
class ReportWriter : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (results().empty())
            return;

        const auto table = formatReport (results());
        std::cout << "\n" << table << std::flush;

        const char* path = std::getenv ("ORVANE_REALTIME_REPORT");
        if (path == nullptr)
            path = ORVANE_REALTIME_REPORT;
        std::ofstream file (path);
        file << table;
        std::cout << "\nReport written to " << path << "\n";
    }
};
} // namespace

int main (int argc, char** argv)
{
    // Every instance creates the plug-in's storage folders under HOME: keep them out of the real one.
    hosttest::ScopedTemporaryHome home;

    // Only this build's LV2 bundle folder, so an installed copy cannot stand in for the one under test.
    ::setenv ("LV2_PATH", ORVANE_LV2_PATH, 1);

    // The main thread is the host's message thread.
    juce::ScopedJuceInitialiser_GUI juceInit;

    if (!isInterposing())
    {
        std::cerr << "The real-time probe does not come before the C library in this program's symbol lookup\n";
        return 1;
    }

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new ReportWriter);
    return RUN_ALL_TESTS();
}
