// The parameter set, the host-facing answers, bus layouts and the modified flag.
#include "TestHelpers.h"

using orvane::test::ProcessorFixture;

namespace
{
// One expected parameter: its ID, display name, and range ends and default in plain (not
// normalised) units.
struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
};

// The index of each row is the parameter's expected host index; the tests below also use it as the
// list of default values.
const ParameterRow parameterTable[] = {
    { "power", "Power", 0, 1, 1 },        { "mode", "Mode", 0, 1, 0 },
    { "amount", "Amount", 0, 100, 55 },   { "warmth", "Warmth", 0, 100, 28 },
    { "presence", "Presence", 0, 100, 34 }, { "edge", "Edge", 0, 100, 22 },
    { "air", "Air", 0, 100, 26 },         { "mix", "Mix", 0, 100, 42 },
    { "output", "Output", -18, 18, 0 },
};
} // namespace

using ParameterSet = ProcessorFixture;

TEST_F (ParameterSet, HostSeesNineParametersInOrderWithNamesRangesAndDefaults)
{
    // Parameters are checked by position, so a reordering fails here even when every ID still
    // exists.
    const auto& parameters = processor->getParameters();
    // ASSERT rather than EXPECT, so the loop never indexes past a shorter list.
    ASSERT_EQ (parameters.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        // The host list holds base-class pointers; a null cast means the parameter has no range,
        // and the ASSERT stops before it is dereferenced.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, row.id);
        // A length of 100 is far longer than any name here, so no name is cut short.
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getParameterIndex(), i);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_FLOAT_EQ (p->getNormalisableRange().start, row.minimum);
        EXPECT_FLOAT_EQ (p->getNormalisableRange().end, row.maximum);
        // The default is held normalised; converting it back gives plain units, e.g. output's 0 in
        // -18..18 is stored as 0.5.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);
        // The raw value is in plain units, so on a fresh processor it must equal the table
        // default.
        EXPECT_FLOAT_EQ (processor->apvts.getRawParameterValue (row.id)->load(), row.defaultValue);
    }

    // Choice index 0 is "Smooth" and 1 is "Focus", which matches the 0..1 range in the table.
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (processor->apvts.getParameter ("mode"));
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->choices, (juce::StringArray { "Smooth", "Focus" }));
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (processor->apvts.getParameter ("power")), nullptr);
}

TEST_F (ParameterSet, FloatParametersSnapToHundredthsAndClampToTheirRange)
{
    struct Case
    {
        const char* id;
        float requested, expected;
    };
    // 12.3456 becomes 12.35 and output's 1.004 becomes 1.0, so values snap to a 0.01 step; -5,
    // 250, -30 and 24 clamp to the range ends; mode and power show that setParamValue accepts the
    // choice and bool parameters too.
    const Case cases[] = {
        { "amount", 12.3456f, 12.35f }, { "amount", -5.0f, 0.0f },   { "amount", 250.0f, 100.0f },
        { "mix", 0.004f, 0.0f },        { "output", -18.0f, -18.0f }, { "output", 18.0f, 18.0f },
        { "output", -30.0f, -18.0f },   { "output", 24.0f, 18.0f },   { "output", 1.004f, 1.0f },
        { "mode", 1.0f, 1.0f },         { "power", 0.0f, 0.0f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- " + juce::String (c.requested));
        processor->setParamValue (c.id, c.requested);
        // The tolerance allows for hundredths that float cannot hold exactly.
        EXPECT_NEAR (value (c.id), c.expected, 1.0e-4f);
    }
}

TEST_F (ParameterSet, SetParamValueIgnoresUnknownIDs)
{
    processor->setParamValue ("loudness", 3.0f);
    for (auto& row : parameterTable)
        EXPECT_FLOAT_EQ (value (row.id), row.defaultValue) << row.id;
    // The modified flag stays false, which shows the unknown ID reached no parameter at all.
    EXPECT_FALSE (processor->currentPresetModified.load());
}

using HostAnswers = ProcessorFixture;

TEST_F (HostAnswers, NameMidiTailAndPrograms)
{
    EXPECT_EQ (processor->getName(), "Orvane Harmonic Enhancer");
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 0.1);
    EXPECT_EQ (processor->getLatencySamples(), 0);

    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");
    // With only one program, an out-of-range index and a rename must both leave the single program
    // unchanged and unnamed.
    processor->setCurrentProgram (3);
    processor->changeProgramName (0, "Renamed");
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");

    // The tail does not depend on the settings.
    processor->applyFactoryPreset ("Classic Exciter");
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 0.1);
}

TEST_F (HostAnswers, BusesAreNamedAndStereoByDefault)
{
    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor->getMainBusNumOutputChannels(), 2);
    EXPECT_TRUE (processor->getBus (true, 0)->isEnabled());
}

TEST_F (HostAnswers, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
        const char* what;
    };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true, "stereo to stereo" },
        { Set::mono(), Set::mono(), true, "mono to mono" },
        { Set::mono(), Set::stereo(), false, "mono to stereo" },
        { Set::stereo(), Set::mono(), false, "stereo to mono" },
        { Set::create5point1(), Set::create5point1(), false, "5.1" },
        { Set::disabled(), Set::stereo(), false, "missing input" },
        { Set::stereo(), Set::disabled(), false, "missing output" },
    };

    for (auto& c : cases)
    {
        // Each layout holds exactly one input and one output bus, matching the counts checked
        // above.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.accepted) << c.what;
    }
}

using ModifiedFlag = ProcessorFixture;

TEST_F (ModifiedFlag, EveryParameterChangeMarksThePresetUnlessSuppressed)
{
    for (auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        auto* p = processor->apvts.getParameter (row.id);
        // The target is the normalised end farther from the current value, so the change is real:
        // power, which starts at 1, goes to 0, and amount at 0.55 goes to 0.
        const auto other = p->getValue() > 0.5f ? 0.0f : 1.0f;

        // The state is reset on every pass, so the flag is false before each change.
        processor->setCurrentPresetInfo ("Vocal Lift", false, false);
        processor->suppressModifiedFlag.store (true);
        p->setValueNotifyingHost (other);
        EXPECT_FALSE (processor->currentPresetModified.load()) << "suppressed";
        processor->suppressModifiedFlag.store (false);

        // Moving back to the opposite end is a second real change, made after suppression is off.
        p->setValueNotifyingHost (1.0f - other);
        EXPECT_TRUE (processor->currentPresetModified.load()) << "not suppressed";
    }
}

// Besides storing the three values, an empty name is shown as "Presets".
TEST_F (ModifiedFlag, SetCurrentPresetInfoStoresAllThreeAndNamesAnEmptyPresetPresets)
{
    processor->setCurrentPresetInfo ("Bright", true, true);
    EXPECT_EQ (processor->getCurrentPresetName(), "Bright");
    EXPECT_TRUE (processor->isCurrentPresetUser());
    EXPECT_TRUE (processor->currentPresetModified.load());

    processor->setCurrentPresetInfo ("", false, false);
    EXPECT_EQ (processor->getCurrentPresetName(), "Presets");
    EXPECT_FALSE (processor->isCurrentPresetUser());
    EXPECT_FALSE (processor->currentPresetModified.load());
}

TEST (StorageFolders, ProcessorCreatesTheVersionFolderAndPresetsOnceAndOnlyUnderHome)
{
    orvane::test::TemporaryHome home;
    const auto base = home.getFolder().getChildFile (
        "Library/Application Support/MorlundAudio/Orvane Harmonic Enhancer/version_1.0.0");
    // The folder must not exist yet, so the next line proves the constructor creates it.
    ASSERT_FALSE (base.exists());

    auto first = std::make_unique<OrvaneAudioProcessor>();
    EXPECT_TRUE (base.isDirectory());
    EXPECT_TRUE (base.getChildFile ("Presets").isDirectory());
    EXPECT_EQ (first->presetManager.getBaseDirectory(), base);

    // A marker file in the folder: the second instance must keep it and must write nothing next to
    // it.
    const auto marker = base.getChildFile ("Presets/keep.xml");
    ASSERT_TRUE (marker.replaceWithText ("<PARAMETERS/>"));
    auto second = std::make_unique<OrvaneAudioProcessor>();
    EXPECT_TRUE (marker.existsAsFile()) << "a second instance must change nothing";
    // A count of 1 means only the marker, so the constructor writes no preset files of its own.
    EXPECT_EQ (base.getChildFile ("Presets").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (StorageFolders, AFolderThatCannotBeCreatedLeavesTheProcessorUsable)
{
    // A regular file where the maker folder should be: no user, not even root, can create below it.
    orvane::test::TemporaryHome home;
    const auto blocker = home.getFolder().getChildFile ("Library/Application Support/MorlundAudio");
    // Only the parent is created as a folder; the maker's folder name is then taken by a plain
    // file.
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    OrvaneAudioProcessor processor;
    // The base folder is missing, the list is empty, and parameters still set normally.
    EXPECT_FALSE (processor.presetManager.getBaseDirectory().exists());
    EXPECT_TRUE (processor.getUserPresetNames().isEmpty());
    processor.setParamValue ("amount", 10.0f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("amount")->load(), 10.0f);
}

TEST (PresetFileNames, NamesMapToFileSafeFilesInThePresetsFolder)
{
    orvane::test::TemporaryHome home;
    PresetManager manager;
    struct Case
    {
        const char* name;
        const char* fileName;
    };
    // Names are trimmed, characters outside the file-safe set are dropped, and an empty result
    // becomes "Preset". For example, "Drums/Room #2" loses "/" and "#" but keeps its inner space,
    // and "../../escape" loses every dot and slash, so the file stays in the folder.
    const Case cases[] = {
        { "Vocal Lift", "Vocal Lift.xml" },
        { "  My Preset  ", "My Preset.xml" },
        { "Drums/Room #2", "DrumsRoom 2.xml" },
        { "a.b", "ab.xml" },
        { "Caf\xc3\xa9", "Caf.xml" },
        { "", "Preset.xml" },
        { "    ", "Preset.xml" },
        { "???", "Preset.xml" },
        { "abc ?", "abc .xml" },
        { "A/B", "AB.xml" },
        { "../../escape", "escape.xml" },
        // Names Windows keeps for devices get "_", on every system, so that no system writes a file
        // that Windows would take for a device; Windows also ignores a space before the extension.
        { "CON", "CON_.xml" },
        { "prn", "prn_.xml" },
        { "Aux", "Aux_.xml" },
        { "nUL", "nUL_.xml" },
        { "COM1", "COM1_.xml" },
        { "com9", "com9_.xml" },
        { "LPT1", "LPT1_.xml" },
        { "lpt9", "lpt9_.xml" },
        { "  NUL  ", "NUL_.xml" },
        { "NUL ?", "NUL _.xml" },
        { "C.O.N", "CON_.xml" },
        // An extension in the name loses its dot, and names that only look alike stay as they are.
        { "CON.txt", "CONtxt.xml" },
        { "nul.xml", "nulxml.xml" },
        { "COM0", "COM0.xml" },
        { "COM10", "COM10.xml" },
        { "LPT", "LPT.xml" },
        { "CONSOLE", "CONSOLE.xml" },
        { "A CON", "A CON.xml" },
        { "CON_", "CON_.xml" },
    };

    for (auto& c : cases)
    {
        // fromUTF8 turns the bytes of a multi-byte character into one character before it is
        // filtered.
        const auto file = manager.getPresetFile (juce::String::fromUTF8 (c.name));
        EXPECT_EQ (file.getFileName(), c.fileName) << c.name;
        // No name, not even one with "..", may leave the Presets folder.
        EXPECT_EQ (file.getParentDirectory(), manager.getBaseDirectory().getChildFile ("Presets")) << c.name;
    }
}
