// The built LV2 bundle as a host sees it: what it declares, how it sounds when driven through
// patch:Set messages, and how its state travels through the LV2 state interface.

#include "Lv2Host.h"
#include "ProcessingCases.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/port-props/port-props.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

using namespace orvane::lv2host;
using namespace orvane::hosttest;

namespace
{
// Full IRIs of the RDF terms that the declaration tests query.
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* rdfsRange = "http://www.w3.org/2000/01/rdf-schema#range";
constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
constexpr const char* rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";


// Every test shares the single loaded world.
World& world()
{
    return World::get();
}

std::string asString (const LilvNode* node)
{
    // A null node gives an empty string, so a missing statement fails the equality check instead
    // of crashing.
    return node != nullptr ? lilv_node_as_string (node) : "";
}

float asFloat (const Node& node)
{
    // Accepts integer literals as well as floats, so a bound written as 0 or 0.0 reads the same. A
    // missing or non-numeric node gives NaN, which fails any EXPECT_FLOAT_EQ.
    return node != nullptr && lilv_node_is_float (node.get()) ? lilv_node_as_float (node.get())
           : node != nullptr && lilv_node_is_int (node.get()) ? (float)lilv_node_as_int (node.get())
                                                              : std::nanf ("");
}

} // namespace

//==============================================================================
TEST (Lv2Bundle, IsFoundOnLv2PathWithItsNameFeaturesAndPorts)
{
    // Stops early when lilv found no plug-in, and prints LV2_PATH to show where it looked.
    ASSERT_NE (world().plugin, nullptr)
        << "no plug-in " << pluginUri
        << " on LV2_PATH=" << (std::getenv ("LV2_PATH") ? std::getenv ("LV2_PATH") : "(unset)");
    const auto* plugin = world().plugin;

    // The bundle lilv found is the one this build produced, not an installed copy.
    char* bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin)), nullptr);
    // equivalent compares the files themselves, so two spellings of one path still match. The
    // parsed path was allocated by lilv and is freed with lilv_free.
    EXPECT_TRUE (std::filesystem::equivalent (bundlePath, ORVANE_LV2_BUNDLE)) << bundlePath;
    lilv_free (bundlePath);

    const Node name (lilv_plugin_get_name (plugin));
    EXPECT_EQ (asString (name.get()), "Orvane Harmonic Enhancer");

    // The required set must match exactly. A missing feature fails, and so does an extra one;
    // unmap is offered by the host but must not be required.
    std::set<std::string> required;
    LilvNodes* features = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, i, features)
    required.insert (asString (lilv_nodes_get (features, i)));
    lilv_nodes_free (features);
    EXPECT_EQ (required, (std::set<std::string>{LV2_URID__map, LV2_OPTIONS__options,
                                                LV2_BUF_SIZE__boundedBlockLength}));

    const auto audioClass = world().uri (LV2_CORE__AudioPort);
    const auto inputClass = world().uri (LV2_CORE__InputPort);
    const auto atomClass = world().uri (LV2_ATOM__AtomPort);
    const auto patchMessage = world().uri (LV2_PATCH__Message);

    std::vector<std::string> audioIn, audioOut;
    int controlInputsTakingPatchMessages = 0;

    // Walks the ports in index order, so the symbol lists below must come out in that order too.
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const auto symbol = asString (lilv_port_get_symbol (plugin, port));

        // Any audio port that is not an input counts as an output.
        if (lilv_port_is_a (plugin, port, audioClass.get()))
            (lilv_port_is_a (plugin, port, inputClass.get()) ? audioIn : audioOut).push_back (symbol);

        // Counts atom inputs that accept patch:Message. Exactly one must, the port that
        // setParameter's messages go to.
        if (lilv_port_is_a (plugin, port, atomClass.get()) &&
            lilv_port_is_a (plugin, port, inputClass.get()) &&
            lilv_port_supports_event (plugin, port, patchMessage.get()))
            ++controlInputsTakingPatchMessages;
    }

    EXPECT_EQ (audioIn, (std::vector<std::string>{"audio_in_1", "audio_in_2"}));
    EXPECT_EQ (audioOut, (std::vector<std::string>{"audio_out_1", "audio_out_2"}));
    EXPECT_EQ (controlInputsTakingPatchMessages, 1);
}

TEST (Lv2Bundle, DeclaresTheNineParametersWithTheirLabelsRangesAndDefaults)
{
    ASSERT_NE (world().plugin, nullptr);
    const auto pluginNode = world().uri (pluginUri);

    // Every expected parameter must be both writable and readable, and no other parameter may
    // appear under either predicate.
    for (const auto* predicate : {LV2_PATCH__writable, LV2_PATCH__readable})
    {
        std::set<std::string> declared;
        for (auto& node : world().objects (pluginNode.get(), predicate))
            declared.insert (asString (node.get()));

        std::set<std::string> expected;
        for (auto& p : expectedParameters())
            expected.insert (parameterUri (p.id));

        EXPECT_EQ (declared, expected) << predicate;
    }

    // For each parameter, checks the lv2:Parameter type, the label, the float range, and numeric
    // bounds and default. The number of scale points must equal numChoices.
    for (const auto& p : expectedParameters())
    {
        SCOPED_TRACE (p.id);
        const auto parameter = world().uri (parameterUri (p.id));

        const auto type = world().object (parameter.get(), rdfType);
        EXPECT_EQ (asString (type.get()), LV2_CORE_PREFIX "Parameter");
        EXPECT_EQ (asString (world().object (parameter.get(), rdfsLabel).get()), p.label);
        EXPECT_EQ (asString (world().object (parameter.get(), rdfsRange).get()), LV2_ATOM__Float);
        EXPECT_FLOAT_EQ (asFloat (world().object (parameter.get(), LV2_CORE__minimum)), p.minimum);
        EXPECT_FLOAT_EQ (asFloat (world().object (parameter.get(), LV2_CORE__maximum)), p.maximum);
        EXPECT_FLOAT_EQ (asFloat (world().object (parameter.get(), LV2_CORE__default)), p.defaultValue);

        const auto scalePoints = world().objects (parameter.get(), LV2_CORE__scalePoint);
        EXPECT_EQ ((int)scalePoints.size(), p.numChoices);
    }

    // The character switch offers its two characters by name, at the values a host sends.
    std::map<float, std::string> modeChoices;
    // The map is keyed by rdf:value, so two points with the same value would collapse into one
    // entry and fail the comparison.
    const auto mode = world().uri (parameterUri ("mode"));
    for (auto& point : world().objects (mode.get(), LV2_CORE__scalePoint))
        modeChoices[asFloat (world().object (point.get(), rdfValue))] =
            asString (world().object (point.get(), rdfsLabel).get());
    EXPECT_EQ (modeChoices, (std::map<float, std::string>{{0.0f, "Smooth"}, {1.0f, "Focus"}}));
}

//==============================================================================
TEST (Lv2Processing, InstantiatesAtEveryHostRateAndPowerOffPassesTheInputBitForBit)
{
    // The shared processing cases are generic over the host class; Instance provides the calls
    // they use.
    processing::powerOffPassesTheInputBitForBit<Instance>();
}

TEST (Lv2Processing, MixAtZeroGivesTheInputTimesTheOutputGain)
{
    processing::mixAtZeroGivesTheInputTimesTheOutputGain<Instance>();
}

TEST (Lv2Processing, HighQualityReportsItsLatencyOnTheLatencyPortAndAClickComesOutThere)
{
    // Passes the LV2 ways to restore a state block, read the latency port and read the block, so
    // the shared case can drive this host.
    processing::highQualityReportsItsLatencyAndAClickComesOutThere<Instance> (
        [] (Instance& plugin, const std::vector<uint8_t>& block) {
            EXPECT_EQ (plugin.restoreStateBlock (block), LV2_STATE_SUCCESS);
        },
        [] (Instance& plugin) { return plugin.reportedLatency(); },
        [] (Instance& plugin) { return plugin.stateBlock(); });
}

TEST (Lv2Processing, TheEnabledPortBypassesWithACrossfadeAndKeepsTheLatency)
{
    processing::hostBypassCrossfadesAndKeepsTheLatency<Instance> (
        [] (Instance& plugin, const std::vector<uint8_t>& block) {
            EXPECT_EQ (plugin.restoreStateBlock (block), LV2_STATE_SUCCESS);
        },
        [] (Instance& plugin) { return plugin.reportedLatency(); },
        [] (Instance& plugin) { return plugin.stateBlock(); });
}

TEST (Lv2Processing, LowSampleRatesGiveFiniteBoundedSound)
{
    processing::lowSampleRatesGiveFiniteBoundedSound<Instance>();
}

TEST (Lv2Processing, PatchSetMessagesReachEveryParameterInItsOwnUnits)
{
    // A 256-frame maximum lets the 256-frame block below pass in a single run.
    Instance plugin (48000.0, 256);
    ASSERT_TRUE (plugin.isValid());

    // The defaults are checked first, so the matches after the messages cannot be the defaults
    // showing through.
    auto document = stateBlockText (plugin.stateBlock());
    ASSERT_FALSE (document.empty());
    for (const auto& p : expectedParameters())
        EXPECT_FLOAT_EQ (documentValue (document, p.id), p.defaultValue) << p.id << " before any message";

    const auto settings = fixture::sessionSettings();
    applySettings (plugin, settings);
    auto audio = silence (256);
    // Messages reach the plug-in only when it runs, so one block of silence delivers them before
    // the state is read back.
    plugin.process (audio, {256});

    document = stateBlockText (plugin.stateBlock());
    for (const auto& s : settings)
        EXPECT_NEAR (documentValue (document, s.id), s.value, 1.0e-4f) << s.id;

    // Values outside a range are clamped to it, not taken as they come.
    applySettings (plugin, {{"amount", 250.0f}, {"output", -40.0f}});
    // By the expectations below, amount 250 clamps to 100 and output -40 clamps to -18.
    plugin.process (audio, {256});
    document = stateBlockText (plugin.stateBlock());
    EXPECT_FLOAT_EQ (documentValue (document, "amount"), 100.0f);
    EXPECT_FLOAT_EQ (documentValue (document, "output"), -18.0f);
}

//==============================================================================
namespace
{
struct StateDeleter
{
    void operator() (LilvState* s) const { lilv_state_free (s); }
};
using State = std::unique_ptr<LilvState, StateDeleter>;

/** A session file's text for a state, and the state read back from it, as a host reloading a
    project does. */
State throughSessionText (const LilvState* state)
{
    // Round-trips the state through text and frees the text with lilv_free. A parse failure gives
    // a null State, which callers assert on.
    char* text = lilv_state_to_string (world().world, world().urids.getMap(), world().urids.getUnmap(), state,
                                       "urn:orvane:test-session", nullptr);
    State reloaded (lilv_state_new_from_string (world().world, world().urids.getMap(), text));
    lilv_free (text);
    return reloaded;
}

} // namespace

TEST (Lv2State, SavedStateRestoredIntoASecondInstanceGivesTheSameSound)
{
    constexpr double rate = 48000.0;
    // untouched stays at the defaults, which shows the restored settings are heard and not only
    // stored.
    Instance first (rate, 512), second (rate, 512), untouched (rate, 512);
    ASSERT_TRUE (first.isValid() && second.isValid() && untouched.isValid());

    applySettings (first, fixture::sessionSettings());
    settle (first, rate, 512);

    const State saved (first.saveState());
    ASSERT_NE (saved, nullptr);
    const auto reloaded = throughSessionText (saved.get());
    ASSERT_NE (reloaded, nullptr);
    // Comparing the saved snapshot with the reparsed one shows that the text kept every property.
    EXPECT_TRUE (lilv_state_equals (saved.get(), reloaded.get()));

    second.restoreState (reloaded.get());
    settle (second, rate, 512);
    settle (untouched, rate, 512);

    // Both the plug-in's own block and a fresh lilv snapshot must match, which covers both the
    // interface path and the snapshot path.
    EXPECT_EQ (second.stateBlock(), first.stateBlock());
    const State resaved (second.saveState());
    EXPECT_TRUE (lilv_state_equals (saved.get(), resaved.get()));

    const auto input = makeStereoSignal (24000, rate);
    auto a = input, b = input, c = input;
    first.process (a, {512});
    second.process (b, {512});
    untouched.process (c, {512});

    // The check is bit identity, not closeness: the same state and input must give the same
    // samples.
    EXPECT_TRUE (bitIdentical (a, b)) << "largest difference " << maxDifference (a, b);
    // Guards against the state being ignored altogether, in which case all three outputs would
    // match.
    EXPECT_GT (maxDifference (a, c), 1.0e-3f) << "the restored settings should sound unlike the defaults";
}

TEST (Lv2State, TheBundlesOwnPresetLeavesTheSettingsAlone)
{
    // The bundle lists one preset for the plug-in's single program. Hosts offer it in their preset
    // menus; choosing it must not throw away what the user set.
    Instance plugin (44100.0, 256);
    ASSERT_TRUE (plugin.isValid());
    applySettings (plugin, fixture::sessionSettings());
    settle (plugin, 44100.0, 256);
    const auto before = plugin.stateBlock();

    // The preset URI is the plug-in URI with ":preset1" appended. Loading the resource pulls its
    // description into the world before the state is built from it.
    const auto presetNode = world().uri (std::string (pluginUri) + ":preset1");
    lilv_world_load_resource (world().world, presetNode.get());
    const State preset (lilv_state_new_from_world (world().world, world().urids.getMap(), presetNode.get()));
    ASSERT_NE (preset, nullptr);

    plugin.restoreState (preset.get());
    // After the preset, the block must be byte-equal to what it was before.
    EXPECT_EQ (plugin.stateBlock(), before);
}

TEST (Lv2Fixture, AHostStateBlockWrittenByVersion100ReloadsUnchanged)
{
    // Reads the fixture as raw bytes. A missing or damaged file gives empty text and stops the
    // test.
    const auto block = readBytes (std::filesystem::path (ORVANE_FIXTURES_DIR) / fixture::stateFileName);
    ASSERT_FALSE (stateBlockText (block).empty()) << "fixture missing or damaged";

    // A project saved by 1.0.0 holds the block, in JUCE's text form, under the plug-in's state property.
    const std::string session = "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                "<urn:orvane:old-session>\n"
                                "    a pset:Preset ;\n"
                                "    lv2:appliesTo <" +
                                std::string (pluginUri) + "> ;\n    state:state [ <" + stateStringUri() +
                                "> \"" + encodeStateText (block) + "\" ] .\n";

    // Parses a session written by hand, with the block encoded as text under the state property,
    // as a stored project would hold it.
    const State old (lilv_state_new_from_string (world().world, world().urids.getMap(), session.c_str()));
    ASSERT_NE (old, nullptr);

    constexpr double rate = 96000.0;
    // configured reaches the same settings through patch:Set messages and serves as the reference
    // for the sound comparison.
    Instance reloaded (rate, 1024), configured (rate, 1024);
    ASSERT_TRUE (reloaded.isValid() && configured.isValid());

    // Restores before the first run; the next check requires the block to come back unchanged.
    reloaded.restoreState (old.get());
    applySettings (configured, fixture::sessionSettings());

    // Saved again, the session is the same bytes: nothing was lost or reinterpreted.
    EXPECT_EQ (reloaded.stateBlock(), block);

    const auto document = stateBlockText (reloaded.stateBlock());
    const auto root = rootElement (document);
    // The preset-name attributes carried in the block must survive the reload as well.
    EXPECT_EQ (attributeOf (root, "uiCurrentPresetName"), fixture::presetName);
    EXPECT_EQ (attributeOf (root, "uiCurrentPresetIsUser"), "1");
    EXPECT_EQ (attributeOf (root, "uiCurrentPresetModified"), "1");

    // And it sounds exactly like an instance set to the same values by hand.
    settle (reloaded, rate, 1024);
    settle (configured, rate, 1024);
    // Both instances process the same signal in 1024-frame blocks.
    expectSameSound (reloaded, configured, makeStereoSignal (48000, rate), 1024);
}
