/*
 * Hosts the plug-in through lilv for the tests. World loads the LV2 world once and finds the
 * plug-in, and UridMap hands out stable URI numbers. Instance instantiates the plug-in, connects
 * every port to buffers it owns, and activates it. Each run copies the caller's audio in, forges
 * the queued parameter changes as patch:Set objects into the control input sequence, resets the
 * control output chunk, runs the plug-in and copies the audio back out. State goes either through
 * lilv snapshots or straight through the plug-in's state interface, where the block travels as one
 * string property.
 */
#include "Lv2Host.h"

#include "HostTestSupport.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace orvane::lv2host
{
// Appends a colon and the ID to the plug-in URI, so id "mode" becomes pluginUri + ":mode".
// setParameter and the declaration tests both look parameters up in this form.
std::string parameterUri (const std::string& id)
{
    return std::string (pluginUri) + ":" + id;
}

// This is the single property key that both stateBlock and restoreStateBlock match against.
std::string stateStringUri()
{
    return std::string (pluginUri) + ":StateString";
}

//==============================================================================
UridMap::UridMap()
{
    mapData.handle = this;
    // The C callbacks get this object back from the handle, so the UridMap must stay where it was
    // built; World holds it as a member for that reason.
    mapData.map = [] (LV2_URID_Map_Handle h, const char* uri)
    { return static_cast<UridMap*> (h)->map (uri); };
    unmapData.handle = this;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID u)
    { return static_cast<UridMap*> (h)->unmap (u); };
}

// Hands out IDs from 1 upward in order of first request, and a repeated URI gets its first ID
// back. Zero is never returned, since LV2 reserves it.
LV2_URID UridMap::map (const char* uri)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = ids.find (uri);
    if (found != ids.end())
        return found->second;

    // A deque keeps earlier strings in place as it grows, so pointers already returned by unmap
    // stay valid.
    uris.emplace_back (uri);
    // The new size is the ID, so the string at index urid - 1 is this URI: the first URI mapped
    // gets 1 and sits at index 0.
    const auto urid = (LV2_URID)uris.size();
    ids.emplace (uri, urid);
    return urid;
}

const char* UridMap::unmap (LV2_URID urid)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Zero and IDs never handed out give null instead of indexing out of range.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

//==============================================================================
World::World()
{
    world = lilv_world_new();
    lilv_world_load_all (world); // reads LV2_PATH, which the test points at the fresh build

    // If the URI is not on the path, plugin stays null. Instance then creates no instance, and
    // isValid reports false.
    const auto uriNode = uri (pluginUri);
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode.get());

    // lilv reads a plug-in's description files on first use of the plug-in; ask for its name so
    // that queries on the world (parameters, scale points) see them too.
    if (plugin != nullptr)
        Node (lilv_plugin_get_name (plugin));
}

World::~World()
{
    lilv_world_free (world);
}

World& World::get()
{
    // A function-local static, built on first call and freed at exit, so every test shares one
    // loaded world.
    static World instance;
    return instance;
}

// Each found node is duplicated because the collection owns its members and is freed below; each
// Node then frees its own copy. When nothing matches, the result is an empty vector.
std::vector<Node> World::objects (const LilvNode* subject, const std::string& predicate) const
{
    std::vector<Node> result;
    const auto predicateNode = uri (predicate);
    LilvNodes* nodes = lilv_world_find_nodes (world, subject, predicateNode.get(), nullptr);

    LILV_FOREACH (nodes, i, nodes)
    result.emplace_back (lilv_node_duplicate (lilv_nodes_get (nodes, i)));

    lilv_nodes_free (nodes);
    return result;
}

Node World::object (const LilvNode* subject, const std::string& predicate) const
{
    const auto predicateNode = uri (predicate);
    // lilv_world_get returns a node the caller owns, or null when no statement matches, so the
    // returned Node may be empty.
    return Node (lilv_world_get (world, subject, predicateNode.get(), nullptr));
}

//==============================================================================
Instance::Instance (double rate, uint32_t maxLength, World& w)
    : world (w), sampleRate (rate), maxBlockLength (maxLength)
{
    auto& urids = world.urids;
    // The options point at these members rather than at copies, so they must keep their values
    // while the instance lives. minBlock keeps its initializer of 1.
    maxBlock = (int32_t)maxBlockLength;
    nominalBlock = (int32_t)maxBlockLength;
    sampleRateOption = (float)sampleRate;

    const auto intType = urids.map (LV2_ATOM__Int);
    // The last entry, with a null value, marks the end of the options array for the plug-in.
    options = {
        {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType,
         &minBlock},
        {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType,
         &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType,
         &nominalBlock},
        {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float),
         urids.map (LV2_ATOM__Float), &sampleRateOption},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };

    // The features and options hold pointers into this object and its options vector, which is why
    // Instance cannot be copied.
    mapFeature = {LV2_URID__map, urids.getMap()};
    unmapFeature = {LV2_URID__unmap, urids.getUnmap()};
    optionsFeature = {LV2_OPTIONS__options, options.data()};
    // boundedBlockLength carries no data. Its presence promises that no run exceeds
    // maxBlockLength, and run keeps that promise by clamping.
    boundedBlockFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    features = {&mapFeature, &unmapFeature, &optionsFeature, &boundedBlockFeature, nullptr};

    patchSet = urids.map (LV2_PATCH__Set);
    patchProperty = urids.map (LV2_PATCH__property);
    patchValue = urids.map (LV2_PATCH__value);
    atomChunk = urids.map (LV2_ATOM__Chunk);
    lv2_atom_forge_init (&forge, urids.getMap());

    // The buffers are sized once, before they are connected, because the plug-in keeps their
    // addresses; resizing them later would leave it pointing at freed memory.
    inputs.assign (numChannels, std::vector<float> (maxBlockLength, 0.0f));
    outputs.assign (numChannels, std::vector<float> (maxBlockLength, 0.0f));
    // 4096 words of 8 bytes give each atom port 32768 bytes of space.
    controlIn.assign (4096, 0);
    controlOut.assign (4096, 0);
    pendingChanges.reserve (256);

    // Without a plug-in or an instance, the constructor returns with no ports connected; isValid
    // then reports false and run does nothing.
    if (world.plugin == nullptr)
        return;

    instance = lilv_plugin_instantiate (world.plugin, sampleRate, features.data());
    if (instance == nullptr)
        return;

    // Looks a port up by its symbol. A missing port throws, so a bundle whose ports are named
    // differently fails the test instead of running with a port left unconnected.
    const auto portIndex = [&] (const char* symbol)
    {
        const auto symbolNode = Node (lilv_new_string (world.world, symbol));
        const auto* port = lilv_plugin_get_port_by_symbol (world.plugin, symbolNode.get());
        if (port == nullptr)
            throw std::runtime_error (std::string ("the plug-in has no port ") + symbol);
        return lilv_port_get_index (world.plugin, port);
    };

    // Channel c maps to symbols numbered from 1, so channel 0 uses audio_in_1 and audio_out_1.
    for (int c = 0; c < numChannels; ++c)
    {
        lilv_instance_connect_port (instance, portIndex (("audio_in_" + std::to_string (c + 1)).c_str()),
                                    inputs[(size_t)c].data());
        lilv_instance_connect_port (instance, portIndex (("audio_out_" + std::to_string (c + 1)).c_str()),
                                    outputs[(size_t)c].data());
    }

    controlInPort = portIndex ("in");
    controlOutPort = portIndex ("out");
    lilv_instance_connect_port (instance, controlInPort, controlIn.data());
    lilv_instance_connect_port (instance, controlOutPort, controlOut.data());
    lilv_instance_connect_port (instance, portIndex ("latency"), &latency);
    lilv_instance_connect_port (instance, portIndex ("freeWheeling"), &freeWheeling);
    lilv_instance_connect_port (instance, portIndex ("enabled"), &enabled);

    // Activation comes after every port is connected.
    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    if (instance != nullptr)
    {
        // The instance is deactivated before it is freed, which is the order LV2 expects.
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

void Instance::setParameter (const std::string& id, float valueInOwnUnits)
{
    // This only queues the change, and writeControlSequence sends it. Several calls before one run
    // all arrive in that run, in call order.
    pendingChanges.emplace_back (world.urids.map (parameterUri (id).c_str()), valueInOwnUnits);
}

void Instance::writeControlSequence()
{
    // The input sequence is rebuilt from the start of the buffer on every run, so messages from an
    // earlier run are not sent again.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlIn.data()),
                               controlIn.size() * sizeof (uint64_t));
    LV2_Atom_Forge_Frame sequenceFrame;
    lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

    for (const auto& [property, value] : pendingChanges)
    {
        // Every message is stamped at frame 0, so each change applies from the start of the block.
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame objectFrame;
        lv2_atom_forge_object (&forge, &objectFrame, 0, patchSet);
        lv2_atom_forge_key (&forge, patchProperty);
        lv2_atom_forge_urid (&forge, property);
        lv2_atom_forge_key (&forge, patchValue);
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &objectFrame);
    }

    lv2_atom_forge_pop (&forge, &sequenceFrame);
    // Clearing after forging means each queued change is sent exactly once.
    pendingChanges.clear();

    // The output port's atom announces the space the plug-in may write into.
    auto* out = reinterpret_cast<LV2_Atom*> (controlOut.data());
    // The plug-in reads this size as the space it may write: 32768 - 8 = 32760 bytes. It is reset
    // before every run because the plug-in writes its own sequence header here.
    out->size = (uint32_t)(controlOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
    out->type = atomChunk;
}

void Instance::run (const float* const* in, float* const* out, uint32_t numFrames)
{
    if (instance == nullptr)
        return;

    // Clamping keeps the bounded-block promise. A request for 600 frames with maxBlockLength 512
    // runs 512, and only those 512 are copied back.
    numFrames = std::min (numFrames, maxBlockLength);
    for (int c = 0; c < numChannels; ++c)
        std::copy (in[c], in[c] + numFrames, inputs[(size_t)c].begin());

    writeControlSequence();
    // The brackets surround only the plug-in's run call, not the copying or the message forging.
    if (processCall.before != nullptr)
        processCall.before();
    lilv_instance_run (instance, numFrames);
    if (processCall.after != nullptr)
        processCall.after();

    for (int c = 0; c < numChannels; ++c)
        std::copy (outputs[(size_t)c].begin(), outputs[(size_t)c].begin() + numFrames, out[c]);
}

void Instance::process (std::vector<std::vector<float>>& audio, const std::vector<uint32_t>& blockSizes)
{
    // Channel 0's length sets the total, so both channels must be at least that long.
    const auto total = audio[0].size();
    size_t next = 0;

    for (size_t start = 0; start < total;)
    {
        // Cycles through blockSizes and shortens the last block to what is left. A total of 1000
        // with sizes {256, 300} runs 256, 300, 256, then 188.
        const auto n = (uint32_t)std::min<size_t> (blockSizes[next++ % blockSizes.size()], total - start);
        // In and out point at the same samples. This works in place because run copies into its
        // own buffers before running and copies back afterwards.
        const float* in[numChannels] = {audio[0].data() + start, audio[1].data() + start};
        float* out[numChannels] = {audio[0].data() + start, audio[1].data() + start};
        run (in, out, n);
        start += n;
    }
}

//==============================================================================
namespace
{
struct PortValues
{
    float freeWheeling, enabled;
    LV2_URID floatType;
};

// Port-value callback for lilv_state_new_from_instance. It reports the freeWheeling and enabled
// values as floats; any other symbol gets null with size and type zero.
const void* getPortValue (const char* symbol, void* userData, uint32_t* size, uint32_t* type)
{
    auto* values = static_cast<PortValues*> (userData);
    *size = sizeof (float);
    *type = values->floatType;

    if (std::strcmp (symbol, "freeWheeling") == 0)
        return &values->freeWheeling;
    if (std::strcmp (symbol, "enabled") == 0)
        return &values->enabled;

    *size = 0;
    *type = 0;
    return nullptr;
}
} // namespace

LilvState* Instance::saveState()
{
    // The port values are copied at save time. The struct lives only for this call, which is as
    // long as the callback needs it.
    PortValues values{freeWheeling, enabled, world.urids.map (LV2_ATOM__Float)};
    return lilv_state_new_from_instance (world.plugin, instance, world.urids.getMap(), nullptr, nullptr,
                                         nullptr, nullptr, getPortValue, &values,
                                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
}

void Instance::restoreState (const LilvState* state)
{
    // Passes the same features as at instantiation, so the plug-in's restore sees the URID map it
    // was created with.
    lilv_state_restore (state, instance, nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                        features.data());
}

namespace
{
struct StoredProperty
{
    // Collects the one property the save callback looks for. found and type let stateBlock reject
    // a property that is missing or not a string.
    LV2_URID key;
    LV2_URID stringType;
    std::string text;
    bool found = false;
    uint32_t type = 0;
};

const LV2_State_Interface* stateInterfaceOf (LilvInstance* instance)
{
    // Null when the plug-in has no state interface; both callers then return without touching
    // state.
    return static_cast<const LV2_State_Interface*> (
        lilv_instance_get_extension_data (instance, LV2_STATE__interface));
}
} // namespace

std::vector<uint8_t> Instance::stateBlock()
{
    const auto* iface = stateInterfaceOf (instance);
    if (iface == nullptr)
        return {};

    StoredProperty stored{world.urids.map (stateStringUri().c_str()), world.urids.map (LV2_ATOM__String)};

    // A lambda without captures converts to the plain function pointer the interface expects, so
    // its state has to come in through the handle.
    const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                           uint32_t type, uint32_t) -> LV2_State_Status
    {
        auto* s = static_cast<StoredProperty*> (handle);
        // Properties under other keys are accepted and ignored, so the plug-in's save still
        // succeeds if it stores more than one.
        if (key == s->key)
        {
            s->found = true;
            s->type = type;
            // The stored string includes its terminating zero.
            s->text.assign (static_cast<const char*> (value), size > 0 ? size - 1 : 0);
        }
        return LV2_STATE_SUCCESS;
    };

    iface->save (lilv_instance_get_handle (instance), store, &stored,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());

    // An empty vector stands for no state: no interface, no property under the key, or a property
    // of another type.
    if (!stored.found || stored.type != stored.stringType)
        return {};

    return hosttest::decodeStateText (stored.text);
}

LV2_State_Status Instance::restoreStateBlock (const std::vector<uint8_t>& block)
{
    const auto* iface = stateInterfaceOf (instance);
    if (iface == nullptr)
        return LV2_STATE_ERR_UNKNOWN;

    // Holds the encoded text, so the pointer that retrieve returns stays valid for the whole
    // restore call.
    struct Source
    {
        LV2_URID key, stringType;
        std::string text;
    } source{world.urids.map (stateStringUri().c_str()), world.urids.map (LV2_ATOM__String),
             hosttest::encodeStateText (block)};

    const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                              uint32_t* flags) -> const void*
    {
        auto* s = static_cast<Source*> (handle);
        // Unknown keys get null, which tells the plug-in that the property is absent.
        if (key != s->key)
            return nullptr;
        *size = s->text.size() + 1;
        *type = s->stringType;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // The returned size counts the terminating zero, matching the byte that stateBlock drops
        // when saving.
        return s->text.c_str();
    };

    return iface->restore (lilv_instance_get_handle (instance), retrieve, &source,
                           LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
}
} // namespace orvane::lv2host
