/*
 * Checks by pixel how MenuBarLookAndFeel draws popup menu items, section headers and the menu
 * background, and how DialogLookAndFeel places, colours and labels alert-window buttons and text.
 * The helpers draw one item onto an opaque black row and then either count "ink" (pixels brighter
 * than 0.3) or compare two images pixel for pixel. Menu item tests call setSizesFromBarHeight
 * first, because the row height and fonts depend on the bar height. Dialog tests attach the look
 * to a real AlertWindow and detach it with setLookAndFeel(nullptr) before the window goes out of
 * scope.
 */
#include "EditorFixture.h"

using namespace orvane::test;

namespace
{
// Makes an opaque black canvas: the image starts cleared, and fillAll then sets every pixel to
// alpha 255, so anything drawn stands out against a known colour.
juce::Image blackImage (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics (image).fillAll (juce::Colours::black);
    return image;
}

// Counts pixels whose HSB brightness is above 0.3, which on the black canvas is the number of
// pixels the drawing lit; for example, a fully white 212 x 17 image would give 3604.
int countInk (const juce::Image& image)
{
    int ink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += image.getPixelAt (x, y).getBrightness() > 0.3f ? 1 : 0;
    return ink;
}

// Compares images exactly, ARGB for ARGB, with no tolerance, so a single anti-aliased pixel that
// differs makes them unequal; images of different bounds are always unequal.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// The defaults describe a plain, enabled, unhighlighted item reading "Bass Focus"; each test flips
// only the flags it examines.
struct MenuItemLook
{
    bool separator = false, active = true, highlighted = false, ticked = false, subMenu = false;
    juce::String text { "Bass Focus" };
};

/** One menu item as a menu 212 pixels wide with 17-pixel rows draws it, on black. */
juce::Image drawItem (MenuBarLookAndFeel& look, const MenuItemLook& item)
{
    // 17 rows matches the item height that a 53-pixel bar gives, as RowHeightsComeFromTheBar
    // checks.
    auto image = blackImage (212, 17);
    juce::Graphics g (image);
    // The shortcut text is empty and both the icon and the text colour pointer are null, so only
    // the look's own choices show.
    look.drawPopupMenuItem (g, { 0, 0, 212, 17 }, item.separator, item.active, item.highlighted, item.ticked,
                            item.subMenu, item.text, {}, nullptr, nullptr);
    return image;
}
} // namespace

//==============================================================================
TEST (PopupMenuLook, TickedItemsAreBoldWithoutATick)
{
    MenuBarLookAndFeel look; // as a bar 53 pixels high sets it
    look.setSizesFromBarHeight (53.0f);
    const auto plain = drawItem (look, {});
    MenuItemLook ticked;
    ticked.ticked = true;
    const auto bold = drawItem (look, ticked);

    // Bold text must light more than 10 % more pixels than plain text; the integer arithmetic
    // means that if plain lights 400 pixels, bold needs at least 441.
    EXPECT_GT (countInk (bold), countInk (plain) * 11 / 10);
    // No tick mark in front of the text: the first 16 columns stay empty either way.
    EXPECT_EQ (countInk (bold.getClippedImage ({ 0, 0, 16, 17 })), 0);
}

TEST (PopupMenuLook, DisabledItemsLookLikeEnabledOnes)
{
    MenuBarLookAndFeel look; // as a bar 53 pixels high sets it
    look.setSizesFromBarHeight (53.0f);
    // Disabled and enabled items must match in both the highlighted and the unhighlighted state;
    // the streamed bool tells which state failed.
    for (const bool highlighted : { false, true })
    {
        MenuItemLook enabled, disabled;
        enabled.highlighted = disabled.highlighted = highlighted;
        disabled.active = false;
        EXPECT_TRUE (sameImage (drawItem (look, enabled), drawItem (look, disabled))) << highlighted;
    }
}

TEST (PopupMenuLook, HighlightedItemHasAFaintFillAndWhiteText)
{
    MenuBarLookAndFeel look; // as a bar 53 pixels high sets it
    look.setSizesFromBarHeight (53.0f);
    const auto normal = drawItem (look, {});
    MenuItemLook highlightedItem;
    highlightedItem.highlighted = true;
    const auto highlighted = drawItem (look, highlightedItem);

    // Inside the item, away from the text: 4 pixels in from the sides, one from top and bottom.
    EXPECT_EQ (normal.getPixelAt (5, 1).getARGB(), 0xff000000u);
    // The expected fill is white at alpha 0x28 (40 of 255, about 16 %) laid over black; row 0 and
    // column 2 stay pure black, so the fill is inset from the item's edges.
    EXPECT_EQ (highlighted.getPixelAt (5, 1).getARGB(), juce::Colours::black.overlaidWith (juce::Colour (0x28ffffff)).getARGB());
    EXPECT_EQ (highlighted.getPixelAt (5, 0).getARGB(), 0xff000000u);
    EXPECT_EQ (highlighted.getPixelAt (2, 8).getARGB(), 0xff000000u);

    // Returns the highest perceived brightness in the image: highlighted text reaches pure white
    // (1.0), while plain text must stay below 0.97, so it uses a dimmer colour.
    auto brightest = [] (const juce::Image& image) {
        float best = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                best = juce::jmax (best, image.getPixelAt (x, y).getPerceivedBrightness());
        return best;
    };
    EXPECT_FLOAT_EQ (brightest (highlighted), 1.0f);
    EXPECT_LT (brightest (normal), 0.97f);
}

TEST (PopupMenuLook, SubmenuItemsHaveAnArrowAndSeparatorsALine)
{
    MenuBarLookAndFeel look; // as a bar 53 pixels high sets it
    look.setSizesFromBarHeight (53.0f);

    MenuItemLook withSubMenu;
    withSubMenu.subMenu = true;
    withSubMenu.text = "Lead";
    MenuItemLook plain;
    plain.text = "Lead";
    // The arrow's tip is 12.5 pixels left of the item's inner right edge (208), at its middle (row 8).
    const juce::Rectangle<int> arrowArea (189, 2, 10, 13);
    EXPECT_GT (countInk (drawItem (look, withSubMenu).getClippedImage (arrowArea)), 4);
    // The same text without a submenu leaves this area dark, so the ink above comes from the arrow
    // and not from "Lead".
    EXPECT_EQ (countInk (drawItem (look, plain).getClippedImage (arrowArea)), 0);

    MenuItemLook separator;
    separator.separator = true;
    const auto line = drawItem (look, separator);
    // The separator is a single row (row 8) in 0xff2a333d, running from column 8 to column 203,
    // which insets it 8 pixels from each side of the 212-pixel item; rows 7 and 9 stay black.
    EXPECT_EQ (line.getPixelAt (8, 8).getARGB(), 0xff2a333du);
    EXPECT_EQ (line.getPixelAt (203, 8).getARGB(), 0xff2a333du);
    EXPECT_EQ (line.getPixelAt (7, 8).getARGB(), 0xff000000u);
    EXPECT_EQ (line.getPixelAt (204, 8).getARGB(), 0xff000000u);
    EXPECT_EQ (line.getPixelAt (100, 7).getARGB(), 0xff000000u);
    EXPECT_EQ (line.getPixelAt (100, 9).getARGB(), 0xff000000u);
}

TEST (PopupMenuLook, SectionHeadersAreCapitalised)
{
    MenuBarLookAndFeel look; // as a bar 53 pixels high sets it
    look.setSizesFromBarHeight (53.0f);
    // Draws a header on a 25-row black canvas, taller than an item row.
    auto header = [&] (const juce::String& name) {
        auto image = blackImage (212, 25);
        juce::Graphics g (image);
        look.drawPopupMenuSectionHeader (g, { 0, 0, 212, 25 }, name);
        return image;
    };

    const auto drawn = header ("Factory Presets");
    EXPECT_GT (countInk (drawn), 0);
    // Mixed-case text renders identically to its uppercase form, while longer text differs, which
    // shows the comparison can tell different headers apart.
    EXPECT_TRUE (sameImage (drawn, header ("FACTORY PRESETS")));
    EXPECT_FALSE (sameImage (drawn, header ("Factory Presets Extra")));
}

TEST (PopupMenuLook, RowHeightsComeFromTheBar)
{
    struct Case
    {
        float barHeight;
        int itemHeight;
    };

    MenuBarLookAndFeel look;
    // The same look is resized twice, so the 40-pixel case also checks that the sizes are
    // recomputed and not kept from 53.
    for (const auto& c : { Case { 53.0f, 17 }, Case { 40.0f, 13 } })
    {
        look.setSizesFromBarHeight (c.barHeight);

        int width = 0, height = 0;
        look.getIdealPopupMenuItemSize ("Bass Focus", false, 17, width, height);
        EXPECT_EQ (height, c.itemHeight);
        EXPECT_GT (width, 0);

        // A separator row is 6 pixels high at both bar heights, whatever standard height (17) is
        // passed in.
        look.getIdealPopupMenuItemSize ({}, true, 17, width, height);
        EXPECT_EQ (height, 6);
    }
}

TEST (PopupMenuLook, BackgroundHasTwoOutlines)
{
    MenuBarLookAndFeel look;
    // This image is left transparent rather than black, so an untouched pixel reads alpha 0.
    juce::Image image (juce::Image::ARGB, 212, 100, true);
    {
        juce::Graphics g (image);
        look.drawPopupMenuBackground (g, 212, 100);
    }

    const auto outer = juce::Colour (0xff384452);
    // The inner outline colour has alpha 0xb4, so the expected value is that colour blended over
    // the 0xff101112 fill.
    const auto innerOverFill = juce::Colour (0xff101112).overlaidWith (juce::Colour (0xb44e4f51));

    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);         // the window's edge is left alone
    EXPECT_EQ (image.getPixelAt (1, 50).getARGB(), outer.getARGB());
    EXPECT_EQ (image.getPixelAt (100, 1).getARGB(), outer.getARGB());
    EXPECT_NEAR (image.getPixelAt (3, 3).getRed(), innerOverFill.getRed(), 2);
    // Column 2 lies between the two outlines and shows the fill gradient's red of about 0x10.
    EXPECT_NEAR (image.getPixelAt (2, 50).getRed(), 0x10, 1);  // gradient between the outlines
    // Right and bottom: the inner outline lies on the outer one.
    EXPECT_NE (image.getPixelAt (210, 50).getARGB(), outer.getARGB());
    EXPECT_NE (image.getPixelAt (100, 98).getARGB(), outer.getARGB());
    // Just inside the right edge, the red is again the fill's 0x10, so no separate inner outline
    // appears there.
    EXPECT_NEAR (image.getPixelAt (209, 50).getRed(), 0x10, 1);
}

//==============================================================================
TEST (DialogLook, ButtonsArePlacedSideBySideInTheLowerPart)
{
    struct Case
    {
        juce::StringArray buttons;
        std::vector<juce::Rectangle<int>> bounds;
    };

    // With the window 400 wide, the two 120-wide buttons with a 12-pixel gap span 74 to 326, and
    // the single 136-wide "OK" spans 132 to 268; both groups are centred on x = 200 and start at y
    // = 126.
    const Case cases[] = {
        { { "Save", "Cancel" }, { { 74, 126, 120, 32 }, { 206, 126, 120, 32 } } },
        { { "OK" }, { { 132, 126, 136, 32 } } },
    };

    DialogLookAndFeel look;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.buttons.joinIntoString (", "));
        juce::AlertWindow window ("Save Preset", "Enter a name:", juce::MessageBoxIconType::NoIcon);
        window.setLookAndFeel (&look);
        for (int i = 0; i < c.buttons.size(); ++i)
            window.addButton (c.buttons[i], i == 0 ? 1 : 0);
        window.setSize (400, 175);

        // Placement happens whenever the window is painted.
        window.createComponentSnapshot (window.getLocalBounds());

        for (int i = 0; i < c.buttons.size(); ++i)
        {
            auto* button = findButton (window, c.buttons[i]);
            ASSERT_NE (button, nullptr);
            EXPECT_EQ (button->getBounds(), c.bounds[(size_t) i]) << c.buttons[i];
        }
        window.setLookAndFeel (nullptr);
    }
}

TEST (DialogLook, ButtonFontFollowsTheButtonHeight)
{
    struct Case
    {
        int buttonHeight;
        float fontHeight;
    };

    DialogLookAndFeel look;
    juce::TextButton button ("OK");
    // The font is 16 high for a 32-pixel button and still 16 for a 60-pixel one, so it stops
    // growing; a 10-pixel button gets 9.
    for (const auto& c : { Case { 32, 16.0f }, Case { 10, 9.0f }, Case { 60, 16.0f } })
    {
        const auto font = look.getTextButtonFont (button, c.buttonHeight);
        EXPECT_FLOAT_EQ (font.getHeight(), c.fontHeight) << c.buttonHeight;
        EXPECT_TRUE (font.isBold());
    }
}

TEST (DialogLook, ButtonFillFollowsTheButtonState)
{
    struct Case
    {
        bool highlighted, down;
        juce::uint32 fill;
    };

    DialogLookAndFeel look;
    juce::TextButton button ("Save");
    button.setSize (120, 32);

    // Highlight alone gives a lighter fill, and a pressed button uses 0xff3b4045 whether or not it
    // is highlighted, so the down state takes precedence.
    for (const auto& c : { Case { false, false, 0xff181e24 }, Case { true, false, 0xff30363b },
                           Case { false, true, 0xff3b4045 }, Case { true, true, 0xff3b4045 } })
    {
        juce::Image image (juce::Image::ARGB, 120, 32, true);
        {
            juce::Graphics g (image);
            // The colour the framework passes in is ignored.
            look.drawButtonBackground (g, button, juce::Colours::hotpink, c.highlighted, c.down);
        }
        EXPECT_EQ (image.getPixelAt (60, 16).getARGB(), c.fill);
        // The alpha of the top-edge pixel is forced to 255 before comparing, so partial
        // anti-aliased coverage does not matter, only the outline's colour does.
        EXPECT_EQ (image.getPixelAt (60, 0).withAlpha ((juce::uint8) 255).getARGB(), 0xff384452u);
    }
}

TEST (DialogLook, DrawsNoIconAndCentresTheText)
{
    DialogLookAndFeel look;

    for (const auto iconType : { juce::MessageBoxIconType::NoIcon, juce::MessageBoxIconType::WarningIcon })
    {
        juce::AlertWindow window ("Delete Preset?", "Are you sure?", iconType);
        window.setLookAndFeel (&look);
        // As centerDialogInWindow leaves it: the laid-out width, at least 175 high.
        const auto width = window.getWidth();
        window.setSize (width, juce::jmax (window.getHeight(), 175));
        const auto image = window.createComponentSnapshot (window.getLocalBounds());
        window.setLookAndFeel (nullptr);

        // Every colour of the dialog is a grey or a faint blue; an icon would bring a strong colour.
        float strongest = 0.0f;
        int left = width, right = -1;
        // Scans rows 2 to 119 inside a 2-pixel margin.
        for (int y = 2; y < 120; ++y)
            for (int x = 2; x < width - 2; ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                // Saturation times brightness is 0 for any grey and stays small for a faint tint,
                // but a saturated icon colour would push it above 0.15.
                strongest = juce::jmax (strongest, pixel.getSaturation() * pixel.getBrightness());
                // Pixels brighter than 0.4 count as text; their leftmost and rightmost columns
                // give the text's horizontal extent.
                if (pixel.getBrightness() > 0.4f)
                {
                    left = juce::jmin (left, x);
                    right = juce::jmax (right, x);
                }
            }

        EXPECT_LT (strongest, 0.15f) << (int) iconType;
        if (iconType == juce::MessageBoxIconType::NoIcon)
        {
            // Centring is only checked without an icon; for WarningIcon the test only requires
            // that no strong colour appears.
            EXPECT_NEAR ((left + right) * 0.5, width * 0.5, 3.0);
        }
    }
}
