// Factory presets and the user preset library: values, current-preset transitions, files on disk.
#include "TestHelpers.h"
#include "ValueTextCases.h"

#include <atomic>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane::test;

namespace
{
// A snapshot of the three parts of the current-preset state, so one comparison checks all three
// and a failure prints all three.
struct PresetInfo
{
    juce::String name;
    bool isUser = false;
    bool modified = false;

    static PresetInfo of (OrvaneAudioProcessor& p)
    {
        return { p.getCurrentPresetName(), p.isCurrentPresetUser(), p.currentPresetModified.load() };
    }

    bool operator== (const PresetInfo& o) const
    {
        return name == o.name && isUser == o.isUser && modified == o.modified;
    }
};

// Lets gtest print a PresetInfo when a comparison fails.
std::ostream& operator<< (std::ostream& out, const PresetInfo& info)
{
    return out << "{\"" << info.name << "\", user " << info.isUser << ", modified " << info.modified << "}";
}

// Every parameter in getParameterIDs order and in plain units; comparing two vectors compares the
// whole parameter state exactly.
std::vector<float> parameterValues (OrvaneAudioProcessor& p)
{
    std::vector<float> values;
    for (auto& id : OrvaneAudioProcessor::getParameterIDs())
        values.push_back (p.apvts.getRawParameterValue (id)->load());
    return values;
}

struct Presets : public ProcessorFixture
{
    /** Marks the preset modified the way a user does: by moving a knob. */
    void touchAKnob() { processor->setParamValue ("edge", value ("edge") == 50.0f ? 51.0f : 50.0f); }

    // A path in the preset folder; it does not have to exist.
    juce::File presetFile (const juce::String& fileName) const { return presetFolder().getChildFile (fileName); }

    // Lists direct children, folders included, and sorts with case kept, so comparisons of the
    // whole folder do not depend on the order of the listing.
    juce::StringArray filesInPresetFolder() const
    {
        juce::StringArray names;
        for (auto& f : presetFolder().findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }
};
} // namespace

//==============================================================================
TEST_F (Presets, EachFactoryPresetSetsItsRowAndBecomesCurrentUnmodified)
{
    // The rows as published: mode, amount, warmth, presence, edge, air, mix, output.
    struct Row
    {
        const char* name;
        float values[8];
    };
    // The first ten rows are the factory list in its published order; the last two use the
    // fallback values.
    const Row rows[] = {
        { "Vocal Lift", { 1, 66, 12, 46, 22, 30, 40, -1.0f } },
        { "Airy Vocal", { 0, 60, 6, 30, 10, 48, 38, -1.2f } },
        { "Mix Polish", { 0, 42, 10, 18, 7, 18, 24, -0.4f } },
        { "Guitar Presence", { 1, 64, 16, 40, 28, 16, 36, -1.0f } },
        { "Bass Focus", { 1, 56, 40, 22, 10, 4, 34, -1.2f } },
        { "Acoustic Shine", { 0, 56, 8, 28, 12, 36, 34, -0.8f } },
        { "Snare Crack", { 1, 74, 4, 48, 38, 12, 34, -1.8f } },
        { "Modern Gloss", { 0, 62, 12, 32, 12, 42, 38, -1.0f } },
        { "Classic Exciter", { 1, 78, 24, 34, 28, 20, 42, -2.0f } },
        { "Master Sparkle", { 0, 34, 4, 12, 5, 18, 18, -0.2f } },
        // Names that are not in the list, including another letter case, apply the fallback row.
        { "vocal lift", { 0, 55, 12, 24, 12, 22, 32, -0.8f } },
        { "Something Else", { 0, 55, 12, 24, 12, 22, 32, -0.8f } },
    };
    // Same order as each row's values; power is left out because every factory preset is expected
    // to turn it on, and that is checked separately.
    const char* ids[] = { "mode", "amount", "warmth", "presence", "edge", "air", "mix", "output" };

    juce::StringArray expectedNames;
    // Only the first ten rows are real factory names; the fallback rows must not show up in the
    // list.
    for (int i = 0; i < 10; ++i)
        expectedNames.add (rows[i].name);
    EXPECT_EQ (OrvaneAudioProcessor::getFactoryPresetNames(), expectedNames);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        // Start from a modified user preset with power off: all of it must go.
        processor->setParamValue ("power", 0.0f);
        // A user preset marked modified: the expected result differs from it in all three fields.
        processor->setCurrentPresetInfo ("Mine", true, true);

        processor->applyFactoryPreset (row.name);
        EXPECT_EQ (value ("power"), 1.0f);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR (value (ids[i]), row.values[i], 1.0e-5f) << ids[i];
        // The requested name becomes current even for a fallback row, e.g. "Something Else" is
        // current afterwards, not user and not modified.
        EXPECT_EQ (PresetInfo::of (*processor), (PresetInfo { row.name, false, false }));

        // Applying it again changes nothing and still leaves it unmodified.
        const auto before = parameterValues (*processor);
        processor->applyFactoryPreset (row.name);
        EXPECT_EQ (parameterValues (*processor), before);
        EXPECT_FALSE (processor->currentPresetModified.load());

        // A knob afterwards marks it modified again.
        touchAKnob();
        EXPECT_TRUE (processor->currentPresetModified.load());
    }
}

//==============================================================================
TEST_F (Presets, OperationsMoveTheCurrentPresetAsTheTableSays)
{
    using Action = std::function<bool (OrvaneAudioProcessor&)>;

    struct Case
    {
        const char* what;
        std::vector<const char*> existing; // user presets saved before the action
        // Applied with setCurrentPresetInfo after the existing files are saved, since a save makes
        // the saved preset current.
        PresetInfo before;
        Action action;
        bool expectedResult;
        PresetInfo after;
        // The whole content of the folder after the action, not only the files the action touched.
        std::vector<const char*> expectedFiles;
    };

    // A modified user preset: operations that do not concern "A" must leave all three fields as
    // they are.
    const PresetInfo modifiedA { "A", true, true };
    // A factory preset with its modified flag set, so the save cases show that saving clears it.
    const PresetInfo untouchedFactory { "Vocal Lift", false, true };

    // The current preset follows a rename or delete of itself, matched by name ignoring case; a
    // deleted current preset becomes "Presets", not user. "Drums/Room" is stored as DrumsRoom.xml,
    // yet renaming "DrumsRoom" leaves it current, because the match is by name and not by file. A
    // user file named like the current factory preset is not the current preset.
    const Case cases[] = {
        { "save", {}, untouchedFactory, [] (auto& p) { return p.saveUserPreset ("Warm Keys"); }, true,
          { "Warm Keys", true, false }, { "Warm Keys.xml" } },
        { "save over an existing preset", { "A" }, modifiedA, [] (auto& p) { return p.saveUserPreset ("A"); }, true,
          { "A", true, false }, { "A.xml" } },
        { "save a name with unsafe characters", {}, untouchedFactory,
          [] (auto& p) { return p.saveUserPreset ("Drums/Room"); }, true, { "Drums/Room", true, false },
          { "DrumsRoom.xml" } },
        { "load", { "B" }, modifiedA, [] (auto& p) { return p.loadUserPreset ("B"); }, true, { "B", true, false },
          { "B.xml" } },
        { "rename the current preset", { "A" }, modifiedA, [] (auto& p) { return p.renameUserPreset ("A", "C"); },
          true, { "C", true, false }, { "C.xml" } },
        { "rename the current preset, other letter case", { "a" }, modifiedA,
          [] (auto& p) { return p.renameUserPreset ("a", "C"); }, true, { "C", true, false }, { "C.xml" } },
        { "rename to characters outside the file-safe set", { "A" }, modifiedA,
          [] (auto& p) { return p.renameUserPreset ("A", "???"); }, true, { "???", true, false }, { "Preset.xml" } },
        { "rename another preset", { "A", "B" }, modifiedA, [] (auto& p) { return p.renameUserPreset ("B", "D"); },
          true, modifiedA, { "A.xml", "D.xml" } },
        { "rename a file that only looks like the current name", { "Drums/Room" }, { "Drums/Room", true, true },
          [] (auto& p) { return p.renameUserPreset ("DrumsRoom", "Kit"); }, true, { "Drums/Room", true, true },
          { "Kit.xml" } },
        { "delete the current preset", { "A" }, modifiedA, [] (auto& p) { return p.deleteUserPreset ("A"); }, true,
          { "Presets", false, false }, {} },
        { "delete the current preset, other letter case", { "vocal" }, { "Vocal", true, false },
          [] (auto& p) { return p.deleteUserPreset ("vocal"); }, true, { "Presets", false, false }, {} },
        { "delete another preset", { "A", "B" }, modifiedA, [] (auto& p) { return p.deleteUserPreset ("B"); }, true,
          modifiedA, { "A.xml" } },
        { "delete a user preset named like the current factory preset", { "Vocal Lift" }, untouchedFactory,
          [] (auto& p) { return p.deleteUserPreset ("Vocal Lift"); }, true, untouchedFactory, {} },
        // Failed operations change nothing.
        { "load a missing preset", { "A" }, modifiedA, [] (auto& p) { return p.loadUserPreset ("Gone"); }, false,
          modifiedA, { "A.xml" } },
        { "rename onto an existing preset", { "A", "B" }, modifiedA,
          [] (auto& p) { return p.renameUserPreset ("A", "B"); }, false, modifiedA, { "A.xml", "B.xml" } },
        { "rename to a blank name", { "A" }, modifiedA, [] (auto& p) { return p.renameUserPreset ("A", "  "); },
          false, modifiedA, { "A.xml" } },
        { "rename a missing preset", { "A" }, modifiedA, [] (auto& p) { return p.renameUserPreset ("Gone", "New"); },
          false, modifiedA, { "A.xml" } },
        { "delete a missing preset", { "A" }, modifiedA, [] (auto& p) { return p.deleteUserPreset ("Gone"); }, false,
          modifiedA, { "A.xml" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The folder is emptied and the processor rebuilt, whose constructor creates the folder
        // again, so each case sees only its own files and no earlier state.
        presetFolder().deleteRecursively();
        processor = std::make_unique<OrvaneAudioProcessor>();

        for (auto* name : c.existing)
            ASSERT_TRUE (processor->saveUserPreset (name));
        processor->setCurrentPresetInfo (c.before.name, c.before.isUser, c.before.modified);

        EXPECT_EQ (c.action (*processor), c.expectedResult);
        EXPECT_EQ (PresetInfo::of (*processor), c.after);

        juce::StringArray expected;
        for (auto* f : c.expectedFiles)
            expected.add (f);
        expected.sort (false);
        // Joined strings make a failure print both whole lists.
        EXPECT_EQ (filesInPresetFolder().joinIntoString (", "), expected.joinIntoString (", "));
    }
}

TEST_F (Presets, SaveAndLoadBringBackEveryParameterAndLoadingDoesNotMarkModified)
{
    // Every parameter is set away from its default, with power off and mix at its top end, so any
    // value that is not restored shows up.
    const std::pair<const char*, float> settings[] = { { "power", 0.0f },    { "mode", 1.0f },  { "amount", 12.5f },
                                                       { "warmth", 99.0f },  { "presence", 0 }, { "edge", 3.25f },
                                                       { "air", 77.0f },     { "mix", 100.0f }, { "output", -17.5f } };
    for (auto& [id, v] : settings)
        processor->setParamValue (id, v);
    const auto saved = parameterValues (*processor);
    ASSERT_TRUE (processor->saveUserPreset ("Everything"));

    processor->applyFactoryPreset ("Snare Crack");
    // Snare Crack must differ from the saved values, or the load below would prove nothing.
    ASSERT_NE (parameterValues (*processor), saved);

    ASSERT_TRUE (processor->loadUserPreset ("Everything"));
    // Exact equality: the round trip through the file gives these values back unchanged.
    EXPECT_EQ (parameterValues (*processor), saved);
    EXPECT_EQ (PresetInfo::of (*processor), (PresetInfo { "Everything", true, false }));

    touchAKnob();
    EXPECT_TRUE (processor->currentPresetModified.load());
}

//==============================================================================
TEST_F (Presets, TheFileIsTheParameterDocumentInTheXmlWritersDefaultFormat)
{
    // A fresh instance: the root carries no attribute.
    ASSERT_TRUE (processor->saveUserPreset ("Fresh"));
    // Compared with the fixture file, so any change in formatting breaks the test.
    EXPECT_EQ (presetFile ("Fresh.xml").loadFileAsString(),
               juce::File (ORVANE_FIXTURES_DIR).getChildFile ("preset-fresh.xml").loadFileAsString());

    // After a host restore, the tree carries the document's three preset attributes and they are
    // saved along; the long root line wraps before the third.
    const juce::String text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS uiCurrentPresetName=\"A Rather Long Preset Name\" "
        "uiCurrentPresetIsUser=\"1\" uiCurrentPresetModified=\"1\"><PARAM id=\"air\" value=\"26.0\"/>"
        "<PARAM id=\"amount\" value=\"12.5\"/><PARAM id=\"edge\" value=\"22.0\"/><PARAM id=\"mix\" value=\"42.0\"/>"
        "<PARAM id=\"mode\" value=\"1.0\"/><PARAM id=\"output\" value=\"0.0\"/><PARAM id=\"power\" value=\"1.0\"/>"
        "<PARAM id=\"presence\" value=\"34.0\"/><PARAM id=\"warmth\" value=\"28.0\"/></PARAMETERS>";
    // Packs the document the way a host state is stored, so setStateInformation reads it as it
    // would a host restore.
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);
    processor->setStateInformation (block.getData(), (int) block.getSize());

    ASSERT_TRUE (processor->saveUserPreset ("Restored"));
    EXPECT_EQ (presetFile ("Restored.xml").loadFileAsString(),
               juce::File (ORVANE_FIXTURES_DIR).getChildFile ("preset-after-restore.xml").loadFileAsString());

    // The attributes in a file are ignored on load: the name comes from the file name.
    ASSERT_TRUE (processor->loadUserPreset ("Restored"));
    EXPECT_EQ (PresetInfo::of (*processor), (PresetInfo { "Restored", true, false }));
}

TEST_F (Presets, AFileWithOnlySomeParametersGivesDefaultsForTheRestAndClampsOutOfRangeValues)
{
    // Every parameter starts off its default (output at 7, the rest at 1), so defaults after the
    // load cannot be leftovers.
    for (auto& id : OrvaneAudioProcessor::getParameterIDs())
        processor->setParamValue (id, id == "output" ? 7.0f : 1.0f);

    // The root element has another name and one ID is unknown: mix 250 clamps to 100, output -40
    // clamps to -18, and the unknown entry is skipped.
    ASSERT_TRUE (presetFile ("Partial.xml").replaceWithText (
        "<?xml version=\"1.0\"?>\n<Anything>\n  <PARAM id=\"amount\" value=\"71\"/>\n"
        "  <PARAM id=\"mix\" value=\"250\"/>\n  <PARAM id=\"output\" value=\"-40\"/>\n"
        "  <PARAM id=\"unknown\" value=\"3\"/>\n</Anything>\n"));
    ASSERT_TRUE (processor->loadUserPreset ("Partial"));

    EXPECT_EQ (value ("amount"), 71.0f);
    EXPECT_EQ (value ("mix"), 100.0f);
    EXPECT_EQ (value ("output"), -18.0f);
    const std::pair<const char*, float> defaults[] = { { "power", 1.0f },     { "mode", 0.0f }, { "warmth", 28.0f },
                                                       { "presence", 34.0f }, { "edge", 22.0f }, { "air", 26.0f } };
    for (auto& [id, expected] : defaults)
        EXPECT_EQ (value (id), expected) << id;
}

TEST_F (Presets, ValueTextsAreReadByTheStrictRuleAndTheRestOfTheFileStillLoads)
{
    // A second processor turns each row's expected number into the value setParamValue stores, so
    // snapping and clamping are applied the same way; a refused text has no number and so maps to
    // output's default of 0.
    OrvaneAudioProcessor reference;

    for (const auto& row : valueTextCases)
    {
        SCOPED_TRACE (juce::String ("value \"") + juce::String::fromUTF8 (row.text) + "\"");
        processor->setParamValue ("output", 5.0f); // refused text must give the default, not this

        // Parameters before and after output show that a refused text does not stop the rest of
        // the file from loading.
        ASSERT_TRUE (presetFile ("Row.xml").replaceWithText (
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PARAMETERS>\n  <PARAM id=\"amount\" value=\"71.0\"/>\n"
            "  <PARAM id=\"output\" value=\"" + juce::String::fromUTF8 (row.text) + "\"/>\n"
            "  <PARAM id=\"mix\" value=\"60.0\"/>\n</PARAMETERS>\n"));
        ASSERT_TRUE (processor->loadUserPreset ("Row"));

        reference.setParamValue ("output", row.number.value_or (0.0f));
        EXPECT_EQ (value ("output"), reference.apvts.getRawParameterValue ("output")->load());
        EXPECT_EQ (value ("amount"), 71.0f);
        EXPECT_EQ (value ("mix"), 60.0f);
        // Edge is not in the file, so it must be at its default of 22.
        EXPECT_EQ (value ("edge"), 22.0f);
        EXPECT_EQ (PresetInfo::of (*processor), (PresetInfo { "Row", true, false }));

        // Saved again under another name, the preset loads back to the same values.
        const auto values = parameterValues (*processor);
        ASSERT_TRUE (processor->saveUserPreset ("Row again"));
        processor->setParamValue ("output", 5.0f);
        ASSERT_TRUE (processor->loadUserPreset ("Row again"));
        EXPECT_EQ (parameterValues (*processor), values);
    }
}

TEST_F (Presets, MalformedFilesLoadNothingAndChangeNothing)
{
    processor->setParamValue ("amount", 12.0f);
    processor->setCurrentPresetInfo ("Current", true, true);
    // Snapshots that every failed load below must leave unchanged.
    const auto values = parameterValues (*processor);
    const auto info = PresetInfo::of (*processor);

    // 700 random bytes; the fixed seed gives the same bytes on every run.
    juce::MemoryBlock garbage (700);
    juce::Random (3).fillBitsRandomly (garbage.getData(), garbage.getSize());
    // A well-formed document with CRLF line endings, cut down or changed by the cases below.
    const juce::String valid = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMETERS>\r\n"
                               "  <PARAM id=\"amount\" value=\"90.0\"/>\r\n</PARAMETERS>\r\n";

    const std::pair<const char*, std::function<void (const juce::File&)>> cases[] = {
        { "not XML", [] (auto& f) { f.replaceWithText ("amount = 90"); } },
        { "truncated in the middle", [&] (auto& f) { f.replaceWithText (valid.substring (0, 60)); } },
        { "truncated in the end tag", [&] (auto& f) { f.replaceWithText (valid.substring (0, valid.length() - 6)); } },
        { "binary garbage", [&] (auto& f) { f.replaceWithData (garbage.getData(), garbage.getSize()); } },
        { "empty", [] (auto& f) { f.create(); } },
        { "a folder named like a preset", [] (auto& f) { f.createDirectory(); } },
        { "a link to nowhere", [] (auto& f) { f.getSiblingFile ("nowhere").createSymbolicLink (f, true); } },
        { "a multi-byte character cut short at the end",
          [&] (auto& f) {
              // Trailing whitespace is removed, so the added byte comes straight after the closing
              // tag.
              juce::MemoryBlock bytes (valid.trimEnd().toRawUTF8(), valid.trimEnd().getNumBytesAsUTF8());
              // One byte that begins a multi-byte character, with nothing after it.
              bytes.append ("\xf0", 1);
              f.replaceWithData (bytes.getData(), bytes.getSize());
          } },
        { "a duplicate attribute",
          [] (auto& f) { f.replaceWithText ("<PARAMETERS><PARAM id=\"mix\" id=\"amount\" value=\"90\"/></PARAMETERS>"); } },
        { "a damaged file that once sent the XML parser into an endless loop",
          [] (auto& f) {
              juce::File (ORVANE_FIXTURES_DIR).getChildFile ("damaged-preset-parser-loop.xml").copyFileTo (f);
          } },
    };

    for (auto& [what, make] : cases)
    {
        SCOPED_TRACE (what);
        const auto file = presetFile ("Broken.xml");
        // Removed recursively, because an earlier case may have left a folder or a link under this
        // name.
        file.deleteRecursively();
        make (file);

        EXPECT_FALSE (processor->loadUserPreset ("Broken"));
        EXPECT_EQ (parameterValues (*processor), values);
        EXPECT_EQ (PresetInfo::of (*processor), info);
        // A failed load must not leave the processor suspended.
        EXPECT_FALSE (processor->isSuspended());
    }

    // A file the user may not read (only meaningful when the tests do not run as root).
    if (::geteuid() != 0)
    {
        const auto file = presetFile ("Locked.xml");
        ASSERT_TRUE (file.replaceWithText (valid));
        ::chmod (file.getFullPathName().toRawUTF8(), 0);
        EXPECT_FALSE (processor->loadUserPreset ("Locked"));
        EXPECT_EQ (parameterValues (*processor), values);
        EXPECT_EQ (PresetInfo::of (*processor), info);
    }
}

//==============================================================================
TEST_F (Presets, ListingShowsXmlFilesDirectlyInTheFolderSortedIgnoringCase)
{
    for (auto* name : { "gamma", "Beta", "alpha" })
        ASSERT_TRUE (processor->saveUserPreset (name));
    // Neither a file that is not .xml nor a folder named like a preset, nor the file nested inside
    // that folder, may be listed.
    ASSERT_TRUE (presetFile ("notes.txt").replaceWithText ("not a preset"));
    ASSERT_TRUE (presetFile ("Old.xml").createDirectory());
    ASSERT_TRUE (presetFile ("Old.xml").getChildFile ("Nested.xml").replaceWithText ("<PARAMETERS/>"));

    // Sorted ignoring case: "Beta" falls between "alpha" and "gamma".
    EXPECT_EQ (processor->getUserPresetNames(), (juce::StringArray { "alpha", "Beta", "gamma" }));

    ASSERT_TRUE (presetFolder().deleteRecursively());
    EXPECT_TRUE (processor->getUserPresetNames().isEmpty());

    // Saving creates the folder again.
    EXPECT_TRUE (processor->saveUserPreset ("Back"));
    EXPECT_EQ (processor->getUserPresetNames(), (juce::StringArray { "Back" }));
}

TEST_F (Presets, PresetsNamedLikeWindowsDevicesAreOrdinaryFilesThatSaveLoadRenameAndDelete)
{
    processor->setParamValue ("warmth", 12.0f);
    ASSERT_TRUE (processor->saveUserPreset ("CON"));
    ASSERT_TRUE (processor->saveUserPreset ("Keep"));
    EXPECT_EQ (filesInPresetFolder().joinIntoString (", "), "CON_.xml, Keep.xml");
    // The list gives file names, so "CON" shows up as "CON_".
    EXPECT_EQ (processor->getUserPresetNames(), (juce::StringArray { "CON_", "Keep" }));

    // Both the name saved and the name listed load the file.
    for (auto* name : { "CON", "CON_" })
    {
        processor->setParamValue ("warmth", 80.0f);
        EXPECT_TRUE (processor->loadUserPreset (name)) << name;
        EXPECT_FLOAT_EQ (value ("warmth"), 12.0f) << name;
    }

    // Renaming onto a device name moves the file and loses nothing.
    const auto kept = presetFile ("Keep.xml").loadFileAsString();
    EXPECT_TRUE (processor->renameUserPreset ("Keep", "lpt1"));
    // "lpt1" is a device name as well, so the file gets "_" like CON.
    EXPECT_EQ (filesInPresetFolder().joinIntoString (", "), "CON_.xml, lpt1_.xml");
    EXPECT_EQ (presetFile ("lpt1_.xml").loadFileAsString(), kept);
    // The device's file is taken by the preset "CON" already: no overwrite.
    EXPECT_FALSE (processor->renameUserPreset ("lpt1", "CON_"));

    // Deleting by the saved name "CON" finds CON_.xml.
    EXPECT_TRUE (processor->deleteUserPreset ("CON"));
    EXPECT_TRUE (processor->deleteUserPreset ("lpt1"));
    EXPECT_TRUE (filesInPresetFolder().isEmpty());
}

TEST (PresetFolder, FilesNamedLikeWindowsDevicesByEarlierVersionsGetTodaysNameUnlessItIsTaken)
{
    TemporaryHome home;
    const auto folder = PresetManager::baseDirectoryFor (AppData()).getChildFile ("Presets");
    ASSERT_TRUE (folder.createDirectory());
    const auto write = [&] (const char* fileName) { return folder.getChildFile (fileName).replaceWithText (fileName); };
    // PRN and com3 are device names and get "_"; AUX keeps its name because AUX_.xml is already
    // taken; NUL.txt is not .xml, and Mix is not a device name.
    for (auto* fileName : { "PRN.xml", "com3.xml", "AUX.xml", "AUX_.xml", "Mix.xml", "NUL.txt" })
        ASSERT_TRUE (write (fileName));

    // Constructing the processor is enough to run the renaming.
    const OrvaneAudioProcessor processor;

    juce::StringArray files;
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        files.add (f.getFileName() + "=" + f.loadFileAsString());
    files.sort (false);
    EXPECT_EQ (files.joinIntoString (", "),
               "AUX.xml=AUX.xml, AUX_.xml=AUX_.xml, Mix.xml=Mix.xml, NUL.txt=NUL.txt, PRN_.xml=PRN.xml, "
               "com3_.xml=com3.xml");
}

TEST_F (Presets, ASaveThatCannotWriteReturnsFalseAndLeavesEverythingAsItWas)
{
    ASSERT_TRUE (processor->saveUserPreset ("Keep"));
    processor->setCurrentPresetInfo ("Keep", true, true);

    // The target name is taken by a folder that holds a file: the file cannot replace it.
    ASSERT_TRUE (presetFile ("Blocked.xml").createDirectory());
    ASSERT_TRUE (presetFile ("Blocked.xml").getChildFile ("inside").replaceWithText ("x"));
    EXPECT_FALSE (processor->saveUserPreset ("Blocked"));
    EXPECT_EQ (PresetInfo::of (*processor), (PresetInfo { "Keep", true, true }));
    EXPECT_EQ (presetFile ("Blocked.xml").getChildFile ("inside").loadFileAsString(), "x");
    EXPECT_EQ (filesInPresetFolder().joinIntoString (", "), "Blocked.xml, Keep.xml"); // no temporary left

    // The whole folder cannot be created: a file sits where it should be.
    ASSERT_TRUE (presetFolder().deleteRecursively());
    // A plain file where the Presets folder belongs.
    ASSERT_TRUE (presetFolder().replaceWithText ("a file, not a folder"));
    EXPECT_FALSE (processor->saveUserPreset ("Keep"));
    EXPECT_EQ (PresetInfo::of (*processor), (PresetInfo { "Keep", true, true }));
    // The failed save must leave that file as it was.
    EXPECT_EQ (presetFolder().loadFileAsString(), "a file, not a folder");
}

//==============================================================================
TEST_F (Presets, ApplyingAndLoadingWhileAudioRunsNeverGlitches)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    processor->prepareToPlay (rate, blockSize);

    // A user copy of each factory preset, so every load below has a file to read.
    for (auto& name : OrvaneAudioProcessor::getFactoryPresetNames())
    {
        processor->applyFactoryPreset (name);
        ASSERT_TRUE (processor->saveUserPreset ("User " + name));
    }

    std::atomic<bool> running { true };
    // Atomics, because the audio thread writes them while the test thread reads them.
    std::atomic<int> blocks { 0 }, suspendedBlocks { 0 }, badSamples { 0 };
    std::atomic<float> largest { 0.0f };

    // The audio thread does what a host's client layer does: holds the callback lock for a
    // block, and plays silence while the plug-in is suspended.
    std::thread audio ([&] {
        // A signal 64 blocks long, played over and over.
        const auto signal = makeTestSignal (blockSize * 64, rate, 11);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int n = 0; running.load(); ++n)
        {
            // The offset cycles through the 64 blocks of the signal.
            const auto offset = (size_t) ((n % 64) * blockSize);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.5f * signal[offset + (size_t) i] * (ch == 0 ? 1.0f : -1.0f));

            // The lock is held for the whole block, so a change made under this lock lands between
            // blocks, never inside one.
            const juce::ScopedLock lock (processor->getCallbackLock());
            // While suspended, the block is silence rather than processed audio.
            if (processor->isSuspended())
            {
                buffer.clear();
                ++suspendedBlocks;
            }
            else
            {
                processor->processBlock (buffer, midi);
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto s = buffer.getSample (ch, i);
                    if (! std::isfinite (s))
                        ++badSamples;
                    else if (std::abs (s) > largest.load())
                        largest.store (std::abs (s));
                }
            ++blocks;
        }
    });

    // Each round alternates an applied factory preset with a loaded file, a change on every step.
    for (int round = 0; round < 5; ++round)
        for (auto& name : OrvaneAudioProcessor::getFactoryPresetNames())
        {
            processor->applyFactoryPreset (name);
            EXPECT_TRUE (processor->loadUserPreset ("User " + name));
            // Gives the audio thread a chance to run between changes.
            std::this_thread::yield();
        }

    // Let the audio thread run a while after the last change before it stops.
    const auto target = blocks.load() + 20;
    while (blocks.load() < target)
        std::this_thread::yield();
    running.store (false);
    audio.join();

    EXPECT_EQ (badSamples.load(), 0);
    // Input peaks at 0.5 and every preset's output gain is below 0 dB: the soft clip and the mix keep
    // the output within full scale whatever mixture of old and new parameters a block sees.
    EXPECT_LE (largest.load(), 1.0f);
    EXPECT_GT (blocks.load(), 20);
    // After every load has finished, the processor must not be left suspended.
    EXPECT_FALSE (processor->isSuspended());
    std::cout << "[          ] " << blocks.load() << " blocks, " << suspendedBlocks.load()
              << " of them during a suspended load\n";
}

TEST_F (Presets, EveryFactoryPresetKeepsPinkNoiseNearItsInputLevel)
{
    constexpr double rate = 48000.0;
    constexpr int length = 96000;

    // Pink noise: white noise through three leaky integrators whose sum falls by about 3 dB per
    // octave over the audio band, scaled to -18 dBFS RMS.
    std::vector<float> pink ((size_t) length);
    {
        // A fixed seed, so every run measures the same noise.
        juce::Random random (5);
        double b0 = 0, b1 = 0, b2 = 0;
        for (auto& s : pink)
        {
            const auto white = random.nextDouble() * 2.0 - 1.0;
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            s = (float) (b0 + b1 + b2 + white * 0.1848);
        }
        double sum = 0;
        for (auto s : pink)
            sum += (double) s * s;
        // The gain is the target RMS over the measured RMS; -18 dBFS is an RMS of about 0.126.
        const auto gain = juce::Decibels::decibelsToGain (-18.0) / std::sqrt (sum / length);
        for (auto& s : pink)
            s = (float) (s * gain);
    }

    for (auto& name : OrvaneAudioProcessor::getFactoryPresetNames())
    {
        // A new processor for each preset, so state from one preset cannot carry over into the
        // next.
        OrvaneAudioProcessor p;
        p.applyFactoryPreset (name);
        p.prepareToPlay (rate, 512);
        auto buffer = makeBuffer (2, pink);
        processInBlocks (p, buffer, 512);

        // Skip the first quarter second, where the envelopes settle.
        const auto start = (int) (0.25 * rate);
        // RMS of channel 0 from sample 12000 to the end, i.e. the last 84000 samples.
        const auto rms = buffer.getRMSLevel (0, start, length - start);
        const auto db = juce::Decibels::gainToDecibels (rms);
        // The level must stay within 6 dB of the -18 dBFS input in both directions.
        EXPECT_GE (db, -24.0f) << name;
        EXPECT_LE (db, -12.0f) << name;
        std::cout << "[          ] " << name << ": " << juce::String (db, 2) << " dBFS RMS\n";
    }
}
