#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The menu bar's button. It paints itself in one of two modes, chosen by its text:

    - with a text, a dark rounded box with the text centred in it, in the same colours as the
      buttons of the preset dialogs;
    - with an empty text, only its icon, with a round glow while the mouse is over it or it is
      pressed.

    No look-and-feel class is involved. Clicks arrive through the base class's onClick. */
class IconButton : public juce::Button
{
public:
    explicit IconButton (const juce::String& buttonName);
    ~IconButton() override;

    /** Stores the label and repaints; an empty text switches to icon mode. */
    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }

    /** Takes ownership of the icon, deleting the previous one, and repaints. */
    void setIcon (std::unique_ptr<juce::Drawable> newIcon);

    /** Draws the icon at this size (in pixels, still limited to the icon area) instead of the
        default square of 62 % of the icon area's shorter side. */
    void setIconSize (float width, float height);

    /** The font of text mode at the button's current height. */
    juce::Font getTextFont() const;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // Box colours, shared with the dialog buttons.
    static constexpr juce::uint32 normalFillArgb = 0xff181e24;
    static constexpr juce::uint32 highlightedFillArgb = 0xff30363b;
    static constexpr juce::uint32 pressedFillArgb = 0xff3b4045;
    static constexpr juce::uint32 borderArgb = 0xff384452;
    static constexpr juce::uint32 textArgb = 0xffdce6f0;

private:
    void paintTextMode (juce::Graphics&, bool highlighted, bool down);
    void paintIconMode (juce::Graphics&, bool highlighted, bool down);

    juce::String text;
    std::unique_ptr<juce::Drawable> icon;
    bool useCustomIconSize = false;
    juce::Point<float> customIconSize;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};
