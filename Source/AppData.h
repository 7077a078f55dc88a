#pragma once

#include <juce_core/juce_core.h>

/** Product constants. Every holder keeps its own copy; all copies carry the same values. */
class AppData
{
public:
    AppData() = default;

    juce::String productName { "Orvane Harmonic Enhancer" };
    juce::String productVersion { "1.0.0" };
    juce::String makerFolderName { "MorlundAudio" };
    float baseEditorWidth = 900.0f;
    float baseEditorHeight = 700.0f;
    float menuBarHeightRatio = 0.09f;
    float minEditorWidth = 400.0f;
    float maxEditorWidth = 1200.0f;
};
