/*
 * Drives the panel through its knobs, value labels and mode and power buttons, and checks how it
 * follows parameter changes. Changes made from another thread reach the panel only when its
 * periodic refresh polls the processor, so most tests set a value, wait with waitForNextRefresh
 * and then read buttons and labels. On-screen tests click and type through the real window and run
 * the message loop until an edit starts or ends. One test counts allocations on the writing thread
 * to show that setting parameters there allocates nothing.
 */
#include "PanelFixture.h"

#include "AllocationCounter.h"

#include <thread>

namespace orvane::test
{
namespace
{
//==============================================================================
TEST (ValueText, FormatsOutputInDecibelsAndEverythingElseInPercent)
{
    struct Case
    {
        const char* sliderName;
        double value;
        const char* expected;
    };
    // The three spellings of output all give dB, so the name is compared ignoring case. Positive
    // decibels carry a plus sign and 0 dB does not. 12.34 shows as 12.3 %, with one decimal place.
    const Case cases[] = {
        { "Output", -18.0, "-18.0 dB" },
        { "Output", 0.0, "0.0 dB" },
        { "Output", 6.5, "+6.5 dB" },
        { "output", 18.0, "+18.0 dB" },
        { "OUTPUT", -3.5, "-3.5 dB" },
        { "Amount", 55.0, "55.0 %" },
        { "Mix", 0.0, "0.0 %" },
        { "Warmth", 100.0, "100.0 %" },
        { "Air", 12.34, "12.3 %" },
        // Only the output knob has a unit other than percent, whatever else the name says.
        { "Output gain", 6.0, "6.0 %" },
        { "", 42.0, "42.0 %" },
    };

    // A home of its own keeps this processor out of the real home folder; the panel is needed only
    // for its formatSliderValue.
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    OrvaneGUI panel (processor);

    for (const auto& c : cases)
    {
        juce::Slider slider (c.sliderName);
        // A range of -100 to 100 holds every case value, so setValue keeps each one as given
        // instead of clamping it.
        slider.setRange (-100.0, 100.0);
        slider.setValue (c.value, juce::dontSendNotification);
        EXPECT_EQ (panel.formatSliderValue (slider), c.expected) << c.sliderName << " at " << c.value;
    }
}

//==============================================================================
juce::Label& valueLabelFor (OrvaneGUI& panel, const juce::String& parameterID)
{
    // Names are lowered before comparing, so a lower-case ID finds a knob whose name differs from
    // it only in case.
    for (auto& v : panel.getControlVisuals())
        if (v.slider->getName().toLowerCase() == parameterID)
            return *v.valueLabel;

    // ADD_FAILURE lets the test go on, so a reference must still be returned. The first control's
    // label stands in, and the test then fails on wrong text instead of crashing.
    ADD_FAILURE() << "no knob for " << parameterID;
    return *panel.getControlVisuals()[0].valueLabel;
}

TEST_F (PanelOnScreen, TypedValuesAreCleanedClampedAndWrittenBack)
{
    struct Case
    {
        const char* parameterID;
        float startValue;
        const char* typed;
        float expectedValue;
        const char* expectedText;
    };
    // "-40" on output ends at -18, so -18 dB is output's lowest value. Letters alone read as 0.
    // Leading spaces and the percent sign are dropped before reading.
    const Case cases[] = {
        { "output", 0.0f, "-3.5 dB", -3.5f, "-3.5 dB" },
        { "output", 0.0f, "+4", 4.0f, "+4.0 dB" },  // the plus sign is dropped, the number stays
        { "mix", 42.0f, "250", 100.0f, "100.0 %" }, // clamped to the knob's range
        { "output", 6.0f, "-40", -18.0f, "-18.0 dB" },
        { "output", 6.0f, "loud", 0.0f, "0.0 dB" }, // letters only read as 0
        { "warmth", 28.0f, "  33.3%", 33.3f, "33.3 %" },
        { "amount", 55.0f, "abc", 0.0f, "0.0 %" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parameterID) + " <- \"" + c.typed + "\"");
        processor->setParamValue (c.parameterID, c.startValue);
        // Setting the start value and waiting one refresh puts the label's text in step with it
        // before the label is clicked.
        ASSERT_TRUE (waitForNextRefresh (*panel));
        auto& label = valueLabelFor (*panel, c.parameterID);

        click (label);
        ASSERT_TRUE (label.isBeingEdited());
        // Keys typed before the editor has focus would go elsewhere, so the loop runs until it has
        // focus.
        ASSERT_TRUE (runMessageLoopUntil (
            [&label] { return label.getCurrentTextEditor()->hasKeyboardFocus (false); }));
        type (c.typed); // replaces the selected old value
        pressReturn();
        // Return ends the edit asynchronously; waiting for it lets the stored value and the
        // rewritten text be read.
        ASSERT_TRUE (runMessageLoopUntil ([&label] { return ! label.isBeingEdited(); }));

        EXPECT_NEAR (value (c.parameterID), c.expectedValue, 1e-4);
        EXPECT_EQ (label.getText(), c.expectedText);
    }
}

//==============================================================================
TEST_F (PanelFixture, RefreshFollowsHostAutomationOfModeAndPowerWithinOneTick)
{
    ASSERT_TRUE (waitForNextRefresh (*panel));
    ASSERT_TRUE (panel->smoothButton.getToggleState());
    ASSERT_FALSE (panel->focusedButton.getToggleState());
    // The starting state: smooth mode lit and power on.
    ASSERT_TRUE (panel->powerButton.isLit);

    // The host writes from a thread of its own.
    std::thread host (
        [this]
        {
            // A mode of 1 selects focused and a power of 0 switches off. Both are written from a
            // second thread, as a host would write them.
            processor->apvts.getParameter ("mode")->setValueNotifyingHost (1.0f);
            processor->apvts.getParameter ("power")->setValueNotifyingHost (0.0f);
        });
    host.join();

    // Nothing follows before the message loop runs: the panel does not listen, it polls.
    EXPECT_TRUE (panel->smoothButton.getToggleState());
    EXPECT_TRUE (panel->powerButton.isLit);

    // One refresh is enough for both parameters to show on the panel.
    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_FALSE (panel->smoothButton.getToggleState());
    EXPECT_TRUE (panel->focusedButton.getToggleState());
    EXPECT_FALSE (panel->powerButton.isLit);
    EXPECT_FALSE (panel->isPowerOn());

    std::thread back (
        [this]
        {
            processor->apvts.getParameter ("mode")->setValueNotifyingHost (0.0f);
            processor->apvts.getParameter ("power")->setValueNotifyingHost (1.0f);
        });
    back.join();

    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_TRUE (panel->smoothButton.getToggleState());
    EXPECT_FALSE (panel->focusedButton.getToggleState());
    EXPECT_TRUE (panel->powerButton.isLit);
    EXPECT_TRUE (panel->isPowerOn());
}

// A host automates from its audio thread. With the panel open, that thread must not allocate, lock
// the message queue or post anything for the panel: the knobs take the values at the next refresh.
TEST_F (PanelFixture, HostAutomationFromItsOwnThreadMovesEveryKnobAtTheNextRefreshAndPostsNothing)
{
    struct Case
    {
        const char* id;
        // A pointer to the panel member that holds the knob, so one loop can check all seven
        // knobs.
        juce::Slider OrvaneGUI::*knob;
        float value;
    };
    const Case cases[] = {
        { "warmth", &OrvaneGUI::warmthSlider, 81.5f },     { "presence", &OrvaneGUI::presenceSlider, 3.0f },
        { "edge", &OrvaneGUI::edgeSlider, 100.0f },        { "air", &OrvaneGUI::airSlider, 0.0f },
        { "amount", &OrvaneGUI::amountSlider, 47.25f },    { "mix", &OrvaneGUI::mixSlider, 66.0f },
        { "output", &OrvaneGUI::outputSlider, -11.5f },
    };

    ASSERT_TRUE (waitForNextRefresh (*panel));

    // -1 means the thread never finished its count.
    long allocationsOnHostThread = -1;
    std::thread host (
        [&]
        {
            // Counting only around the writes on this thread shows whether setting the parameters,
            // with everything listening to them, allocates.
            const auto before = allocationCount();
            for (const auto& c : cases)
            {
                auto* parameter = processor->apvts.getParameter (c.id);
                // convertTo0to1 turns each value in the knob's units, for example -11.5 dB for
                // output, into the normalised value that a host writes.
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.value));
            }
            allocationsOnHostThread = allocationCount() - before;
        });
    host.join();
    EXPECT_EQ (allocationsOnHostThread, 0) << "the host's thread allocated while setting parameters";

    // This holds only because every case value differs from the value the knob shows before the
    // refresh.
    for (const auto& c : cases)
        EXPECT_NE ((panel.get()->*c.knob).getValue(), c.value) << c.id << " moved before the refresh";

    ASSERT_TRUE (waitForNextRefresh (*panel));
    for (const auto& c : cases)
        EXPECT_NEAR ((panel.get()->*c.knob).getValue(), c.value, 1.0e-4) << c.id;
    // -11.5 shows with its sign and one decimal place; 81.5 shows with a percent sign.
    EXPECT_EQ (panel->outputValueLabel.getText(), "-11.5 dB");
    EXPECT_EQ (panel->warmthValueLabel.getText(), "81.5 %");
}

TEST_F (PanelFixture, RefreshRewritesValueTextsFromTheKnobs)
{
    processor->setParamValue ("output", -7.26f);
    processor->setParamValue ("edge", 61.0f);
    ASSERT_TRUE (waitForNextRefresh (*panel));

    // -7.26 rounds to -7.3 dB. Warmth and mix were not set, so they show 28.0 % and 42.0 %.
    EXPECT_EQ (panel->outputValueLabel.getText(), "-7.3 dB");
    EXPECT_EQ (panel->edgeValueLabel.getText(), "61.0 %");
    EXPECT_EQ (panel->warmthValueLabel.getText(), "28.0 %");
    EXPECT_EQ (panel->mixValueLabel.getText(), "42.0 %");

    // A text that no longer matches its knob is written back even while the knob stays still.
    panel->edgeValueLabel.setText ("61", juce::dontSendNotification);
    // The text was set without notification while edge stays at 61, so the refresh must compare
    // the texts and not only the values.
    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_EQ (panel->edgeValueLabel.getText(), "61.0 %");
}

//==============================================================================
TEST_F (PanelOnScreen, TwoClicksOnPowerReturnItToItsFirstValue)
{
    ASSERT_FLOAT_EQ (value ("power"), 1.0f);

    click (panel->powerButton);
    ASSERT_TRUE (waitForNextRefresh (*panel));
    // One click must change power only once, even though the button's callbacks fire on every
    // change.
    EXPECT_FLOAT_EQ (value ("power"), 0.0f) << "one click flips power once";
    EXPECT_FALSE (panel->powerButton.isLit);
    EXPECT_FALSE (panel->powerButton.getToggleState());

    click (panel->powerButton);
    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_FLOAT_EQ (value ("power"), 1.0f);
    EXPECT_TRUE (panel->powerButton.isLit);
    EXPECT_TRUE (panel->powerButton.getToggleState());

    // The keyboard and accessibility path flips it the same way.
    panel->powerButton.triggerClick();
    // triggerClick delivers its click asynchronously, so the loop runs until power has changed.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return value ("power") < 0.5f; }));
    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_FLOAT_EQ (value ("power"), 0.0f);
}

// The power button mirrors "power" through its attachment, which fires the button's click
// callbacks on every change. Changes made elsewhere must stick while the panel is open.
TEST_F (PanelFixture, PowerChangedElsewhereIsNotUndoneByThePanel)
{
    processor->setParamValue ("power", 0.0f);
    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_FLOAT_EQ (value ("power"), 0.0f);

    // Power was 0 before, so it shows that the preset switches power on and selects focused mode.
    processor->applyFactoryPreset ("Bass Focus");
    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_FLOAT_EQ (value ("power"), 1.0f) << "a factory preset switches power on";
    EXPECT_TRUE (panel->powerButton.isLit);
    EXPECT_TRUE (panel->focusedButton.getToggleState());

    std::thread host ([this] { processor->apvts.getParameter ("power")->setValueNotifyingHost (0.0f); });
    host.join();
    ASSERT_TRUE (waitForNextRefresh (*panel));
    // A second refresh gives the panel one more chance to undo the host's change before power is
    // read.
    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_FLOAT_EQ (value ("power"), 0.0f) << "host automation of power sticks";
    EXPECT_FALSE (panel->powerButton.isLit);
}

TEST_F (PanelOnScreen, ModeButtonsSetModeAndNeverFlipThemselves)
{
    ASSERT_TRUE (panel->smoothButton.getToggleState());

    click (panel->focusedButton);
    // The click writes mode at once, but the button lights only when the next refresh polls it.
    EXPECT_FLOAT_EQ (value ("mode"), 1.0f);
    EXPECT_FALSE (panel->focusedButton.getToggleState()) << "lights only at the next refresh";
    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_TRUE (panel->focusedButton.getToggleState());
    EXPECT_FALSE (panel->smoothButton.getToggleState());

    // Clicking the lit button again changes nothing.
    click (panel->focusedButton);
    // Clicking the button that is already lit leaves it lit: it never toggles itself off.
    EXPECT_TRUE (panel->focusedButton.getToggleState());
    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_FLOAT_EQ (value ("mode"), 1.0f);
    EXPECT_TRUE (panel->focusedButton.getToggleState());
    EXPECT_FALSE (panel->smoothButton.getToggleState());

    click (panel->smoothButton);
    EXPECT_FLOAT_EQ (value ("mode"), 0.0f);
    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_TRUE (panel->smoothButton.getToggleState());
    EXPECT_FALSE (panel->focusedButton.getToggleState());
}

//==============================================================================
TEST_F (PanelOnScreen, ValueLabelBeingEditedIsNotOverwrittenByAutomation)
{
    auto& label = panel->mixValueLabel;
    ASSERT_EQ (label.getText(), "42.0 %");

    click (label);
    ASSERT_TRUE (label.isBeingEdited());
    ASSERT_TRUE (
        runMessageLoopUntil ([&label] { return label.getCurrentTextEditor()->hasKeyboardFocus (false); }));
    type ("77");

    // A normalised 0.1 on mix is 10 %, as the knob check below expects.
    std::thread host ([this] { processor->apvts.getParameter ("mix")->setValueNotifyingHost (0.1f); });
    host.join();
    ASSERT_TRUE (waitForNextRefresh (*panel));
    // Two refreshes give the panel more than one chance to overwrite the text being edited.
    ASSERT_TRUE (waitForNextRefresh (*panel));

    ASSERT_TRUE (label.isBeingEdited());
    EXPECT_EQ (label.getCurrentTextEditor()->getText(), "77");
    // The label's own text keeps the old value while its editor holds "77"; only the knob has
    // moved.
    EXPECT_EQ (label.getText(), "42.0 %");
    EXPECT_NEAR (panel->mixSlider.getValue(), 10.0, 1e-4) << "the knob itself follows at once";

    // Abandoning the edit shows the current value again at the next refresh.
    panel->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    // Escape sent through the window cancels the edit, so "77" is never committed and mix stays at
    // 10.
    ASSERT_TRUE (runMessageLoopUntil ([&label] { return ! label.isBeingEdited(); }));
    ASSERT_TRUE (waitForNextRefresh (*panel));
    EXPECT_EQ (label.getText(), "10.0 %");
    EXPECT_NEAR (value ("mix"), 10.0f, 1e-4);
}

TEST_F (PanelOnScreen, ValueEditorIsStyledForTyping)
{
    auto& label = panel->amountValueLabel;
    click (label);
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);

    EXPECT_EQ (editor->getJustificationType().getFlags(), juce::Justification::centred);
    EXPECT_EQ (editor->findColour (juce::TextEditor::textColourId).getARGB(), 0xff383f49u);
    EXPECT_EQ (editor->findColour (juce::TextEditor::backgroundColourId).getARGB(), 0xf0ebf0f6u);
    EXPECT_EQ (editor->findColour (juce::CaretComponent::caretColourId).getARGB(), 0xff5a646eu);
    // Because the whole value is selected, typing replaces it, which the typed-values test relies
    // on.
    EXPECT_EQ (editor->getHighlightedText(), "55.0 %") << "the whole value is selected";

    // The near-white editing background covers the label, as the user sees it over the panel.
    const auto image = panel->createComponentSnapshot (label.getBounds());
    // Four pixels from the left edge at half height lies on the editor's background, to the left
    // of the centred text.
    const auto background = image.getPixelAt (4, image.getHeight() / 2);
    // A distance of up to 12 allows for small colour blending in the snapshot.
    EXPECT_LE (colourDistance (background, juce::Colour (0xffebf0f6)), 12) << describe (background);
}

TEST_F (PanelOnScreen, ClickingElsewhereCommitsWhatWasTyped)
{
    auto& label = panel->airValueLabel;
    click (label);
    ASSERT_TRUE (
        runMessageLoopUntil ([&label] { return label.getCurrentTextEditor()->hasKeyboardFocus (false); }));
    type ("64");

    // A click on the panel, here through a caption, which lets clicks through.
    click (panel->warmthLabel);
    // Moving focus away commits the typed value just as Return does.
    ASSERT_TRUE (runMessageLoopUntil ([&label] { return ! label.isBeingEdited(); }));

    EXPECT_NEAR (value ("air"), 64.0f, 1e-4);
    EXPECT_EQ (label.getText(), "64.0 %");
}
} // namespace
} // namespace orvane::test
