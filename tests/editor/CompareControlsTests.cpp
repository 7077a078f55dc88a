// The A/B compare controls at the left end of the menu bar: where they sit at every editor size,
// what they look like, and what clicking them does to the processor.
#include "EditorFixture.h"

using namespace orvane::test;

namespace
{
using Slot = CompareSlots::Slot;

const juce::Colour backgroundColour { 0xff0a0b0c };
const juce::Colour litFill { 0xff3b4045 };
const juce::Colour unlitFill { 0xff181e24 };
const juce::Colour borderColour { 0xff384452 };

struct Slots
{
    const char *a, *b; // factory presets
};

/** A processor whose A holds one factory preset and B another, with A active. */
void setUpSlots (OrvaneAudioProcessor& processor, const Slots& slots)
{
    processor.applyFactoryPreset (slots.a);
    processor.selectCompareSlot (Slot::b);
    processor.applyFactoryPreset (slots.b);
    processor.selectCompareSlot (Slot::a);
}

float valueOf (OrvaneAudioProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

/** Every pixel that differs between two pictures of the same size, as the smallest rectangle
    holding them all; empty when none does. */
juce::Rectangle<int> differingArea (const juce::Image& a, const juce::Image& b)
{
    juce::Rectangle<int> area;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });
    return area;
}

/** Clicks a button as the framework does for a key press or an accessibility action, and lets the
    message loop deliver the click. */
void click (juce::Button& button)
{
    button.triggerClick();
    pump (30);
}

/** A colour to within a level or two per channel: outlines drawn as paths are slightly transparent. */
void expectColour (juce::Colour actual, juce::Colour expected, const char* what)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), 2) << what;
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 2) << what;
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 2) << what;
}

/** Moves the real pointer of the virtual display and clicks there, as a user's mouse does. */
bool clickOnScreen (juce::Point<int> where)
{
    juce::ChildProcess xdotool;
    if (! xdotool.start (juce::StringArray { "xdotool", "mousemove", "--sync", juce::String (where.x),
                                             juce::String (where.y), "click", "1" }))
        return false;

    return xdotool.waitForProcessToFinish (10000) && xdotool.getExitCode() == 0;
}
} // namespace

//==============================================================================
TEST (CompareControlsLayout, SitAtTheLeftEndOfTheBarAndNeverMeetItsButtons)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> controls;
        int segmentWidth, copyX;
    };

    const Case cases[] = {
        // The smallest editor's bar: the text buttons' 18-pixel minimum height, 6 pixels from the edges.
        { 400, 27, { 6, 6, 62, 18 }, 20, 44 },
        // The default editor, the editor on the tests' screen, and the largest editor.
        { 765, 53, { 6, 6, 120, 35 }, 39, 85 },
        { 787, 55, { 7, 7, 123, 36 }, 40, 87 },
        { 1200, 83, { 10, 10, 188, 55 }, 61, 133 },
    };

    MenuBar bar;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        bar.setSize (c.width, c.height);
        const auto& controls = bar.compareControls;
        EXPECT_EQ (controls.getBounds(), c.controls);
        EXPECT_EQ (controls.slotAButton.getBounds(),
                   juce::Rectangle<int> (0, 0, c.segmentWidth, c.controls.getHeight()));
        EXPECT_EQ (controls.slotBButton.getBounds(),
                   juce::Rectangle<int> (c.segmentWidth, 0, c.segmentWidth, c.controls.getHeight()));
        EXPECT_EQ (controls.copyButton.getBounds(),
                   juce::Rectangle<int> (c.copyX, 0, c.controls.getHeight(), c.controls.getHeight()));
        // As high as the text buttons and level with them.
        EXPECT_EQ (c.controls.getY(), bar.presetButton.getY());
        EXPECT_EQ (c.controls.getHeight(), bar.presetButton.getHeight());
        EXPECT_TRUE (controls.isVisible());
    }

    // Every size the editor can take: the bar is the editor's width and 9 % of its height.
    for (int width = 400; width <= 1200; ++width)
    {
        const auto editorHeight = (int) ((double) width / OrvaneAudioProcessorEditor::computeAspectRatio());
        const auto barHeight = (int) ((float) editorHeight * 0.09f);
        bar.setSize (width, barHeight);
        const auto controls = bar.compareControls.getBounds();
        ASSERT_GE (controls.getX(), 0) << width;
        ASSERT_LT (controls.getRight(), bar.presetButton.getX()) << width << " x " << barHeight;
        for (auto* other : { (juce::Component*) &bar.saveButton, (juce::Component*) &bar.settingsButton })
            ASSERT_FALSE (controls.intersects (other->getBounds())) << width << " x " << barHeight;
        ASSERT_LE (controls.getBottom(), juce::jmax (barHeight, bar.presetButton.getBottom())) << width;
    }
}

TEST (CompareControlsWithoutProcessor, ShowAAndTheirClicksDoNothing)
{
    MenuBar bar;
    bar.setSize (765, 53);
    click (bar.compareControls.slotBButton);
    click (bar.compareControls.copyButton);
    bar.refreshCompareControls();

    EXPECT_EQ (bar.compareControls.getActiveSlot(), Slot::a);
    EXPECT_TRUE (bar.compareControls.slotAButton.getToggleState());
    EXPECT_FALSE (bar.compareControls.slotBButton.getToggleState());
}

//==============================================================================
TEST_F (EditorFixture, CompareControlsAtTheSmallestAndLargestEditorSizes)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> controls;
    };

    const auto pictures = juce::File (ORVANE_TEST_PICTURES_DIR);
    pictures.createDirectory();
    setUpSlots (*processor, { "Vocal Lift", "Airy Vocal" });

    for (const auto& c : { Case { 400, 311, { 6, 6, 62, 18 } }, Case { 1200, 933, { 10, 10, 188, 55 } } })
    {
        const auto size = juce::String (c.width) + "x" + juce::String (c.height);
        SCOPED_TRACE (size);
        view().setSize (c.width, c.height);
        auto& controls = bar().compareControls;
        ASSERT_EQ (controls.getBounds(), c.controls);

        const auto picture = view().createComponentSnapshot (view().getLocalBounds());
        {
            juce::FileOutputStream out (pictures.getChildFile ("compare-controls-" + size + ".png"));
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (picture, out);
        }

        // Without the controls, the editor is the picture it always was; the controls change
        // pixels only inside their own bounds, where there was nothing but the bar's background.
        controls.setVisible (false);
        const auto without = view().createComponentSnapshot (view().getLocalBounds());
        controls.setVisible (true);
        const auto changed = differingArea (picture, without);
        EXPECT_TRUE (c.controls.contains (changed)) << changed.toString();
        for (int y = c.controls.getY(); y < c.controls.getBottom(); ++y)
            for (int x = c.controls.getX(); x < c.controls.getRight(); ++x)
                ASSERT_EQ (without.getPixelAt (x, y), backgroundColour) << x << ", " << y;

        // The lit "A", the unlit "B", the line between them, and the copy button's box.
        const auto a = controls.slotAButton.getBounds() + c.controls.getPosition();
        const auto b = controls.slotBButton.getBounds() + c.controls.getPosition();
        const auto copy = controls.copyButton.getBounds() + c.controls.getPosition();
        EXPECT_EQ (picture.getPixelAt (a.getX() + 2, a.getCentreY()), litFill);
        EXPECT_EQ (picture.getPixelAt (b.getRight() - 3, b.getCentreY()), unlitFill);
        EXPECT_EQ (picture.getPixelAt (b.getX(), b.getCentreY()), unlitFill);
        EXPECT_EQ (picture.getPixelAt (copy.getX() + 2, copy.getCentreY()), unlitFill);
        expectColour (picture.getPixelAt (a.getX(), a.getCentreY()), borderColour, "left edge");
        expectColour (picture.getPixelAt (a.getRight() - 1, a.getCentreY()), borderColour, "line between A and B");
        expectColour (picture.getPixelAt (b.getRight() - 1, b.getCentreY()), borderColour, "right edge");
        expectColour (picture.getPixelAt (copy.getX(), copy.getCentreY()), borderColour, "copy button's edge");

        // Each segment carries its letter, the lit one brighter; the copy button its sign.
        auto brightest = [&picture] (juce::Rectangle<int> area) {
            float most = 0.0f;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    most = juce::jmax (most, picture.getPixelAt (x, y).getBrightness());
            return most;
        };
        const auto inner = [] (juce::Rectangle<int> r) { return r.reduced (r.getWidth() / 4, r.getHeight() / 4); };
        EXPECT_GT (brightest (inner (a)), 0.95f);
        EXPECT_GT (brightest (inner (b)), 0.4f);
        EXPECT_LT (brightest (inner (b)), brightest (inner (a)) - 0.2f);
        EXPECT_GT (brightest (inner (copy)), 0.8f);
    }
}

TEST_F (EditorFixture, ClickingTheSegmentsAndTheCopyButtonMovesTheParameters)
{
    setUpSlots (*processor, { "Vocal Lift", "Airy Vocal" });
    auto& controls = bar().compareControls;
    auto& panel = view().getControlPanel();

    click (controls.slotBButton);

    // B's setting at once, its preset on the button at once, the knobs at the panel's next refresh.
    EXPECT_EQ (processor->getActiveCompareSlot(), Slot::b);
    EXPECT_FLOAT_EQ (valueOf (*processor, "mode"), 0.0f);
    EXPECT_FLOAT_EQ (valueOf (*processor, "air"), 48.0f);
    EXPECT_EQ (buttonText(), withArrow ("Airy Vocal"));
    EXPECT_TRUE (controls.slotBButton.getToggleState());
    EXPECT_FALSE (controls.slotAButton.getToggleState());
    EXPECT_EQ (controls.copyButton.getTooltip(), "Copy B to A");
    EXPECT_TRUE (pumpUntil ([&] { return panel.airSlider.getValue() == 48.0; }));

    // A knob moved in B marks B's preset, and only B's.
    processor->setParamValue ("warmth", 77.0f);
    click (controls.slotAButton);
    EXPECT_FLOAT_EQ (valueOf (*processor, "warmth"), 12.0f);
    EXPECT_EQ (buttonText(), withArrow ("Vocal Lift"));
    click (controls.slotBButton);
    EXPECT_FLOAT_EQ (valueOf (*processor, "warmth"), 77.0f);
    EXPECT_EQ (buttonText(), withArrow ("Airy Vocal *"));

    // Copy B to A, then A holds B's setting.
    click (controls.copyButton);
    click (controls.slotAButton);
    EXPECT_EQ (processor->getActiveCompareSlot(), Slot::a);
    EXPECT_FLOAT_EQ (valueOf (*processor, "warmth"), 77.0f);
    EXPECT_EQ (buttonText(), withArrow ("Airy Vocal *"));
    EXPECT_EQ (controls.copyButton.getTooltip(), "Copy A to B");

    // The lit segment clicked again changes nothing.
    const auto before = processor->getActiveCompareSetting();
    click (controls.slotAButton);
    EXPECT_EQ (processor->getActiveCompareSetting(), before);
    EXPECT_EQ (processor->getActiveCompareSlot(), Slot::a);
}

TEST_F (EditorFixture, RealMouseClicksOnTheShownEditorSwitchAndCopy)
{
    setUpSlots (*processor, { "Bass Focus", "Master Sparkle" });
    ASSERT_TRUE (showEditorWithFocus());
    auto& controls = bar().compareControls;

    ASSERT_TRUE (clickOnScreen (controls.slotBButton.getScreenBounds().getCentre())) << "xdotool is missing or failed";
    ASSERT_TRUE (pumpUntil ([&] { return processor->getActiveCompareSlot() == Slot::b; }));
    EXPECT_FLOAT_EQ (valueOf (*processor, "amount"), 34.0f);
    EXPECT_TRUE (pumpUntil ([&] { return view().getControlPanel().amountSlider.getValue() == 34.0; }));

    ASSERT_TRUE (clickOnScreen (controls.copyButton.getScreenBounds().getCentre()));
    EXPECT_TRUE (pumpUntil (
        [&] { return processor->getInactiveCompareSetting() == processor->getActiveCompareSetting(); }));

    ASSERT_TRUE (clickOnScreen (controls.slotAButton.getScreenBounds().getCentre()));
    ASSERT_TRUE (pumpUntil ([&] { return processor->getActiveCompareSlot() == Slot::a; }));
    EXPECT_FLOAT_EQ (valueOf (*processor, "amount"), 34.0f);
    EXPECT_EQ (buttonText(), withArrow ("Master Sparkle"));
}

TEST_F (EditorFixture, TheSwitchFollowsTheProcessorAndSaysWhatItDoes)
{
    // Accessibility handlers exist for components on screen.
    ASSERT_TRUE (showEditorWithFocus());
    auto& controls = bar().compareControls;

    // Accessibility: two radio buttons, the lit one checked, and the copy button titled by what it does.
    auto* a = controls.slotAButton.getAccessibilityHandler();
    auto* b = controls.slotBButton.getAccessibilityHandler();
    auto* copy = controls.copyButton.getAccessibilityHandler();
    ASSERT_TRUE (a != nullptr && b != nullptr && copy != nullptr);
    EXPECT_EQ (a->getRole(), juce::AccessibilityRole::radioButton);
    EXPECT_EQ (a->getTitle(), "A");
    EXPECT_EQ (b->getTitle(), "B");
    EXPECT_TRUE (a->getCurrentState().isChecked());
    EXPECT_FALSE (b->getCurrentState().isChecked());
    EXPECT_EQ (copy->getTitle(), "Copy A to B");

    // The host restores a session saved with B active: the bar's poll shows it.
    processor->selectCompareSlot (Slot::b);
    EXPECT_TRUE (pumpUntil ([&] { return controls.slotBButton.getToggleState(); }));
    EXPECT_FALSE (controls.slotAButton.getToggleState());
    EXPECT_TRUE (b->getCurrentState().isChecked());
    EXPECT_EQ (copy->getTitle(), "Copy B to A");
    EXPECT_EQ (controls.copyButton.getTooltip(), "Copy B to A");

    // A screen reader's press acts as a click.
    ASSERT_TRUE (a->getActions().invoke (juce::AccessibilityActionType::press));
    pump (30);
    EXPECT_EQ (processor->getActiveCompareSlot(), Slot::a);

    // A new editor shows the processor's slot before its first poll.
    processor->selectCompareSlot (Slot::b);
    closeEditor();
    openEditor();
    EXPECT_TRUE (bar().compareControls.slotBButton.getToggleState());
    EXPECT_EQ (bar().compareControls.copyButton.getTooltip(), "Copy B to A");
}

TEST_F (EditorFixture, TheCopyButtonShowsItsTooltipInTheEditor)
{
    ASSERT_TRUE (showEditorWithFocus());
    auto& copy = bar().compareControls.copyButton;

    juce::TooltipWindow* tooltip = nullptr;
    for (auto* child : view().getChildren())
        if (auto* window = dynamic_cast<juce::TooltipWindow*> (child))
            tooltip = window;
    ASSERT_NE (tooltip, nullptr) << "the editor has no tooltip window";

    // Rest the real pointer on the button: after the delay the tip appears inside the editor.
    const auto centre = copy.getScreenBounds().getCentre();
    juce::ChildProcess xdotool;
    ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool", "mousemove", "--sync", juce::String (centre.x),
                                                    juce::String (centre.y) }));
    xdotool.waitForProcessToFinish (10000);

    ASSERT_TRUE (pumpUntil ([&] { return tooltip->isVisible(); }, 5000));
    EXPECT_EQ (tooltip->getTipFor (copy), "Copy A to B");
    EXPECT_TRUE (view().getLocalBounds().contains (tooltip->getBounds()));
    EXPECT_GT (tooltip->getWidth(), 40);

    // Drawn as the bar's menus are: their outline around their dark box.
    const auto tip = tooltip->createComponentSnapshot (tooltip->getLocalBounds());
    expectColour (tip.getPixelAt (0, tip.getHeight() / 2), borderColour, "tooltip outline");
    expectColour (tip.getPixelAt (2, 2), juce::Colour (0xff101112), "tooltip box");

    // The pointer leaves the editor's controls, so no later test finds a tip showing.
    juce::ChildProcess away;
    if (away.start (juce::StringArray { "xdotool", "mousemove", "--sync", "1", "1" }))
        away.waitForProcessToFinish (10000);
}
