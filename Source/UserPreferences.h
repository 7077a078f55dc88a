#pragma once

#include "AppData.h"

/** The plug-in's per-user settings. It keeps no setting and writes no file: building one (as
    every editor does) only makes sure this product version's storage folder exists, so that a
    folder removed while the plug-in was loaded is back before the user saves a preset. */
class UserPreferences
{
public:
    UserPreferences();

    AppData appData;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserPreferences)
};
