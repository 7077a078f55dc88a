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

/** True for the names Windows gives to devices in every folder (CON, PRN, AUX, NUL, COM1 to COM9,
    LPT1 to LPT9, in any letter case). Windows ignores spaces at the end of such a name and anything
    from a dot on, so "NUL .xml" is the device too; the file-safe names compared here have no dots. */
bool isWindowsDeviceName (const juce::String& fileSafeName)
{
    const auto name = fileSafeName.trimEnd().toUpperCase();

    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL")
        return true;

    return name.length() == 4 && (name.startsWith ("COM") || name.startsWith ("LPT"))
           && name.getLastCharacter() >= '1' && name.getLastCharacter() <= '9';
}

/** The file name, without ".xml", of a file-safe preset name: the name itself, or for a device name
    the name with "_" after it, so that no system writes a preset file that Windows would read as a
    device and a preset folder copies between systems unchanged. */
juce::String presetFileStem (const juce::String& fileSafeName)
{
    return isWindowsDeviceName (fileSafeName) ? fileSafeName + "_" : fileSafeName;
}

/** Earlier versions stored a preset with a device name under that name, which Linux and macOS allow
    and Windows does not; such a file is given the name it has now, unless a file has that name
    already (then both stay as they are). */
void renameDeviceNamedPresets (const juce::File& presetFolder)
{
    for (const auto& file : presetFolder.findChildFiles (juce::File::findFiles, false, "*.xml"))
    {
        const auto stem = file.getFileNameWithoutExtension();
        if (! isWindowsDeviceName (stem) || stem != stem.retainCharacters (fileSafeCharacters))
            continue;

        const auto target = presetFolder.getChildFile (presetFileStem (stem) + ".xml");
        if (! target.exists())
            file.moveFileTo (target); // a failure leaves the file where it was
    }
}
} // namespace

PresetManager::PresetManager()
{
    createFolderIfMissing (getBaseDirectory());
    createFolderIfMissing (getPresetDirectory());
    renameDeviceNamedPresets (getPresetDirectory());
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

    return getPresetDirectory().getChildFile (presetFileStem (safeName) + ".xml");
}
