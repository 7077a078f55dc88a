#include "PluginEditor.h"

#include "PluginProcessor.h"

namespace
{
/** The default editor is this share of the base size. */
constexpr float defaultSizeFactor = 0.85f;

/** Share of the display's usable height the editor opens at. */
constexpr double displayHeightShare = 0.7;

/** Below this height the display is too small to size from; the default size is used. */
constexpr float smallestSizedHeight = 300.0f;

juce::Point<float> defaultSize (const AppData& data)
{
    return { data.baseEditorWidth * defaultSizeFactor, data.baseEditorHeight * defaultSizeFactor };
}

std::optional<double> primaryDisplayUsableHeight()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return (double) display->userArea.getHeight();

    return std::nullopt;
}
} // namespace

double OrvaneAudioProcessorEditor::computeAspectRatio()
{
    // The quotient of the two single-precision sizes, not the exact 9 / 7.
    const auto size = defaultSize (AppData());
    return (double) (size.x / size.y);
}

juce::Point<float> OrvaneAudioProcessorEditor::computeInitialSize (std::optional<double> usableHeight)
{
    auto size = defaultSize (AppData());

    if (usableHeight.has_value())
    {
        const auto height = (float) (displayHeightShare * *usableHeight);
        if (height > smallestSizedHeight)
            size = { (float) ((double) height * computeAspectRatio()), height };
    }

    return size;
}

OrvaneAudioProcessorEditor::OrvaneAudioProcessorEditor (OrvaneAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      controlPanel (p),
      defaultEditorWidth (defaultSize (appData).x),
      defaultEditorHeight (defaultSize (appData).y),
      editorAspectRatio (computeAspectRatio())
{
    menuBar.audioProcessor = &audioProcessor;
    menuBar.refreshPresetButtonText();
    menuBar.refreshCompareControls();
    tooltipWindow.setLookAndFeel (&menuBar.menuLookAndFeel);

    const auto initialSize = computeInitialSize (primaryDisplayUsableHeight());
    defaultEditorWidth = initialSize.x;
    defaultEditorHeight = initialSize.y;

    // The panel first, the bar above it; they do not overlap.
    addAndMakeVisible (controlPanel);
    addAndMakeVisible (menuBar);

    setResizeLimits ((int) appData.minEditorWidth, (int) ((double) appData.minEditorWidth / editorAspectRatio),
                     (int) appData.maxEditorWidth, (int) ((double) appData.maxEditorWidth / editorAspectRatio));
    getConstrainer()->setFixedAspectRatio (editorAspectRatio);

    // A plain size change: the initial size may lie outside the limits, which govern only later
    // resizes by the host or the user.
    setSize ((int) defaultEditorWidth, (int) defaultEditorHeight);
}

// The children clean up after themselves: the bar stops its poll and releases its looks from any
// menu or dialog still open, the panel stops its refresh and detaches its looks.
OrvaneAudioProcessorEditor::~OrvaneAudioProcessorEditor() = default;

void OrvaneAudioProcessorEditor::paint (juce::Graphics&)
{
    // The two children cover the editor.
}

void OrvaneAudioProcessorEditor::resized()
{
    // Single-precision products truncated: the panel may end a pixel above the bottom edge.
    const auto width = getWidth();
    const auto height = (float) getHeight();
    const auto barShare = appData.menuBarHeightRatio;

    controlPanel.setBounds (0, (int) (barShare * height), width, (int) ((1.0f - barShare) * height));
    menuBar.setBounds (0, 0, width, (int) (height * barShare));
}
