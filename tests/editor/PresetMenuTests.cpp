/*
 * Tests for the menu bar's preset menu. Each test builds the menu with buildPresetMenu, flattens
 * it with rowsOf, and compares the result with expected MenuRow lists, or feeds a result ID to
 * handlePresetMenuResult and checks the processor's current preset, the button text and any open
 * dialog. The IDs fall into ranges: 1000 plus the factory index, then 2000, 5000 and 8000 plus the
 * user index for Load, Rename and Delete. The last two tests open real menus by clicking, and
 * close them by choosing, by dismissing or by closing the editor.
 */
#include "EditorFixture.h"

using namespace orvane::test;

namespace
{
// Walks only the top-level items, because MenuItemIterator does not recurse by default. Returns
// the first item whose text matches and that carries a submenu, or nullptr if there is none.
const juce::PopupMenu* subMenuOf (const juce::PopupMenu& menu, const juce::String& name)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == name && it.getItem().subMenu != nullptr)
            return it.getItem().subMenu.get();
    return nullptr;
}

// Builds the header followed by one item per factory name, with ID 1000 plus its position, so the
// fifth name gets 1004. An item is ticked only when its name equals tickedName.
std::vector<MenuRow> factoryRows (const juce::String& tickedName = {})
{
    std::vector<MenuRow> rows { { MenuRow::header, "Factory Presets" } };
    const auto names = OrvaneAudioProcessor::getFactoryPresetNames();
    for (int i = 0; i < names.size(); ++i)
        rows.push_back ({ MenuRow::item, names[i], 1000 + i, names[i] == tickedName });
    return rows;
}

// Joins every ticked row's text with "|". One ticked item yields its name, and two would yield
// "a|b", which matches no expected value. That is how a case proves only one item is ticked.
juce::String tickedItem (const juce::PopupMenu& menu)
{
    juce::StringArray ticked;
    for (const auto& row : rowsOf (menu))
        if (row.ticked)
            ticked.add (row.text);
    return ticked.joinIntoString ("|");
}
} // namespace

TEST_F (EditorFixture, PresetMenuWithoutUserPresetsHoldsTheFactorySection)
{
    // With no user presets, the menu must equal the factory section exactly, with no separator and
    // no user header.
    EXPECT_EQ (rowsOf (bar().buildPresetMenu()), factoryRows());
}

TEST_F (EditorFixture, PresetMenuWithUserPresetsAddsASubmenuForEach)
{
    makeUserPreset ("alpha");
    makeUserPreset ("Beta"); // now the current preset, and still not ticked

    auto expected = factoryRows();
    expected.push_back ({ MenuRow::separator, {} });
    expected.push_back ({ MenuRow::header, "User Presets" });
    expected.push_back ({ MenuRow::subMenu, "alpha" });
    expected.push_back ({ MenuRow::subMenu, "Beta" });

    const auto menu = bar().buildPresetMenu();
    EXPECT_EQ (rowsOf (menu), expected);

    // j is each preset's position in the expected list: alpha 0 and Beta 1. Beta's actions are
    // therefore 2001, 5001 and 8001.
    for (const auto& name : { "alpha", "Beta" })
    {
        const auto* actions = subMenuOf (menu, name);
        ASSERT_NE (actions, nullptr) << name;
        const auto j = juce::String (name) == "alpha" ? 0 : 1;
        const std::vector<MenuRow> actionRows { { MenuRow::item, "Load", 2000 + j },
                                                { MenuRow::item, "Rename", 5000 + j },
                                                { MenuRow::item, "Delete", 8000 + j } };
        EXPECT_EQ (rowsOf (*actions), actionRows) << name;
    }
}

TEST_F (EditorFixture, PresetMenuTicksOnlyTheCurrentFactoryPreset)
{
    struct Case
    {
        const char* description;
        std::function<void()> setUp;
        const char* ticked;
    };

    // Builds the state in a separate processor, so the case reaches the fixture's processor only
    // through setStateInformation.
    auto stateWithFactoryPreset = [] (const juce::String& name) {
        OrvaneAudioProcessor other;
        other.applyFactoryPreset (name);
        juce::MemoryBlock state;
        other.getStateInformation (state);
        return state;
    };

    // The cases share one processor and run in order, so each setUp builds on the state the
    // previous case left. The edit to "edge" still ticks Snare Crack. Saving a user preset named
    // like a factory preset ticks nothing.
    const Case cases[] = {
        { "fresh instance", [] {}, "" },
        { "factory preset applied", [&] { processor->applyFactoryPreset ("Snare Crack"); }, "Snare Crack" },
        { "factory preset modified", [&] { processor->setParamValue ("edge", 90.0f); }, "Snare Crack" },
        { "user preset named like a factory preset",
          [&] { ASSERT_TRUE (processor->saveUserPreset ("Vocal Lift")); }, "" },
        { "same user preset loaded", [&] { ASSERT_TRUE (processor->loadUserPreset ("Vocal Lift")); }, "" },
        { "host restores a factory preset",
          [&] {
              const auto state = stateWithFactoryPreset ("Bass Focus");
              processor->setStateInformation (state.getData(), (int) state.getSize());
          },
          "Bass Focus" },
        { "name differs in letter case", [&] { processor->setCurrentPresetInfo ("bass focus", false, false); }, "" },
    };

    // The processor is never reset between cases.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        c.setUp();
        EXPECT_EQ (tickedItem (bar().buildPresetMenu()), c.ticked);
    }
}

TEST_F (EditorFixture, PresetMenuDispatchesEveryRange)
{
    makeUserPreset ("alpha", 11.0f);
    makeUserPreset ("Beta", 22.0f);

    struct Case
    {
        int result;
        const char* currentAfter; // the current preset after the choice
        const char* dialogTitle;  // the dialog it opens, if any
        const char* dialogDetail; // the name field's text, or the message
    };

    // There are ten factory presets (1000 to 1009) and two user presets (2000 and 2001), so 1010,
    // 2002 and 5002 fall just past the ends of their ranges.
    const Case cases[] = {
        { 0, "Presets", nullptr, nullptr }, // dismissed
        { 999, "Presets", nullptr, nullptr },
        { 1004, "Bass Focus", nullptr, nullptr },
        { 1009, "Master Sparkle", nullptr, nullptr },
        { 1010, "Presets", nullptr, nullptr }, // no eleventh factory preset
        { 1999, "Presets", nullptr, nullptr },
        { 2001, "Beta", nullptr, nullptr },
        { 2002, "Presets", nullptr, nullptr }, // stale index
        { 4999, "Presets", nullptr, nullptr },
        { 5000, "Presets", "Rename Preset", "alpha" },
        { 5002, "Presets", nullptr, nullptr },
        { 8001, "Presets", "Delete Preset?", "Are you sure you want to delete \"Beta\"?" },
        { 910000, "Presets", nullptr, nullptr },
        { 910001, "Presets", nullptr, nullptr },
        { -5, "Presets", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.result);
        // Resets the current preset before each case, so any change can be traced to this case's
        // result alone.
        processor->setCurrentPresetInfo ("Presets", false, false);
        bar().refreshPresetButtonText();

        bar().handlePresetMenuResult (c.result);

        EXPECT_EQ (processor->getCurrentPresetName(), c.currentAfter);
        EXPECT_EQ (buttonText(), withArrow (c.currentAfter));

        auto* dialog = currentDialog();
        if (c.dialogTitle == nullptr)
        {
            EXPECT_EQ (dialog, nullptr);
        }
        else
        {
            ASSERT_NE (dialog, nullptr);
            EXPECT_EQ (dialog->getName(), c.dialogTitle);
            // The rename dialog has a "presetName" field holding the old name. The delete
            // confirmation has no field, so its message is compared instead.
            const auto detail = dialog->getTextEditor ("presetName") != nullptr
                                    ? dialog->getTextEditorContents ("presetName")
                                    : messageOf (*dialog);
            EXPECT_EQ (detail, c.dialogDetail);
        }
        closeAllWindows();
    }

    EXPECT_EQ (userPresets(), juce::StringArray ({ "alpha", "Beta" }));
    EXPECT_FLOAT_EQ (processor->apvts.getRawParameterValue ("amount")->load(), 22.0f); // Beta's, loaded by 2001
}

// The index is resolved against the user preset list at the moment the result arrives, not the
// list from when the menu was built.
TEST_F (EditorFixture, PresetMenuAppliesItsIndexToTheListOfTheMoment)
{
    makeUserPreset ("A", 10.0f);
    makeUserPreset ("B", 20.0f);
    makeUserPreset ("C", 30.0f);
    processor->applyFactoryPreset ("Mix Polish");
    bar().refreshPresetButtonText();

    const auto menu = bar().buildPresetMenu(); // "Load" of B is 2001
    ASSERT_NE (subMenuOf (menu, "B"), nullptr);

    // B is deleted while the menu is open: C takes its place, and the last place is gone.
    ASSERT_TRUE (presetFile ("B").deleteFile());

    // With B gone, the list is A and C, so 2002 points past the end and nothing changes.
    bar().handlePresetMenuResult (2002);
    EXPECT_EQ (processor->getCurrentPresetName(), "Mix Polish");
    EXPECT_EQ (buttonText(), withArrow ("Mix Polish"));

    // The same 2001 that meant B when the menu was built now loads C, whose amount is 30.
    bar().handlePresetMenuResult (2001);
    EXPECT_EQ (processor->getCurrentPresetName(), "C");
    EXPECT_FLOAT_EQ (processor->apvts.getRawParameterValue ("amount")->load(), 30.0f);
    EXPECT_EQ (buttonText(), withArrow ("C"));
}

TEST_F (EditorFixture, ClickingThePresetButtonOpensTheMenuSizedFromTheBar)
{
    // The window manager gives the editor its size; the menu follows the bar's height H then.
    auto* menu = clickForMenu (bar().presetButton);
    ASSERT_NE (menu, nullptr);
    SCOPED_TRACE ("bar height " + juce::String (bar().getHeight()));

    // For a bar height of 30 the bound is max(120, 180) = 180. For 60 it is 240.
    EXPECT_GE (menu->getWidth(), std::lround (juce::jmax (4.0f * (float) bar().getHeight(), 180.0f)));
    EXPECT_EQ (&menu->getLookAndFeel(), &bar().menuLookAndFeel);

    // The ten factory presets in rows of round (0.33 H).
    int itemRows = 0;
    // Counts the children whose height equals one row. The ten factory items must all be among
    // them.
    for (auto* row : menu->getChildren())
        itemRows += row->getHeight() == menuRowHeight (bar()) ? 1 : 0;
    EXPECT_GE (itemRows, 10);

    // Choosing an item runs the dispatch.
    menu->exitModalState (1004);
    EXPECT_TRUE (pumpUntil ([&] { return processor->getCurrentPresetName() == "Bass Focus"; }));
    EXPECT_EQ (buttonText(), withArrow ("Bass Focus"));

    // Dismissing the next one does nothing.
    menu = clickForMenu (bar().presetButton);
    ASSERT_NE (menu, nullptr);
    // A result of 0 is a dismissal, and the preset chosen before must stay.
    menu->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    EXPECT_EQ (processor->getCurrentPresetName(), "Bass Focus");
}

TEST_F (EditorFixture, ClosingTheEditorClosesItsMenu)
{
    // The preset menu, then the settings menu.
    for (auto button : { &MenuBar::presetButton, &MenuBar::settingsButton })
    {
        SCOPED_TRACE ((bar().*button).getName());
        juce::Component::SafePointer<juce::Component> menu (clickForMenu (bar().*button));
        ASSERT_NE (menu, nullptr);

        // Closed with the editor, not only when the menu's own timer notices its target is gone.
        closeEditor();
        // Right after closeEditor the menu still exists, but it must already be hidden.
        ASSERT_NE (menu, nullptr);
        EXPECT_FALSE (menu->isVisible());
        EXPECT_TRUE (pumpUntil ([&] { return menu == nullptr; }));
        // No item was chosen, so the preset and the quality stay at their defaults.
        EXPECT_EQ (processor->getCurrentPresetName(), "Presets");
        EXPECT_EQ (processor->getProcessingQuality(), OrvaneAudioProcessor::ProcessingQuality::standard);

        // Reopens the editor so the next iteration has a bar to click.
        openEditor();
    }
}
