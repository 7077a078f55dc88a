/*
 * Keeps the inactive A/B setting under a mutex and the active slot in an atomic, and carries both
 * through a ValueTree state document. switchSlots stores the caller's active setting and returns
 * the stored one for the caller to apply. writeToState adds a "COMPARE" child only when the two
 * settings differ. readFromState takes that child back through readSlotElement, and falls back to
 * a copy of the active setting when the child is absent, repeated or rejected.
 */
#include "CompareSlots.h"
#include "StateNames.h"

namespace
{
namespace stateNames = orvane::stateNames;

const juce::Identifier activeSlotAttribute { "compareSlot" };
const juce::String slotBValue { "B" };
const juce::Identifier slotElementType { "COMPARE" };

// The inactive slot is a parameter document of its own, with the names the document's root uses.
const juce::Identifier parameterType { "PARAM" };
const juce::Identifier idAttribute { "id" };
const juce::Identifier valueAttribute { "value" };
} // namespace

//==============================================================================
bool CompareSlots::Setting::operator== (const Setting& other) const
{
    // Every parameter value must match exactly, as floats, along with the three preset fields.
    return values == other.values && presetName == other.presetName && presetIsUser == other.presetIsUser
           && presetModified == other.presetModified;
}

//==============================================================================
CompareSlots::CompareSlots (const juce::StringArray& ids) : parameterIDs (ids)
{
    jassert (parameterIDs.size() == numParameters);
}

CompareSlots::Slot CompareSlots::getActiveSlot() const noexcept
{
    return activeSlot.load();
}

CompareSlots::Setting CompareSlots::getInactiveSetting() const
{
    const std::lock_guard<std::mutex> lock (inactiveLock);
    return inactive;
}

void CompareSlots::reset (const Setting& active)
{
    const std::lock_guard<std::mutex> lock (inactiveLock);
    inactive = active;
    activeSlot.store (Slot::a);
}

CompareSlots::Setting CompareSlots::switchSlots (const Setting& active)
{
    const std::lock_guard<std::mutex> lock (inactiveLock);
    // Copied before `inactive` is overwritten, so the caller gets the setting stored until now.
    // Every writer of activeSlot holds inactiveLock, so this load and store cannot interleave with
    // another switch.
    auto next = inactive;
    inactive = active;
    activeSlot.store (activeSlot.load() == Slot::a ? Slot::b : Slot::a);
    return next;
}

void CompareSlots::copyActiveToInactive (const Setting& active)
{
    const std::lock_guard<std::mutex> lock (inactiveLock);
    inactive = active;
}

//==============================================================================
void CompareSlots::writeToState (juce::ValueTree& document, const Setting& active) const
{
    // Only B is recorded; a missing attribute reads back as A.
    if (getActiveSlot() == Slot::b)
        document.setProperty (activeSlotAttribute, slotBValue, nullptr);

    const auto slot = getInactiveSetting();
    // Returns after the attribute is set: equal slots leave no element, and reading such a
    // document makes the inactive slot a copy of the active one.
    if (slot == active)
        return;

    juce::ValueTree element (slotElementType);
    element.setProperty (stateNames::presetName, slot.presetName, nullptr);
    element.setProperty (stateNames::presetIsUser, slot.presetIsUser, nullptr);
    element.setProperty (stateNames::presetModified, slot.presetModified, nullptr);

    // In the order the parameter tree writes its own children, so the two read alike.
    auto sortedIDs = parameterIDs;
    // Sorted IDs only fix the write order; each value is still looked up at the ID's index in the
    // original order.
    sortedIDs.sort (false);
    for (const auto& id : sortedIDs)
    {
        juce::ValueTree parameter (parameterType);
        parameter.setProperty (idAttribute, id, nullptr);
        parameter.setProperty (valueAttribute, slot.values[(size_t) parameterIDs.indexOf (id)], nullptr);
        element.appendChild (parameter, nullptr);
    }

    document.appendChild (element, nullptr);
}

void CompareSlots::readFromState (const juce::ValueTree& document, const Setting& active, Readers readers)
{
    std::optional<Setting> slot;

    // Exactly one element: of two, neither can be told to be the right one.
    const auto element = document.getChildWithName (slotElementType);
    // getChildWithName gives only the first match, so the count decides whether it is the only
    // one.
    int numElements = 0;
    for (const auto& child : document)
        numElements += child.hasType (slotElementType) ? 1 : 0;

    if (numElements == 1)
        slot = readSlotElement (element, readers);

    const std::lock_guard<std::mutex> lock (inactiveLock);
    // With zero or two "COMPARE" elements, or a rejected one, `slot` is empty and the active
    // setting is copied.
    inactive = slot.value_or (active);
    // Any text but "B", including no attribute, selects A.
    activeSlot.store (document.getProperty (activeSlotAttribute).toString() == slotBValue ? Slot::b : Slot::a);
}

void CompareSlots::removeFromState (juce::ValueTree& document)
{
    document.removeProperty (activeSlotAttribute, nullptr);

    // Walks backwards so that removing a child never shifts one not yet visited.
    for (int i = document.getNumChildren(); --i >= 0;)
        if (document.getChild (i).hasType (slotElementType))
            document.removeChild (i, nullptr);
}

std::optional<CompareSlots::Setting> CompareSlots::readSlotElement (const juce::ValueTree& element,
                                                                    Readers readers) const
{
    for (const auto& attribute : { stateNames::presetName, stateNames::presetIsUser, stateNames::presetModified })
        if (! element.hasProperty (attribute))
            return std::nullopt;

    Setting slot;
    slot.presetName = element.getProperty (stateNames::presetName).toString();
    slot.presetIsUser = readers.flag (element.getProperty (stateNames::presetIsUser));
    slot.presetModified = readers.flag (element.getProperty (stateNames::presetModified));

    std::array<bool, numParameters> found {};

    for (const auto& child : element)
    {
        // Checked before the ID is looked up, so a malformed child rejects the element even when
        // its ID names no parameter.
        if (! child.hasType (parameterType) || ! child.hasProperty (idAttribute)
            || ! child.hasProperty (valueAttribute))
            return std::nullopt;

        const auto value = readers.value (child.getProperty (valueAttribute));
        if (! value.has_value())
            return std::nullopt;

        const auto index = parameterIDs.indexOf (child.getProperty (idAttribute).toString());
        if (index < 0)
            continue;

        // A parameter named twice rejects the whole element rather than keeping either value.
        if (found[(size_t) index])
            return std::nullopt;

        found[(size_t) index] = true;
        slot.values[(size_t) index] = (float) *value;
    }

    // All nine must be present: an element holding eight parameters gives nothing.
    for (const auto isThere : found)
        if (! isThere)
            return std::nullopt;

    return slot;
}
