/*
 * Checks the panel's layout against rectangles worked out by hand. For several sizes it compares
 * the bounds of the three buttons and of the first and last knob columns. At 765 x 541 it checks
 * column order and spacing, each knob's name, caption and accent, and each knob's range, default
 * and style as taken from its parameter. Every test uses PanelFixture, so the panel is off screen
 * and SetUp has already sized it 765 x 541 before any setSize here.
 */
#include "PanelFixture.h"

namespace orvane::test
{
namespace
{
using IntRect = juce::Rectangle<int>;

// One expected layout: the panel size, then the integer bounds of the power, smooth and focused
// buttons, and of the knob, caption and value label of the first and last columns.
struct LayoutCase
{
    int width, height;
    IntRect power, smooth, focused;
    IntRect firstKnob, firstCaption, firstValue; // column 0, warmth
    IntRect lastKnob, lastCaption, lastValue;    // column 6, output
};

// Worked by hand from the layout rules. For 765 x 541, column 0:
//   knob row 0.045 W, 0.36 H, 0.91 W, 0.58 H = (34.425, 194.76, 696.15, 313.78), reduced by 1 % of its
//   width and 2 % of its height = (41.3865, 201.0356, 682.227, 301.2288); gap 8.1867; column width
//   (682.227 - 49.1204) / 7 = 90.4438; knob size min (108.442, 83.2083) = 83.2083;
//   knob x = 41.3865 + 45.2219 - 41.6042 = 45.004 -> 45, y = 201.0356 + 114.467 = 315.503 -> 316;
//   caption y = 315.503 + 83.208 + 4.518 = 403.229 -> 403, height 18.074 -> 18; value y 423.110 -> 423.
// Rectangles round to the nearest integer; the three buttons truncate.
// clang-format off
const LayoutCase layoutCases[] = {
    { 765, 541,
      { 57, 81, 61, 61 }, { 627, 81, 99, 38 }, { 627, 124, 99, 38 },
      { 45, 316, 83, 83 }, { 47, 403, 80, 18 }, { 47, 423, 80, 18 },
      { 637, 316, 83, 83 }, { 639, 403, 80, 18 }, { 639, 423, 80, 18 } },
    { 1111, 786,
      { 83, 117, 88, 88 }, { 911, 117, 144, 55 }, { 911, 180, 144, 55 },
      { 65, 458, 121, 121 }, { 68, 586, 116, 26 }, { 68, 615, 116, 26 },
      { 925, 458, 121, 121 }, { 927, 586, 116, 26 }, { 927, 615, 116, 26 } },
    // Tall and narrow: the knob size follows the column width, the buttons follow the width only.
    { 555, 392,
      { 41, 58, 44, 44 }, { 455, 58, 72, 27 }, { 455, 90, 72, 27 },
      { 33, 229, 60, 60 }, { 34, 292, 58, 13 }, { 34, 307, 58, 13 },
      { 462, 229, 60, 60 }, { 463, 292, 58, 13 }, { 463, 307, 58, 13 } },
    // No width at all: every child is empty, the captions keep their row positions.
    { 0, 541,
      { 0, 81, 0, 0 }, { 0, 81, 0, 0 }, { 0, 124, 0, 0 },
      { 0, 316, 0, 0 }, { 0, 320, 0, 18 }, { 0, 340, 0, 18 },
      { 0, 316, 0, 0 }, { 0, 320, 0, 18 }, { 0, 340, 0, 18 } },
};
// clang-format on

TEST_F (PanelFixture, LayoutPlacesEveryChildProportionally)
{
    // The cases run in order on one panel, each relaid out by setSize. The zero-width case comes
    // last, so bounds left over from an earlier size would show up as failures.
    for (const auto& c : layoutCases)
    {
        // Tags every failure in the loop with the size being checked.
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        panel->setSize (c.width, c.height);

        // Exact equality: a one-pixel change in rounding or truncation fails.
        EXPECT_EQ (panel->powerButton.getBounds(), c.power);
        EXPECT_EQ (panel->smoothButton.getBounds(), c.smooth);
        EXPECT_EQ (panel->focusedButton.getBounds(), c.focused);

        // Column 0 is warmth; in the first case its knob lands at (45, 316), as traced in the
        // worked comment above the table.
        EXPECT_EQ (panel->warmthSlider.getBounds(), c.firstKnob);
        EXPECT_EQ (panel->warmthLabel.getBounds(), c.firstCaption);
        EXPECT_EQ (panel->warmthValueLabel.getBounds(), c.firstValue);

        EXPECT_EQ (panel->outputSlider.getBounds(), c.lastKnob);
        EXPECT_EQ (panel->outputLabel.getBounds(), c.lastCaption);
        EXPECT_EQ (panel->outputValueLabel.getBounds(), c.lastValue);
    }
}

TEST_F (PanelFixture, ColumnsAreEvenlySpacedLeftToRightInControlOrder)
{
    panel->setSize (765, 541);
    const auto& visuals = panel->getControlVisuals();
    juce::Slider* expectedKnobs[] = { &panel->warmthSlider, &panel->presenceSlider, &panel->edgeSlider,
                                      &panel->airSlider,    &panel->amountSlider,   &panel->mixSlider,
                                      &panel->outputSlider };

    // Column pitch: width 90.4438 plus gap 8.1867.
    for (int i = 0; i < OrvaneGUI::numControls; ++i)
    {
        SCOPED_TRACE (i);
        const auto& v = visuals[(size_t) i];
        EXPECT_EQ (v.index, i);
        EXPECT_EQ (v.slider, expectedKnobs[i]);
        // Column x = 41.3865 + i × (90.4438 + 8.1867). For i = 6 that is 633.17, and 633.17 +
        // 45.22 - 41.60 = 636.79 rounds to the 637 of the first layout case.
        EXPECT_NEAR (v.columnArea.getX(), 41.3865 + i * 98.6305, 2e-3);
        EXPECT_NEAR (v.columnArea.getWidth(), 90.4438, 1e-3);
        // Every window shares one top and height. 207.0602 is 6.0246 below the reduced knob row's
        // top of 201.0356.
        EXPECT_NEAR (v.windowArea.getY(), 207.0602, 1e-3);
        EXPECT_NEAR (v.windowArea.getHeight(), 90.3686, 1e-3);
        // The slider's integer bounds are knobArea rounded to nearest, the same rule the table
        // uses for the knobs.
        EXPECT_EQ (v.slider->getBounds(), v.knobArea.toNearestInt());
    }
}

TEST_F (PanelFixture, EachKnobCarriesItsNameCaptionAndAccent)
{
    struct Column
    {
        const char* name;
        const char* caption;
        juce::uint32 accent;
    };
    // Accents are compared as raw ARGB words, so alpha must match too.
    const Column columns[] = {
        { "Warmth", "WARMTH", 0xffff8a40 }, { "Presence", "PRESENCE", 0xffffbb40 },
        { "Edge", "EDGE", 0xff46e7b0 },     { "Air", "AIR", 0xff589fff },
        { "Amount", "AMOUNT", 0xffb582ff }, { "Mix", "MIX", 0xff74bfff },
        { "Output", "OUTPUT", 0xffccd6e0 },
    };

    for (int i = 0; i < OrvaneGUI::numControls; ++i)
    {
        const auto& v = panel->getControlVisuals()[(size_t) i];
        SCOPED_TRACE (columns[i].name);
        EXPECT_EQ (v.slider->getName(), columns[i].name);
        EXPECT_EQ (v.nameLabel->getText(), columns[i].caption);
        EXPECT_EQ (v.accent.getARGB(), columns[i].accent);
        // The hit test at the caption's centre returns the panel, not the label, so a click there
        // goes to the panel.
        EXPECT_EQ (panel->getComponentAt (v.nameLabel->getBounds().getCentre()), panel.get())
            << "clicks on a caption reach the panel";
    }

    // The power button is identified by its name, not by button text.
    EXPECT_EQ (panel->smoothButton.getButtonText(), "SMOOTH");
    EXPECT_EQ (panel->focusedButton.getButtonText(), "FOCUSED");
    EXPECT_EQ (panel->powerButton.getName(), "Power");
}

TEST_F (PanelFixture, KnobsTakeRangeAndDefaultFromTheirParameters)
{
    struct Range
    {
        juce::Slider* knob;
        double minimum, maximum, defaultValue;
    };
    // Output is the only range that goes below zero: -18 to 18 with default 0. The others run 0 to
    // 100.
    const Range ranges[] = {
        { &panel->warmthSlider, 0, 100, 28 }, { &panel->presenceSlider, 0, 100, 34 },
        { &panel->edgeSlider, 0, 100, 22 },   { &panel->airSlider, 0, 100, 26 },
        { &panel->amountSlider, 0, 100, 55 }, { &panel->mixSlider, 0, 100, 42 },
        { &panel->outputSlider, -18, 18, 0 },
    };

    for (const auto& r : ranges)
    {
        SCOPED_TRACE (r.knob->getName());
        EXPECT_DOUBLE_EQ (r.knob->getMinimum(), r.minimum);
        EXPECT_DOUBLE_EQ (r.knob->getMaximum(), r.maximum);
        // Both the current value and the double-click value must equal the parameter default,
        // within 1e-4 to allow for float conversion.
        EXPECT_NEAR (r.knob->getValue(), r.defaultValue, 1e-4);
        EXPECT_NEAR (r.knob->getDoubleClickReturnValue(), r.defaultValue, 1e-4);
        EXPECT_EQ (r.knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    }
}
} // namespace
} // namespace orvane::test
