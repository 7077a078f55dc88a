#include "EditorFixture.h"

using namespace orvane::test;

namespace
{
using Quality = OrvaneAudioProcessor::ProcessingQuality;
using HeaderDisplay = OrvaneAudioProcessor::HeaderDisplay;

const char* nameOf (Quality quality)
{
    return quality == Quality::high ? "high" : "standard";
}

using Channels = OrvaneAudioProcessor::ChannelMode;

/** The settings menu with one of the two quality choices ticked, one of the four channel modes
    ticked, each listening aid ticked while it is on, and one of the two header displays ticked. */
std::vector<MenuRow> processingRows (Quality ticked, bool delta = false, bool matchLevel = false,
                                     Channels channels = Channels::stereo,
                                     HeaderDisplay display = HeaderDisplay::title)
{
    return { { MenuRow::header, "Processing" },
             { MenuRow::item, "Standard", MenuBar::standardQualityId, ticked == Quality::standard },
             { MenuRow::item, "High quality", MenuBar::highQualityId, ticked == Quality::high },
             { MenuRow::header, "Channels" },
             { MenuRow::item, "Stereo", MenuBar::stereoChannelsId, channels == Channels::stereo },
             { MenuRow::item, "Mid and side", MenuBar::midSideChannelsId, channels == Channels::midSide },
             { MenuRow::item, "Mid only", MenuBar::midOnlyChannelsId, channels == Channels::midOnly },
             { MenuRow::item, "Side only", MenuBar::sideOnlyChannelsId, channels == Channels::sideOnly },
             { MenuRow::header, "Listening" },
             { MenuRow::item, "Delta", MenuBar::deltaId, delta },
             { MenuRow::item, "Match level", MenuBar::matchLevelId, matchLevel },
             { MenuRow::header, "Display" },
             { MenuRow::item, "Title", MenuBar::titleDisplayId, display == HeaderDisplay::title },
             { MenuRow::item, "Harmonics", MenuBar::harmonicsDisplayId, display == HeaderDisplay::harmonics } };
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

    // The items in rows of round (0.33 H); the framework gives each header half a row more.
    const auto row = menuRowHeight (bar());
    std::vector<int> rowHeights;
    for (auto* child : menu->getChildren())
        rowHeights.push_back (child->getHeight());
    const auto header = row + row / 2;
    EXPECT_EQ (rowHeights,
               std::vector<int> ({ header, row, row, header, row, row, row, row, header, row, row, header, row, row }));

    menu->exitModalState (MenuBar::highQualityId);
    EXPECT_TRUE (pumpUntil ([&] { return processor->getProcessingQuality() == Quality::high; }));

    // Dismissing the next one keeps the choice.
    menu = clickForMenu (bar().settingsButton);
    ASSERT_NE (menu, nullptr);
    menu->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    EXPECT_EQ (processor->getProcessingQuality(), Quality::high);
}

//==============================================================================
TEST_F (EditorFixture, ChannelItemsChooseTheModeAndShowItTicked)
{
    struct Case
    {
        int result;
        Channels after;
    };
    // Each item chooses its mode, the ticked one chosen again changes nothing, and the other
    // sections' items and IDs that are not this menu's leave the mode alone.
    const Case cases[] = {
        { MenuBar::midSideChannelsId, Channels::midSide },   { MenuBar::midOnlyChannelsId, Channels::midOnly },
        { MenuBar::midOnlyChannelsId, Channels::midOnly },   { MenuBar::highQualityId, Channels::midOnly },
        { MenuBar::deltaId, Channels::midOnly },             { 0, Channels::midOnly },
        { 1004, Channels::midOnly },                         { MenuBar::sideOnlyChannelsId, Channels::sideOnly },
        { MenuBar::stereoChannelsId, Channels::stereo },     { MenuBar::standardQualityId, Channels::stereo },
    };

    processor->applyFactoryPreset ("Vocal Lift");
    auto quality = Quality::standard;
    bool delta = false;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("result " + juce::String (c.result));
        bar().handleSettingsMenuResult (c.result);
        if (c.result == MenuBar::highQualityId)
            quality = Quality::high;
        if (c.result == MenuBar::standardQualityId)
            quality = Quality::standard;
        if (c.result == MenuBar::deltaId)
            delta = ! delta;

        EXPECT_EQ (processor->getChannelMode(), c.after);
        EXPECT_EQ (processor->getProcessingQuality(), quality);
        EXPECT_EQ (rowsOf (bar().buildSettingsMenu()), processingRows (quality, delta, false, c.after));

        // The mode is no parameter and no part of a preset.
        bar().refreshPresetButtonText();
        EXPECT_EQ (buttonText(), withArrow ("Vocal Lift"));
    }

    // A reopened editor, and the editor of an instance restored from the host state, show it.
    bar().handleSettingsMenuResult (MenuBar::midSideChannelsId);
    closeEditor();
    openEditor();
    EXPECT_EQ (rowsOf (bar().buildSettingsMenu()), processingRows (Quality::standard, delta, false, Channels::midSide));

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    OrvaneAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (settingsRowsOfANewEditor (restored), processingRows (Quality::standard, false, false, Channels::midSide));
}

TEST_F (EditorFixture, ListeningItemsSwitchTheirAidAndShowItTicked)
{
    struct Case
    {
        int result;
        bool delta, matchLevel; // after the choice
    };
    // From both off: each item switches its own aid over and leaves the other and the quality alone.
    const Case cases[] = {
        { MenuBar::deltaId, true, false },       { MenuBar::matchLevelId, true, true },
        { MenuBar::deltaId, false, true },       { MenuBar::highQualityId, false, true },
        { 0, false, true },                      { MenuBar::matchLevelId, false, false },
        { MenuBar::matchLevelId, false, true },  { MenuBar::deltaId, true, true },
    };

    processor->applyFactoryPreset ("Vocal Lift");
    auto quality = Quality::standard;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("result " + juce::String (c.result));
        bar().handleSettingsMenuResult (c.result);
        if (c.result == MenuBar::highQualityId)
            quality = Quality::high;

        EXPECT_EQ (processor->isDeltaOn(), c.delta);
        EXPECT_EQ (processor->isMatchLevelOn(), c.matchLevel);
        EXPECT_EQ (processor->getProcessingQuality(), quality);
        EXPECT_EQ (rowsOf (bar().buildSettingsMenu()), processingRows (quality, c.delta, c.matchLevel));

        // Neither is a parameter or part of a preset.
        bar().refreshPresetButtonText();
        EXPECT_EQ (buttonText(), withArrow ("Vocal Lift"));
    }
}

TEST_F (EditorFixture, ReopenedOrRestoredEditorShowsMatchLevelKeptAndDeltaOffAfterARestore)
{
    bar().handleSettingsMenuResult (MenuBar::deltaId);
    bar().handleSettingsMenuResult (MenuBar::matchLevelId);
    closeEditor();

    // A reopened editor shows what the processor has.
    openEditor();
    EXPECT_EQ (rowsOf (bar().buildSettingsMenu()), processingRows (Quality::standard, true, true));

    // A restored instance keeps Match level; Delta starts off.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    OrvaneAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (settingsRowsOfANewEditor (restored), processingRows (Quality::standard, false, true));
}

TEST_F (EditorFixture, TheHeaderDisplayShowsDeltaWhileItIsOn)
{
    auto& panel = view().getControlPanel();
    auto& badge = panel.deltaBadge;
    const auto header = badge.getBounds();
    ASSERT_FALSE (header.isEmpty());

    const auto pixelsOfBadge = [&] {
        return panel.createComponentSnapshot (header, true, 1.0f);
    };
    const auto countDifferentPixels = [&] (const juce::Image& a, const juce::Image& b) {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    };

    EXPECT_FALSE (badge.isVisible());
    const auto without = pixelsOfBadge();

    // Switched on from the menu, the next refresh shows it: the text, on its own colour, inside
    // the header display, and the panel repaints there.
    bar().handleSettingsMenuResult (MenuBar::deltaId);
    EXPECT_TRUE (pumpUntil ([&] { return badge.isVisible(); }));
    EXPECT_EQ (badge.getText(), "DELTA");
    const auto with = pixelsOfBadge();
    EXPECT_GT (countDifferentPixels (with, without), header.getWidth() * header.getHeight() / 2);
    EXPECT_EQ (with.getPixelAt (1, 1), panel.deltaBadgeColour);

    // Clear of the titles: the badge lies in the display's left fifth.
    EXPECT_LT (badge.getRight(), panel.getWidth() / 2 - panel.getWidth() / 8);

    // Off again, the display is as it was.
    processor->setDeltaOn (false);
    EXPECT_TRUE (pumpUntil ([&] { return ! badge.isVisible(); }));
    EXPECT_EQ (countDifferentPixels (pixelsOfBadge(), without), 0);
}

//==============================================================================
TEST_F (EditorFixture, DisplayItemsChooseWhatTheHeaderShowsAndTheChoiceStaysWithTheInstance)
{
    struct Case
    {
        int result;
        HeaderDisplay after;
    };
    const Case cases[] = {
        { MenuBar::harmonicsDisplayId, HeaderDisplay::harmonics },
        { MenuBar::harmonicsDisplayId, HeaderDisplay::harmonics }, // the ticked item again
        { 0, HeaderDisplay::harmonics },                           // dismissed
        { MenuBar::deltaId, HeaderDisplay::harmonics },            // another section's item
        { MenuBar::titleDisplayId, HeaderDisplay::title },
        { MenuBar::harmonicsDisplayId, HeaderDisplay::harmonics },
    };

    processor->applyFactoryPreset ("Vocal Lift");
    auto delta = false;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("result " + juce::String (c.result));
        bar().handleSettingsMenuResult (c.result);
        delta ^= c.result == MenuBar::deltaId;

        EXPECT_EQ (processor->getHeaderDisplay(), c.after);
        EXPECT_EQ (rowsOf (bar().buildSettingsMenu()),
                   processingRows (Quality::standard, delta, false, Channels::stereo, c.after));

        // No parameter and no part of a preset.
        bar().refreshPresetButtonText();
        EXPECT_EQ (buttonText(), withArrow ("Vocal Lift"));
    }

    // The panel follows at its next refresh, and a reopened or restored editor shows the choice.
    auto& live = view().getControlPanel().harmonicsDisplay;
    EXPECT_TRUE (pumpUntil ([&] { return live.isVisible() && live.isReading(); }));
    closeEditor();
    openEditor();
    EXPECT_TRUE (view().getControlPanel().harmonicsDisplay.isVisible());

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    OrvaneAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (settingsRowsOfANewEditor (restored),
               processingRows (Quality::standard, false, false, Channels::stereo, HeaderDisplay::harmonics));

    bar().handleSettingsMenuResult (MenuBar::titleDisplayId);
    EXPECT_TRUE (pumpUntil ([&] { return ! view().getControlPanel().harmonicsDisplay.isVisible(); }));
    EXPECT_FALSE (processor->getDisplayFeed().isListening());
}
