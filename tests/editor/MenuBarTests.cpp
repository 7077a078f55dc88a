#include "EditorFixture.h"

using namespace orvane::test;

namespace
{
struct ButtonBoundsCase
{
    int width, height;
    juce::Rectangle<int> preset, save, settings;
};

void setCurrentPreset (OrvaneAudioProcessor& processor, const juce::String& name, bool modified)
{
    {
        const juce::ScopedLock lock (processor.presetInfoLock);
        processor.currentPresetName = name;
    }
    processor.currentPresetModified.store (modified);
}
} // namespace

TEST (MenuBarLayout, ButtonsFollowTheBarSize)
{
    const ButtonBoundsCase cases[] = {
        // The bar of the default 765 x 595 editor. 0.9 x 765 is 688.5 in single precision: the
        // gear starts at 689.
        { 765, 53, { 235, 6, 184, 35 }, { 427, 6, 95, 35 }, { 689, 5, 42, 42 } },
        // The bar of the smallest editor: text buttons keep their 18-pixel minimum height, the
        // gear does not.
        { 400, 27, { 123, 6, 96, 18 }, { 223, 6, 49, 18 }, { 360, 2, 21, 21 } },
        // The editor on the tests' 875-pixel screen, and the largest editor.
        { 787, 55, { 242, 7, 189, 36 }, { 439, 7, 99, 36 }, { 708, 5, 44, 44 } },
        { 1200, 83, { 370, 10, 288, 55 }, { 670, 10, 149, 55 }, { 1080, 8, 66, 66 } },
    };

    MenuBar bar;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        bar.setSize (c.width, c.height);
        EXPECT_EQ (bar.presetButton.getBounds(), c.preset);
        EXPECT_EQ (bar.saveButton.getBounds(), c.save);
        EXPECT_EQ (bar.settingsButton.getBounds(), c.settings);
        EXPECT_TRUE (bar.presetButton.isVisible());
        EXPECT_TRUE (bar.saveButton.isVisible());
        EXPECT_TRUE (bar.settingsButton.isVisible());
        EXPECT_EQ (bar.settingsButton.getParentComponent(), &bar);
        // The gear sits right of "Save" with room to spare, inside the bar.
        EXPECT_GT (c.settings.getX(), c.save.getRight());
        EXPECT_LE (c.settings.getRight(), c.width);
    }
}

TEST (MenuBarLayout, MenuSizesFollowTheBarHeight)
{
    struct Case
    {
        int height;
        float itemFont, headerFont;
        int itemHeight;
    };

    MenuBar bar;
    EXPECT_EQ (bar.menuLookAndFeel.itemHeight, 30);

    for (const auto& c : { Case { 53, 14.84f, 16.96f, 17 }, Case { 40, 11.2f, 12.8f, 13 }, Case { 83, 23.24f, 26.56f, 27 } })
    {
        SCOPED_TRACE (c.height);
        bar.setSize (765, c.height);
        EXPECT_FLOAT_EQ (bar.menuLookAndFeel.itemFontHeight, c.itemFont);
        EXPECT_FLOAT_EQ (bar.menuLookAndFeel.headerFontHeight, c.headerFont);
        EXPECT_EQ (bar.menuLookAndFeel.itemHeight, c.itemHeight);
    }
}

TEST (MenuBarLayout, PaintsItsBackgroundOnly)
{
    MenuBar bar;
    bar.setSize (400, 27);
    bar.removeChildComponent (&bar.presetButton);
    bar.removeChildComponent (&bar.saveButton);
    bar.removeChildComponent (&bar.settingsButton);

    const auto image = bar.createComponentSnapshot (bar.getLocalBounds());
    for (auto point : { juce::Point<int> (0, 0), juce::Point<int> (200, 13), juce::Point<int> (399, 26) })
        EXPECT_EQ (image.getPixelAt (point.x, point.y).getARGB(), bar.backgroundColour.getARGB()) << point.toString();
}

TEST (MenuBarWithoutProcessor, ShowsPresetsAndItsButtonsDoNothing)
{
    MenuBar bar;
    bar.setSize (765, 53);
    EXPECT_EQ (bar.presetButton.getText(), withArrow ("Presets"));
    EXPECT_EQ (bar.saveButton.getText(), "Save");

    bar.presetButton.triggerClick();
    bar.saveButton.triggerClick();
    bar.settingsButton.triggerClick();
    pump (100);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_EQ (bar.buildSettingsMenu().getNumItems(), 0);
    bar.handleSettingsMenuResult (MenuBar::highQualityId); // nothing to set, and no crash

    bar.refreshPresetButtonText();
    EXPECT_EQ (bar.presetButton.getText(), withArrow ("Presets"));
}

TEST_F (EditorFixture, PresetButtonTextFollowsNameAndMarker)
{
    struct Case
    {
        const char* name;
        bool modified;
        const char* text;
    };

    const Case cases[] = {
        { "Presets", false, "Presets" },
        { "Presets", true, "Presets *" },
        { "", false, "Presets" },
        { "", true, "Presets *" },
        { "Vocal Lift", false, "Vocal Lift" },
        { "Vocal Lift", true, "Vocal Lift *" },
        // Exactly "Preset" reads as the idle text; other letter cases and the marker keep it.
        { "Preset", false, "Presets" },
        { "Preset", true, "Preset *" },
        { "preset", false, "preset" },
        { "  ", false, "Presets" },
        { "  ", true, "*" },
        { " Lead ", false, "Lead" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.name + "\" " + (c.modified ? "modified" : "unmodified"));
        setCurrentPreset (*processor, c.name, c.modified);
        bar().refreshPresetButtonText();
        EXPECT_EQ (buttonText(), withArrow (c.text));
    }
}

TEST_F (EditorFixture, PollShowsAndClearsTheMarker)
{
    processor->applyFactoryPreset ("Snare Crack");
    bar().refreshPresetButtonText();
    ASSERT_EQ (buttonText(), withArrow ("Snare Crack"));

    // Nothing but the bar's own poll updates the text here.
    processor->setParamValue ("mix", 80.0f);
    EXPECT_TRUE (pumpUntil ([&] { return buttonText() == withArrow ("Snare Crack *"); }));

    processor->applyFactoryPreset ("Mix Polish");
    EXPECT_TRUE (pumpUntil ([&] { return buttonText() == withArrow ("Mix Polish"); }));
}

//==============================================================================
namespace
{
juce::Image paintButton (IconButton& button, bool highlighted, bool down)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    button.paintButton (g, highlighted, down);
    return image;
}

bool isTextInk (juce::Colour c)
{
    return c.getBrightness() > 0.5f && c.getAlpha() > 0;
}

/** Leftmost and rightmost columns holding text ink. */
juce::Range<int> inkColumns (const juce::Image& image)
{
    int left = image.getWidth(), right = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isTextInk (image.getPixelAt (x, y)))
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
            }
    return { left, right };
}
} // namespace

TEST (IconButtonText, BoxColourFollowsTheButtonState)
{
    struct Case
    {
        bool highlighted, down;
        juce::uint32 fill;
    };

    IconButton button ("Preset");
    button.setText ("Vocal Lift");
    button.setSize (184, 35);

    for (const auto& c : { Case { false, false, 0xff181e24 }, Case { true, false, 0xff30363b },
                           Case { false, true, 0xff3b4045 }, Case { true, true, 0xff3b4045 } })
    {
        SCOPED_TRACE (juce::String (c.highlighted ? "hover " : "") + (c.down ? "down" : ""));
        const auto image = paintButton (button, c.highlighted, c.down);
        EXPECT_EQ (image.getPixelAt (6, 17).getARGB(), c.fill);
        EXPECT_EQ (image.getPixelAt (176, 30).getARGB(), c.fill);
        // The outline runs along the box's edge.
        EXPECT_EQ (image.getPixelAt (92, 0).withAlpha ((juce::uint8) 255).getARGB(), 0xff384452u);
    }
}

TEST (IconButtonText, TextIsCentredInThePaddedWidth)
{
    IconButton button ("Preset");
    button.setSize (184, 35);

    for (const auto* text : { "Vocal Lift", "Presets", "Classic Exciter *" })
    {
        SCOPED_TRACE (text);
        button.setText (juce::String (text) + "  " + juce::String::charToString ((juce::juce_wchar) 0x25be));
        const auto columns = inkColumns (paintButton (button, false, false));
        ASSERT_GE (columns.getEnd(), 0);
        // Centred between 18.8 and 165.2, that is around 92; glyph side bearings shift it a little.
        EXPECT_NEAR ((columns.getStart() + columns.getEnd()) * 0.5, 92.0, 2.5);
    }
}

TEST (IconButtonText, FontHeightFollowsTheButtonHeight)
{
    struct Case
    {
        int height;
        float fontHeight;
    };

    IconButton button ("Save");
    for (const auto& c : { Case { 35, 17.0f }, Case { 53, 26.0f }, Case { 20, 11.0f }, Case { 5, 11.0f } })
    {
        button.setSize (95, c.height);
        EXPECT_FLOAT_EQ (button.getTextFont().getHeight(), c.fontHeight) << c.height;
        EXPECT_TRUE (button.getTextFont().isBold());
    }
}

TEST (IconButtonText, TooWideTextStaysSixPixelsFromTheRightEdge)
{
    IconButton button ("Preset");
    button.setSize (96, 18);
    button.setText ("A very long preset name that cannot fit");

    const auto columns = inkColumns (paintButton (button, false, false));
    ASSERT_GE (columns.getEnd(), 0);
    EXPECT_LT (columns.getStart(), 10); // starts left of the padding
    EXPECT_LT (columns.getEnd(), 96 - 6);
}

TEST (IconButtonIcon, GlowOnlyWhileHoveredOrPressed)
{
    IconButton button ("Settings");
    button.setSize (40, 40);

    auto square = std::make_unique<juce::DrawablePath>();
    juce::Path path;
    path.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    square->setPath (path);
    square->setFill (juce::Colours::red);
    button.setIcon (std::move (square));

    // The icon is a square of 62 % of the icon area's side, centred; the glow ring lies outside it.
    const juce::Point<int> centre (20, 20), glowOnly (6, 20), corner (0, 0);

    const auto idle = paintButton (button, false, false);
    EXPECT_EQ (idle.getPixelAt (centre.x, centre.y).getARGB(), juce::Colours::red.getARGB());
    EXPECT_EQ (idle.getPixelAt (glowOnly.x, glowOnly.y).getAlpha(), 0);

    const auto hovered = paintButton (button, true, false);
    const auto pressed = paintButton (button, true, true);
    EXPECT_GT (hovered.getPixelAt (glowOnly.x, glowOnly.y).getAlpha(), 0);
    EXPECT_GT (pressed.getPixelAt (glowOnly.x, glowOnly.y).getAlpha(), hovered.getPixelAt (glowOnly.x, glowOnly.y).getAlpha());
    EXPECT_EQ (pressed.getPixelAt (corner.x, corner.y).getAlpha(), 0);

    // A custom size shrinks the icon: the centre stays red, a point 9 pixels out does not.
    EXPECT_EQ (idle.getPixelAt (29, 20).getARGB(), juce::Colours::red.getARGB());
    button.setIconSize (10.0f, 10.0f);
    const auto small = paintButton (button, false, false);
    EXPECT_EQ (small.getPixelAt (centre.x, centre.y).getARGB(), juce::Colours::red.getARGB());
    EXPECT_EQ (small.getPixelAt (29, 20).getAlpha(), 0);
}

//==============================================================================
namespace
{
/** A point of the settings button given in the gear's own 24 x 24 frame, as polar coordinates
    around its centre: radius in frame units, angle in degrees clockwise from twelve o'clock.
    The gear's outline (tooth tips 11 units from the centre, 8 degrees to each side of the tooth's
    middle) is scaled to the button's icon size. */
juce::Point<int> gearPoint (const IconButton& button, float iconSize, float radius, float degrees)
{
    const auto outlineSize = 2.0f * 11.0f * std::cos (juce::degreesToRadians (8.0f));
    const auto scale = iconSize / outlineSize;
    const auto angle = juce::degreesToRadians (degrees);
    const auto centre = button.getLocalBounds().toFloat().getCentre();
    return { (int) std::floor (centre.x + scale * radius * std::sin (angle)),
             (int) std::floor (centre.y - scale * radius * std::cos (angle)) };
}
} // namespace

TEST (MenuBarSettingsButton, ShowsAGearOfHalfItsSizeAndNoText)
{
    struct Probe
    {
        const char* where;
        float radius, degrees;
        bool ink;
    };

    const Probe probes[] = {
        { "hole", 0.0f, 0.0f, false },
        { "hole", 1.5f, 135.0f, false },
        { "body", 5.9f, 0.0f, true },
        { "body", 5.9f, 200.0f, true },
        { "tooth", 9.7f, 0.0f, true },
        { "tooth", 9.7f, 135.0f, true },
        { "between teeth", 9.7f, 22.5f, false },
        { "between teeth", 9.7f, 247.5f, false },
        { "outside", 13.0f, 0.0f, false },
    };

    struct Size
    {
        int width, height;
        float iconSize; // half the button's side, before truncation
    };

    MenuBar bar;
    EXPECT_TRUE (bar.settingsButton.getText().isEmpty());

    for (const auto& size : { Size { 765, 53, 21.2f }, Size { 1200, 83, 33.2f } })
    {
        SCOPED_TRACE (juce::String (size.width) + " x " + juce::String (size.height));
        bar.setSize (size.width, size.height);
        auto& button = bar.settingsButton;
        const auto image = paintButton (button, false, false);

        for (const auto& probe : probes)
        {
            SCOPED_TRACE (juce::String (probe.where) + " at " + juce::String (probe.degrees));
            const auto point = gearPoint (button, size.iconSize, probe.radius, probe.degrees);
            const auto pixel = image.getPixelAt (point.x, point.y);
            if (probe.ink)
                EXPECT_EQ (pixel.getARGB(), 0xffd1d1d1u);
            else
                EXPECT_EQ (pixel.getAlpha(), 0);
        }

        // Idle, the button draws its gear and nothing else: all ink lies in the centred square of
        // the icon size (anti-aliased edges may reach into the next pixel).
        juce::Rectangle<int> ink;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });

        const auto side = (float) button.getWidth();
        EXPECT_NEAR ((float) ink.getWidth(), size.iconSize, 1.5f);
        EXPECT_NEAR ((float) ink.getHeight(), size.iconSize, 1.5f);
        EXPECT_NEAR (ink.toFloat().getCentreX(), 0.5f * side, 0.75f);
        EXPECT_NEAR (ink.toFloat().getCentreY(), 0.5f * side, 0.75f);
    }
}
