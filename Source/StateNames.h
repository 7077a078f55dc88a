#pragma once

#include <juce_core/juce_core.h>

/** Names that more than one part of the plug-in writes into or reads from its documents. */
namespace orvane::stateNames
{
// The preset a setting came from, on the host state's root and on each A/B slot: its name, whether
// it is a user preset, and whether it was changed since it was loaded or saved.
inline const juce::Identifier presetName { "uiCurrentPresetName" };
inline const juce::Identifier presetIsUser { "uiCurrentPresetIsUser" };
inline const juce::Identifier presetModified { "uiCurrentPresetModified" };
} // namespace orvane::stateNames
