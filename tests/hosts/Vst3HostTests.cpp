// The built VST3 bundle as a host sees it through JUCE's VST3 hosting: its parameters and buses,
// its sound, and its state as the host stores it.

#include "ProcessingCases.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

using namespace orvane::hosttest;
using namespace orvane::vst3host;

//==============================================================================
TEST (Vst3Host, LoadsWithTheNineParametersAHostExpects)
{
    auto plugin = loadPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName(), "Orvane Harmonic Enhancer");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 0.1);
    EXPECT_EQ (plugin->getLatencySamples(), 0);

    const auto& parameters = plugin->getParameters();
    const auto& expected = expectedParameters();
    ASSERT_GE (parameters.size(), (int)expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& p = expected[i];
        SCOPED_TRACE (p.id);
        auto* parameter = parameters[(int)i];

        EXPECT_EQ (parameter->getName (64), p.label);
        // The number a host stores in its automation: JUCE's VST3 wrapper derives it from the
        // parameter's ID (its string hash, top bit cleared), so it is the same on every system.
        EXPECT_EQ (plugin->getHostedParameter ((int)i)->getParameterID(),
                   juce::String ((juce::uint32)juce::String (p.id).hashCode() & 0x7fffffffu));
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_NEAR (parameter->getDefaultValue(), toNormalised (p, p.defaultValue), 1.0e-6f);
        EXPECT_NEAR (toOwnUnits (p, parameter->getValue()), p.defaultValue, 1.0e-4f);

        if (p.numChoices > 0)
            EXPECT_EQ (parameter->getNumSteps(), p.numChoices);
        else
        {
            // The range, as the host shows its ends.
            EXPECT_FLOAT_EQ (parameter->getText (0.0f, 32).getFloatValue(), p.minimum);
            EXPECT_FLOAT_EQ (parameter->getText (1.0f, 32).getFloatValue(), p.maximum);
        }
    }

    EXPECT_EQ (parameters[1]->getText (0.0f, 32), "Smooth");
    EXPECT_EQ (parameters[1]->getText (1.0f, 32), "Focus");

    // Beyond the nine, a host sees only the bypass switch the VST3 wrapper adds of its own.
    if (parameters.size() > (int)expected.size())
    {
        EXPECT_EQ (parameters.size(), (int)expected.size() + 1);
        EXPECT_EQ (parameters.getLast(), plugin->getBypassParameter());
    }
}

TEST (Vst3Host, AcceptsStereoAndMonoAndRefusesEveryOtherLayout)
{
    auto plugin = loadPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    using Set = juce::AudioChannelSet;
    const struct
    {
        Set in, out;
        bool accepted;
    } cases[]{
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::mono(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.in.getDescription() + " to " + c.out.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted);
    }

    // In mono the plug-in processes the one channel, and with mix at zero gives it back scaled.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    ASSERT_TRUE (plugin->setBusesLayout (mono));
    plugin->prepareToPlay (48000.0, 512);

    plugin->getParameters()[7]->setValueNotifyingHost (0.0f); // mix 0 %
    plugin->getParameters()[8]->setValueNotifyingHost (
        toNormalised (expectedParameters()[8], -6.0f)); // output -6 dB

    const auto signal = makeStereoSignal (512, 48000.0);
    juce::AudioBuffer<float> buffer (1, 512);
    buffer.copyFrom (0, 0, signal[0].data(), 512);
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);

    const auto gain = std::pow (10.0f, -6.0f / 20.0f);
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), signal[0][(size_t)i] * gain,
                     std::abs (signal[0][(size_t)i]) * 2.0e-6f)
            << "sample " << i;
    plugin->releaseResources();
}

//==============================================================================
TEST (Vst3Processing, PowerOffPassesTheInputBitForBitAtEveryHostRate)
{
    processing::powerOffPassesTheInputBitForBit<Instance>();
}

TEST (Vst3Processing, MixAtZeroGivesTheInputTimesTheOutputGain)
{
    processing::mixAtZeroGivesTheInputTimesTheOutputGain<Instance>();
}

TEST (Vst3Processing, HighQualityReportsItsLatencyToTheHostAndAClickComesOutThere)
{
    processing::highQualityReportsItsLatencyAndAClickComesOutThere<Instance> (
        [] (Instance& plugin, const std::vector<uint8_t>& block) { plugin.restoreHostState (hostStateFor (block)); },
        [] (Instance& plugin) {
            // JUCE's VST3 wrapper tells the host of a new latency (restartComponent) from the
            // message loop, as in a real host.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            return plugin.get().getLatencySamples();
        },
        [] (Instance& plugin) { return plugin.pluginStateBlock(); });
}

TEST (Vst3Processing, TheHostsBypassCrossfadesAndKeepsTheLatency)
{
    processing::hostBypassCrossfadesAndKeepsTheLatency<Instance> (
        [] (Instance& plugin, const std::vector<uint8_t>& block) { plugin.restoreHostState (hostStateFor (block)); },
        [] (Instance& plugin) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            return plugin.get().getLatencySamples();
        },
        [] (Instance& plugin) { return plugin.pluginStateBlock(); });
}

TEST (Vst3Processing, LowSampleRatesGiveFiniteBoundedSound)
{
    processing::lowSampleRatesGiveFiniteBoundedSound<Instance>();
}

//==============================================================================
TEST (Vst3State, TheHostsStateRoundTripIsByteForByteAndSoundsTheSame)
{
    constexpr double rate = 48000.0;
    Instance first (rate, 512), second (rate, 512);
    ASSERT_TRUE (first.isValid() && second.isValid());

    applySettings (first, fixture::sessionSettings());
    settle (first, rate, 512);

    const auto saved = first.hostState();
    const auto document = stateBlockText (pluginStateBlockOf (saved));
    ASSERT_FALSE (document.empty()) << "the host state carries no state block of the plug-in";
    for (const auto& s : fixture::sessionSettings())
        EXPECT_NEAR (documentValue (document, s.id), s.value, 1.0e-4f) << s.id;

    second.restoreHostState (saved);
    EXPECT_EQ (second.hostState(), saved);

    // The host's view of the parameters follows the restored state.
    for (size_t i = 0; i < expectedParameters().size(); ++i)
    {
        const auto& p = expectedParameters()[i];
        EXPECT_NEAR (toOwnUnits (p, second.get().getParameters()[(int)i]->getValue()),
                     documentValue (document, p.id), 1.0e-3f)
            << p.id;
    }

    settle (second, rate, 512);
    expectSameSound (first, second, makeStereoSignal (24000, rate), 512);
}

TEST (Vst3Fixture, AHostStateBlockWrittenByVersion100ReloadsUnchanged)
{
    const auto block = readBytes (std::filesystem::path (ORVANE_FIXTURES_DIR) / fixture::stateFileName);
    ASSERT_FALSE (stateBlockText (block).empty()) << "fixture missing or damaged";

    constexpr double rate = 44100.0;
    Instance reloaded (rate, 512), configured (rate, 512);
    ASSERT_TRUE (reloaded.isValid() && configured.isValid());

    reloaded.restoreHostState (hostStateFor (block));
    applySettings (configured, fixture::sessionSettings());

    EXPECT_EQ (reloaded.pluginStateBlock(), block);

    const auto session = fixture::sessionSettings();
    for (size_t i = 0; i < expectedParameters().size(); ++i)
    {
        const auto& p = expectedParameters()[i];
        const auto& s = session[i];
        ASSERT_STREQ (s.id, p.id);
        EXPECT_NEAR (toOwnUnits (p, reloaded.get().getParameters()[(int)i]->getValue()), s.value, 1.0e-3f)
            << p.id;
    }

    settle (reloaded, rate, 512);
    settle (configured, rate, 512);
    expectSameSound (reloaded, configured, makeStereoSignal (22050, rate), 512);
}

//==============================================================================
// A/B compare: the inactive slot travels in the host state as a "COMPARE" element.
namespace
{
/** The plug-in's state document after the host set these parameters on a fresh instance, which
    changes A alone: its B, the fresh instance's setting, is taken out of the document. */
std::string documentWith (const std::vector<Setting>& settings)
{
    Instance instance (48000.0, 512);
    if (!instance.isValid())
        return {};
    applySettings (instance, settings);
    return withoutCompareSlot (stateBlockText (instance.pluginStateBlock()));
}

const std::vector<Setting>& otherSettings()
{
    static const std::vector<Setting> settings{
        {"power", 1.0f}, {"mode", 0.0f}, {"amount", 34.0f}, {"warmth", 4.0f},   {"presence", 12.0f},
        {"edge", 5.0f},  {"air", 18.0f}, {"mix", 18.0f},    {"output", -0.25f},
    };
    return settings;
}

void expectHostParameters (Instance& instance, const std::vector<Setting>& settings)
{
    for (size_t i = 0; i < expectedParameters().size(); ++i)
    {
        const auto& p = expectedParameters()[i];
        ASSERT_STREQ (settings[i].id, p.id);
        EXPECT_NEAR (toOwnUnits (p, instance.get().getParameters()[(int)i]->getValue()), settings[i].value, 1.0e-3f)
            << p.id;
    }
}
} // namespace

TEST (Vst3Compare, AStateHoldingBothSlotsRoundTripsUnchanged)
{
    const auto active = documentWith (fixture::sessionSettings());
    const auto inactive = documentWith (otherSettings());
    ASSERT_FALSE (active.empty() || inactive.empty());

    for (const auto bActive : {false, true})
    {
        SCOPED_TRACE (bActive ? "B active" : "A active");
        const auto block = makeStateBlock (withCompareSlot (active, bActive, paramChildren (inactive), "Mix Polish"));

        Instance restored (48000.0, 512);
        ASSERT_TRUE (restored.isValid());
        restored.restoreHostState (hostStateFor (block));

        // The host sees the active slot's parameters, and the state comes back byte for byte.
        expectHostParameters (restored, fixture::sessionSettings());
        EXPECT_EQ (restored.pluginStateBlock(), block);
    }
}

TEST (Vst3Compare, AStateFromVersion100GivesBEqualToA)
{
    const auto old = readBytes (std::filesystem::path (ORVANE_FIXTURES_DIR) / fixture::stateFileName);
    ASSERT_FALSE (stateBlockText (old).empty()) << "fixture missing or damaged";
    const auto withSlots = makeStateBlock (withCompareSlot (documentWith (fixture::sessionSettings()), true,
                                                            paramChildren (documentWith (otherSettings())), "Mix Polish"));

    // Over an instance whose B differed and was active: no COMPARE and no compareSlot are saved
    // after it, which is how a state says that B is A.
    Instance instance (44100.0, 512);
    ASSERT_TRUE (instance.isValid());
    instance.restoreHostState (hostStateFor (withSlots));
    ASSERT_NE (stateBlockText (instance.pluginStateBlock()).find ("<COMPARE"), std::string::npos);

    instance.restoreHostState (hostStateFor (old));
    EXPECT_EQ (instance.pluginStateBlock(), old);
    expectHostParameters (instance, fixture::sessionSettings());
}

TEST (Vst3Compare, ADamagedSlotIsIgnoredWhole)
{
    const auto active = documentWith (fixture::sessionSettings());
    const auto inactive = paramChildren (documentWith (otherSettings()));
    const auto edge = paramElement (inactive, "edge");
    ASSERT_FALSE (active.empty() || edge.empty());

    auto replaced = [&inactive] (const std::string& from, const std::string& to)
    {
        auto text = inactive;
        text.replace (text.find (from), from.size(), to);
        return text;
    };

    struct Case
    {
        const char* what;
        std::string compareContent;
    };

    const Case cases[] = {
        {"a parameter missing", replaced (edge, "")},
        {"a parameter named twice", replaced (edge, edge + edge)},
        {"a value that is no number", replaced (edge, "<PARAM id=\"edge\" value=\"loud\"/>")},
        {"a child that is no PARAM", replaced (edge, "<SETTING id=\"edge\" value=\"5.0\"/>")},
    };

    for (const auto& c : cases)
        for (const auto bActive : {false, true})
        {
            SCOPED_TRACE (std::string (c.what) + (bActive ? ", B active" : ", A active"));
            Instance restored (48000.0, 512);
            ASSERT_TRUE (restored.isValid());
            restored.restoreHostState (
                hostStateFor (makeStateBlock (withCompareSlot (active, bActive, c.compareContent, "Mix Polish"))));

            // The active slot as the document has it; the other one a copy of it, so none is saved.
            expectHostParameters (restored, fixture::sessionSettings());
            EXPECT_EQ (stateBlockText (restored.pluginStateBlock()), withCompareSlot (active, bActive, "", ""));
        }
}
