#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "CompareControls.h"
#include "IconButton.h"

class OrvaneAudioProcessor;

//==============================================================================
/** The look of every popup menu the menu bar opens: a dark flat box, items without tick marks
    (a ticked item is drawn bold), upper-case section headers and rows sized from the bar. */
class MenuBarLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    /** Tooltips of the bar's controls, in the colours of its menus. */
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** Sizes that follow the menu bar's height H: 0.28 H, 0.32 H and round (0.33 H). */
    void setSizesFromBarHeight (float barHeight);

    float itemFontHeight = 14.0f;
    float headerFontHeight = 13.0f;
    int itemHeight = 30;

    static constexpr int separatorHeight = 6;
};

//==============================================================================
/** The look of the preset dialogs: dark gradient box with a light border, the title and message
    centred, the first two buttons placed side by side in the lower part, and flat buttons in the
    colours of the menu bar's buttons. */
class DialogLookAndFeel : public juce::LookAndFeel_V4
{
public:
    DialogLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;

    /** Puts the window's first two buttons (one button if it has only one) at their places for the
        window's current size. drawAlertBox does this on every paint, overriding the framework's
        placement. */
    static void placeButtons (juce::AlertWindow&);
};

//==============================================================================
/** The strip along the top of the editor: the current preset's name on a wide button that opens
    the preset menu, a "Save" button that opens the save dialog, and near the right edge a gear
    that opens the settings menu, where the processing quality of the instance is chosen, the
    listening aids are switched and the header display's view is chosen. At its left end, the A/B
    compare controls (CompareControls).

    The bar also owns everything the preset menu and the preset dialogs share: the processor
    pointer, the two look-and-feel objects (set on the menus and dialogs it opens, never on itself
    or its buttons) and the centring of dialogs on the editor.

    Menus and dialogs are asynchronous. Their handlers hold only a safe pointer to the bar, so an
    answer that arrives after the editor was closed does nothing. */
class MenuBar : public juce::Component,
                private juce::Timer
{
public:
    MenuBar();
    ~MenuBar() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Recomputes the preset button's text from the processor: the current name, " *" when it was
        modified since it was set, and "  ▾". Also called every pollIntervalMs. */
    void refreshPresetButtonText();

    /** Shows the processor's active A/B slot on the compare controls. Also called every
        pollIntervalMs. */
    void refreshCompareControls();

    //==============================================================================
    // The preset menu.

    /** The preset button's click handler: builds the menu and shows it below the button. */
    void showPresetMenu();

    /** The menu as showPresetMenu shows it: factory presets (IDs 1000 + i), then, if there are any,
        the user presets with "Load" (2000 + j), "Rename" (5000 + j) and "Delete" (8000 + j). */
    juce::PopupMenu buildPresetMenu();

    /** Acts on the item chosen in the preset menu; 0 (dismissed) and unknown IDs do nothing. */
    void handlePresetMenuResult (int result);

    //==============================================================================
    // The settings menu.

    /** The settings button's click handler: builds the menu and shows it below the button. */
    void showSettingsMenu();

    /** The menu as showSettingsMenu shows it: a "Processing" section with "Standard"
        (standardQualityId) and "High quality" (highQualityId), the processor's current choice
        ticked; a "Channels" section with "Stereo", "Mid and side", "Mid only" and "Side only"
        (stereoChannelsId to sideOnlyChannelsId), the current one ticked; a "Listening" section
        with "Delta" (deltaId) and "Match level" (matchLevelId), each ticked while it is on; then a
        "Display" section with "Title" (titleDisplayId) and "Harmonics" (harmonicsDisplayId), the
        header display's current choice ticked. */
    juce::PopupMenu buildSettingsMenu();

    /** Acts on the item chosen in the settings menu: sets the processor's quality or channel mode
        when it differs from the current one, switches Delta or Match level over, or sets what the
        header display shows. 0 (dismissed) and unknown IDs do nothing. */
    void handleSettingsMenuResult (int result);

    //==============================================================================
    // The preset dialogs.

    void showSavePresetDialog();
    void saveUserPresetWithOverwritePrompt (const juce::String& name);
    void showRenamePresetDialog (const juce::String& oldName);
    void renamePresetWithOverwritePrompt (const juce::String& oldName, const juce::String& newName);
    void confirmDeletePreset (const juce::String& name);

    /** A message that closes itself after successMessageMs, or at once with "OK" or Return. */
    void showSuccessMessage (const juce::String& title, const juce::String& message);

    /** Makes the dialog at least minimumDialogHeight high, no larger than the editor, and centres
        it on the editor. */
    void centerDialogInWindow (juce::AlertWindow& dialog);

    /** True if a user preset of this name (trimmed, any letter case) exists. */
    bool userPresetExists (const juce::String& name) const;

    /** The name the save dialog proposes: the current user preset's own name, else "MyPreset",
        or the first of "MyPreset1", "MyPreset2", ... that no user preset has. */
    juce::String getDefaultPresetName() const;

    //==============================================================================
    static constexpr int pollIntervalMs = 125;
    static constexpr int successMessageMs = 3000;
    static constexpr int minimumDialogHeight = 175;

    static constexpr int factoryIdBase = 1000;
    static constexpr int loadIdBase = 2000;
    static constexpr int renameIdBase = 5000;
    static constexpr int deleteIdBase = 8000;
    static constexpr int lastDeleteId = 910000;

    static constexpr int standardQualityId = 1;
    static constexpr int highQualityId = 2;
    static constexpr int stereoChannelsId = 21;
    static constexpr int midSideChannelsId = 22;
    static constexpr int midOnlyChannelsId = 23;
    static constexpr int sideOnlyChannelsId = 24;
    static constexpr int deltaId = 11;
    static constexpr int matchLevelId = 12;
    static constexpr int titleDisplayId = 31;
    static constexpr int harmonicsDisplayId = 32;

    /** Set by the editor right after construction; while null, the bar shows "Presets  ▾" and
        its buttons do nothing. */
    OrvaneAudioProcessor* audioProcessor = nullptr;

    // Public so that the editor's tests can reach them; the bar alone configures them.
    IconButton presetButton { "Preset" };
    IconButton saveButton { "Save" };
    IconButton settingsButton { "Settings" };
    CompareControls compareControls;
    MenuBarLookAndFeel menuLookAndFeel;
    DialogLookAndFeel dialogLookAndFeel;

    const juce::Colour backgroundColour { 0xff0a0b0c };

private:
    void timerCallback() override;

    /** Copies of the processor's current-preset name and user flag, each under its lock. */
    juce::String readCurrentPresetName() const;
    bool readCurrentPresetIsUser() const;

    /** Where and how wide a menu of this bar opens: below the button that opened it, no narrower
        than the bar's height allows, with rows of the menu look's height. */
    juce::PopupMenu::Options menuOptionsFor (juce::Component& button) const;

    /** A dialog in this bar's look, with the window flags of that look. */
    juce::AlertWindow* createDialog (const juce::String& title, const juce::String& message,
                                     juce::MessageBoxIconType iconType);

    void showDialog (juce::AlertWindow& dialog, std::function<void (int)> onClose);

    /** Open menus and dialogs may outlive the bar; they must not keep using its looks. */
    void releaseOpenWindows();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuBar)
};
