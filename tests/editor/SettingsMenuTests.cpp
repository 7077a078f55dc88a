#include "EditorFixture.h"

using namespace orvane::test;

namespace
{
using Quality = OrvaneAudioProcessor::ProcessingQuality;

const char* nameOf (Quality quality)
{
    return quality == Quality::high ? "high" : "standard";
}

/** The settings menu with one of the two choices ticked. */
std::vector<MenuRow> processingRows (Quality ticked)
{
    return { { MenuRow::header, "Processing" },
             { MenuRow::item, "Standard", MenuBar::standardQualityId, ticked == Quality::standard },
             { MenuRow::item, "High quality", MenuBar::highQualityId, ticked == Quality::high } };
}

/** The settings menu an editor opened on this processor would show. */
std::vector<MenuRow> settingsRowsOfANewEditor (OrvaneAudioProcessor& processor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto* view = dynamic_cast<OrvaneAudioProcessorEditor*> (editor.get());
    if (view == nullptr)
        return {};

    const auto rows = rowsOf (view->getMenuBar().buildSettingsMenu());
    processor.editorBeingDeleted (editor.get());
    return rows;
}
} // namespace

TEST_F (EditorFixture, SettingsMenuHoldsTheProcessingChoiceWithTheCurrentOneTicked)
{
    // A new instance processes in Standard.
    EXPECT_EQ (rowsOf (bar().buildSettingsMenu()), processingRows (Quality::standard));

    for (auto quality : { Quality::high, Quality::standard, Quality::high })
    {
        SCOPED_TRACE (nameOf (quality));
        processor->setProcessingQuality (quality);
        EXPECT_EQ (rowsOf (bar().buildSettingsMenu()), processingRows (quality));
    }
}

TEST_F (EditorFixture, SettingsMenuChoiceSetsTheProcessorsQualityAndLeavesThePresetAlone)
{
    struct Case
    {
        Quality before;
        int result;
        Quality after;
    };

    const Case cases[] = {
        { Quality::standard, MenuBar::highQualityId, Quality::high },
        { Quality::high, MenuBar::standardQualityId, Quality::standard },
        // The ticked item chosen again.
        { Quality::high, MenuBar::highQualityId, Quality::high },
        { Quality::standard, MenuBar::standardQualityId, Quality::standard },
        // Dismissed, and IDs that are not this menu's (a factory preset's among them).
        { Quality::high, 0, Quality::high },
        { Quality::standard, 3, Quality::standard },
        { Quality::high, -1, Quality::high },
        { Quality::standard, 1004, Quality::standard },
    };

    processor->applyFactoryPreset ("Vocal Lift");
    processor->setParamValue ("air", 61.0f); // modified since it was applied
    bar().refreshPresetButtonText();
    ASSERT_EQ (buttonText(), withArrow ("Vocal Lift *"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (nameOf (c.before)) + ", result " + juce::String (c.result));
        processor->setProcessingQuality (c.before);

        bar().handleSettingsMenuResult (c.result);

        EXPECT_EQ (processor->getProcessingQuality(), c.after);
        EXPECT_EQ (currentDialog(), nullptr);

        // The quality is no parameter and no part of a preset: the preset, its marker and the
        // parameters stay as they were.
        bar().refreshPresetButtonText();
        EXPECT_EQ (buttonText(), withArrow ("Vocal Lift *"));
        EXPECT_FLOAT_EQ (processor->apvts.getRawParameterValue ("air")->load(), 61.0f);
    }
}

TEST_F (EditorFixture, ReopenedEditorShowsTheProcessorsQuality)
{
    bar().handleSettingsMenuResult (MenuBar::highQualityId);
    closeEditor();

    openEditor();
    EXPECT_EQ (rowsOf (bar().buildSettingsMenu()), processingRows (Quality::high));

    // A host that reloads its session restores the choice with the instance's state; the editor
    // of the restored instance shows it.
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    OrvaneAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (settingsRowsOfANewEditor (restored), processingRows (Quality::high));

    bar().handleSettingsMenuResult (MenuBar::standardQualityId);
    processor->getStateInformation (state);
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (settingsRowsOfANewEditor (restored), processingRows (Quality::standard));
}

TEST_F (EditorFixture, ClickingTheGearOpensTheSettingsMenuBelowIt)
{
    // The window manager gives the editor its size; the menu follows the bar's height H then.
    auto* menu = clickForMenu (bar().settingsButton);
    ASSERT_NE (menu, nullptr);
    SCOPED_TRACE ("bar height " + juce::String (bar().getHeight()));

    EXPECT_EQ (&menu->getLookAndFeel(), &bar().menuLookAndFeel);
    EXPECT_GE (menu->getScreenY(), bar().settingsButton.getScreenBounds().getBottom() - 1);

    // The two items in rows of round (0.33 H); the framework gives the header half a row more.
    const auto row = menuRowHeight (bar());
    std::vector<int> rowHeights;
    for (auto* child : menu->getChildren())
        rowHeights.push_back (child->getHeight());
    EXPECT_EQ (rowHeights, std::vector<int> ({ row + row / 2, row, row }));

    menu->exitModalState (MenuBar::highQualityId);
    EXPECT_TRUE (pumpUntil ([&] { return processor->getProcessingQuality() == Quality::high; }));

    // Dismissing the next one keeps the choice.
    menu = clickForMenu (bar().settingsButton);
    ASSERT_NE (menu, nullptr);
    menu->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    EXPECT_EQ (processor->getProcessingQuality(), Quality::high);
}
