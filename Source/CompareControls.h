#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "CompareSlots.h"

#include <functional>

/** The A/B compare controls at the left end of the menu bar: a switch of two segments, "A" and
    "B", with the active one lit, and beside it a button that copies the active slot into the
    other one; its tooltip and accessible title say which way ("Copy A to B", "Copy B to A").

    A view and nothing more: it shows the slot it is given and reports clicks through onSelect and
    onCopy; the menu bar connects both to the processor and tells it the active slot on its poll.
    It draws in the menu bar's colours, with the box and font of the bar's buttons, and lays itself
    out from its height; getWidthForHeight says how wide it wants to be. */
class CompareControls : public juce::Component
{
public:
    CompareControls();
    ~CompareControls() override;

    void resized() override;

    /** Lights the segment of this slot and points the copy button from it to the other one. */
    void setActiveSlot (CompareSlots::Slot);
    CompareSlots::Slot getActiveSlot() const noexcept { return shownSlot; }

    /** A segment was clicked (also the one already lit). */
    std::function<void (CompareSlots::Slot)> onSelect;

    /** The copy button was clicked. */
    std::function<void()> onCopy;

    /** The width the controls take at a given height: two segments of 1.1 heights each, a gap of
        0.2 heights, and the square copy button. */
    static int getWidthForHeight (int height);

    //==============================================================================
    /** One half of the switch: a box rounded on its outer side only, with its letter. */
    class SegmentButton : public juce::Button
    {
    public:
        SegmentButton (CompareSlots::Slot, const juce::String& letter);

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;

        const CompareSlots::Slot slot;

    private:
        JUCE_DECLARE_NON_COPYABLE (SegmentButton)
    };

    /** The copy button: the bar's button box with two overlapping sheets in it. */
    class CopyButton : public juce::Button
    {
    public:
        CopyButton();

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;

    private:
        JUCE_DECLARE_NON_COPYABLE (CopyButton)
    };

    // Public so that the editor's tests can reach them; the controls alone configure them.
    SegmentButton slotAButton { CompareSlots::Slot::a, "A" };
    SegmentButton slotBButton { CompareSlots::Slot::b, "B" };
    CopyButton copyButton;

    /** The segment's fill while its slot is active. */
    static constexpr juce::uint32 activeFillArgb = 0xff3b4045;
    /** The letter of the active segment, and of the other one. */
    static constexpr juce::uint32 activeTextArgb = 0xffffffff;
    static constexpr juce::uint32 inactiveTextArgb = 0x8ce6eef2;

private:
    CompareSlots::Slot shownSlot = CompareSlots::Slot::a;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompareControls)
};
