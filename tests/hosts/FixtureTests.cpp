// The committed fixtures in tests/fixtures: a host state block and a user preset file written by
// version 1.0.0. Whatever changes later, a session or a preset saved by 1.0.0 must load the same way.
//
// They were written by this program: `orvane-fixture-tests --write-fixtures <folder>`. Write them
// again only for a deliberate change of format, never to make these tests pass.

#include "../TestHelpers.h"
#include "HostTestSupport.h"

using namespace orvane::hosttest;

namespace
{
juce::File fixturesFolder()
{
    return juce::File (ORVANE_FIXTURES_DIR);
}

juce::MemoryBlock readFixture (const char* name)
{
    juce::MemoryBlock block;
    fixturesFolder().getChildFile (name).loadFileAsData (block);
    return block;
}

void expectValues (const OrvaneAudioProcessor& processor, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (s.id)->load(), s.value) << s.id;
}
} // namespace

//==============================================================================
TEST (Fixture, AUserPresetFileWrittenByVersion100LoadsWithItsValues)
{
    orvane::test::TemporaryHome home;
    OrvaneAudioProcessor processor;

    const auto fixture = fixturesFolder().getChildFile (fixture::presetFileName);
    ASSERT_TRUE (fixture.existsAsFile()) << fixture.getFullPathName();
    const auto installed = processor.presetManager.getPresetFile (fixture::presetName);
    ASSERT_TRUE (fixture.copyFileTo (installed));

    EXPECT_TRUE (processor.getUserPresetNames().contains (fixture::presetName));
    ASSERT_TRUE (processor.loadUserPreset (fixture::presetName));

    expectValues (processor, fixture::presetSettings());
    EXPECT_EQ (processor.getCurrentPresetName(), fixture::presetName);
    EXPECT_TRUE (processor.isCurrentPresetUser());
    EXPECT_FALSE (processor.currentPresetModified.load());

    // Saved again under another name, the preset is the same file: the format has not moved.
    ASSERT_TRUE (processor.saveUserPreset ("Resaved"));
    EXPECT_EQ (processor.presetManager.getPresetFile ("Resaved").loadFileAsString(),
               fixture.loadFileAsString());
}

TEST (Fixture, AHostStateBlockWrittenByVersion100RestoresSettingsAndPresetInformation)
{
    orvane::test::TemporaryHome home;
    OrvaneAudioProcessor processor;

    const auto block = readFixture (fixture::stateFileName);
    ASSERT_GT (block.getSize(), 8u);

    processor.setStateInformation (block.getData(), (int)block.getSize());

    expectValues (processor, fixture::sessionSettings());
    EXPECT_EQ (processor.getCurrentPresetName(), fixture::presetName);
    EXPECT_TRUE (processor.isCurrentPresetUser());
    EXPECT_TRUE (processor.currentPresetModified.load());

    // Saved again, the session is byte for byte the one 1.0.0 wrote.
    juce::MemoryBlock resaved;
    processor.getStateInformation (resaved);
    EXPECT_EQ (resaved, block);
}

TEST (Fixture, AHostStateBlockWrittenByVersion100SoundsLikeTheSameSettingsSetByHand)
{
    orvane::test::TemporaryHome home;
    OrvaneAudioProcessor restored, configured;

    const auto block = readFixture (fixture::stateFileName);
    restored.setStateInformation (block.getData(), (int)block.getSize());
    for (const auto& s : fixture::sessionSettings())
        configured.setParamValue (s.id, s.value);

    const auto signal = orvane::test::makeTestSignal (24000, 48000.0);
    auto a = orvane::test::makeBuffer (2, signal);
    auto b = orvane::test::makeBuffer (2, signal);

    for (auto* p : {&restored, &configured})
        p->prepareToPlay (48000.0, 512);

    orvane::test::processInBlocks (restored, a, 512);
    orvane::test::processInBlocks (configured, b, 512);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;
}

TEST (Fixture, FilesWrittenByVersion100LoadAsStandardQualityOrKeepTheChoice)
{
    using Quality = OrvaneAudioProcessor::ProcessingQuality;
    orvane::test::TemporaryHome home;
    OrvaneAudioProcessor processor;

    // 1.0.0 had no High quality: its sessions restore as Standard, even into an instance that was
    // switched to High quality before.
    processor.setProcessingQuality (Quality::high);
    const auto block = readFixture (fixture::stateFileName);
    processor.setStateInformation (block.getData(), (int)block.getSize());
    EXPECT_EQ (processor.getProcessingQuality(), Quality::standard);

    // A preset file carries no quality: loading one keeps the instance's choice.
    ASSERT_TRUE (fixturesFolder().getChildFile (fixture::presetFileName)
                     .copyFileTo (processor.presetManager.getPresetFile (fixture::presetName)));
    for (const auto quality : {Quality::high, Quality::standard})
    {
        processor.setProcessingQuality (quality);
        ASSERT_TRUE (processor.loadUserPreset (fixture::presetName));
        EXPECT_EQ (processor.getProcessingQuality(), quality);
    }
}

TEST (Fixture, FilesWrittenByVersion100RestoreWithTheListeningAidsOffOrKeepMatchLevel)
{
    orvane::test::TemporaryHome home;
    OrvaneAudioProcessor processor;

    // 1.0.0 had neither: its sessions restore with both off, into an instance that had both on.
    processor.setMatchLevelOn (true);
    processor.setDeltaOn (true);
    const auto block = readFixture (fixture::stateFileName);
    processor.setStateInformation (block.getData(), (int)block.getSize());
    EXPECT_FALSE (processor.isMatchLevelOn());
    EXPECT_FALSE (processor.isDeltaOn());

    // A preset file carries neither: loading one keeps the instance's Match level.
    ASSERT_TRUE (fixturesFolder().getChildFile (fixture::presetFileName)
                     .copyFileTo (processor.presetManager.getPresetFile (fixture::presetName)));
    for (const auto on : {true, false})
    {
        processor.setMatchLevelOn (on);
        ASSERT_TRUE (processor.loadUserPreset (fixture::presetName));
        EXPECT_EQ (processor.isMatchLevelOn(), on);
    }
}

//==============================================================================
/** Writes the fixtures into `folder`; used once, by hand, for this version. */
bool writeFixtures (const juce::File& folder)
{
    orvane::test::TemporaryHome home;
    OrvaneAudioProcessor processor;

    for (const auto& s : fixture::presetSettings())
        processor.setParamValue (s.id, s.value);

    if (!processor.saveUserPreset (fixture::presetName))
        return false;

    if (!processor.presetManager.getPresetFile (fixture::presetName)
             .copyFileTo (folder.getChildFile (fixture::presetFileName)))
        return false;

    // The session: the preset above, then one control moved, so the block carries the marker too.
    processor.setParamValue ("output", fixture::sessionOutput);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return folder.getChildFile (fixture::stateFileName).replaceWithData (block.getData(), block.getSize());
}
