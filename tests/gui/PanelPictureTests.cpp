/*
 * Renders the panel off screen and probes single pixels at points derived from the drawing
 * geometry in the fixture header. It checks that the header LEDs, knob value arcs, power icon,
 * emblems and value dots show each column's accent with power on and the given greys with power
 * off, and that painting at degenerate sizes does not fail. Each power change goes through
 * setAndRefresh, so the render follows a completed refresh. Colours match when their largest
 * channel difference is within pixelTolerance; where a colour must be absent, the distance must
 * exceed 40.
 */
#include "PanelFixture.h"

namespace orvane::test
{
namespace
{
// Accents in column order, so accents[i] pairs with getControlVisuals()[i].
const juce::Colour accents[] = { juce::Colour (0xffff8a40), juce::Colour (0xffffbb40),
                                 juce::Colour (0xff46e7b0), juce::Colour (0xff589fff),
                                 juce::Colour (0xffb582ff), juce::Colour (0xff74bfff),
                                 juce::Colour (0xffccd6e0) };
// The greys expected with power off, one per kind of element, each matched within pixelTolerance.
const juce::Colour ledOffColour { 0xff767f8b };
const juce::Colour unpoweredArcColour { 0xff7c848e };
const juce::Colour unpoweredEmblemColour { 0xff78808a };
const juce::Colour powerIconLitColour { 0xff3b48ff };
const juce::Colour powerIconUnlitColour { 0xff737b84 };

struct PowerCase
{
    bool powerOn;
    const char* name;
};
// Power on runs first, then off; the processor state set in one case carries over into the next.
const PowerCase powerCases[] = { { true, "power on" }, { false, "power off" } };

//==============================================================================
TEST_F (PanelFixture, HeaderLedsShowTheBandAccentsOnlyWithPowerOn)
{
    for (const auto& c : powerCases)
    {
        SCOPED_TRACE (c.name);
        setAndRefresh ("power", c.powerOn ? 1.0f : 0.0f);
        const auto image = render();
        // The geometry is for 765 x 541, the size SetUp gives; this test never resizes the panel.
        const auto centres = bandLedCentres (765.0f, 541.0f);

        // Only four header LEDs exist, showing accents 0 to 3.
        for (int i = 0; i < 4; ++i)
        {
            const auto expected = c.powerOn ? accents[i] : ledOffColour;
            const auto actual = pixelAt (image, centres[(size_t) i]);
            EXPECT_LE (colourDistance (actual, expected), pixelTolerance)
                << "LED " << i << " is " << describe (actual) << ", expected " << describe (expected);
        }

        // Beside the LED the glow tints the display only with power on.
        const auto beside =
            centres[0].translated (-0.85f * 0.05f * headerDisplayArea (765.0f, 541.0f).getHeight(), 0.0f);
        // The probe sits 0.85 × the LED strip height (0.05 of the display height) left of LED 0's
        // centre. With power on, red must exceed blue by more than 8; with power off, by at most
        // 2.
        const auto tint = pixelAt (image, beside);
        if (c.powerOn)
        {
            EXPECT_GT (tint.getRed(), tint.getBlue() + 8) << "warm glow, got " << describe (tint);
        }
        else
        {
            EXPECT_LE (tint.getRed(), tint.getBlue() + 2) << "no glow, got " << describe (tint);
        }
    }
}

TEST_F (PanelFixture, KnobValueArcsShowTheAccentWithPowerOnAndGreyWithPowerOff)
{
    // At the maximum the value arc passes over the top of every knob; at the minimum it is gone.
    for (const auto* id : { "warmth", "presence", "edge", "air", "amount", "mix", "output" })
        processor->setParamValue (id, juce::String (id) == "output" ? 18.0f : 100.0f);

    // The knob values set above persist across both cases; only power changes between renders.
    for (const auto& c : powerCases)
    {
        SCOPED_TRACE (c.name);
        setAndRefresh ("power", c.powerOn ? 1.0f : 0.0f);
        const auto image = render();

        for (int i = 0; i < OrvaneGUI::numControls; ++i)
        {
            const auto bounds = panel->getControlVisuals()[(size_t) i].slider->getBounds().toFloat();
            const auto size = std::min (bounds.getWidth(), bounds.getHeight());
            // The probe is 0.39 × the knob's smaller side above its centre; for the 83-pixel knob
            // at 765 x 541 that is about 32.4 pixels up.
            const juce::Point<float> top (bounds.getCentreX(), bounds.getCentreY() - 0.39f * size);

            const auto expected = c.powerOn ? accents[i] : unpoweredArcColour;
            const auto actual = pixelAt (image, top);
            EXPECT_LE (colourDistance (actual, expected), pixelTolerance)
                << "knob " << i << " arc is " << describe (actual) << ", expected " << describe (expected);
        }
    }

    // Mix at 0 with power on: the top point must differ from accent 5 by more than 40. Using the
    // width alone here relies on the knob being square, as it is at this size.
    processor->setParamValue ("mix", 0.0f);
    setAndRefresh ("power", 1.0f);
    const auto bounds = panel->mixSlider.getBounds().toFloat();
    const auto actual =
        pixelAt (render(), { bounds.getCentreX(), bounds.getCentreY() - 0.39f * bounds.getWidth() });
    EXPECT_GT (colourDistance (actual, accents[5]), 40) << "no value arc at the top with mix at 0";
}

TEST_F (PanelFixture, PowerIconLightsWithPower)
{
    for (const auto& c : powerCases)
    {
        SCOPED_TRACE (c.name);
        setAndRefresh ("power", c.powerOn ? 1.0f : 0.0f);
        const auto image = render();

        // The ring's leftmost point, in panel coordinates.
        const auto button = panel->powerButton.getBounds().toFloat();
        // Button-local: face starts at 0,0 and is inset by 1. For a 61 x 61 button the face is 59,
        // the icon is 59 - 2 × 16.52 = 25.96 wide, and the radius is 0.48 × 25.96 = 12.46.
        const auto face = juce::Rectangle<float> (button.getWidth(), button.getHeight()).reduced (1.0f);
        const auto icon = face.reduced (0.28f * face.getWidth(), 0.28f * face.getHeight());
        const auto radius = 0.48f * std::min (icon.getWidth(), icon.getHeight());
        const auto left = button.getPosition() + icon.getCentre().translated (-radius, 0.0f);

        const auto expected = c.powerOn ? powerIconLitColour : powerIconUnlitColour;
        // A radius of 1 searches a 3 x 3 block, because the ring's leftmost pixel may be a blend
        // while a neighbour is fully covered.
        EXPECT_LE (bestMatchNear (image, left, expected, 1), pixelTolerance)
            << describe (pixelAt (image, left));
    }
}

//==============================================================================
/** A point inside each emblem, in fractions of the emblem area, where the emblem's ink covers
    whole pixels: a filled shape or the middle of a stroke. The mix circles are placed by width. */
juce::Point<float> emblemProbe (int index, juce::Rectangle<float> p)
{
    // Maps fractions of the emblem rectangle to panel coordinates.
    auto at = [p] (float a, float b)
    { return juce::Point<float> (p.getX() + a * p.getWidth(), p.getY() + b * p.getHeight()); };

    switch (index)
    {
        case 0: return at (0.525f, 0.90f);  // the valve's base
        case 1: return at (0.51f, 0.60f);   // the middle of the steep rise of the presence curve
        case 2: return at (0.44f, 0.15f);   // inside the upper half of the bolt
        case 3: return at (0.53f, 0.4525f); // the upper gust at its middle
        case 4: return at (0.77f, 0.56f);   // inside the tallest bar
        // Mix's y offset scales with the emblem width rather than its height, so the probe follows
        // circles sized by width.
        case 5:
            return { p.getX() + 0.20f * p.getWidth(),
                     p.getY() + 0.24f * p.getHeight() + 0.15f * p.getWidth() };
        case 6: return at (0.40f, 0.50f); // the arrow's shaft
        // Reached only for an index outside 0 to 6.
        default: return p.getCentre();
    }
}

TEST_F (PanelFixture, EmblemsAreDrawnInTheAccentWithPowerOnAndGreyWithPowerOff)
{
    for (const auto& c : powerCases)
    {
        SCOPED_TRACE (c.name);
        setAndRefresh ("power", c.powerOn ? 1.0f : 0.0f);
        const auto image = render();

        for (int i = 0; i < OrvaneGUI::numControls; ++i)
        {
            const auto window = panel->getControlVisuals()[(size_t) i].windowArea;
            // The emblem rectangle is derived from the window the panel reports, so the probe
            // moves with the layout.
            const auto probe = emblemProbe (i, controlWindowGeometry (window).emblem);
            const auto expected = c.powerOn ? accents[i] : unpoweredEmblemColour;

            // Default radius 2: the best of a 5 x 5 block must be within tolerance.
            EXPECT_LE (bestMatchNear (image, probe, expected), pixelTolerance)
                << "emblem " << i << " near " << describe (pixelAt (image, probe)) << ", expected "
                << describe (expected);

            // With power off, every pixel of the window, rounded to integers, is scanned, and a
            // single pixel near the accent fails the test.
            if (! c.powerOn)
            {
                // Nothing in the window shows the accent: no emblem, no lit dot.
                const auto area = window.toNearestInt();
                int accentPixels = 0;
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    for (int x = area.getX(); x < area.getRight(); ++x)
                        if (colourDistance (image.getPixelAt (x, y), accents[i]) <= pixelTolerance)
                            ++accentPixels;
                EXPECT_EQ (accentPixels, 0) << "window " << i;
            }
        }
    }
}

//==============================================================================
TEST_F (PanelFixture, ValueDotsLightWithTheKnobValue)
{
    struct Case
    {
        const char* parameterID;
        float value;
        int expectedLit;
    };
    // Expected lit dots = position in range × 5, rounded half away from zero. For example output 0
    // gives (0 + 18) / 36 × 5 = 2.5, which becomes 3, and mix 42 gives 2.1, which becomes 2.
    const Case cases[] = {
        { "warmth", 0.0f, 0 },    // minimum
        { "warmth", 100.0f, 5 },  // maximum
        { "mix", 42.0f, 2 },      // 2.1 rounds down
        { "amount", 55.0f, 3 },   // 2.75 rounds up
        { "presence", 50.0f, 3 }, // exactly half: 2.5 rounds away from zero
        { "output", 0.0f, 3 },    // 0 dB is half of -18 to 18
        { "output", -18.0f, 0 },  // output at its minimum
        { "edge", 9.0f, 0 },      // 0.45 rounds down
        { "air", 11.0f, 1 },      // 0.55 rounds up
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parameterID) + " = " + juce::String (c.value));
        setAndRefresh (c.parameterID, c.value);
        const auto image = render();

        // Finds the column whose slider name, lower-cased, equals the parameter ID, such as "Mix"
        // for "mix". The result is dereferenced unchecked, so every ID in the table must match a
        // name.
        const auto& visual = *std::find_if (
            panel->getControlVisuals().begin(), panel->getControlVisuals().end(),
            [&c] (const auto& v) { return v.slider->getName().toLowerCase() == c.parameterID; });
        const auto dots = controlWindowGeometry (visual.windowArea).dotCentres;

        for (int i = 0; i < 5; ++i)
        {
            const auto actual = pixelAt (image, dots[(size_t) i]);
            // Dot centres increase in x with i, so lit dots must fill from the left: dot i is lit
            // exactly when i < expectedLit.
            const auto lit = colourDistance (actual, visual.accent) <= pixelTolerance;
            EXPECT_EQ (lit, i < c.expectedLit) << "dot " << i << " is " << describe (actual);
        }
    }
}

// With power on, amount at 100 would light all five dots.
TEST_F (PanelFixture, NoDotIsLitWithPowerOff)
{
    processor->setParamValue ("amount", 100.0f);
    setAndRefresh ("power", 0.0f);
    const auto image = render();
    // Index 4 is amount in column order.
    const auto& visual = panel->getControlVisuals()[4];

    for (const auto& centre : controlWindowGeometry (visual.windowArea).dotCentres)
        EXPECT_GT (colourDistance (pixelAt (image, centre), visual.accent), 40);
}

//==============================================================================
TEST_F (PanelFixture, PaintsAtAnySizeWithoutFailing)
{
    // Sizes down to nothing, and shapes far from the editor's aspect ratio.
    const juce::Point<int> sizes[] = { { 0, 0 },     { 0, 541 },  { 3, 2 },     { 4, 541 },
                                       { 1200, 10 }, { 40, 900 }, { 1200, 849 } };

    // Each size is set on the same panel in turn; the test passes as long as painting at every
    // size completes.
    for (auto size : sizes)
    {
        SCOPED_TRACE (juce::String (size.x) + " x " + juce::String (size.y));
        panel->setSize (size.x, size.y);

        // An Image needs at least 1 x 1, so zero sides are clamped to 1.
        juce::Image image (juce::Image::ARGB, std::max (1, size.x), std::max (1, size.y), true);
        {
            juce::Graphics g (image);
            // The panel is painted both through paintEntireComponent and by a direct paint call
            // into the same image.
            panel->paintEntireComponent (g, true);
            panel->paint (g);
        }

        // The dark surround always fills the corner that the panel covers.
        if (size.x > 0 && size.y > 0)
        {
            // Whenever the panel has area, the bottom-left pixel must be fully opaque.
            EXPECT_EQ (image.getPixelAt (0, size.y - 1).getAlpha(), 0xff);
        }
    }
}
} // namespace
} // namespace orvane::test
