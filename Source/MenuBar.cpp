/*
 * The editor's top bar, with a preset button, a save button, a settings gear and the A/B compare
 * controls, plus two looks: one draws its popup menus and tooltips, the other its dialogs. A timer
 * polls the processor to keep the preset button's text and the active compare slot current. Menus
 * open asynchronously, and each result reaches the bar through a SafePointer; it is decoded by id,
 * or by id range, into calls on the processor. Dialogs are AlertWindows with the dialog look,
 * centred on the editor and run modally, and the framework deletes them after their handler. Save
 * and rename ask before overwriting, and a success message closes by itself. Every action first
 * checks that audioProcessor is set.
 */
#include "MenuBar.h"

#include "JuceCompat.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
/** Nearest integer, halves away from zero (juce::roundToInt rounds halves to even). */
int nearest (float value) noexcept
{
    // std::lround returns a long, cut to int here: nearest (2.5f) is 3 and nearest (-2.5f) is -3,
    // where even rounding would give 2 and -2.
    return (int) std::lround (value);
}

// Shown whenever there is no usable name: no processor, an empty or all-blank name, or a name that
// is exactly "Preset".
const juce::String noPresetText { "Presets" };
// Appended to the name while the processor's modified flag is set, so "Warm" reads "Warm *", and
// an unnamed state reads "Presets *".
const juce::String modifiedMarker { " *" };
/** Two spaces and a small down-pointing triangle: the button opens a menu. */
const juce::String menuArrowSuffix = juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0x25be);

// Section headers of the preset menu; drawPopupMenuSectionHeader shows them in capitals.
const char* const factorySectionName = "Factory Presets";
const char* const userSectionName = "User Presets";

// Section headers and item labels of the settings menu; each item's id is a member constant that
// handleSettingsMenuResult compares against.
const char* const processingSectionName = "Processing";
const char* const standardQualityText = "Standard";
const char* const highQualityText = "High quality";
const char* const channelsSectionName = "Channels";
const char* const stereoChannelsText = "Stereo";
const char* const midSideChannelsText = "Mid and side";
const char* const midOnlyChannelsText = "Mid only";
const char* const sideOnlyChannelsText = "Side only";
const char* const listeningSectionName = "Listening";
const char* const deltaText = "Delta";
const char* const matchLevelText = "Match level";
const char* const displaySectionName = "Display";
const char* const titleDisplayText = "Title";
const char* const harmonicsDisplayText = "Harmonics";

// Title of every message that showSuccessMessage shows after a save, rename or delete.
const juce::String successTitle { "Success" };
// Base of the name proposed in the save dialog, tried first without a number.
const juce::String defaultPresetBase { "MyPreset" };
// Numbers tried after the bare base, from MyPreset1 up to MyPreset9999, before falling back to a
// fixed suffix.
constexpr int maxDefaultNameNumber = 9999;
// Appended to the name of a preset that a rename is about to overwrite, while it is held aside.
const juce::String backupSuffix { "__backup" };

//==============================================================================
// Popup menus.
const juce::Colour menuTopColour { 0xff101112 };
// The menu gradient runs from menuTopColour at the top to this colour at the bottom; tooltips use
// the same pair.
const juce::Colour menuBottomColour { 0xff0f1011 };
const juce::Colour menuOuterBorderColour { 0xff384452 };
const juce::Colour menuInnerBorderColour { 0xb44e4f51 };
const juce::Colour menuSeparatorColour { 0xff2a333d };
const juce::Colour menuTextColour { 0xf0e6eef2 };
const juce::Colour menuHighlightedTextColour { 0xffffffff };
const juce::Colour menuHighlightFill { 0x28ffffff };
const juce::Colour menuHeaderTextColour { 0xffffffff };

// Dialogs.
const juce::Colour dialogTopColour { 0xff131415 };
const juce::Colour dialogBottomColour { 0xff0e0f10 };
const juce::Colour dialogBorderColour { 0xffd2e1eb };
// Corner radius of the dialog box and also of its buttons.
constexpr float dialogCornerSize = 5.0f;

//==============================================================================
// The settings button's gear.
const juce::Colour gearColour { 0xffd1d1d1 };
// The gear's coordinates are laid out in a square of this side, so its centre is at (12, 12).
constexpr float gearFrameSize = 24.0f;

/** A gear drawn in a 24 x 24 frame: eight flat-topped teeth around a round body with a hole in
    the middle. The button scales the gear's outline to its icon size. */
std::unique_ptr<juce::Drawable> makeGearIcon()
{
    // In frame units: the tips reach 11 from the centre, leaving a margin of 1 inside the 24-unit
    // frame.
    constexpr int teeth = 8;
    constexpr float centre = 0.5f * gearFrameSize;
    constexpr float tipRadius = 11.0f;
    constexpr float rootRadius = 8.3f;
    constexpr float holeRadius = 3.4f;

    // Each tooth narrows from 26 degrees at its root to 16 at its tip.
    const auto step = juce::MathConstants<float>::twoPi / (float) teeth;
    // With eight teeth the step is 45 degrees, so 45 - 26 = 19 degrees of bare body lie between
    // neighbouring roots.
    const auto rootHalfWidth = juce::degreesToRadians (13.0f);
    const auto tipHalfWidth = juce::degreesToRadians (8.0f);

    // Angles clockwise from twelve o'clock, as juce::Path counts them for arcs.
    auto pointAt = [] (float radius, float angle) {
        // Angle 0 gives (12, 12 - radius), straight up; since y grows downwards, growing angles
        // turn clockwise, matching the arc's angles.
        return juce::Point<float> (centre + radius * std::sin (angle), centre - radius * std::cos (angle));
    };

    juce::Path gear;
    // Starts at the left root corner of the tooth at twelve o'clock, so the loop's first line
    // rises to that tooth's tip.
    gear.startNewSubPath (pointAt (rootRadius, -rootHalfWidth));

    for (int i = 0; i < teeth; ++i)
    {
        const auto middle = step * (float) i;
        // Up the tooth's left flank, across its flat top, then down the right flank to the root.
        gear.lineTo (pointAt (tipRadius, middle - tipHalfWidth));
        gear.lineTo (pointAt (tipRadius, middle + tipHalfWidth));
        gear.lineTo (pointAt (rootRadius, middle + rootHalfWidth));
        // Along the body to the next tooth.
        gear.addCentredArc (centre, centre, rootRadius, rootRadius, 0.0f, middle + rootHalfWidth,
                            middle + step - rootHalfWidth);
    }
    // The last arc ends at 360 - 13 degrees, which is the start point, so closing the subpath adds
    // no visible edge.
    gear.closeSubPath();

    // The hole is a second subpath lying inside the body; with even-odd filling its inside is
    // crossed by two outlines and stays unfilled.
    gear.addEllipse (centre - holeRadius, centre - holeRadius, 2.0f * holeRadius, 2.0f * holeRadius);
    gear.setUsingNonZeroWinding (false); // the hole stays open

    // The caller gets sole ownership of the drawable through the returned unique_ptr.
    auto icon = std::make_unique<juce::DrawablePath>();
    icon->setPath (gear);
    icon->setFill (gearColour);
    return icon;
}
} // namespace

//==============================================================================
void MenuBarLookAndFeel::setSizesFromBarHeight (float barHeight)
{
    // All three scale with the bar; for example, a 40-pixel bar gives 11.2-pixel item text,
    // 12.8-pixel headers and 13-pixel items.
    itemFontHeight = 0.28f * barHeight;
    headerFontHeight = 0.32f * barHeight;
    itemHeight = nearest (0.33f * barHeight);
}

void MenuBarLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // One pixel in from each edge; jmax keeps the size from going negative when the menu is under
    // 2 pixels on a side.
    const juce::Rectangle<int> outer (1, 1, juce::jmax (width - 2, 0), juce::jmax (height - 2, 0));

    // The gradient spans the whole menu height, not only the inset rectangle.
    g.setGradientFill (juce::ColourGradient (menuTopColour, 0.0f, 0.0f, menuBottomColour, 0.0f, (float) height, false));
    g.fillRect (outer);

    g.setColour (menuOuterBorderColour);
    g.drawRect (outer, 1);

    // Two pixels inside the outer outline at the top left; at the bottom right it shares the
    // outer outline's last pixels.
    g.setColour (menuInnerBorderColour);
    g.drawRect (juce::Rectangle<int> (3, 3, juce::jmax (width - 4, 0), juce::jmax (height - 4, 0)), 1);
}

void MenuBarLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                            bool /*isActive*/, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                            const juce::String& text, const juce::String& /*shortcutKeyText*/,
                                            const juce::Drawable* /*icon*/, const juce::Colour* /*textColour*/)
{
    // Separators are a single pixel line through the vertical middle of their area, inset 8 pixels
    // at each end, and skipped when the area is 16 pixels wide or less.
    if (isSeparator)
    {
        const auto left = area.getX() + 8;
        const auto right = area.getRight() - 8;
        if (left < right)
        {
            g.setColour (menuSeparatorColour);
            g.fillRect (left, area.getY() + area.getHeight() / 2, right - left, 1);
        }
        return;
    }

    // The highlight fills this rectangle, and the text sits a further 12 pixels in from each side
    // of it.
    const auto r = area.reduced (4, 1);
    auto textColour = menuTextColour;

    if (isHighlighted)
    {
        g.setColour (menuHighlightFill);
        g.fillRect (r);
        textColour = menuHighlightedTextColour;
    }

    // A ticked item has no tick mark: its bold text is the only sign.
    g.setColour (textColour);
    g.setFont (orvane::makeFont (itemFontHeight, isTicked ? juce::Font::bold : juce::Font::plain));
    // Text too wide for its space is cut short with an ellipsis instead of running under the
    // submenu arrow.
    g.drawText (text, r.reduced (12, 0), juce::Justification::centredLeft, true);

    if (hasSubMenu)
    {
        // A chevron 4.5 pixels wide and 8 tall, its point 12.5 pixels inside the item's right
        // edge, stroked in the text colour set above.
        const auto right = (float) r.getRight();
        const auto cy = (float) (r.getY() + r.getHeight() / 2);

        juce::Path arrow;
        arrow.startNewSubPath (right - 17.0f, cy - 4.0f);
        arrow.lineTo (right - 12.5f, cy);
        arrow.lineTo (right - 17.0f, cy + 4.0f);
        g.strokePath (arrow, juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

namespace
{
// Left and right inset of section header text, in pixels.
constexpr int headerSideMargin = 10;
}

void MenuBarLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                     const juce::String& sectionName)
{
    g.setColour (menuHeaderTextColour);
    g.setFont (orvane::makeFont (headerFontHeight, juce::Font::bold));
    // The name is shown in capitals, so "Factory Presets" appears as "FACTORY PRESETS".
    g.drawText (sectionName.toUpperCase(), area.reduced (headerSideMargin, 0), juce::Justification::centredLeft,
                true);
}

juce::Font MenuBarLookAndFeel::getPopupMenuFont()
{
    // Plain weight at the bar-derived item height; ticked items switch to bold in
    // drawPopupMenuItem.
    return orvane::makeFont (itemFontHeight);
}

void MenuBarLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                                    int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    // The base class fills in idealWidth from the text; the height it gives is then replaced, so
    // standardMenuItemHeight has no effect on the height here.
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth,
                                                     idealHeight);
    idealHeight = isSeparator ? separatorHeight : itemHeight;
}

void MenuBarLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The menu's box and item text. The size comes from the framework's tooltip layout, which sets
    // the text on one line in a 13-pixel bold font.
    const auto box = juce::Rectangle<int> (width, height).toFloat();
    // Drawn like a menu: the same gradient and outer border, but no inner border, with the text
    // centred and never cut short.
    g.setGradientFill (juce::ColourGradient (menuTopColour, 0.0f, 0.0f, menuBottomColour, 0.0f, box.getHeight(), false));
    g.fillRect (box);
    g.setColour (menuOuterBorderColour);
    g.drawRect (box, 1.0f);

    g.setColour (menuTextColour);
    g.setFont (orvane::makeFont (13.0f, juce::Font::bold));
    g.drawText (text, box, juce::Justification::centred, false);
}

//==============================================================================
DialogLookAndFeel::DialogLookAndFeel()
{
    // The AlertWindow, its text fields and its buttons read these colour ids from the look when
    // they draw.
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff12161b));
    setColour (juce::AlertWindow::textColourId, juce::Colour (0xdcd2e1eb));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff161c22));
    setColour (juce::TextEditor::textColourId, juce::Colour (0xffeff5ff));
    setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xffffffff));
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff384452));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff4eff24));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff1c232b));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff26303a));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xffeff5ff));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xffeff5ff));
}

// The colour argument goes unused: the fills and border come from IconButton's constants so that
// dialog buttons match the bar's.
void DialogLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The same box as the menu bar's buttons.
    const auto bounds = button.getLocalBounds().toFloat();
    // Inset by half a pixel on each side, so that the 1-pixel rounded outline stays inside the
    // button.
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                                    juce::jmax (bounds.getHeight() - 1.0f, 0.0f));

    // Pressed wins over highlighted, and highlighted over normal.
    const auto fill = shouldDrawButtonAsDown ? IconButton::pressedFillArgb
                                             : (shouldDrawButtonAsHighlighted ? IconButton::highlightedFillArgb
                                                                              : IconButton::normalFillArgb);
    g.setColour (juce::Colour (fill));
    g.fillRoundedRectangle (r, dialogCornerSize);
    g.setColour (juce::Colour (IconButton::borderArgb));
    g.drawRoundedRectangle (r, dialogCornerSize, 1.0f);
}

juce::Font DialogLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // 90 % of the button height, but never above 16 pixels.
    return orvane::makeFont (juce::jmin (0.9f * (float) buttonHeight, 16.0f), juce::Font::bold);
}

juce::Font DialogLookAndFeel::getAlertWindowTitleFont()
{
    return orvane::makeFont (20.0f, juce::Font::bold);
}

juce::Font DialogLookAndFeel::getAlertWindowMessageFont()
{
    return orvane::makeFont (16.0f);
}

void DialogLookAndFeel::placeButtons (juce::AlertWindow& alert)
{
    // The window keeps its buttons in front of its other children, in the order they were added.
    juce::Array<juce::Component*> buttons;
    for (auto* child : alert.getChildren())
        if (dynamic_cast<juce::TextButton*> (child) != nullptr)
            buttons.add (child);

    const auto w = (float) alert.getWidth();
    const auto h = (float) alert.getHeight();
    // Buttons sit in a band from 72 % to 90 % of the window height; a 200-pixel window puts them
    // at y = 144 with a height of 36.
    const auto top = 0.72f * h;
    const auto buttonHeight = 0.18f * h;

    auto place = [] (juce::Component* c, float x, float y, float width, float height) {
        c->setBounds (nearest (x), nearest (y), nearest (width), nearest (height));
    };

    // Two buttons, each 30 % of the width, meet the centre line with a 3 % gap; for a 400-pixel
    // window they sit at x = 74 and x = 206, each 120 wide. Any buttons beyond the first two keep
    // the window's own placement.
    if (buttons.size() >= 2)
    {
        // The affirmative button, added first, on the left; "Cancel" on the right.
        const auto buttonWidth = 0.3f * w;
        const auto gap = 0.03f * w;
        place (buttons[0], 0.5f * w - buttonWidth - 0.5f * gap, top, buttonWidth, buttonHeight);
        place (buttons[1], 0.5f * w + 0.5f * gap, top, buttonWidth, buttonHeight);
    }
    else if (buttons.size() == 1)
    {
        // A lone button is 34 % of the width and centred.
        const auto buttonWidth = 0.34f * w;
        place (buttons[0], (w - buttonWidth) * 0.5f, top, buttonWidth, buttonHeight);
    }
}

void DialogLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert,
                                      const juce::Rectangle<int>& textArea, juce::TextLayout& textLayout)
{
    // Placed on every paint, so the buttons follow the window's current size.
    placeButtons (alert);

    const juce::Rectangle<float> box (0.0f, 0.0f, (float) alert.getWidth(), (float) alert.getHeight());

    g.setGradientFill (
        juce::ColourGradient (dialogTopColour, 0.0f, 0.0f, dialogBottomColour, 0.0f, box.getHeight(), false));
    g.fillRoundedRectangle (box, dialogCornerSize);

    g.setColour (dialogBorderColour);
    g.drawRoundedRectangle (box, dialogCornerSize, 1.0f);

    // Title and message centred across the text area, a tenth of its height below its top. Whatever
    // the icon type, no icon is drawn.
    const auto layoutWidth = textLayout.getWidth();
    const auto layoutHeight = textLayout.getHeight();
    // Centred horizontally in the text area from the layout's own width, not the area's left edge.
    textLayout.draw (g, { (float) textArea.getX() + ((float) textArea.getWidth() - layoutWidth) * 0.5f,
                          (float) textArea.getY() + 0.1f * (float) textArea.getHeight(), layoutWidth, layoutHeight });
}

//==============================================================================
MenuBar::MenuBar()
{
    // The arrow suffix is added wherever the text is set, and refreshPresetButtonText compares
    // against text that includes it.
    presetButton.setText (noPresetText + menuArrowSuffix);
    saveButton.setText ("Save");
    // No text: the button shows only its icon.
    settingsButton.setIcon (makeGearIcon());

    addAndMakeVisible (presetButton);
    addAndMakeVisible (saveButton);
    addAndMakeVisible (settingsButton);
    // All four controls are laid out in resized.
    addAndMakeVisible (compareControls);

    presetButton.onClick = [this] { showPresetMenu(); };
    saveButton.onClick = [this] { showSavePresetDialog(); };
    settingsButton.onClick = [this] { showSettingsMenu(); };

    // The preset button and the switch show the new slot at once, the panel at its next refresh.
    compareControls.onSelect = [this] (CompareSlots::Slot slot) {
        // Without a processor a click on A or B changes nothing.
        if (audioProcessor == nullptr)
            return;

        audioProcessor->selectCompareSlot (slot);
        refreshPresetButtonText();
        refreshCompareControls();
    };
    // Copies into the slot that is not active; the displays pick up the result on their next poll
    // or refresh.
    compareControls.onCopy = [this] {
        if (audioProcessor != nullptr)
            audioProcessor->copyToInactiveCompareSlot();
    };

    // Each tick calls timerCallback, which refreshes the preset text and the A/B switch.
    startTimer (pollIntervalMs);
}

MenuBar::~MenuBar()
{
    // The timer stops before the windows are released, so no refresh reaches the processor during
    // teardown.
    stopTimer();
    releaseOpenWindows();
}

void MenuBar::releaseOpenWindows()
{
    // Menus and dialogs are desktop windows of their own. A dialog may stay open after the editor
    // closed (its answer then does nothing) but falls back to the default look; a menu of this bar
    // has nothing left to act on and is closed.
    bool ownMenuOpen = false;
    auto& desktop = juce::Desktop::getInstance();

    // Walks the desktop's windows from the last index down to 0.
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* window = desktop.getComponent (i);
        if (window == nullptr)
            continue;

        auto* look = &window->getLookAndFeel();
        // Only windows drawn with one of this bar's two looks are touched; all other windows are
        // left as they are.
        if (look == &dialogLookAndFeel)
            window->setLookAndFeel (nullptr);
        else if (look == &menuLookAndFeel)
            ownMenuOpen = true;
    }

    // Only one menu hierarchy can be open at a time, so when one of ours is open, it is the one.
    if (ownMenuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
}

void MenuBar::paint (juce::Graphics& g)
{
    // Only a flat fill; the controls paint themselves.
    g.fillAll (backgroundColour);
}

void MenuBar::resized()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The popup menu sizes follow the bar height, which is recomputed on each layout.
    menuLookAndFeel.setSizesFromBarHeight (h);

    // For a bar of 800 x 50: pad = 6, presetWidth = 192, presetX = 246.4, buttonHeight = max (18,
    // 45 - 12) = 33, and the save button lands at x = 446 with a width of 90.
    const auto pad = juce::jmax (0.12f * h, 6.0f);
    const auto presetWidth = nearest (0.24f * w);
    // The preset button reaches from 0.8 of its width left of the centre line to 0.2 right of it.
    const auto presetX = 0.5f * w - 0.8f * (float) presetWidth;
    // A very short bar still gets 18-pixel buttons; they overflow its bottom edge and are clipped.
    const auto buttonHeight = nearest (juce::jmax (18.0f, 0.9f * h - 2.0f * pad));

    presetButton.setBounds (nearest (presetX), nearest (pad), presetWidth, buttonHeight);
    saveButton.setBounds (nearest (presetX + (float) presetWidth + 0.01f * w), nearest (pad), nearest (1.8f * h),
                          buttonHeight);

    // The settings gear: a square of 0.8 H from 90 % of the width, centred in the height, its
    // icon half as wide as the square.
    const auto side = (float) (0.8 * (double) h);
    // For h = 50 the square is 40 pixels wide at (720, 5); the int casts truncate here instead of
    // rounding.
    settingsButton.setBounds (nearest (0.9f * w), (int) ((h - side) * 0.5f), (int) side, (int) side);
    settingsButton.setIconSize (0.5f * side, 0.5f * side);

    // A/B at the left end, as far from the left edge as the buttons are from the top, and as high.
    compareControls.setBounds (nearest (pad), nearest (pad), CompareControls::getWidthForHeight (buttonHeight),
                               buttonHeight);
}

void MenuBar::timerCallback()
{
    // Polls, because the preset and slot can change from elsewhere, such as the host or the
    // processor itself.
    refreshPresetButtonText();
    refreshCompareControls();
}

void MenuBar::refreshCompareControls()
{
    // Left unchanged while there is no processor.
    if (audioProcessor != nullptr)
        compareControls.setActiveSlot (audioProcessor->getActiveCompareSlot());
}

juce::String MenuBar::readCurrentPresetName() const
{
    // An empty name without a processor, which refreshPresetButtonText shows as the idle text.
    return audioProcessor != nullptr ? audioProcessor->getCurrentPresetName() : juce::String();
}

bool MenuBar::readCurrentPresetIsUser() const
{
    // False without a processor, so the preset menu then ticks nothing as a user preset.
    return audioProcessor != nullptr && audioProcessor->isCurrentPresetUser();
}

void MenuBar::refreshPresetButtonText()
{
    // The idle text is kept when there is no processor.
    auto text = noPresetText;

    if (audioProcessor != nullptr)
    {
        // The modified flag is read atomically, since it is read on this thread while other code
        // may set it.
        const auto modified = audioProcessor->currentPresetModified.load();
        const auto name = readCurrentPresetName();

        text = name.isEmpty() ? noPresetText : name;
        if (modified)
            text << modifiedMarker;

        // Trimming also catches an all-blank name: "   " with no modification trims to empty and
        // falls back to "Presets".
        text = text.trim();
        if (text.isEmpty())
            text = noPresetText;
    }

    // A preset named exactly "Preset" would read like a typo of the button's idle text.
    if (text == "Preset")
        text = noPresetText;

    // Polled several times a second: the button repaints only when its text changes.
    if (presetButton.getText() != text + menuArrowSuffix)
        presetButton.setText (text + menuArrowSuffix);
}

//==============================================================================
juce::PopupMenu MenuBar::buildPresetMenu()
{
    // Sizes are taken from the current height before building, so the items and fonts match the
    // bar even if no layout has happened yet.
    menuLookAndFeel.setSizesFromBarHeight ((float) getHeight());

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel);

    // Without a processor the menu is empty.
    if (audioProcessor == nullptr)
        return menu;

    const auto currentName = readCurrentPresetName();
    const auto currentIsUser = readCurrentPresetIsUser();

    menu.addSectionHeader (factorySectionName);

    // Item ids are factoryIdBase + index. An item is ticked only when the current preset is a
    // factory one and its name equals the item's.
    const auto factoryNames = OrvaneAudioProcessor::getFactoryPresetNames();
    for (int i = 0; i < factoryNames.size(); ++i)
        menu.addItem (factoryIdBase + i, factoryNames[i], true, ! currentIsUser && currentName == factoryNames[i]);

    const auto userNames = audioProcessor->getUserPresetNames();
    // With no user presets the menu stops after the factory section: no separator and no empty
    // header.
    if (userNames.isEmpty())
        return menu;

    menu.addSeparator();
    menu.addSectionHeader (userSectionName);

    // User presets are never ticked, not even the current one.
    for (int j = 0; j < userNames.size(); ++j)
    {
        // Each user preset gets a submenu of three actions; their ids are base + index, and
        // handlePresetMenuResult turns them back into a name.
        juce::PopupMenu actions;
        actions.setLookAndFeel (&menuLookAndFeel);
        actions.addItem (loadIdBase + j, "Load");
        actions.addItem (renameIdBase + j, "Rename");
        actions.addItem (deleteIdBase + j, "Delete");
        menu.addSubMenu (userNames[j], actions, true);
    }

    return menu;
}

void MenuBar::showPresetMenu()
{
    if (audioProcessor == nullptr)
        return;

    auto menu = buildPresetMenu();

    // The result arrives later on the message thread; the SafePointer drops it if the bar has been
    // deleted by then.
    menu.showMenuAsync (menuOptionsFor (presetButton),
                        [safeThis = juce::Component::SafePointer<MenuBar> (this)] (int result) {
                            if (safeThis != nullptr)
                                safeThis->handlePresetMenuResult (result);
                        });
}

juce::PopupMenu::Options MenuBar::menuOptionsFor (juce::Component& button) const
{
    const auto h = (float) getHeight();
    // At least four bar heights wide, and never under 180 pixels; the item height is the look's,
    // not the framework's default.
    return juce::PopupMenu::Options()
        .withTargetComponent (&button)
        .withMinimumWidth (nearest (juce::jmax (4.0f * h, 180.0f)))
        .withStandardItemHeight (menuLookAndFeel.itemHeight);
}

void MenuBar::handlePresetMenuResult (int result)
{
    // Ids are decoded by range, which relies on the bases ascending: factoryIdBase, then
    // loadIdBase, renameIdBase, deleteIdBase and lastDeleteId.
    if (result < factoryIdBase || audioProcessor == nullptr)
        return;

    if (result < loadIdBase)
    {
        const auto factoryNames = OrvaneAudioProcessor::getFactoryPresetNames();
        const auto index = result - factoryIdBase;
        // The factory list is read again here, and an index past its end does nothing.
        if (index < factoryNames.size())
        {
            audioProcessor->applyFactoryPreset (factoryNames[index]);
            refreshPresetButtonText();
        }
        return;
    }

    if (result > lastDeleteId)
        return;

    // The index chosen in the menu applies to the list as it is now: if the list shrank while the
    // menu was open, a stale index does nothing.
    const auto userNames = audioProcessor->getUserPresetNames();

    if (result < renameIdBase)
    {
        const auto index = result - loadIdBase;
        // The text refreshes only when the load succeeds.
        if (index < userNames.size() && audioProcessor->loadUserPreset (userNames[index]))
            refreshPresetButtonText();
    }
    else if (result < deleteIdBase)
    {
        const auto index = result - renameIdBase;
        if (index < userNames.size())
            showRenamePresetDialog (userNames[index]);
    }
    else
    {
        const auto index = result - deleteIdBase;
        if (index < userNames.size())
            confirmDeletePreset (userNames[index]);
    }
}

//==============================================================================
juce::PopupMenu MenuBar::buildSettingsMenu()
{
    // Like the preset menu, sized from the current bar height and empty without a processor.
    menuLookAndFeel.setSizesFromBarHeight ((float) getHeight());

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel);

    if (audioProcessor == nullptr)
        return menu;

    using Quality = OrvaneAudioProcessor::ProcessingQuality;
    const auto current = audioProcessor->getProcessingQuality();

    menu.addSectionHeader (processingSectionName);
    // Within each section the item matching the processor's current value is ticked, which
    // drawPopupMenuItem shows in bold.
    menu.addItem (standardQualityId, standardQualityText, true, current == Quality::standard);
    menu.addItem (highQualityId, highQualityText, true, current == Quality::high);

    using Channels = OrvaneAudioProcessor::ChannelMode;
    const auto channels = audioProcessor->getChannelMode();

    menu.addSectionHeader (channelsSectionName);
    menu.addItem (stereoChannelsId, stereoChannelsText, true, channels == Channels::stereo);
    menu.addItem (midSideChannelsId, midSideChannelsText, true, channels == Channels::midSide);
    menu.addItem (midOnlyChannelsId, midOnlyChannelsText, true, channels == Channels::midOnly);
    menu.addItem (sideOnlyChannelsId, sideOnlyChannelsText, true, channels == Channels::sideOnly);

    menu.addSectionHeader (listeningSectionName);
    // Ticked while on; choosing the item toggles it.
    menu.addItem (deltaId, deltaText, true, audioProcessor->isDeltaOn());
    menu.addItem (matchLevelId, matchLevelText, true, audioProcessor->isMatchLevelOn());

    using Display = OrvaneAudioProcessor::HeaderDisplay;
    const auto display = audioProcessor->getHeaderDisplay();
    menu.addSectionHeader (displaySectionName);
    menu.addItem (titleDisplayId, titleDisplayText, true, display == Display::title);
    menu.addItem (harmonicsDisplayId, harmonicsDisplayText, true, display == Display::harmonics);
    return menu;
}

void MenuBar::showSettingsMenu()
{
    if (audioProcessor == nullptr)
        return;

    auto menu = buildSettingsMenu();

    menu.showMenuAsync (menuOptionsFor (settingsButton),
                        [safeThis = juce::Component::SafePointer<MenuBar> (this)] (int result) {
                            if (safeThis != nullptr)
                                safeThis->handleSettingsMenuResult (result);
                        });
}

void MenuBar::handleSettingsMenuResult (int result)
{
    if (audioProcessor == nullptr)
        return;

    if (result == deltaId)
    {
        // Toggled from the state at the moment the result arrives, not the state the menu showed
        // when it opened.
        audioProcessor->setDeltaOn (! audioProcessor->isDeltaOn());
        return;
    }

    if (result == matchLevelId)
    {
        audioProcessor->setMatchLevelOn (! audioProcessor->isMatchLevelOn());
        return;
    }

    if (result == titleDisplayId || result == harmonicsDisplayId)
    {
        // Any other result skips this branch and goes on to the channel and quality checks.
        audioProcessor->setHeaderDisplay (result == harmonicsDisplayId ? OrvaneAudioProcessor::HeaderDisplay::harmonics
                                                                       : OrvaneAudioProcessor::HeaderDisplay::title);
        return;
    }

    using Channels = OrvaneAudioProcessor::ChannelMode;
    // Each channel item id is paired with its mode; choosing the mode already in use calls
    // nothing.
    for (auto [id, mode] : { std::pair { stereoChannelsId, Channels::stereo }, { midSideChannelsId, Channels::midSide },
                             { midOnlyChannelsId, Channels::midOnly }, { sideOnlyChannelsId, Channels::sideOnly } })
    {
        if (result != id)
            continue;
        if (mode != audioProcessor->getChannelMode())
            audioProcessor->setChannelMode (mode);
        return;
    }

    using Quality = OrvaneAudioProcessor::ProcessingQuality;
    // Set in the branches below; a result matching no item (such as a dismissed menu) returns
    // before it is read.
    Quality chosen;

    if (result == standardQualityId)
        chosen = Quality::standard;
    else if (result == highQualityId)
        chosen = Quality::high;
    else
        return;

    // Choosing the ticked item again changes nothing, so it costs the audio nothing either.
    if (chosen != audioProcessor->getProcessingQuality())
        audioProcessor->setProcessingQuality (chosen);
}

//==============================================================================
juce::AlertWindow* MenuBar::createDialog (const juce::String& title, const juce::String& message,
                                          juce::MessageBoxIconType iconType)
{
    // Created with new and passed to showDialog by every caller, which hands deletion to the
    // framework; this bar is the window's associated component.
    auto* dialog = new juce::AlertWindow (title, message, iconType, this);
    // Set before anything is added: the window sizes its text and fields with its look's fonts.
    dialog->setLookAndFeel (&dialogLookAndFeel);
    return dialog;
}

void MenuBar::showDialog (juce::AlertWindow& dialog, std::function<void (int)> onClose)
{
    // Centred before going modal; the final true asks the framework to delete the window once it
    // is dismissed.
    centerDialogInWindow (dialog);
    // The framework deletes the window right after the handler has run, also when the window is
    // still open when the plug-in shuts down.
    dialog.enterModalState (true, juce::ModalCallbackFunction::create (std::move (onClose)), true);
}

namespace
{
void addNameField (juce::AlertWindow& dialog, const juce::String& initialText)
{
    // The field is named "presetName"; the save and rename handlers read it back under that name.
    dialog.addTextEditor ("presetName", initialText, "Preset Name:");

    // The window gives its fields a combo-box outline of its own; the dialog look's field outline
    // should apply instead.
    if (auto* field = dialog.getTextEditor ("presetName"))
        field->removeColour (juce::TextEditor::outlineColourId);
}

void addAnswerButtons (juce::AlertWindow& dialog, const juce::String& affirmative)
{
    // Return answers 1 and Escape answers 0, and every handler acts only on 1.
    dialog.addButton (affirmative, 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog.addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
}

juce::String quoted (const juce::String& name)
{
    // Wraps a name in double quotes for messages, e.g. "Warm".
    return "\"" + name + "\"";
}
} // namespace

juce::String MenuBar::getDefaultPresetName() const
{
    // Without a processor the bare base is proposed.
    if (audioProcessor == nullptr)
        return defaultPresetBase;

    // Saving again over the loaded or saved user preset proposes its own name.
    if (readCurrentPresetIsUser())
    {
        const auto own = readCurrentPresetName().trim();
        if (own.isNotEmpty())
            return own;
    }

    const auto userNames = audioProcessor->getUserPresetNames();
    // StringArray::contains with true ignores case, so an existing "mypreset" also rules out
    // "MyPreset" and numbering starts at MyPreset1.
    if (! userNames.contains (defaultPresetBase, true))
        return defaultPresetBase;

    // Stops at the first number not in use; if all 9999 are taken, "MyPreset_New" is proposed
    // without checking whether it exists.
    for (int number = 1; number <= maxDefaultNameNumber; ++number)
    {
        const auto candidate = defaultPresetBase + juce::String (number);
        if (! userNames.contains (candidate, true))
            return candidate;
    }

    return defaultPresetBase + "_New";
}

bool MenuBar::userPresetExists (const juce::String& name) const
{
    if (audioProcessor == nullptr)
        return false;

    // Matches the trimmed name and ignores case, as the save and rename paths need.
    return audioProcessor->getUserPresetNames().contains (name.trim(), true);
}

void MenuBar::showSavePresetDialog()
{
    if (audioProcessor == nullptr)
        return;

    auto* dialog = createDialog ("Save Preset", "Enter a name:", juce::MessageBoxIconType::NoIcon);
    addNameField (*dialog, getDefaultPresetName());
    addAnswerButtons (*dialog, "Save");

    // The raw dialog pointer is read only inside the handler, which runs before the framework
    // deletes the window.
    showDialog (*dialog, [safeThis = juce::Component::SafePointer<MenuBar> (this), dialog] (int result) {
        if (result != 1 || safeThis == nullptr || safeThis->audioProcessor == nullptr)
            return;

        const auto name = dialog->getTextEditorContents ("presetName").trim();
        // A name that is blank after trimming is dropped without any message.
        if (name.isNotEmpty())
            safeThis->saveUserPresetWithOverwritePrompt (name);
    });
}

void MenuBar::saveUserPresetWithOverwritePrompt (const juce::String& name)
{
    const auto trimmed = name.trim();
    if (audioProcessor == nullptr || trimmed.isEmpty())
        return;

    // Captures nothing, so it can be copied into the overwrite dialog's handler and called there
    // on the bar behind the SafePointer.
    auto save = [] (MenuBar& bar, const juce::String& presetName) {
        if (bar.audioProcessor->saveUserPreset (presetName))
        {
            bar.refreshPresetButtonText();
            bar.showSuccessMessage (successTitle, "Preset " + quoted (presetName) + " has been saved.");
        }
    };

    // A new name is saved at once, with no prompt.
    if (! userPresetExists (trimmed))
    {
        save (*this, trimmed);
        return;
    }

    auto* dialog = createDialog ("Overwrite Preset?",
                                 "A preset named " + quoted (trimmed)
                                     + " already exists.\nDo you want to overwrite it?",
                                 juce::MessageBoxIconType::WarningIcon);
    addAnswerButtons (*dialog, "Overwrite");

    // The trimmed name is captured by value, since the caller's string may be gone before the
    // answer comes.
    showDialog (*dialog, [safeThis = juce::Component::SafePointer<MenuBar> (this), trimmed, save] (int result) {
        if (result == 1 && safeThis != nullptr && safeThis->audioProcessor != nullptr)
            save (*safeThis, trimmed);
    });
}

void MenuBar::showRenamePresetDialog (const juce::String& oldName)
{
    if (audioProcessor == nullptr)
        return;

    auto* dialog = createDialog ("Rename Preset", "Enter a new name:", juce::MessageBoxIconType::NoIcon);
    addNameField (*dialog, oldName);
    addAnswerButtons (*dialog, "Rename");

    showDialog (*dialog, [safeThis = juce::Component::SafePointer<MenuBar> (this), dialog, oldName] (int result) {
        if (result != 1 || safeThis == nullptr || safeThis->audioProcessor == nullptr)
            return;

        const auto newName = dialog->getTextEditorContents ("presetName").trim();
        // Both names are trimmed before they are compared and used.
        const auto from = oldName.trim();

        // A change of letter case only is not a rename.
        if (newName.isEmpty() || from.isEmpty() || newName.equalsIgnoreCase (from))
            return;

        // The new name already belongs to another preset (case ignored), so the user is asked
        // before it is replaced.
        if (safeThis->userPresetExists (newName))
        {
            safeThis->renamePresetWithOverwritePrompt (from, newName);
            return;
        }

        // On success the button text is refreshed, since the renamed preset may be the current
        // one.
        if (safeThis->audioProcessor->renameUserPreset (from, newName))
        {
            safeThis->refreshPresetButtonText();
            safeThis->showSuccessMessage (successTitle,
                                          "Preset " + quoted (from) + " was renamed to " + quoted (newName) + ".");
        }
    });
}

void MenuBar::renamePresetWithOverwritePrompt (const juce::String& oldName, const juce::String& newName)
{
    if (audioProcessor == nullptr)
        return;

    // Captured trimmed into the handler below.
    const auto from = oldName.trim();
    const auto to = newName.trim();

    auto* dialog = createDialog ("Overwrite Preset?",
                                 "A preset named " + quoted (to) + " already exists.\nDo you want to overwrite it?",
                                 juce::MessageBoxIconType::WarningIcon);
    addAnswerButtons (*dialog, "Overwrite");

    showDialog (*dialog, [safeThis = juce::Component::SafePointer<MenuBar> (this), from, to] (int result) {
        if (result != 1 || safeThis == nullptr || safeThis->audioProcessor == nullptr)
            return;

        auto& processor = *safeThis->audioProcessor;

        // The preset being overwritten is first moved aside under a free name, so that it can be
        // put back if the rename fails.
        auto backupName = to + backupSuffix;
        // Tries "X__backup", then "X__backup1", "X__backup2" and so on, reading the name list
        // again each time, until a name is free.
        for (int k = 1;; ++k)
        {
            const auto names = processor.getUserPresetNames();
            if (names.isEmpty() || ! names.contains (backupName, true))
                break;
            backupName = to + backupSuffix + juce::String (k);
        }

        // If the existing preset cannot be moved aside, nothing has changed and the handler stops
        // without a message.
        if (! processor.renameUserPreset (to, backupName))
            return;

        // On success the held-aside preset is deleted; on failure it is renamed back to its own
        // name.
        if (processor.renameUserPreset (from, to))
        {
            processor.deleteUserPreset (backupName);
            safeThis->refreshPresetButtonText();
            safeThis->showSuccessMessage (successTitle,
                                          "Preset " + quoted (from) + " was renamed to " + quoted (to) + ".");
        }
        else
        {
            processor.renameUserPreset (backupName, to);
        }
    });
}

void MenuBar::confirmDeletePreset (const juce::String& name)
{
    if (audioProcessor == nullptr)
        return;

    auto* dialog = createDialog ("Delete Preset?", "Are you sure you want to delete " + quoted (name) + "?",
                                 juce::MessageBoxIconType::WarningIcon);
    addAnswerButtons (*dialog, "Delete");

    showDialog (*dialog, [safeThis = juce::Component::SafePointer<MenuBar> (this), name] (int result) {
        if (result != 1 || safeThis == nullptr || safeThis->audioProcessor == nullptr)
            return;

        // The text refreshes and the message appears only when the processor reports the deletion
        // done.
        if (safeThis->audioProcessor->deleteUserPreset (name))
        {
            safeThis->refreshPresetButtonText();
            safeThis->showSuccessMessage (successTitle, "Preset " + quoted (name) + " has been deleted.");
        }
    });
}

namespace
{
/** A message that dismisses itself after a delay unless the user closed it before. The timer
    belongs to the window, so nothing is left pending once the window is gone, also when the
    plug-in is unloaded before the delay is over. */
class SelfClosingMessage : public juce::AlertWindow,
                           private juce::Timer
{
public:
    // Always without an icon; the associated component is passed on to AlertWindow.
    SelfClosingMessage (const juce::String& title, const juce::String& message, juce::Component* associated)
        : juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon, associated)
    {
    }

    // Stops the timer before the window goes away, so the callback can never run on a deleted
    // window.
    ~SelfClosingMessage() override { stopTimer(); }

    void closeAfter (int milliseconds) { startTimer (milliseconds); }

private:
    // Closing answers 0; showSuccessMessage's handler ignores the answer, and the framework then
    // deletes the window.
    void timerCallback() override
    {
        stopTimer();
        exitModalState (0);
    }
};
} // namespace

void MenuBar::showSuccessMessage (const juce::String& title, const juce::String& message)
{
    // Gets the dialog look like the other dialogs; its OK button or Return closes it early.
    auto* dialog = new SelfClosingMessage (title, message, this);
    dialog->setLookAndFeel (&dialogLookAndFeel);
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));

    showDialog (*dialog, [] (int) {});
    // The delay starts once the window is modal, counted from here.
    dialog->closeAfter (successMessageMs);
}

void MenuBar::centerDialogInWindow (juce::AlertWindow& dialog)
{
    // Centres on the plug-in editor, or, when the bar has no editor above it, on its top-level
    // window.
    juce::Component* editor = findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (editor == nullptr)
        editor = getTopLevelComponent();

    const auto editorArea = editor->getScreenBounds();
    const auto width = juce::jmin (dialog.getWidth(), editorArea.getWidth());
    // Raised to minimumDialogHeight, then capped by the editor's height; for example, a
    // 150-pixel-high editor caps the dialog at 150.
    const auto height = juce::jmin (juce::jmax (dialog.getHeight(), minimumDialogHeight), editorArea.getHeight());

    dialog.setSize (width, height);
    dialog.centreAroundComponent (editor, width, height);
}
