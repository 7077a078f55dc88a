#pragma once

#include "AppData.h"
#include "GUI.h"
#include "MenuBar.h"
#include "UserPreferences.h"

#include <optional>

class OrvaneAudioProcessor;

/** The plug-in's editor: the menu bar along the top and the control panel below it.

    It draws nothing itself. It opens at 70 % of the primary display's usable height (765 x 595
    on small screens or without a display), keeps a fixed width-to-height ratio and lets the host
    resize it between 400 x 311 and 1200 x 933. Everything it shows lives in the processor, so an
    editor can be opened and closed at any time. */
class OrvaneAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit OrvaneAudioProcessorEditor (OrvaneAudioProcessor&);
    ~OrvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The editor's size before truncation to whole pixels, for a primary display with this usable
        height in logical pixels, or for no display at all. */
    static juce::Point<float> computeInitialSize (std::optional<double> usableHeight);

    /** The width-to-height ratio every resize keeps: 765 / 595 in single precision. */
    static double computeAspectRatio();

    MenuBar& getMenuBar() noexcept { return menuBar; }
    OrvaneGUI& getControlPanel() noexcept { return controlPanel; }

private:
    OrvaneAudioProcessor& audioProcessor;
    AppData appData;
    OrvaneGUI controlPanel;
    MenuBar menuBar;
    UserPreferences userPreferences;

    // Shows the tooltips of the editor's controls inside the editor, in the menus' look.
    static constexpr int tooltipDelayMs = 700;
    juce::TooltipWindow tooltipWindow { this, tooltipDelayMs };

    float defaultEditorWidth;
    float defaultEditorHeight;
    double editorAspectRatio;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneAudioProcessorEditor)
};
