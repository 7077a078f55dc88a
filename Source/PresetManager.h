#pragma once

#include "AppData.h"

/** Where this product version keeps its files, and which file holds a user preset of a given name.

    The base folder is per version, so presets saved by one version are not seen by another
    whose version string differs.
*/
class PresetManager
{
public:
    /** Makes sure the base folder and its "Presets" subfolder exist; a failure is ignored. A preset
        file named after a Windows device by an earlier version (see getPresetFile) is renamed to
        the file name the preset has now, unless that name is taken. */
    PresetManager();

    /** ~/Library/Application Support/MorlundAudio/<product>/version_<version>. Creates nothing. */
    juce::File getBaseDirectory() const;

    /** The "Presets" subfolder of the base folder. Creates nothing. */
    juce::File getPresetDirectory() const;

    /** The file that stores the user preset of this name. Only the characters of a small file-safe
        set survive, so different names may share a file and no name can leave the preset folder.
        A name that Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in
        any letter case) gets "_" after it on every system: "nul" is stored in "nul_.xml".
        Creates nothing; the file may or may not exist. */
    juce::File getPresetFile (juce::String const& presetName) const;

    /** Composes the base folder for a set of product constants. */
    static juce::File baseDirectoryFor (const AppData& data);

    AppData appData;
};
