#include "CompareControls.h"

#include "IconButton.h"
#include "JuceCompat.h"

#include <cmath>

namespace
{
constexpr float boxCornerSize = 5.0f;
constexpr float minimumTextHeight = 11.0f;

// Sizes in heights of the controls.
constexpr float segmentWidthShare = 1.1f;
constexpr float gapShare = 0.2f;
constexpr float sheetsShare = 0.5f;      // the copy sign's square
constexpr float sheetShare = 0.68f;      // each sheet, of the sign's square
constexpr float sheetLineShare = 0.06f;  // its lines, at least a pixel wide

const juce::String copyAToBText { "Copy A to B" };
const juce::String copyBToAText { "Copy B to A" };

/** Nearest integer, halves away from zero. */
int nearest (float value) noexcept
{
    return (int) std::lround (value);
}

juce::Colour boxFill (bool highlighted, bool down)
{
    return juce::Colour (down ? IconButton::pressedFillArgb
                              : (highlighted ? IconButton::highlightedFillArgb : IconButton::normalFillArgb));
}

/** The font of the menu bar's text buttons at this height. */
juce::Font letterFont (float height)
{
    const auto boxHeight = juce::jmax (height - 1.0f, 0.0f);
    return orvane::makeFont (juce::jmax (0.5f * boxHeight, minimumTextHeight), juce::Font::bold);
}
} // namespace

//==============================================================================
CompareControls::SegmentButton::SegmentButton (CompareSlots::Slot s, const juce::String& letter)
    : juce::Button ("Compare " + letter), slot (s)
{
    setButtonText (letter);
    // The two segments are one choice: a screen reader announces them as radio buttons, the lit one
    // checked. The lit one follows the processor; a click only asks for it.
    setRadioGroupId (1);
    setToggleable (true);
}

void CompareControls::SegmentButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                                  bool shouldDrawButtonAsDown)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto isLeft = slot == CompareSlots::Slot::a;

    // Half-pixel insets put the 1-pixel outline on whole pixels. The left segment's box ends on its
    // own last column, which is the line between the two; the right segment's box starts half a
    // pixel outside its first column, so that its left outline falls outside and the line is drawn
    // once.
    const juce::Rectangle<float> box (isLeft ? 0.5f : -0.5f, 0.5f, juce::jmax (isLeft ? w - 1.0f : w, 0.0f),
                                      juce::jmax (h - 1.0f, 0.0f));
    juce::Path outline;
    outline.addRoundedRectangle (box.getX(), box.getY(), box.getWidth(), box.getHeight(), boxCornerSize,
                                 boxCornerSize, isLeft, ! isLeft, isLeft, ! isLeft);

    const auto lit = getToggleState();
    g.setColour (lit ? juce::Colour (activeFillArgb)
                     : boxFill (shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown));
    g.fillPath (outline);
    g.setColour (juce::Colour (IconButton::borderArgb));
    g.strokePath (outline, juce::PathStrokeType (1.0f));

    g.setColour (juce::Colour (lit ? activeTextArgb : inactiveTextArgb));
    g.setFont (letterFont (h));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
CompareControls::CopyButton::CopyButton() : juce::Button ("Copy")
{
}

void CompareControls::CopyButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                               bool shouldDrawButtonAsDown)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The box of the bar's buttons.
    const juce::Rectangle<float> box (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    const auto fill = boxFill (shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    g.setColour (fill);
    g.fillRoundedRectangle (box, boxCornerSize);
    g.setColour (juce::Colour (IconButton::borderArgb));
    g.drawRoundedRectangle (box, boxCornerSize, 1.0f);

    // Two sheets, the front one lower right and covering the one behind it.
    const auto side = sheetsShare * juce::jmin (w, h);
    const auto sign = juce::Rectangle<float> (side, side).withCentre (box.getCentre());
    const auto sheet = sheetShare * side;
    const auto corner = 0.15f * sheet;
    const auto line = juce::jmax (1.0f, sheetLineShare * h);
    const juce::Rectangle<float> back (sign.getX(), sign.getY(), sheet, sheet);
    const juce::Rectangle<float> front (sign.getRight() - sheet, sign.getBottom() - sheet, sheet, sheet);

    g.setColour (juce::Colour (IconButton::textArgb));
    g.drawRoundedRectangle (back, corner, line);
    g.setColour (fill);
    g.fillRoundedRectangle (front.expanded (0.5f * line), corner);
    g.setColour (juce::Colour (IconButton::textArgb));
    g.drawRoundedRectangle (front, corner, line);
}

//==============================================================================
CompareControls::CompareControls()
{
    addAndMakeVisible (slotAButton);
    addAndMakeVisible (slotBButton);
    addAndMakeVisible (copyButton);

    for (auto* segment : { &slotAButton, &slotBButton })
        segment->onClick = [this, segment] {
            if (onSelect != nullptr)
                onSelect (segment->slot);
        };

    copyButton.onClick = [this] {
        if (onCopy != nullptr)
            onCopy();
    };

    slotAButton.setToggleState (true, juce::dontSendNotification);
    copyButton.setTooltip (copyAToBText);
    copyButton.setTitle (copyAToBText);
}

CompareControls::~CompareControls() = default;

int CompareControls::getWidthForHeight (int height)
{
    const auto h = (float) height;
    return 2 * nearest (segmentWidthShare * h) + nearest (gapShare * h) + height;
}

void CompareControls::resized()
{
    const auto h = getHeight();
    const auto segmentWidth = nearest (segmentWidthShare * (float) h);

    slotAButton.setBounds (0, 0, segmentWidth, h);
    slotBButton.setBounds (segmentWidth, 0, segmentWidth, h);
    copyButton.setBounds (2 * segmentWidth + nearest (gapShare * (float) h), 0, h, h);
}

void CompareControls::setActiveSlot (CompareSlots::Slot slot)
{
    // Told several times a second; only a change reaches the buttons.
    if (slot == shownSlot)
        return;

    shownSlot = slot;
    const auto isA = slot == CompareSlots::Slot::a;
    slotAButton.setToggleState (isA, juce::dontSendNotification);
    slotBButton.setToggleState (! isA, juce::dontSendNotification);

    const auto& copyText = isA ? copyAToBText : copyBToAText;
    copyButton.setTooltip (copyText);
    copyButton.setTitle (copyText);
}
