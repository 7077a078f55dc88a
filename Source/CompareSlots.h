#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

/** A/B compare: two complete settings of one instance, A and B, of which one is active.

    The active slot is what the parameters and the current-preset information are at any moment,
    so it lives there and not here: this unit keeps the inactive slot and which slot is active,
    and carries both through the state document:

    - the root attribute "compareSlot" is "B" while B is active; without it A is active;
    - one child element "COMPARE" holds the inactive slot as a parameter document: a "PARAM" child
      ("id", "value") for each parameter and the three "uiCurrentPreset..." attributes. It is
      written only when the inactive slot differs from the active one, so an instance whose slots
      never differed saves the bytes it always did, and a document without it means B equal to A.

    A damaged or partial "COMPARE" element is never applied in part: the inactive slot then becomes
    a copy of the active one.

    Call from any thread but the audio thread; getActiveSlot is a single atomic read. */
class CompareSlots
{
public:
    static constexpr int numParameters = 9;

    enum class Slot
    {
        a,
        b
    };

    /** One complete setting: the parameters' values in their own units, in the order of the IDs
        the slots were made with, and the current-preset information. */
    struct Setting
    {
        std::array<float, numParameters> values {};
        juce::String presetName;
        bool presetIsUser = false;
        bool presetModified = false;

        bool operator== (const Setting&) const;
        bool operator!= (const Setting& other) const { return ! operator== (other); }
    };

    /** How a document's texts are read: the rules the rest of the state document is read by. A
        value reader gives nothing for a text that is no number a parameter can hold. */
    struct Readers
    {
        std::optional<double> (*value) (const juce::var&);
        bool (*flag) (const juce::var&);
    };

    /** The IDs of the parameters, in the order of Setting::values; there must be numParameters. */
    explicit CompareSlots (const juce::StringArray& parameterIDs);

    Slot getActiveSlot() const noexcept;
    Setting getInactiveSetting() const;

    /** A active, and B a copy of it: a new instance, or a state document without slots. */
    void reset (const Setting& active);

    /** Makes the other slot the active one: the slot being left keeps `active`, and the setting of
        the slot now active is returned, for the caller to apply. */
    Setting switchSlots (const Setting& active);

    /** The inactive slot becomes a copy of the active one. */
    void copyActiveToInactive (const Setting& active);

    //==============================================================================
    /** Adds "compareSlot" and "COMPARE" to a state document whose parameters and preset
        attributes are `active`. */
    void writeToState (juce::ValueTree& document, const Setting& active) const;

    /** Takes the slots from a state document whose parameters and preset information were just
        restored as `active`. */
    void readFromState (const juce::ValueTree& document, const Setting& active, Readers);

    /** Removes what writeToState adds. The parameter tree never keeps either, so neither reaches a
        preset file saved from it. */
    static void removeFromState (juce::ValueTree& document);

    /** The inactive slot as a document's "COMPARE" element holds it, or nothing when the element
        is damaged or partial: a child that is not a "PARAM" with an "id" and a "value", a value
        that is no number, a parameter missing or named twice, or a preset attribute missing.
        "PARAM" children naming no parameter of ours are left out, as the parameter tree does. */
    std::optional<Setting> readSlotElement (const juce::ValueTree& element, Readers) const;

private:
    const juce::StringArray parameterIDs;

    std::atomic<Slot> activeSlot { Slot::a };

    mutable std::mutex inactiveLock;
    Setting inactive;

    JUCE_DECLARE_NON_COPYABLE (CompareSlots)
};
