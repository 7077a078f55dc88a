/*
 * Drives the menu bar's save, rename, delete and success-message dialogs through EditorFixture,
 * and checks each dialog's title, message, icon and buttons along with what ends up in the preset
 * folder and on the preset button. Each flow opens a dialog, waits for it, optionally types a
 * name, answers it, and then reads currentDialog() for any follow-up such as an overwrite question
 * or a success message. folderContents captures the folder as sorted "file=amount" lines, so a
 * cancelled or failed action can be shown to leave every file and its stored amount unchanged. In
 * these tests, answer 1 chooses the first button (Save, Rename, Overwrite, Delete) and 0 cancels.
 */
#include "EditorFixture.h"

using namespace orvane::test;

namespace
{
/** What the preset folder holds: every preset's name and its "amount". */
juce::StringArray folderContents (const juce::File& folder)
{
    // Each line pairs a file name with its rounded "amount" PARAM, for example a stored 40.0 gives
    // "Lead.xml=40"; an unparsable file or one without that parameter gives "?".
    juce::StringArray lines;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.xml"))
    {
        juce::String amount ("?");
        if (const auto xml = juce::XmlDocument::parse (file))
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == "amount")
                    amount = juce::String (juce::roundToInt (param->getDoubleAttribute ("value")));
        lines.add (file.getFileName() + "=" + amount);
    }
    // The sort is case-sensitive, so two captures of the same folder always compare in the same
    // order.
    lines.sort (false);
    return lines;
}

void expectDialog (const juce::AlertWindow* dialog, const juce::String& title, const juce::String& message,
                   juce::MessageBoxIconType icon, const juce::StringArray& buttons)
{
    // A fatal assertion inside a void helper only returns from the helper, which is why callers
    // repeat ASSERT_NE before they use the dialog.
    ASSERT_NE (dialog, nullptr) << "no dialog open, expected \"" << title << "\"";
    EXPECT_EQ (dialog->getName(), title);
    EXPECT_EQ (messageOf (*dialog), message);
    EXPECT_EQ (dialog->getAlertType(), icon);
    EXPECT_EQ (buttonTextsOf (*dialog), buttons);
}

void expectSuccessMessage (const juce::AlertWindow* dialog, const juce::String& message)
{
    // A success message has the title "Success", no icon and a single "OK" button.
    expectDialog (dialog, "Success", message, juce::MessageBoxIconType::NoIcon, { "OK" });
}
} // namespace

//==============================================================================
TEST_F (EditorFixture, SaveDialogProposesAName)
{
    struct Case
    {
        const char* description;
        std::function<void()> setUp;
        const char* proposal;
    };

    // The proposal is "MyPreset" followed by the lowest free number, with taken names compared
    // regardless of case, so "mypreset" blocks "MyPreset"; when a user preset is current, its name
    // is proposed, trimmed.
    const Case cases[] = {
        { "no user presets, factory preset current", [&] { processor->applyFactoryPreset ("Airy Vocal"); },
          "MyPreset" },
        { "the first two names taken in any letter case",
          [&] {
              makeUserPreset ("mypreset");
              makeUserPreset ("MyPreset1");
              processor->applyFactoryPreset ("Airy Vocal");
          },
          "MyPreset2" },
        { "a user preset current", [&] { makeUserPreset (" Lead"); }, "Lead" },
    };

    // The cases share one fixture and run in order, so presets made in the second case still exist
    // during the third.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        c.setUp();

        bar().saveButton.triggerClick();
        auto* dialog = waitForDialog();
        expectDialog (dialog, "Save Preset", "Enter a name:", juce::MessageBoxIconType::NoIcon, { "Save", "Cancel" });
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getTextEditorContents ("presetName"), c.proposal);
        // Cancelling closes the dialog without opening another.
        answer (*dialog, 0);
        EXPECT_EQ (currentDialog(), nullptr);
    }
}

TEST_F (EditorFixture, SavingTheCurrentUserPresetAsksBeforeOverwriting)
{
    // The file stores an amount of 40 while the live value becomes 77, so the state on disk shows
    // whether the overwrite really happened.
    makeUserPreset ("Lead", 40.0f);
    processor->setParamValue ("amount", 77.0f);

    bar().showSavePresetDialog();
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    answer (*dialog, 1); // "Save" with the proposed "Lead"

    dialog = currentDialog();
    expectDialog (dialog, "Overwrite Preset?", "A preset named \"Lead\" already exists.\nDo you want to overwrite it?",
                  juce::MessageBoxIconType::WarningIcon, { "Overwrite", "Cancel" });
    ASSERT_NE (dialog, nullptr);
    // Before the question is answered, the file still holds 40, and the marker appears because the
    // live state differs from it.
    EXPECT_FLOAT_EQ (presetAmount ("Lead"), 40.0f);
    EXPECT_TRUE (pumpUntil ([&] { return buttonText() == withArrow ("Lead *"); }));

    answer (*dialog, 1);
    // After overwriting, the file holds 77 and the marker disappears because the saved and live
    // states now match.
    EXPECT_FLOAT_EQ (presetAmount ("Lead"), 77.0f);
    EXPECT_EQ (buttonText(), withArrow ("Lead"));
    expectSuccessMessage (currentDialog(), "Preset \"Lead\" has been saved.");
}

TEST_F (EditorFixture, SavingUnderANameDifferingInCaseAsksAndCancelKeepsEverything)
{
    makeUserPreset ("Lead", 40.0f);
    processor->applyFactoryPreset ("Snare Crack");
    const auto before = folderContents (processor->presetManager.getPresetDirectory());

    bar().showSavePresetDialog();
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    // "lead" differs from the existing "Lead" only in letter case, yet it still triggers the
    // overwrite question.
    typeName (*dialog, "lead");
    answer (*dialog, 1);

    dialog = currentDialog();
    expectDialog (dialog, "Overwrite Preset?", "A preset named \"lead\" already exists.\nDo you want to overwrite it?",
                  juce::MessageBoxIconType::WarningIcon, { "Overwrite", "Cancel" });
    ASSERT_NE (dialog, nullptr);
    // Cancelling leaves every file and amount unchanged and keeps the factory preset current.
    answer (*dialog, 0);

    EXPECT_EQ (currentDialog(), nullptr);
    EXPECT_EQ (folderContents (processor->presetManager.getPresetDirectory()), before);
    EXPECT_EQ (processor->getCurrentPresetName(), "Snare Crack");
}

TEST_F (EditorFixture, SaveTrimsTheNameAndIgnoresBlankOnes)
{
    struct Case
    {
        const char* typed;
        const char* savedAs; // nullptr: nothing happens
    };

    // Empty and whitespace-only names close the dialog without saving; the spaces around "Keys 2"
    // are trimmed.
    for (const auto& c : { Case { "", nullptr }, Case { "   ", nullptr }, Case { "  Keys 2  ", "Keys 2" } })
    {
        SCOPED_TRACE (juce::String ("\"") + c.typed + "\"");
        const auto before = userPresets();

        bar().showSavePresetDialog();
        auto* dialog = waitForDialog();
        ASSERT_NE (dialog, nullptr);
        typeName (*dialog, c.typed);
        answer (*dialog, 1);

        if (c.savedAs == nullptr)
        {
            EXPECT_EQ (currentDialog(), nullptr);
            EXPECT_EQ (userPresets(), before);
        }
        else
        {
            // Only "Keys 2" exists after the third case, which also shows that the two blank cases
            // saved nothing.
            EXPECT_EQ (userPresets(), juce::StringArray (c.savedAs));
            EXPECT_EQ (processor->getCurrentPresetName(), c.savedAs);
            expectSuccessMessage (currentDialog(), juce::String ("Preset \"") + c.savedAs + "\" has been saved.");
            closeAllWindows();
        }
    }
}

//==============================================================================
TEST_F (EditorFixture, RenameToAFreeName)
{
    makeUserPreset ("Lead", 40.0f);

    bar().showRenamePresetDialog ("Lead");
    auto* dialog = waitForDialog();
    expectDialog (dialog, "Rename Preset", "Enter a new name:", juce::MessageBoxIconType::NoIcon,
                  { "Rename", "Cancel" });
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("presetName"), "Lead");

    // The typed name is trimmed to "Keys", the amount 40 moves with the preset, and the message
    // names the old and new names.
    typeName (*dialog, " Keys ");
    answer (*dialog, 1);

    EXPECT_EQ (userPresets(), juce::StringArray ("Keys"));
    EXPECT_FLOAT_EQ (presetAmount ("Keys"), 40.0f);
    EXPECT_EQ (buttonText(), withArrow ("Keys"));
    expectSuccessMessage (currentDialog(), "Preset \"Lead\" was renamed to \"Keys\".");
}

TEST_F (EditorFixture, RenameToTheSameNameInAnotherCaseDoesNothing)
{
    makeUserPreset ("Lead", 40.0f);
    const auto before = folderContents (processor->presetManager.getPresetDirectory());

    // A name equal to the current one apart from letter case or a trailing space, and an empty or
    // blank name, all close the dialog with the folder unchanged and no question asked.
    for (const auto* typed : { "lead", "LEAD ", "", "  " })
    {
        SCOPED_TRACE (typed);
        bar().showRenamePresetDialog ("Lead");
        auto* dialog = waitForDialog();
        ASSERT_NE (dialog, nullptr);
        typeName (*dialog, typed);
        answer (*dialog, 1);

        EXPECT_EQ (currentDialog(), nullptr);
        EXPECT_EQ (folderContents (processor->presetManager.getPresetDirectory()), before);
    }
}

TEST_F (EditorFixture, RenameOntoAnExistingNameGoesThroughAFreeBackupName)
{
    makeUserPreset ("Pad", 10.0f);
    makeUserPreset ("Pad__backup", 20.0f); // so the backup becomes Pad__backup1
    makeUserPreset ("Lead", 30.0f);

    bar().showRenamePresetDialog ("Lead");
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    typeName (*dialog, "Pad");
    answer (*dialog, 1);

    dialog = currentDialog();
    expectDialog (dialog, "Overwrite Preset?", "A preset named \"Pad\" already exists.\nDo you want to overwrite it?",
                  juce::MessageBoxIconType::WarningIcon, { "Overwrite", "Cancel" });
    ASSERT_NE (dialog, nullptr);
    answer (*dialog, 1);

    // "Pad" now holds Lead's 30, the old Pad (10) is gone, and the existing "Pad__backup" keeps
    // its 20, so the backup used another name and was removed once the rename succeeded.
    EXPECT_EQ (folderContents (processor->presetManager.getPresetDirectory()),
               juce::StringArray ({ "Pad.xml=30", "Pad__backup.xml=20" }));
    EXPECT_EQ (buttonText(), withArrow ("Pad"));
    expectSuccessMessage (currentDialog(), "Preset \"Lead\" was renamed to \"Pad\".");
}

TEST_F (EditorFixture, FailedRenameOntoAnExistingNamePutsTheOverwrittenPresetBack)
{
    makeUserPreset ("Pad", 10.0f);
    makeUserPreset ("Lead", 30.0f);
    processor->applyFactoryPreset ("Mix Polish");
    bar().refreshPresetButtonText();

    bar().showRenamePresetDialog ("Lead");
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);

    // The preset goes away while the dialog is open, so the rename itself fails.
    ASSERT_TRUE (presetFile ("Lead").deleteFile());

    typeName (*dialog, "Pad");
    answer (*dialog, 1);
    dialog = currentDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Overwrite Preset?");
    answer (*dialog, 1);

    // Only "Pad" remains, with its original 10, so the file that had been moved aside for the
    // overwrite was restored; no message appears and the button keeps the factory preset's name.
    EXPECT_EQ (folderContents (processor->presetManager.getPresetDirectory()), juce::StringArray ("Pad.xml=10"));
    EXPECT_EQ (currentDialog(), nullptr); // no message
    EXPECT_EQ (buttonText(), withArrow ("Mix Polish"));
}

TEST_F (EditorFixture, CancellingTheOverwriteQuestionOfARenameChangesNothing)
{
    makeUserPreset ("Pad", 10.0f);
    makeUserPreset ("Lead", 30.0f);
    const auto before = folderContents (processor->presetManager.getPresetDirectory());

    bar().showRenamePresetDialog ("Lead");
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    // "pad" matches "Pad" regardless of case, so confirming leads to the overwrite question, which
    // is then cancelled.
    typeName (*dialog, "pad");
    answer (*dialog, 1);
    dialog = currentDialog();
    ASSERT_NE (dialog, nullptr);
    answer (*dialog, 0);

    EXPECT_EQ (folderContents (processor->presetManager.getPresetDirectory()), before);
    EXPECT_EQ (currentDialog(), nullptr);
}

//==============================================================================
TEST_F (EditorFixture, DeletingTheCurrentPresetResetsTheButton)
{
    makeUserPreset ("Other", 10.0f);
    makeUserPreset ("Lead", 30.0f);
    // Loading "Lead" makes it current, so deleting it must put the button back to the idle
    // "Presets".
    ASSERT_TRUE (processor->loadUserPreset ("Lead"));
    bar().refreshPresetButtonText();

    bar().confirmDeletePreset ("Lead");
    auto* dialog = waitForDialog();
    expectDialog (dialog, "Delete Preset?", "Are you sure you want to delete \"Lead\"?",
                  juce::MessageBoxIconType::WarningIcon, { "Delete", "Cancel" });
    ASSERT_NE (dialog, nullptr);

    // Cancelling keeps both presets.
    answer (*dialog, 0);
    EXPECT_EQ (userPresets(), juce::StringArray ({ "Lead", "Other" }));

    bar().confirmDeletePreset ("Lead");
    dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    answer (*dialog, 1);

    EXPECT_EQ (userPresets(), juce::StringArray ("Other"));
    EXPECT_EQ (buttonText(), withArrow ("Presets"));
    expectSuccessMessage (currentDialog(), "Preset \"Lead\" has been deleted.");
}

TEST_F (EditorFixture, DeletingAPresetThatIsAlreadyGoneSaysNothing)
{
    makeUserPreset ("Lead", 30.0f);
    bar().refreshPresetButtonText();

    bar().confirmDeletePreset ("Lead");
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    // The file disappears while the question is open, so confirming finds nothing to delete: no
    // message is shown and the button text stays "Lead".
    ASSERT_TRUE (presetFile ("Lead").deleteFile());
    answer (*dialog, 1);

    EXPECT_EQ (currentDialog(), nullptr);
    EXPECT_EQ (buttonText(), withArrow ("Lead"));
}

//==============================================================================
TEST_F (EditorFixture, SuccessMessageClosesItselfAfterThreeSeconds)
{
    // The timestamp is taken before the message opens, so the elapsed time measured later includes
    // opening it.
    const auto shown = juce::Time::getMillisecondCounterHiRes();
    bar().showSuccessMessage ("Success", "Preset \"Lead\" has been saved.");
    juce::Component::SafePointer<juce::AlertWindow> message (waitForDialog());
    ASSERT_NE (message, nullptr);

    // Still open well before its time; on a machine so busy that the loop came back late, this
    // part says nothing.
    pump (2500);
    // 2900 ms leaves a 100 ms margin below the three seconds; if pump returned later than that,
    // the early-close check is skipped.
    if (juce::Time::getMillisecondCounterHiRes() - shown < 2900.0)
    {
        ASSERT_NE (message, nullptr) << "closed before its time";
    }
    EXPECT_TRUE (pumpUntil ([&] { return message == nullptr; }, 10000));
}

TEST_F (EditorFixture, SuccessMessageClosesAtOnceOnReturn)
{
    bar().showSuccessMessage ("Success", "Preset \"Lead\" has been deleted.");
    juce::Component::SafePointer<juce::AlertWindow> message (waitForDialog());
    ASSERT_NE (message, nullptr);

    // The key arrives through the window as one from the keyboard does.
    auto* peer = message->getPeer();
    ASSERT_NE (peer, nullptr);
    // handleKeyPress returns true when a component used the key; the close must then happen within
    // 2.5 s, well before the three-second timeout could explain it.
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (pumpUntil ([&] { return message == nullptr; }, 2500));
}

TEST_F (EditorFixture, DialogsAreSizedAndCentredOnTheEditor)
{
    struct Case
    {
        int editorWidth, editorHeight;
    };

    // The first editor is larger than the dialog; the second (300 x 150) is smaller, so the dialog
    // has to shrink to fit it.
    for (const auto& c : { Case { 787, 612 }, Case { 300, 150 } })
    {
        SCOPED_TRACE (juce::String (c.editorWidth) + " x " + juce::String (c.editorHeight));
        view().setSize (c.editorWidth, c.editorHeight);
        view().setTopLeftPosition (40, 30);
        const auto editorArea = view().getScreenBounds();

        bar().confirmDeletePreset ("Lead");
        auto* dialog = waitForDialog();
        ASSERT_NE (dialog, nullptr);

        // The framework lays this dialog out lower than 175 pixels and narrower than 787.
        EXPECT_EQ (dialog->getHeight(), juce::jmin (175, c.editorHeight));
        EXPECT_LE (dialog->getWidth(), c.editorWidth);
        // A tolerance of one pixel allows for rounding when the editor and the dialog differ in
        // odd sizes.
        EXPECT_LE (std::abs (dialog->getBounds().getCentreX() - editorArea.getCentreX()), 1);
        EXPECT_LE (std::abs (dialog->getBounds().getCentreY() - editorArea.getCentreY()), 1);
        closeAllWindows();
    }
}

//==============================================================================
TEST_F (EditorFixture, AnswersArrivingAfterTheEditorClosedDoNothing)
{
    struct Flow
    {
        const char* description;
        std::function<void()> open; // opens the dialog the answer goes to
        const char* typed;
    };

    // A null entry in typed means the flow answers without typing a name.
    const Flow flows[] = {
        { "save", [&] { bar().showSavePresetDialog(); }, "Fresh" },
        { "overwrite after save", [&] { bar().saveUserPresetWithOverwritePrompt ("Lead"); }, nullptr },
        { "rename", [&] { bar().showRenamePresetDialog ("Lead"); }, "Keys" },
        { "overwrite after rename", [&] { bar().renamePresetWithOverwritePrompt ("Lead", "Pad"); }, nullptr },
        { "delete", [&] { bar().confirmDeletePreset ("Lead"); }, nullptr },
        { "success message", [&] { bar().showSuccessMessage ("Success", "Done."); }, nullptr },
    };

    makeUserPreset ("Pad", 10.0f);
    makeUserPreset ("Lead", 30.0f);
    // A live amount of 50 differs from both stored presets, so any save that went through would
    // change a file.
    processor->setParamValue ("amount", 50.0f);
    const auto folder = processor->presetManager.getPresetDirectory();
    const auto before = folderContents (folder);

    for (const auto& flow : flows)
    {
        SCOPED_TRACE (flow.description);
        openEditor();
        flow.open();
        juce::Component::SafePointer<juce::AlertWindow> dialog (waitForDialog());
        ASSERT_NE (dialog, nullptr);
        if (flow.typed != nullptr)
            typeName (*dialog, flow.typed);

        // Pumping after the editor closes lets pending messages run; the dialog must still exist,
        // so the answer reaches a callback whose editor is gone.
        closeEditor();
        pump (20);
        ASSERT_NE (dialog, nullptr) << "the dialog outlives the editor";
        // Each flow is confirmed, yet no dialog may follow, no file may change, and "Lead", the
        // last preset made, stays current.
        answer (*dialog, 1);

        EXPECT_EQ (currentDialog(), nullptr);
        EXPECT_EQ (folderContents (folder), before);
        EXPECT_EQ (processor->getCurrentPresetName(), "Lead");
    }
}
