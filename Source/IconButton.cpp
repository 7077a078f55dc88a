/*
 * IconButton draws itself in one of two modes. If it has text, it draws a rounded box with bold
 * text, and the box's fill shows whether it is pressed or hovered. If not, it draws an optional
 * elliptical glow when hovered or pressed, then the drawable icon centred over it. The setters
 * store what they are given and repaint. paintButton picks the mode again at every paint, so
 * changing the text switches modes. The button owns its icon.
 */
#include "IconButton.h"

#include "JuceCompat.h"

#include <cmath>

namespace
{
constexpr float boxCornerSize = 5.0f;
constexpr float minimumTextHeight = 11.0f;

// Icon mode: the glow is drawn brighter while pressed than while only hovered.
const juce::Colour pressedGlowFill { 0x3cffffff };
const juce::Colour hoveredGlowFill { 0x28ffffff };
const juce::Colour pressedGlowOutline { 0x788296af };
const juce::Colour hoveredGlowOutline { 0x528296af };

/** Nearest integer, halves away from zero. */
int nearest (float value) noexcept
{
    return (int) std::lround (value);
}
} // namespace

IconButton::IconButton (const juce::String& buttonName) : juce::Button (buttonName) {}

IconButton::~IconButton() = default;

void IconButton::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

void IconButton::setIcon (std::unique_ptr<juce::Drawable> newIcon)
{
    icon = std::move (newIcon);
    repaint();
}

void IconButton::setIconSize (float width, float height)
{
    customIconSize = { width, height };
    useCustomIconSize = true;
    repaint();
}

juce::Font IconButton::getTextFont() const
{
    const auto boxHeight = juce::jmax ((float) getHeight() - 1.0f, 0.0f);
    // The font is half the box height but never below 11 pixels. For example, a 31-pixel button
    // gives a 30-pixel box and a 15-pixel font.
    return orvane::makeFont (juce::jmax (0.5f * boxHeight, minimumTextHeight), juce::Font::bold);
}

void IconButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The text alone decides the mode, so a button with both text and an icon draws only the text.
    if (text.isNotEmpty())
        paintTextMode (g, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    else
        paintIconMode (g, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}

void IconButton::paintTextMode (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // Half-pixel inset, so the 1-pixel outline falls on whole pixels.
    const juce::Rectangle<float> box (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));

    // Pressed takes precedence over highlighted.
    const auto fill = down ? pressedFillArgb : (highlighted ? highlightedFillArgb : normalFillArgb);
    g.setColour (juce::Colour (fill));
    g.fillRoundedRectangle (box, boxCornerSize);
    g.setColour (juce::Colour (borderArgb));
    g.drawRoundedRectangle (box, boxCornerSize, 1.0f);

    const auto font = getTextFont();
    g.setFont (font);

    // Centre the text inside the box's width less 10 % padding on each side.
    const auto pad = 0.1f * box.getWidth();
    const auto available = juce::jmax (box.getWidth() - 2.0f * pad, 0.0f);
    const auto textWidth = font.getStringWidthFloat (text);
    // Worked example: a width of 101 gives a box 100 wide, a pad of 10 and 80 available. A
    // 40-pixel text then starts at round(10 + 0.5 + 40 - 20) = 31.
    const auto x = nearest (pad + 0.5f + 0.5f * available - 0.5f * textWidth);

    // A text wider than the padded width starts further left and is fitted up to 6 pixels before
    // the right edge.
    g.setColour (juce::Colour (textArgb));
    g.drawFittedText (text, x, 0, getWidth() - x - 6, getHeight(), juce::Justification::centredLeft, 1);
}

void IconButton::paintIconMode (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The icon area keeps a 3 % margin on every side.
    const juce::Point<float> margin (0.03f * w, 0.03f * h);
    const juce::Rectangle<float> iconArea (margin.x, margin.y, juce::jmax (w - 2.0f * margin.x, 0.0f),
                                           juce::jmax (h - 2.0f * margin.y, 0.0f));

    if (down || highlighted)
    {
        const juce::Point<float> inset (0.08f * iconArea.getWidth(), 0.08f * iconArea.getHeight());
        const juce::Rectangle<float> glow (iconArea.getX() + inset.x, iconArea.getY() + inset.y,
                                           juce::jmax (iconArea.getWidth() - 2.0f * inset.x, 0.0f),
                                           juce::jmax (iconArea.getHeight() - 2.0f * inset.y, 0.0f));

        g.setColour (down ? pressedGlowFill : hoveredGlowFill);
        g.fillEllipse (glow);
        g.setColour (down ? pressedGlowOutline : hoveredGlowOutline);
        // The outline scales with the height but never goes thinner than one pixel.
        g.drawEllipse (glow, juce::jmax (0.03f * h, 1.0f));
    }

    // The glow still shows on hover and press when there is no icon.
    if (icon == nullptr)
        return;

    juce::Point<float> size;
    // After setIconSize, the custom size applies to every later paint, shrunk to fit the icon area
    // where it is larger.
    if (useCustomIconSize)
    {
        size = { juce::jmin (iconArea.getWidth(), customIconSize.x), juce::jmin (iconArea.getHeight(), customIconSize.y) };
    }
    else
    {
        // The default size is a square of 62 % of the shorter side. For example, 50 by 40 gives an
        // area of 47 by 37.6 and a side of about 23.3.
        const auto side = 0.62f * juce::jmin (iconArea.getWidth(), iconArea.getHeight());
        size = { side, side };
    }

    const juce::Rectangle<float> target (iconArea.getX() + 0.5f * iconArea.getWidth() - 0.5f * size.x,
                                         iconArea.getY() + 0.5f * iconArea.getHeight() - 0.5f * size.y, size.x,
                                         size.y);
    // The target is centred in the icon area, and centred placement keeps the drawable's
    // proportions inside it.
    icon->drawWithin (g, target, juce::RectanglePlacement::centred, 1.0f);
}
