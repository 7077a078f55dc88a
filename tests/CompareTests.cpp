// A/B compare: two complete settings of one instance, switched and copied on the message thread,
// and carried through the host state; everything else acts on the active slot.
#include "TestHelpers.h"

#include <functional>
#include <vector>

using namespace orvane::test;

namespace
{
using Slot = CompareSlots::Slot;
using Setting = CompareSlots::Setting;

/** A setting as the parameters hold it once it is set: each value on its parameter's steps. */
Setting heldAs (const Setting& wanted)
{
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    setByHand (processor, wanted);
    return processor.getActiveCompareSetting();
}

// In the order of the parameter IDs: power, mode, amount, warmth, presence, edge, air, mix, output.
const Setting& settingA()
{
    static const auto setting =
        heldAs ({ { 1, 1, 71.25f, 12.5f, 63, 8.75f, 47.5f, 66.5f, 2.5f }, "Bright Keys", true, true });
    return setting;
}

const Setting& settingB()
{
    static const auto setting =
        heldAs ({ { 0, 0, 33.33f, 91.17f, 4.01f, 59.99f, 0.01f, 100, -17.99f }, "Snare Crack", false, false });
    return setting;
}

juce::MemoryBlock saveState (OrvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::String documentOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

juce::MemoryBlock blockOf (const juce::String& document)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) document.getNumBytesAsUTF8());
    out.write (document.toRawUTF8(), document.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** The document with an attribute text (" name=\"value\"") added first on its root. */
juce::String withRootAttribute (const juce::String& document, const juce::String& attribute)
{
    return document.replaceFirstOccurrenceOf ("<PARAMETERS ", "<PARAMETERS" + attribute + " ");
}

void restore (OrvaneAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

/** An instance with A and B set by hand, B active when asked. */
void setUpBothSlots (OrvaneAudioProcessor& p, Slot active)
{
    p.selectCompareSlot (Slot::a);
    setByHand (p, settingA());
    p.selectCompareSlot (Slot::b);
    setByHand (p, settingB());
    p.selectCompareSlot (active);
}

const Setting& settingOf (Slot slot)
{
    return slot == Slot::a ? settingA() : settingB();
}

Slot other (Slot slot)
{
    return slot == Slot::a ? Slot::b : Slot::a;
}

const char* nameOf (Slot slot)
{
    return slot == Slot::a ? "A" : "B";
}

/** What a host hears of the parameters: values and gestures, per parameter index, in order. */
struct HostRecorder : public juce::AudioProcessorListener
{
    juce::StringArray events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        events.add ("change " + juce::String (index));
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + juce::String (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.add ("end " + juce::String (index));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

using Compare = ProcessorFixture;
} // namespace

//==============================================================================
TEST_F (Compare, ANewInstanceStartsWithAActiveAndBEqualToIt)
{
    EXPECT_EQ (processor->getActiveCompareSlot(), Slot::a);
    EXPECT_EQ (processor->getInactiveCompareSetting(), processor->getActiveCompareSetting());
    EXPECT_EQ (processor->getActiveCompareSetting().presetName, "Presets");

    // Switching to B then changes nothing that can be heard or seen.
    const auto before = processor->getActiveCompareSetting();
    processor->selectCompareSlot (Slot::b);
    EXPECT_EQ (processor->getActiveCompareSlot(), Slot::b);
    EXPECT_EQ (processor->getActiveCompareSetting(), before);
}

TEST_F (Compare, SwitchingAndCopyingKeepBothSlotsExactly)
{
    const auto defaults = processor->getActiveCompareSetting();

    setByHand (*processor, settingA());
    EXPECT_EQ (processor->getActiveCompareSetting(), settingA());
    EXPECT_EQ (processor->getInactiveCompareSetting(), defaults) << "editing A left B alone";

    processor->selectCompareSlot (Slot::b);
    EXPECT_EQ (processor->getActiveCompareSetting(), defaults);
    EXPECT_EQ (processor->getInactiveCompareSetting(), settingA());

    setByHand (*processor, settingB());
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        processor->selectCompareSlot (Slot::a);
        ASSERT_EQ (processor->getActiveCompareSetting(), settingA());
        ASSERT_EQ (processor->getInactiveCompareSetting(), settingB());
        processor->selectCompareSlot (Slot::b);
        ASSERT_EQ (processor->getActiveCompareSetting(), settingB());
        ASSERT_EQ (processor->getInactiveCompareSetting(), settingA());
    }

    // Asking for the slot that is active already changes nothing.
    processor->selectCompareSlot (Slot::b);
    EXPECT_EQ (processor->getActiveCompareSetting(), settingB());
    EXPECT_EQ (processor->getInactiveCompareSetting(), settingA());

    // Copy B to A: both hold B, values and preset, whichever is active.
    processor->copyToInactiveCompareSlot();
    EXPECT_EQ (processor->getInactiveCompareSetting(), settingB());
    processor->selectCompareSlot (Slot::a);
    EXPECT_EQ (processor->getActiveCompareSetting(), settingB());
    EXPECT_EQ (processor->getInactiveCompareSetting(), settingB());
}

TEST_F (Compare, EveryValueAParameterCanHoldComesBackExactly)
{
    // Switching away and back goes through each parameter's normalised value: whatever value a
    // parameter holds must be what it holds again, or a slot would drift with every switch.
    juce::Random random (31);
    const auto& ids = OrvaneAudioProcessor::getParameterIDs();

    for (int round = 0; round < 400; ++round)
    {
        for (int i = 0; i < CompareSlots::numParameters; ++i)
        {
            auto* parameter = processor->apvts.getParameter (ids[i]);
            const auto normalised = round < 2 ? (float) round : random.nextFloat();
            parameter->setValueNotifyingHost (normalised);
        }
        const auto held = processor->getActiveCompareSetting();

        processor->selectCompareSlot (Slot::b);
        processor->selectCompareSlot (Slot::a);
        ASSERT_EQ (processor->getActiveCompareSetting(), held) << "round " << round;
    }
}

TEST_F (Compare, SwitchingTellsTheHostInAGesturePerParameterAndDoesNotMarkThePresetModified)
{
    setUpBothSlots (*processor, Slot::a);

    HostRecorder host;
    processor->addListener (&host);
    processor->selectCompareSlot (Slot::b);
    processor->removeListener (&host);

    juce::StringArray expected;
    for (int i = 0; i < CompareSlots::numParameters; ++i)
        expected.addArray ({ "begin " + juce::String (i), "change " + juce::String (i), "end " + juce::String (i) });
    EXPECT_EQ (host.events, expected);

    // Every parameter changed, and still the preset is B's, unmodified; A's marker came back with A.
    EXPECT_EQ (processor->getCurrentPresetName(), "Snare Crack");
    EXPECT_FALSE (processor->isCurrentPresetUser());
    EXPECT_FALSE (processor->currentPresetModified.load());
    processor->selectCompareSlot (Slot::a);
    EXPECT_EQ (processor->getCurrentPresetName(), "Bright Keys");
    EXPECT_TRUE (processor->isCurrentPresetUser());
    EXPECT_TRUE (processor->currentPresetModified.load());

    // A knob moved afterwards marks the preset modified as always.
    processor->selectCompareSlot (Slot::b);
    processor->setParamValue ("air", 50.0f);
    EXPECT_TRUE (processor->currentPresetModified.load());
}

//==============================================================================
TEST_F (Compare, EverythingElseActsOnTheActiveSlotOnly)
{
    struct Case
    {
        const char* what;
        std::function<void (OrvaneAudioProcessor&)> act;
    };

    // A user preset to load, saved from a third setting.
    Setting keys = settingA();
    keys.values[2] = 20.0f;
    setByHand (*processor, keys);
    ASSERT_TRUE (processor->saveUserPreset ("Keys"));

    const Case cases[] = {
        { "a knob", [] (OrvaneAudioProcessor& p) { p.setParamValue ("warmth", 80.0f); } },
        { "power", [] (OrvaneAudioProcessor& p) {
             p.setParamValue ("power", p.apvts.getRawParameterValue ("power")->load() >= 0.5f ? 0.0f : 1.0f);
         } },
        { "a factory preset", [] (OrvaneAudioProcessor& p) { p.applyFactoryPreset ("Bass Focus"); } },
        { "a user preset loaded", [] (OrvaneAudioProcessor& p) { EXPECT_TRUE (p.loadUserPreset ("Keys")); } },
        { "a user preset saved", [] (OrvaneAudioProcessor& p) { EXPECT_TRUE (p.saveUserPreset ("Saved")); } },
    };

    for (const auto active : { Slot::a, Slot::b })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + " with " + nameOf (active) + " active");
            setUpBothSlots (*processor, active);

            c.act (*processor);
            const auto changed = processor->getActiveCompareSetting();
            EXPECT_NE (changed, settingOf (active)) << "the active slot took the change";
            EXPECT_EQ (processor->getInactiveCompareSetting(), settingOf (other (active)));

            // Away and back: each slot holds what it held, the change stayed in its own.
            processor->selectCompareSlot (other (active));
            EXPECT_EQ (processor->getActiveCompareSetting(), settingOf (other (active)));
            processor->selectCompareSlot (active);
            EXPECT_EQ (processor->getActiveCompareSetting(), changed);
        }

    // What Save wrote is the active slot's setting, and nothing of the other slot.
    setUpBothSlots (*processor, Slot::b);
    ASSERT_TRUE (processor->saveUserPreset ("From B"));
    const auto text = processor->presetManager.getPresetFile ("From B").loadFileAsString();
    EXPECT_FALSE (text.contains ("COMPARE"));
    EXPECT_FALSE (text.contains ("compareSlot"));
    processor->selectCompareSlot (Slot::a);
    ASSERT_TRUE (processor->loadUserPreset ("From B"));
    for (auto i = 0; i < CompareSlots::numParameters; ++i)
        EXPECT_EQ (processor->getActiveCompareSetting().values[(size_t) i], settingB().values[(size_t) i]) << i;
}

//==============================================================================
TEST_F (Compare, TheHostStateKeepsBothSlotsAndWhichIsActive)
{
    for (const auto active : { Slot::a, Slot::b })
    {
        SCOPED_TRACE (juce::String (nameOf (active)) + " active");
        OrvaneAudioProcessor source;
        setUpBothSlots (source, active);
        const auto block = saveState (source);

        // The active slot is the document as it always was; the other one follows in COMPARE.
        const auto xml = juce::parseXML (documentOf (block));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("uiCurrentPresetName"), settingOf (active).presetName);
        EXPECT_EQ (xml->hasAttribute ("compareSlot"), active == Slot::b);
        if (active == Slot::b)
        {
            EXPECT_EQ (xml->getStringAttribute ("compareSlot"), "B");
        }
        EXPECT_EQ (xml->getNumChildElements(), CompareSlots::numParameters + 1);
        const auto* compare = xml->getChildByName ("COMPARE");
        ASSERT_NE (compare, nullptr);
        EXPECT_EQ (compare->getStringAttribute ("uiCurrentPresetName"), settingOf (other (active)).presetName);
        EXPECT_EQ (compare->getNumChildElements(), CompareSlots::numParameters);

        OrvaneAudioProcessor restored;
        restore (restored, block);
        EXPECT_EQ (restored.getActiveCompareSlot(), active);
        EXPECT_EQ (restored.getActiveCompareSetting(), settingOf (active));
        EXPECT_EQ (restored.getInactiveCompareSetting(), settingOf (other (active)));
        EXPECT_EQ (saveState (restored), block);

        // The other slot restored is whole: switching to it gives its setting.
        restored.selectCompareSlot (other (active));
        EXPECT_EQ (restored.getActiveCompareSetting(), settingOf (other (active)));
    }
}

TEST_F (Compare, SlotsThatAreAlikeAddNothingToTheState)
{
    // A fresh instance, a copied slot, and B active with A alike: no COMPARE element, so an instance
    // whose slots never differed saves what it always saved.
    const auto fresh = documentOf (saveState (*processor));
    EXPECT_FALSE (fresh.contains ("COMPARE"));

    setByHand (*processor, settingA());
    EXPECT_TRUE (documentOf (saveState (*processor)).contains ("<COMPARE"));
    processor->copyToInactiveCompareSlot();
    EXPECT_FALSE (documentOf (saveState (*processor)).contains ("COMPARE"));

    processor->selectCompareSlot (Slot::b);
    const auto bActive = documentOf (saveState (*processor));
    EXPECT_FALSE (bActive.contains ("COMPARE"));
    EXPECT_TRUE (bActive.contains ("compareSlot=\"B\""));

    OrvaneAudioProcessor restored;
    restore (restored, saveState (*processor));
    EXPECT_EQ (restored.getActiveCompareSlot(), Slot::b);
    EXPECT_EQ (restored.getInactiveCompareSetting(), settingA());
}

TEST_F (Compare, AStateFromBeforeTheSlotsRestoresWithBEqualToA)
{
    juce::MemoryBlock old;
    ASSERT_TRUE (juce::File (ORVANE_FIXTURES_DIR).getChildFile ("host-state-1.0.0.bin").loadFileAsData (old));

    // Into an instance whose B differs and is active: the old session's setting becomes both slots.
    setUpBothSlots (*processor, Slot::b);
    restore (*processor, old);

    EXPECT_EQ (processor->getActiveCompareSlot(), Slot::a);
    EXPECT_EQ (processor->getActiveCompareSetting().presetName, "Fixture Bright Keys");
    EXPECT_EQ (processor->getInactiveCompareSetting(), processor->getActiveCompareSetting());
    EXPECT_EQ (saveState (*processor), old);
}

TEST_F (Compare, TheSlotsNeverEnterTheParameterTreeOrAPresetFile)
{
    OrvaneAudioProcessor source;
    setUpBothSlots (source, Slot::b);
    restore (*processor, saveState (source));

    const auto tree = processor->apvts.copyState();
    EXPECT_FALSE (tree.hasProperty ("compareSlot"));
    EXPECT_FALSE (tree.getChildWithName ("COMPARE").isValid());

    ASSERT_TRUE (processor->saveUserPreset ("After Restore"));
    const auto saved = processor->presetManager.getPresetFile ("After Restore").loadFileAsString();
    EXPECT_FALSE (saved.contains ("COMPARE"));
    EXPECT_FALSE (saved.contains ("compareSlot"));

    // A preset file that carries them anyway (a state saved as a file by hand) loads its own values
    // into the active slot and leaves the slots as they were.
    const auto file = processor->presetManager.getPresetFile ("Carries Slots");
    ASSERT_TRUE (file.replaceWithText (documentOf (saveState (source))));
    processor->selectCompareSlot (Slot::a);
    setByHand (*processor, settingA());
    const auto inactiveBefore = processor->getInactiveCompareSetting();
    ASSERT_TRUE (processor->loadUserPreset ("Carries Slots"));
    EXPECT_EQ (processor->getActiveCompareSlot(), Slot::a);
    EXPECT_EQ (processor->getInactiveCompareSetting(), inactiveBefore);
    EXPECT_EQ (processor->getActiveCompareSetting().values, settingB().values);
    EXPECT_FALSE (processor->apvts.copyState().getChildWithName ("COMPARE").isValid());
}

//==============================================================================
TEST_F (Compare, ADamagedOrPartialSlotIsIgnoredWholeAndBBecomesACopyOfA)
{
    // A good document with B active; each case damages its COMPARE element in one way.
    OrvaneAudioProcessor source;
    setUpBothSlots (source, Slot::a);
    const auto good = documentOf (saveState (source));
    const auto compareStart = good.indexOf ("<COMPARE");
    ASSERT_GE (compareStart, 0);
    const auto root = good.substring (0, compareStart);
    const auto compare = good.substring (compareStart).upToLastOccurrenceOf ("</PARAMETERS>", false, false);

    struct Case
    {
        const char* what;
        juce::String element; // in place of the good COMPARE element
        bool taken;
    };

    auto replaced = [&] (const juce::String& from, const juce::String& to) {
        EXPECT_TRUE (compare.contains (from)) << from;
        return compare.replaceFirstOccurrenceOf (from, to);
    };
    auto paramOf = [&] (const char* id) {
        const auto start = compare.indexOf ("<PARAM id=\"" + juce::String (id) + "\"");
        return compare.substring (start, compare.indexOf (start, "/>") + 2);
    };

    const Case cases[] = {
        { "the good element", compare, true },
        { "a PARAM missing", replaced (paramOf ("edge"), ""), false },
        { "a value that is no number", replaced (paramOf ("edge"), "<PARAM id=\"edge\" value=\"abc\"/>"), false },
        { "a value with text after the number",
          replaced (paramOf ("edge"), paramOf ("edge").replace ("\"/>", "dB\"/>")), false },
        { "an empty value", replaced (paramOf ("edge"), "<PARAM id=\"edge\" value=\"\"/>"), false },
        { "a value beyond a float", replaced (paramOf ("edge"), "<PARAM id=\"edge\" value=\"1e999\"/>"), false },
        { "nan", replaced (paramOf ("edge"), "<PARAM id=\"edge\" value=\"nan\"/>"), false },
        { "a PARAM without value", replaced (paramOf ("edge"), "<PARAM id=\"edge\"/>"), false },
        { "a PARAM without id", replaced (paramOf ("edge"), "<PARAM value=\"59.99\"/>"), false },
        { "an id named twice", replaced (paramOf ("edge"), paramOf ("edge") + paramOf ("edge")), false },
        { "an id named twice, the second another value",
          replaced (paramOf ("edge"), paramOf ("edge") + "<PARAM id=\"edge\" value=\"3\"/>"), false },
        { "a child that is no PARAM", replaced ("<PARAM id=\"edge\"", "<PARAMETER id=\"edge\""), false },
        { "a preset attribute missing", replaced (" uiCurrentPresetModified=\"0\"", ""), false },
        { "the element under another name",
          replaced ("<COMPARE", "<Compare").replace ("</COMPARE>", "</Compare>"), false },
        { "two elements", compare + compare, false },
        { "an element inside it", replaced ("</COMPARE>", compare + "</COMPARE>"), false },
        // Parameters of another version are left out, as the parameter tree leaves them; a value
        // out of range is a number, which the parameter clamps once the slot is active.
        { "a PARAM naming no parameter of ours",
          replaced ("</COMPARE>", "<PARAM id=\"drive\" value=\"3\"/></COMPARE>"), true },
        { "a value out of range", replaced (paramOf ("edge"), "<PARAM id=\"edge\" value=\"159.99\"/>"), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto* slotAttribute : { "", " compareSlot=\"B\"" })
        {
            SCOPED_TRACE (slotAttribute);
            const auto document = withRootAttribute (root, slotAttribute) + c.element + "</PARAMETERS>";

            OrvaneAudioProcessor restored;
            setUpBothSlots (restored, Slot::b);
            restore (restored, blockOf (document));

            // The active slot is the document's own setting in every case.
            EXPECT_EQ (restored.getActiveCompareSlot(), juce::String (slotAttribute).isEmpty() ? Slot::a : Slot::b);
            EXPECT_EQ (restored.getActiveCompareSetting(), settingA());

            auto expectedInactive = settingA();
            if (c.taken)
            {
                expectedInactive = settingB();
                if (juce::String (c.what) == "a value out of range")
                    expectedInactive.values[5] = 159.99f;
            }
            EXPECT_EQ (restored.getInactiveCompareSetting(), expectedInactive);
        }
    }
}

TEST_F (Compare, OnlyCompareSlotBMakesBActive)
{
    struct Case
    {
        const char* attribute;
        Slot active;
    };

    OrvaneAudioProcessor source;
    setUpBothSlots (source, Slot::a);
    const auto document = documentOf (saveState (source));

    for (const auto& c : { Case { " compareSlot=\"B\"", Slot::b }, Case { " compareSlot=\"b\"", Slot::a },
                           Case { " compareSlot=\"A\"", Slot::a }, Case { " compareSlot=\"\"", Slot::a },
                           Case { " compareSlot=\" B\"", Slot::a }, Case { " compareSlot=\"BB\"", Slot::a } })
    {
        SCOPED_TRACE (c.attribute);
        OrvaneAudioProcessor restored;
        restore (restored, blockOf (withRootAttribute (document, c.attribute)));
        EXPECT_EQ (restored.getActiveCompareSlot(), c.active);
        EXPECT_EQ (restored.getActiveCompareSetting(), settingA());
        EXPECT_EQ (restored.getInactiveCompareSetting(), settingB());
    }
}
