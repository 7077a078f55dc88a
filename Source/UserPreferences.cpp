#include "UserPreferences.h"

#include "PresetManager.h"

UserPreferences::UserPreferences()
{
    // The "Presets" subfolder is left to the processor and to saving a preset.
    const auto folder = PresetManager::baseDirectoryFor (appData);
    if (! folder.exists())
        folder.createDirectory(); // a failure is ignored: the editor opens all the same
}
