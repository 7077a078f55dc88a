#include "PresetManager.h"

namespace
{
const char* const fileSafeCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-";

void createFolderIfMissing (const juce::File& folder)
{
    if (! folder.exists())
        folder.createDirectory(); // a failure leaves the plug-in usable; saving reports it later
}
} // namespace

PresetManager::PresetManager()
{
    createFolderIfMissing (getBaseDirectory());
    createFolderIfMissing (getPresetDirectory());
}

juce::File PresetManager::baseDirectoryFor (const AppData& data)
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Library")
        .getChildFile ("Application Support")
        .getChildFile (data.makerFolderName)
        .getChildFile (data.productName)
        .getChildFile ("version_" + data.productVersion);
}

juce::File PresetManager::getBaseDirectory() const
{
    return baseDirectoryFor (appData);
}

juce::File PresetManager::getPresetDirectory() const
{
    return getBaseDirectory().getChildFile ("Presets");
}

juce::File PresetManager::getPresetFile (juce::String const& presetName) const
{
    // Trimming first: a space exposed at either end by the filter below stays in the name.
    auto safeName = presetName.trim().retainCharacters (fileSafeCharacters);

    if (safeName.isEmpty())
        safeName = "Preset";

    return getPresetDirectory().getChildFile (safeName + ".xml");
}
