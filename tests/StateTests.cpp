// The state block a host stores with its project: layout, round trip and malformed input.
#include "TestHelpers.h"
#include "ValueTextCases.h"

#include <optional>

using namespace orvane::test;

namespace
{
// Returns the block the processor writes for its host, so each test can inspect the bytes or feed
// them into another instance.
juce::MemoryBlock saveState (OrvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** Wraps text the way hosts receive it: magic, length, text, terminating zero. */
juce::MemoryBlock makeBlock (const juce::String& text, juce::uint32 magic = 0x21324356,
                            std::optional<juce::uint32> storedLength = {})
{
    // The length field is written before the text, so the stored length can differ from the real
    // one. Passing storedLength lets malformed tests claim 0, a negative int or more bytes than
    // exist, while the text itself is still written in full.
    juce::MemoryOutputStream out;
    // writeInt stores little-endian, matching the littleEndianInt reads in the tests; with the
    // default magic the first four bytes are the ones checked as "VC2!".
    out.writeInt ((int) magic);
    // The length counts UTF-8 bytes, not characters, so text with multi-byte characters still gets
    // a length that matches the bytes written.
    const auto utf8Length = (int) text.getNumBytesAsUTF8();
    out.writeInt ((int) storedLength.value_or ((juce::uint32) utf8Length));
    out.write (text.toRawUTF8(), (size_t) utf8Length);
    // The trailing zero is not counted in the length: a block is always 4 + 4 + length + 1 bytes,
    // the 9 that the tests subtract.
    out.writeByte (0);
    return out.getMemoryBlock();
}

// rootAttributes goes straight after the root name, so each attribute string must begin with a
// space, as every caller's does; pass "" for none.
juce::String document (const juce::String& rootAttributes, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS" + rootAttributes + ">" + children
           + "</PARAMETERS>";
}

// Captures what a restore may change in the parameter tree and preset display: every parameter
// value plus the three preset fields. It holds no quality, match level, channel mode, display or
// delta, so tests of those check them separately.
struct Snapshot
{
    // Raw values in getParameterIDs order, so two snapshots compare value by value for the same
    // IDs.
    std::vector<float> values;
    juce::String name;
    bool isUser, modified;

    // Reads the preset name, user marker and atomic modified flag at construction; later changes
    // to the processor do not reach the snapshot.
    explicit Snapshot (OrvaneAudioProcessor& p)
        : name (p.getCurrentPresetName()), isUser (p.isCurrentPresetUser()), modified (p.currentPresetModified.load())
    {
        for (auto& id : OrvaneAudioProcessor::getParameterIDs())
            values.push_back (p.apvts.getRawParameterValue (id)->load());
    }

    // Exact float comparison: a round trip must restore each value bit for bit, not just nearly.
    bool operator== (const Snapshot& o) const
    {
        return values == o.values && name == o.name && isUser == o.isUser && modified == o.modified;
    }
};

using HostState = ProcessorFixture;
} // namespace

// Pins down the whole block of a new instance: header, length, trailing zero and the exact
// document text with every default value.
TEST_F (HostState, FreshInstanceWritesTheDocumentByteForByte)
{
    const auto block = saveState (*processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    // Anything of 9 bytes or fewer could not hold a header, any text and the trailing zero, so the
    // checks below would read out of range.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string ((const char*) bytes, 4), "VC2!");
    // 9 = 4 magic bytes + 4 length bytes + 1 trailing zero; the stored length must cover exactly
    // the text between them.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text starts after the 8 header bytes and stops before the trailing zero.
    const juce::String text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) block.getSize() - 9);
    // Parameters appear sorted by id, with defaults such as amount 55 and mix 42. The root carries
    // only the three preset attributes, so a fresh instance writes no quality, match level,
    // channel or display attribute.
    const auto expected = document (
        " uiCurrentPresetName=\"Presets\" uiCurrentPresetIsUser=\"0\" uiCurrentPresetModified=\"0\"",
        "<PARAM id=\"air\" value=\"26.0\"/><PARAM id=\"amount\" value=\"55.0\"/>"
        "<PARAM id=\"edge\" value=\"22.0\"/><PARAM id=\"mix\" value=\"42.0\"/>"
        "<PARAM id=\"mode\" value=\"0.0\"/><PARAM id=\"output\" value=\"0.0\"/>"
        "<PARAM id=\"power\" value=\"1.0\"/><PARAM id=\"presence\" value=\"34.0\"/>"
        "<PARAM id=\"warmth\" value=\"28.0\"/>");
    EXPECT_EQ (text, expected);
}

// Saving must be read-only: three saves in a row must leave values and preset fields as they were,
// and each block's length field must match its size.
TEST_F (HostState, SavingChangesNothingAndLengthAlwaysMatches)
{
    // A factory preset plus one edited value gives a state far from the defaults, so a save that
    // reset anything would show.
    processor->applyFactoryPreset ("Snare Crack");
    processor->setParamValue ("air", 77.7f);
    const Snapshot before (*processor);

    for (int i = 0; i < 3; ++i)
    {
        const auto block = saveState (*processor);
        // The magic is checked on every save, not just the first.
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (block.getData()) , 0x21324356u);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4),
                   (juce::uint32) block.getSize() - 9);
    }
    EXPECT_TRUE (Snapshot (*processor) == before);
}

// Sets a user preset name, then edits three values, so the restored instance must carry
// non-default values, the name, the user marker and the modified flag together.
TEST_F (HostState, RoundTripIntoAFreshInstanceKeepsValuesNameAndMarker)
{
    processor->setCurrentPresetInfo ("Bright", true, false);
    processor->setParamValue ("warmth", 61.25f);
    processor->setParamValue ("mode", 1);
    processor->setParamValue ("output", -3.5f);
    // The edits after setCurrentPresetInfo must have raised the modified flag; without it the test
    // would not show that the flag survives the round trip.
    ASSERT_TRUE (processor->currentPresetModified.load());
    const auto block = saveState (*processor);

    // Same slicing as in the first test: skip 8 header bytes and drop the trailing zero.
    const auto text = juce::String::fromUTF8 ((const char*) block.getData() + 8, (int) block.getSize() - 9);
    EXPECT_TRUE (text.contains ("uiCurrentPresetName=\"Bright\" uiCurrentPresetIsUser=\"1\" "
                                "uiCurrentPresetModified=\"1\""));

    OrvaneAudioProcessor restored;
    // A new instance has defaults, so equal snapshots prove that everything came from the block.
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (Snapshot (restored) == Snapshot (*processor));
    EXPECT_EQ (restored.getCurrentPresetName(), "Bright");

    // Saving the restored instance gives the same bytes.
    EXPECT_EQ (saveState (restored), block);
}

// The preset is applied in a separate instance so that the target's flags come only from the
// restore.
TEST_F (HostState, RestoringDoesNotItselfMarkThePresetModified)
{
    OrvaneAudioProcessor source;
    source.applyFactoryPreset ("Master Sparkle");
    const auto block = saveState (source);

    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (processor->getCurrentPresetName(), "Master Sparkle");
    // Restoring sets many parameters, yet the modified flag must stay as stored (off here) rather
    // than being raised by each change.
    EXPECT_FALSE (processor->currentPresetModified.load());
    // 34 is the value Master Sparkle gives amount, checked to confirm the values arrived, not just
    // the name.
    EXPECT_FLOAT_EQ (value ("amount"), 34.0f);

    // After the restore, an ordinary edit must still raise the flag, so the restore must not leave
    // flag tracking turned off.
    processor->setParamValue ("amount", 35.0f);
    EXPECT_TRUE (processor->currentPresetModified.load());
}

TEST_F (HostState, MalformedBlocksChangeNothing)
{
    // suppressModifiedFlag is set around the two edits so they change values without touching the
    // flags set just before; it is cleared again so later restores run with tracking in its normal
    // state.
    processor->setCurrentPresetInfo ("Lead", true, true);
    processor->suppressModifiedFlag.store (true);
    processor->setParamValue ("amount", 12.0f);
    processor->setParamValue ("mode", 1.0f);
    processor->suppressModifiedFlag.store (false);
    const Snapshot before (*processor);

    // A well-formed document that would set amount to 90, so any case that got past the checks
    // would change amount from 12 and fail.
    const auto valid = document ("", "<PARAM id=\"amount\" value=\"90.0\"/>");
    auto wrongMagic = makeBlock (valid, 0x21324357);
    // A stored length of 0 with text present: the block must be refused, not read as an empty
    // document.
    auto zeroLength = makeBlock (valid, 0x21324356, 0u);
    // 0x80000000 read as a signed int is negative.
    auto negativeLength = makeBlock (valid, 0x21324356, 0x80000000u);
    // Only the 8 header bytes, with neither text nor the trailing zero.
    juce::MemoryBlock eightBytes (makeBlock (valid).getData(), 8);
    juce::MemoryBlock empty;
    auto notXml = makeBlock ("this is not XML at all");
    // Cutting 8 characters off the end removes most of the closing root tag, leaving XML that does
    // not parse.
    auto truncated = makeBlock (valid.substring (0, valid.length() - 8));
    // Children parse, but the root is never closed.
    auto unclosed = makeBlock ("<?xml version=\"1.0\"?> <PARAMETERS><PARAM id=\"amount\" value=\"90\"/>");
    // Seeded with 42 so every run gets the same bytes; the first four are then overwritten with
    // the magic so the block gets past the magic check and tests the length and text handling.
    juce::MemoryBlock garbage (512);
    juce::Random random (42);
    random.fillBitsRandomly (garbage.getData(), garbage.getSize());
    garbage[0] = 'V', garbage[1] = 'C', garbage[2] = '2', garbage[3] = '!';

    // A multi-byte character cut short right before the terminating zero: JUCE's string code would
    // step over the zero and read past the block.
    juce::MemoryOutputStream cutText;
    cutText.writeInt (0x21324356);
    // The stored length counts the extra 0xf0 byte, so the lead byte sits inside the stated text
    // and the zero follows it directly.
    cutText.writeInt ((int) valid.getNumBytesAsUTF8() + 1);
    cutText.write (valid.toRawUTF8(), valid.getNumBytesAsUTF8());
    cutText.writeByte ((char) 0xf0);
    cutText.writeByte (0);
    auto cutCharacter = cutText.getMemoryBlock();
    // An attribute named twice on one element is not well-formed XML, so the whole block must be
    // refused rather than one id picked.
    auto duplicateAttribute = makeBlock (
        document ("", "<PARAM id=\"edge\" id=\"presence\" value=\"90.0\"/>"));

    // Pairs each block with a label that is streamed into any failing expectation, so the report
    // names the case.
    const std::pair<const char*, juce::MemoryBlock*> cases[] = {
        { "empty", &empty },           { "eight bytes", &eightBytes },       { "wrong magic", &wrongMagic },
        { "zero length", &zeroLength }, { "negative length", &negativeLength }, { "not XML", &notXml },
        { "truncated XML", &truncated }, { "unclosed root", &unclosed },       { "garbage", &garbage },
        { "cut multi-byte character", &cutCharacter }, { "duplicate attribute", &duplicateAttribute },
    };

    // Each case restores into the same instance; since each must change nothing, the baseline
    // stays valid for the next case.
    for (auto& [what, block] : cases)
    {
        processor->setStateInformation (block->getData(), (int) block->getSize());
        EXPECT_TRUE (Snapshot (*processor) == before) << what;
    }

    // A null pointer with size zero is the remaining edge case that no MemoryBlock above produces.
    processor->setStateInformation (nullptr, 0);
    EXPECT_TRUE (Snapshot (*processor) == before) << "null";
}

// A stored length of 100000 on a much shorter block: the text must be limited to the bytes
// actually present, and the document still loads.
TEST_F (HostState, AStoredLengthBeyondTheBlockReadsOnlyTheBytesPresent)
{
    const auto text = document (" uiCurrentPresetName=\"Long\"", "<PARAM id=\"mix\" value=\"12.5\"/>");
    auto block = makeBlock (text, 0x21324356, 100000u);
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (value ("mix"), 12.5f);
    EXPECT_EQ (processor->getCurrentPresetName(), "Long");
}

// One document covers the per-parameter rules: values out of range clamp, missing or non-numeric
// or non-finite values take the default, unknown ids are ignored, values snap, and parameters not
// named fall back to defaults.
TEST_F (HostState, MissingOrOddContentFallsBackToDefaultsAndClamps)
{
    // Move everything away from its default first: a document that omits a parameter must not
    // leave the old value behind.
    processor->applyFactoryPreset ("Classic Exciter");
    // Output is set away from its default as well, so the clamp to -18 shows as a change.
    processor->setParamValue ("output", 5.0f);

    const auto text = document ("",
                                "<PARAM id=\"amount\" value=\"250\"/>"     // clamped
                                "<PARAM id=\"output\" value=\"-40\"/>"     // clamped
                                "<PARAM id=\"mix\"/>"                      // no value: default
                                "<PARAM id=\"loudness\" value=\"3\"/>"     // unknown: ignored
                                "<PARAM id=\"edge\" value=\"12.345\"/>"    // snapped
                                "<PARAM id=\"power\" value=\"1.0\"/>"      // named twice, the
                                "<PARAM id=\"power\" value=\"nan\"/>"      // second not a number
                                "<PARAM id=\"air\" value=\"inf\"/>");      // not finite: default
    // Sent with the default magic and the correct length, so only the content is unusual.
    const auto block = makeBlock (text);
    processor->setStateInformation (block.getData(), (int) block.getSize());

    // 250 clamps to the top of amount's range, 100; -40 below clamps to -18.
    EXPECT_FLOAT_EQ (value ("amount"), 100.0f);
    EXPECT_FLOAT_EQ (value ("output"), -18.0f);
    // mix has no value attribute, so it takes its default 42 rather than keeping the Classic
    // Exciter value.
    EXPECT_FLOAT_EQ (value ("mix"), 42.0f);
    // 12.345 must land on 12.35; the tolerance allows for 12.35 having no exact float form.
    EXPECT_NEAR (value ("edge"), 12.35f, 1.0e-4f);
    // warmth and mode appear nowhere in the document, so they fall back to their defaults 28 and
    // 0.
    EXPECT_FLOAT_EQ (value ("warmth"), 28.0f);
    EXPECT_FLOAT_EQ (value ("mode"), 0.0f);
    // Both readings of the duplicated power give 1.0, since 1.0 is also its default, so this line
    // does not show which of the two entries wins.
    EXPECT_FLOAT_EQ (value ("power"), 1.0f);
    EXPECT_FLOAT_EQ (value ("air"), 26.0f);
    // getValue is the normalised value; every one must be finite, so no nan or inf reached the
    // tree.
    for (auto& id : OrvaneAudioProcessor::getParameterIDs())
        EXPECT_TRUE (std::isfinite (processor->apvts.getParameter (id)->getValue())) << id;

    // The root has no preset attributes, so name, user marker and modified flag fall back to
    // "Presets", off and off.
    EXPECT_EQ (processor->getCurrentPresetName(), "Presets");
    EXPECT_FALSE (processor->isCurrentPresetUser());
    EXPECT_FALSE (processor->currentPresetModified.load());

    // The unknown child stays in the tree and travels with the next save.
    EXPECT_TRUE (processor->apvts.copyState().getChildWithProperty ("id", "loudness").isValid());
}

// Drives the output value through every row of the shared text table; each row also checks that
// the other parameters and the preset name still load around it.
TEST_F (HostState, ValueTextsAreReadByTheStrictRuleAndTheRestOfTheDocumentStillLoads)
{
    // A second instance turns each row's expected number into the stored value with setParamValue,
    // so clamping and snapping match without the test repeating them.
    OrvaneAudioProcessor reference;

    for (const auto& row : valueTextCases)
    {
        SCOPED_TRACE (juce::String ("value \"") + juce::String::fromUTF8 (row.text) + "\"");
        // Output 5 is not the default; a refused text must give 0, so a restore that kept the old
        // value would fail.
        processor->setParamValue ("output", 5.0f); // refused text must give the default, not this

        const auto block = makeBlock (document (" uiCurrentPresetName=\"Row\"",
                                                "<PARAM id=\"amount\" value=\"71.0\"/>"
                                                "<PARAM id=\"output\" value=\"" + juce::String::fromUTF8 (row.text) + "\"/>"
                                                "<PARAM id=\"mix\" value=\"60.0\"/>"));
        processor->setStateInformation (block.getData(), (int) block.getSize());

        // A row with no number stands for refused text and expects 0, the output default shown in
        // the first test.
        reference.setParamValue ("output", row.number.value_or (0.0f));
        // Exact comparison: the text must give the same float that setParamValue gives for the
        // row's number.
        EXPECT_EQ (value ("output"), reference.apvts.getRawParameterValue ("output")->load());
        EXPECT_EQ (value ("amount"), 71.0f);
        EXPECT_EQ (value ("mix"), 60.0f);
        EXPECT_EQ (value ("warmth"), 28.0f);
        EXPECT_EQ (processor->getCurrentPresetName(), "Row");

        // What was restored saves and restores again to the same block.
        const auto saved = saveState (*processor);
        // A fresh instance each row, so the second restore starts from defaults.
        OrvaneAudioProcessor again;
        again.setStateInformation (saved.getData(), (int) saved.getSize());
        // The restored state must survive a second save and restore unchanged, with the same bytes
        // both times.
        EXPECT_EQ (Snapshot (again), Snapshot (*processor));
        EXPECT_EQ (saveState (again), saved);
    }
}

// Only the root's attributes and children are read; its name is not checked. An empty preset name
// is treated like a missing one and reads "Presets", while the user marker still comes from its
// own attribute.
TEST_F (HostState, AnyRootElementNameIsTakenAndAnEmptyNameReadsPresets)
{
    const auto block = makeBlock ("<?xml version=\"1.0\"?> <SOMETHING uiCurrentPresetName=\"\" "
                                  "uiCurrentPresetIsUser=\"1\"><PARAM id=\"air\" value=\"3\"/></SOMETHING>");
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (value ("air"), 3.0f);
    EXPECT_EQ (processor->getCurrentPresetName(), "Presets");
    EXPECT_TRUE (processor->isCurrentPresetUser());
}

TEST_F (HostState, FlagAttributesFollowTheTextToBooleanRule)
{
    // A null text means both attributes are left out. The table gives the rule: true, yes, any
    // case, surrounding spaces, and any whole non-zero number in int range read as true; anything
    // else, including "on", "-0", a number too large, a trailing suffix or hex, reads false.
    const std::pair<const char*, bool> cases[] = {
        { "true", true },  { "YES", true }, { "2", true },  { "1", true },   { " True ", true },
        { "false", false }, { "no", false }, { "0", false }, { "", false }, { "on", false }, { nullptr, false },
        // Numbers are read whole and strictly: JUCE's own reader overflowed on the first of these
        // and read the others by their leading digits.
        { "-2147483648", true }, { "+3", true }, { "-0", false }, { "12abc", false }, { "0x1", false },
        { "99999999999999999999", false }, { "1e99999999999", false },
    };

    for (const auto& [flagText, expected] : cases)
    {
        // Copied into a local so the lambda can capture it; structured bindings cannot be captured
        // by a lambda before C++20.
        const char* const text = flagText;
        const auto attribute = [text] (const char* name) {
            // Produces either nothing or a space-led attribute, matching what document expects.
            return text == nullptr ? juce::String() : " " + juce::String (name) + "=\"" + text + "\"";
        };
        // The same text goes into both flag attributes, so one row checks that both follow the
        // same rule.
        const auto block = makeBlock (document (" uiCurrentPresetName=\"X\"" + attribute ("uiCurrentPresetIsUser")
                                                    + attribute ("uiCurrentPresetModified"),
                                                ""));
        processor->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (processor->isCurrentPresetUser(), expected) << (text ? text : "missing");
        EXPECT_EQ (processor->currentPresetModified.load(), expected) << (text ? text : "missing");
    }
}

//==============================================================================
// The processing quality travels with the instance's host state, and with nothing else.
namespace
{
using Quality = OrvaneAudioProcessor::ProcessingQuality;

// Returns the document text of a saved block, without the 8-byte header and the trailing zero; it
// assumes a block of at least 9 bytes.
juce::String stateText (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 ((const char*) block.getData() + 8, (int) block.getSize() - 9);
}
} // namespace

// Standard writes no attribute at all, so blocks from before the quality choice and Standard
// blocks are the same.
TEST_F (HostState, HighQualityIsSavedAsOneRootAttributeAndRestoredWithTheRest)
{
    // Editing a value raises the modified flag, so the root tag ends in
    // uiCurrentPresetModified="1">, the anchor for the replace below.
    processor->setParamValue ("edge", 61.0f);
    const auto standardBlock = saveState (*processor);
    EXPECT_FALSE (stateText (standardBlock).contains ("processingQuality"));

    processor->setProcessingQuality (Quality::high);
    const auto highBlock = saveState (*processor);

    // The Standard document with the one attribute added after the preset attributes.
    EXPECT_EQ (stateText (highBlock),
               stateText (standardBlock)
                   .replace ("uiCurrentPresetModified=\"1\">",
                             "uiCurrentPresetModified=\"1\" processingQuality=\"high\">"));
    EXPECT_NE (highBlock, standardBlock);

    OrvaneAudioProcessor restored;
    // A new instance starts in Standard, so reaching high can only come from the block.
    EXPECT_EQ (restored.getProcessingQuality(), Quality::standard);
    restored.setStateInformation (highBlock.getData(), (int) highBlock.getSize());
    EXPECT_EQ (restored.getProcessingQuality(), Quality::high);
    EXPECT_TRUE (Snapshot (restored) == Snapshot (*processor));
    EXPECT_EQ (saveState (restored), highBlock);

    // Switched back to Standard, the instance saves the document without the attribute again: the
    // restored one did not stay behind in the parameter tree.
    restored.setProcessingQuality (Quality::standard);
    EXPECT_FALSE (stateText (saveState (restored)).contains ("processingQuality"));
    // The attribute must not be left as a property of the parameter tree after switching back; a
    // leftover would be saved with the next state.
    EXPECT_FALSE (restored.apvts.copyState().hasProperty ("processingQuality"));
}

TEST_F (HostState, AStateWithoutTheAttributeOrWithAnUnknownValueRestoresAsStandard)
{
    // A null value means the attribute is left out. Only the exact lowercase "high" selects High;
    // case changes, padding, numbers and unknown words all give Standard.
    const std::pair<const char*, Quality> cases[] = {
        { nullptr, Quality::standard }, { "high", Quality::high },     { "HIGH", Quality::standard },
        { "", Quality::standard },      { "1", Quality::standard },    { "standard", Quality::standard },
        { "ultra", Quality::standard }, { " high", Quality::standard },
    };

    for (const auto& [attributeValue, expected] : cases)
    {
        // Start from the other choice, so a restore that ignored the attribute would show.
        processor->setProcessingQuality (expected == Quality::high ? Quality::standard : Quality::high);

        const juce::String attribute = attributeValue == nullptr
                                           ? juce::String()
                                           : " processingQuality=\"" + juce::String (attributeValue) + "\"";
        const auto block = makeBlock (document (attribute, "<PARAM id=\"air\" value=\"5\"/>"));
        processor->setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (processor->getProcessingQuality(), expected) << (attributeValue ? attributeValue : "missing");
        // The document's parameter must load whatever the attribute's value, so an odd quality
        // text does not make the block be refused.
        EXPECT_FLOAT_EQ (value ("air"), 5.0f);
    }
}

TEST_F (HostState, AMalformedBlockLeavesTheQualityAsItWas)
{
    processor->setProcessingQuality (Quality::high);
    // The root is never closed, so the parse fails and the attribute naming Standard must not be
    // applied.
    const auto block = makeBlock ("<?xml version=\"1.0\"?> <PARAMETERS processingQuality=\"standard\">");
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (processor->getProcessingQuality(), Quality::high);
}

// Each quality is tried in turn so that a preset that reset the quality to either value would
// show.
TEST_F (HostState, PresetsNeitherCarryNorChangeTheQuality)
{
    for (const auto quality : { Quality::standard, Quality::high })
    {
        processor->setProcessingQuality (quality);

        processor->applyFactoryPreset ("Bass Focus");
        EXPECT_EQ (processor->getProcessingQuality(), quality);

        ASSERT_TRUE (processor->saveUserPreset ("Kept"));
        // presetFolder comes from the test helpers; the saved preset file must not mention the
        // quality.
        EXPECT_FALSE (presetFolder().getChildFile ("Kept.xml").loadFileAsString().contains ("processingQuality"));

        ASSERT_TRUE (processor->loadUserPreset ("Kept"));
        EXPECT_EQ (processor->getProcessingQuality(), quality);

        // A file that names a quality anyway (written by hand) changes nothing, and the attribute
        // does not reach the next host state.
        const auto other = quality == Quality::high ? "standard" : "high";
        ASSERT_TRUE (presetFolder().getChildFile ("Foreign.xml").replaceWithText (
            document (" processingQuality=\"" + juce::String (other) + "\"", "<PARAM id=\"mix\" value=\"12\"/>")));
        ASSERT_TRUE (processor->loadUserPreset ("Foreign"));
        EXPECT_FLOAT_EQ (value ("mix"), 12.0f);
        EXPECT_EQ (processor->getProcessingQuality(), quality);
        // The host state names the quality only when the instance itself is on High; the file's
        // value never reaches it.
        EXPECT_EQ (stateText (saveState (*processor)).contains ("processingQuality"), quality == Quality::high);
    }
}

//==============================================================================
// The listening aids: Match level travels with the host state like the quality; Delta never does.
TEST_F (HostState, MatchLevelIsSavedAsOneRootAttributeAndRestoredWithTheRest)
{
    // The edit makes the modified flag 1, so the root tag ends with uiCurrentPresetModified="1">,
    // the anchor for the replace.
    processor->setParamValue ("edge", 61.0f);
    const auto offBlock = saveState (*processor);
    EXPECT_FALSE (stateText (offBlock).contains ("matchLevel"));

    processor->setMatchLevelOn (true);
    // High quality is set as well so the comparison shows the order: processingQuality first, then
    // matchLevel.
    processor->setProcessingQuality (Quality::high);
    const auto onBlock = saveState (*processor);
    EXPECT_EQ (stateText (onBlock),
               stateText (offBlock)
                   .replace ("uiCurrentPresetModified=\"1\">",
                             "uiCurrentPresetModified=\"1\" processingQuality=\"high\" matchLevel=\"1\">"));

    OrvaneAudioProcessor restored;
    EXPECT_FALSE (restored.isMatchLevelOn());
    restored.setStateInformation (onBlock.getData(), (int) onBlock.getSize());
    EXPECT_TRUE (restored.isMatchLevelOn());
    EXPECT_EQ (restored.getProcessingQuality(), Quality::high);
    EXPECT_TRUE (Snapshot (restored) == Snapshot (*processor));
    EXPECT_EQ (saveState (restored), onBlock);

    // Switched off again, the attribute does not stay behind in the parameter tree.
    restored.setMatchLevelOn (false);
    EXPECT_FALSE (restored.apvts.copyState().hasProperty ("matchLevel"));
    restored.setProcessingQuality (Quality::standard);
    EXPECT_EQ (saveState (restored), offBlock);
}

// Match level follows the same flag rule as the preset flags; a missing attribute means off, and
// "1x" shows that a number followed by other text is refused.
TEST_F (HostState, MatchLevelReadsByTheFlagRuleAndAStateWithoutItMeansOff)
{
    const std::pair<const char*, bool> cases[] = {
        { nullptr, false }, { "1", true },      { "true", true },  { "YES", true },  { "2", true },
        { "0", false },     { "false", false }, { "", false },     { "on", false },  { "1x", false },
    };

    for (const auto& [attributeValue, expected] : cases)
    {
        // Start from the other state, so a restore that ignored the attribute would show.
        processor->setMatchLevelOn (! expected);

        const juce::String attribute = attributeValue == nullptr
                                           ? juce::String()
                                           : " matchLevel=\"" + juce::String (attributeValue) + "\"";
        const auto block = makeBlock (document (attribute, "<PARAM id=\"air\" value=\"5\"/>"));
        processor->setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (processor->isMatchLevelOn(), expected) << (attributeValue ? attributeValue : "missing");
        EXPECT_FLOAT_EQ (value ("air"), 5.0f);
    }

    // A malformed block changes nothing, Match level included.
    processor->setMatchLevelOn (true);
    // An unclosed root, so the block is refused and match level stays on despite the attribute
    // saying 0.
    const auto damaged = makeBlock ("<?xml version=\"1.0\"?> <PARAMETERS matchLevel=\"0\">");
    processor->setStateInformation (damaged.getData(), (int) damaged.getSize());
    EXPECT_TRUE (processor->isMatchLevelOn());
}

// Delta is never written, and every restore turns it off, whether it came from the same instance,
// another one, or a document that names it.
TEST_F (HostState, DeltaIsNeverSavedAndEveryRestoreTurnsItOff)
{
    const auto before = saveState (*processor);
    processor->setDeltaOn (true);
    const auto withDelta = saveState (*processor);
    // The bytes must be identical with Delta on and off.
    EXPECT_EQ (withDelta, before);

    // Restored into the same instance and into one that had it on.
    processor->setStateInformation (withDelta.getData(), (int) withDelta.getSize());
    EXPECT_FALSE (processor->isDeltaOn());

    OrvaneAudioProcessor other;
    other.setDeltaOn (true);
    other.setStateInformation (withDelta.getData(), (int) withDelta.getSize());
    EXPECT_FALSE (other.isDeltaOn());

    // A document that names it anyway (written by hand) does not turn it on.
    const auto foreign = makeBlock (document (" delta=\"1\" deltaOn=\"1\"", "<PARAM id=\"air\" value=\"5\"/>"));
    other.setStateInformation (foreign.getData(), (int) foreign.getSize());
    EXPECT_FALSE (other.isDeltaOn());

    // A new instance starts with it off too.
    EXPECT_FALSE (OrvaneAudioProcessor().isDeltaOn());
}

// Mirrors the quality preset test: neither factory nor user presets change match level, and a
// preset file that names it is ignored.
TEST_F (HostState, PresetsNeitherCarryNorChangeMatchLevel)
{
    for (const auto on : { true, false })
    {
        processor->setMatchLevelOn (on);
        processor->applyFactoryPreset ("Bass Focus");
        EXPECT_EQ (processor->isMatchLevelOn(), on);

        ASSERT_TRUE (processor->saveUserPreset ("Kept"));
        EXPECT_FALSE (presetFolder().getChildFile ("Kept.xml").loadFileAsString().contains ("matchLevel"));
        ASSERT_TRUE (processor->loadUserPreset ("Kept"));
        EXPECT_EQ (processor->isMatchLevelOn(), on);

        // A file that names it anyway changes nothing, and the attribute does not reach the next
        // host state.
        ASSERT_TRUE (presetFolder().getChildFile ("Foreign.xml").replaceWithText (
            document (on ? " matchLevel=\"0\"" : " matchLevel=\"1\"", "<PARAM id=\"mix\" value=\"12\"/>")));
        ASSERT_TRUE (processor->loadUserPreset ("Foreign"));
        EXPECT_FLOAT_EQ (value ("mix"), 12.0f);
        EXPECT_EQ (processor->isMatchLevelOn(), on);
        // The next host state names match level only when the instance has it on.
        EXPECT_EQ (stateText (saveState (*processor)).contains ("matchLevel"), on);
    }
}

//==============================================================================
// The channel mode travels with the host state like the quality, and never with a preset.
namespace
{
using ChannelMode = OrvaneAudioProcessor::ChannelMode;
// Lists all four channel modes, Stereo included, so the preset test covers every one.
const ChannelMode everyChannelMode[] = { ChannelMode::stereo, ChannelMode::midSide, ChannelMode::midOnly,
                                         ChannelMode::sideOnly };
} // namespace

// Each non-Stereo mode has its own attribute value; Stereo writes none.
TEST_F (HostState, TheChannelModeIsSavedAsOneRootAttributeAndRestoredWithTheRest)
{
    // The edit raises the modified flag so the root tag ends with uiCurrentPresetModified="1">,
    // the anchor for the replace.
    processor->setParamValue ("edge", 61.0f);
    const auto stereoBlock = saveState (*processor);
    EXPECT_FALSE (stateText (stereoBlock).contains ("channels"));

    // The attribute value written for each mode: midSide as mid-side, midOnly as mid, sideOnly as
    // side.
    const std::pair<ChannelMode, const char*> cases[] = { { ChannelMode::midSide, "mid-side" },
                                                          { ChannelMode::midOnly, "mid" },
                                                          { ChannelMode::sideOnly, "side" } };
    for (const auto& [mode, value] : cases)
    {
        SCOPED_TRACE (value);
        processor->setChannelMode (mode);
        // With High set, the comparison also fixes the order: channels comes after
        // processingQuality.
        processor->setProcessingQuality (Quality::high);
        const auto block = saveState (*processor);
        EXPECT_EQ (stateText (block),
                   stateText (stereoBlock)
                       .replace ("uiCurrentPresetModified=\"1\">",
                                 "uiCurrentPresetModified=\"1\" processingQuality=\"high\" channels=\""
                                     + juce::String (value) + "\">"));

        OrvaneAudioProcessor restored;
        EXPECT_EQ (restored.getChannelMode(), ChannelMode::stereo);
        restored.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (restored.getChannelMode(), mode);
        EXPECT_EQ (restored.getProcessingQuality(), Quality::high);
        EXPECT_TRUE (Snapshot (restored) == Snapshot (*processor));
        EXPECT_EQ (saveState (restored), block);

        // Back to Stereo, the attribute does not stay behind in the parameter tree.
        restored.setChannelMode (ChannelMode::stereo);
        restored.setProcessingQuality (Quality::standard);
        EXPECT_FALSE (restored.apvts.copyState().hasProperty ("channels"));
        // Stereo with Standard quality must give exactly the first block again.
        EXPECT_EQ (saveState (restored), stereoBlock);
        // The fixture instance goes back to Standard at the end of each pass, as it was when
        // stereoBlock was saved.
        processor->setProcessingQuality (Quality::standard);
    }
}

TEST_F (HostState, AStateWithoutTheChannelsOrWithAnUnknownValueRestoresAsStereo)
{
    // A null value means the attribute is left out. Only the three exact keys select a mode;
    // "stereo", case changes, padding, numbers and other words all give Stereo.
    const std::pair<const char*, ChannelMode> cases[] = {
        { nullptr, ChannelMode::stereo },     { "mid-side", ChannelMode::midSide }, { "mid", ChannelMode::midOnly },
        { "side", ChannelMode::sideOnly },    { "stereo", ChannelMode::stereo },    { "MID", ChannelMode::stereo },
        { " side", ChannelMode::stereo },     { "", ChannelMode::stereo },          { "1", ChannelMode::stereo },
        { "mid side", ChannelMode::stereo },  { "left", ChannelMode::stereo },
    };

    for (const auto& [attributeValue, expected] : cases)
    {
        SCOPED_TRACE (attributeValue != nullptr ? attributeValue : "missing");
        // Start from another mode, so a restore that ignored the attribute would show.
        processor->setChannelMode (expected == ChannelMode::sideOnly ? ChannelMode::midOnly : ChannelMode::sideOnly);

        const juce::String attribute = attributeValue == nullptr
                                           ? juce::String()
                                           : " channels=\"" + juce::String (attributeValue) + "\"";
        const auto block = makeBlock (document (attribute, "<PARAM id=\"air\" value=\"5\"/>"));
        processor->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (processor->getChannelMode(), expected);
        EXPECT_FLOAT_EQ (value ("air"), 5.0f);
    }

    // The state a 1.0.0 host session holds, from before the modes: Stereo.
    juce::MemoryBlock old;
    // ORVANE_FIXTURES_DIR points at stored test data; the file is a real block saved before the
    // modes existed.
    ASSERT_TRUE (juce::File (ORVANE_FIXTURES_DIR).getChildFile ("host-state-1.0.0.bin").loadFileAsData (old));
    processor->setChannelMode (ChannelMode::midSide);
    processor->setStateInformation (old.getData(), (int) old.getSize());
    EXPECT_EQ (processor->getChannelMode(), ChannelMode::stereo);
    // -4.25 is the output value stored in that file, checked so the test knows the old block
    // actually loaded.
    EXPECT_FLOAT_EQ (value ("output"), -4.25f);

    // A malformed block changes nothing, the mode included.
    processor->setChannelMode (ChannelMode::midOnly);
    // The root is never closed, so the block is refused and the mode stays midOnly.
    const auto damaged = makeBlock ("<?xml version=\"1.0\"?> <PARAMETERS channels=\"side\">");
    processor->setStateInformation (damaged.getData(), (int) damaged.getSize());
    EXPECT_EQ (processor->getChannelMode(), ChannelMode::midOnly);

    // A new instance starts in Stereo.
    EXPECT_EQ (OrvaneAudioProcessor().getChannelMode(), ChannelMode::stereo);
}

// Every mode, Stereo included, must survive applying a factory preset and saving and loading a
// user preset.
TEST_F (HostState, PresetsNeitherCarryNorChangeTheChannelMode)
{
    for (const auto mode : everyChannelMode)
    {
        // getChannelModeKey labels each pass in the failure report.
        SCOPED_TRACE (OrvaneAudioProcessor::getChannelModeKey (mode));
        processor->setChannelMode (mode);
        processor->applyFactoryPreset ("Bass Focus");
        EXPECT_EQ (processor->getChannelMode(), mode);

        ASSERT_TRUE (processor->saveUserPreset ("Kept"));
        EXPECT_FALSE (presetFolder().getChildFile ("Kept.xml").loadFileAsString().contains ("channels"));
        ASSERT_TRUE (processor->loadUserPreset ("Kept"));
        EXPECT_EQ (processor->getChannelMode(), mode);

        // A file that names one anyway changes nothing, and the attribute does not reach the next
        // host state.
        const auto other = mode == ChannelMode::sideOnly ? "mid" : "side";
        ASSERT_TRUE (presetFolder().getChildFile ("Foreign.xml").replaceWithText (
            document (" channels=\"" + juce::String (other) + "\"", "<PARAM id=\"mix\" value=\"12\"/>")));
        ASSERT_TRUE (processor->loadUserPreset ("Foreign"));
        EXPECT_FLOAT_EQ (value ("mix"), 12.0f);
        EXPECT_EQ (processor->getChannelMode(), mode);
        const auto text = stateText (saveState (*processor));
        // The next host state names a mode only when the instance is not on Stereo, and never with
        // the file's value.
        EXPECT_EQ (text.contains ("channels"), mode != ChannelMode::stereo);
        EXPECT_FALSE (text.contains ("channels=\"" + juce::String (other) + "\""));
    }
}

//==============================================================================
// What the header display shows travels with the host state like the quality, and with nothing else.
namespace
{
using HeaderDisplay = OrvaneAudioProcessor::HeaderDisplay;

// Gives each choice a label for SCOPED_TRACE.
const char* nameOf (HeaderDisplay display)
{
    return display == HeaderDisplay::harmonics ? "Harmonics" : "Title";
}
} // namespace

TEST_F (HostState, TheHarmonicsDisplayIsSavedAsOneRootAttributeAndRestoredWithTheRest)
{
    processor->setParamValue ("edge", 61.0f);
    // High is set first so the root tag ends with processingQuality="high">, the anchor for the
    // replace.
    processor->setProcessingQuality (Quality::high);
    const auto titleBlock = saveState (*processor);
    // The Title display writes no attribute.
    EXPECT_FALSE (stateText (titleBlock).contains ("display"));

    processor->setHeaderDisplay (HeaderDisplay::harmonics);
    const auto harmonicsBlock = saveState (*processor);
    // The display attribute goes directly after processingQuality, and nothing else in the text
    // changes.
    EXPECT_EQ (stateText (harmonicsBlock),
               stateText (titleBlock)
                   .replace ("processingQuality=\"high\">", "processingQuality=\"high\" display=\"harmonics\">"));

    OrvaneAudioProcessor restored;
    // A new instance shows Title, so Harmonics after the restore can only come from the block.
    EXPECT_EQ (restored.getHeaderDisplay(), HeaderDisplay::title);
    restored.setStateInformation (harmonicsBlock.getData(), (int) harmonicsBlock.getSize());
    EXPECT_EQ (restored.getHeaderDisplay(), HeaderDisplay::harmonics);
    EXPECT_EQ (restored.getProcessingQuality(), Quality::high);
    EXPECT_TRUE (Snapshot (restored) == Snapshot (*processor));
    EXPECT_EQ (saveState (restored), harmonicsBlock);

    // Back to Title, the instance saves the bytes it saved before: nothing stayed in the tree.
    restored.setHeaderDisplay (HeaderDisplay::title);
    // Switching back must remove the attribute from the tree, so the next save matches titleBlock
    // byte for byte.
    EXPECT_FALSE (restored.apvts.copyState().hasProperty ("display"));
    EXPECT_EQ (saveState (restored), titleBlock);
}

TEST_F (HostState, AStateWithoutTheDisplayAttributeOrWithAnUnknownValueRestoresAsTitle)
{
    // A null value means the attribute is left out. Only the exact lowercase "harmonics" selects
    // Harmonics; a capital, a trailing space, "title", numbers and other words give Title.
    const std::pair<const char*, HeaderDisplay> cases[] = {
        { nullptr, HeaderDisplay::title },     { "harmonics", HeaderDisplay::harmonics },
        { "Harmonics", HeaderDisplay::title }, { "title", HeaderDisplay::title },
        { "", HeaderDisplay::title },          { "1", HeaderDisplay::title },
        { "spectrum", HeaderDisplay::title },  { "harmonics ", HeaderDisplay::title },
    };

    for (const auto& [attributeValue, expected] : cases)
    {
        SCOPED_TRACE (attributeValue != nullptr ? attributeValue : "missing");

        // Start from the other choice, so a restore that ignored the attribute would show.
        processor->setHeaderDisplay (expected == HeaderDisplay::harmonics ? HeaderDisplay::title : HeaderDisplay::harmonics);

        const juce::String attribute = attributeValue == nullptr ? juce::String()
                                                                 : " display=\"" + juce::String (attributeValue) + "\"";
        const auto block = makeBlock (document (attribute, "<PARAM id=\"air\" value=\"5\"/>"));
        processor->setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (processor->getHeaderDisplay(), expected);
        EXPECT_FLOAT_EQ (value ("air"), 5.0f);
    }

    // A malformed block changes nothing, the display included.
    processor->setHeaderDisplay (HeaderDisplay::harmonics);
    // The root is never closed, so the block is refused and the display stays on Harmonics.
    const auto damaged = makeBlock ("<?xml version=\"1.0\"?> <PARAMETERS display=\"title\">");
    processor->setStateInformation (damaged.getData(), (int) damaged.getSize());
    EXPECT_EQ (processor->getHeaderDisplay(), HeaderDisplay::harmonics);
}

// Both choices are tried so that a preset that forced either one would show.
TEST_F (HostState, PresetsNeitherCarryNorChangeTheDisplay)
{
    for (const auto display : { HeaderDisplay::harmonics, HeaderDisplay::title })
    {
        SCOPED_TRACE (nameOf (display));
        processor->setHeaderDisplay (display);

        processor->applyFactoryPreset ("Bass Focus");
        EXPECT_EQ (processor->getHeaderDisplay(), display);

        ASSERT_TRUE (processor->saveUserPreset ("Kept"));
        // The saved preset file must not mention the display.
        EXPECT_FALSE (presetFolder().getChildFile ("Kept.xml").loadFileAsString().contains ("display"));
        ASSERT_TRUE (processor->loadUserPreset ("Kept"));
        EXPECT_EQ (processor->getHeaderDisplay(), display);

        // A file that names the other choice (written by hand) changes nothing, and the attribute
        // does not reach the next host state.
        const auto other = display == HeaderDisplay::harmonics ? "title" : "harmonics";
        ASSERT_TRUE (presetFolder().getChildFile ("Foreign.xml").replaceWithText (
            document (" display=\"" + juce::String (other) + "\"", "<PARAM id=\"mix\" value=\"12\"/>")));
        ASSERT_TRUE (processor->loadUserPreset ("Foreign"));
        EXPECT_FLOAT_EQ (value ("mix"), 12.0f);
        EXPECT_EQ (processor->getHeaderDisplay(), display);
        // The next host state names the display only when the instance shows Harmonics.
        EXPECT_EQ (stateText (saveState (*processor)).contains ("display"), display == HeaderDisplay::harmonics);
    }
}
