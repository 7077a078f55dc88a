#pragma once

// A small LV2 host on lilv, the library that LV2 hosts build on. It gives the plug-in exactly what
// its bundle says it requires (URID map, options with the block lengths and sample rate, bounded
// block length), changes parameters with patch:Set messages on the control atom port, and saves
// and restores state through the plug-in's state interface, as a DAW does.

#include "HostTestSupport.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::lv2host
{
inline constexpr const char* pluginUri = "https://morlundaudio.com/plugins/orvane-harmonic-enhancer";

/** The IRI under which the plug-in exposes a parameter (plug-in URI, a colon, the parameter ID). */
std::string parameterUri (const std::string& id);

/** The state property under which the plug-in stores its state block as text. */
std::string stateStringUri();

//==============================================================================
/** Thread-safe URI <-> URID mapping, as the urid:map and urid:unmap features require. */
class UridMap
{
public:
    UridMap();

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid);

    LV2_URID_Map* getMap() { return &mapData; }
    LV2_URID_Unmap* getUnmap() { return &unmapData; }

private:
    std::mutex lock;
    std::unordered_map<std::string, LV2_URID> ids;
    std::deque<std::string> uris; // index urid - 1; a deque keeps the strings where they are
    LV2_URID_Map mapData;
    LV2_URID_Unmap unmapData;
};

//==============================================================================
/** Owns a lilv node and frees it. */
struct NodeDeleter
{
    void operator() (LilvNode* n) const { lilv_node_free (n); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

/** The lilv world, loaded from LV2_PATH, and the plug-in found in it. One per test program. */
class World
{
public:
    World();
    ~World();

    static World& get();

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    UridMap urids;

    Node uri (const std::string& text) const { return Node (lilv_new_uri (world, text.c_str())); }

    /** All objects of (subject, predicate). */
    std::vector<Node> objects (const LilvNode* subject, const std::string& predicate) const;

    /** One object of (subject, predicate), or null. */
    Node object (const LilvNode* subject, const std::string& predicate) const;
};

//==============================================================================
/** One plug-in instance with its ports connected to buffers of its own. */
class Instance
{
public:
    static constexpr int numChannels = 2;

    Instance (double sampleRate, uint32_t maxBlockLength, World& world = World::get());
    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isValid() const { return instance != nullptr; }
    double getSampleRate() const { return sampleRate; }
    uint32_t getMaxBlockLength() const { return maxBlockLength; }

    /** Queues a patch:Set for the parameter; it reaches the plug-in with the next run. */
    void setParameter (const std::string& id, float valueInOwnUnits);

    /** Sets the lv2:enabled port, through which a host bypasses the plug-in; read at the next run. */
    void setBypassed (bool shouldBeBypassed) { enabled = shouldBeBypassed ? 0.0f : 1.0f; }

    /** Marks each call of the plug-in's run function from now on (see ProcessCallBrackets). */
    void setProcessCallBrackets (hosttest::ProcessCallBrackets brackets) { processCall = brackets; }

    /** Runs one block of at most getMaxBlockLength() frames, reading from `in`, writing to `out`. */
    void run (const float* const* in, float* const* out, uint32_t numFrames);

    /** Processes a whole stereo signal in place with the block sizes given, cycling through them. */
    void process (std::vector<std::vector<float>>& audio, const std::vector<uint32_t>& blockSizes);

    /** The latency the plug-in reported on its latency port at the last run, in frames. */
    int reportedLatency() const { return (int)latency; }

    /** Saves a lilv state snapshot, as a host saving a session does. The caller frees it. */
    LilvState* saveState();

    /** Restores a lilv state snapshot. */
    void restoreState (const LilvState* state);

    /** The state block the plug-in stores through its state interface, decoded from its text. */
    std::vector<uint8_t> stateBlock();

    /** Hands the plug-in a state block through its state interface, as a host reloading a session
        does. Returns the interface's status. */
    LV2_State_Status restoreStateBlock (const std::vector<uint8_t>& block);

private:
    void writeControlSequence();

    World& world;
    double sampleRate;
    uint32_t maxBlockLength;

    std::vector<LV2_Options_Option> options;
    int32_t minBlock = 1, maxBlock = 0, nominalBlock = 0;
    float sampleRateOption = 0.0f;

    LV2_Feature mapFeature, unmapFeature, optionsFeature, boundedBlockFeature;
    std::vector<const LV2_Feature*> features;

    LilvInstance* instance = nullptr;

    std::vector<std::vector<float>> inputs, outputs;
    std::vector<uint64_t> controlIn, controlOut; // 64-bit words keep the atoms aligned
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    uint32_t controlInPort = 0, controlOutPort = 0;

    LV2_Atom_Forge forge;
    std::vector<std::pair<LV2_URID, float>> pendingChanges;
    LV2_URID patchSet, patchProperty, patchValue, atomChunk;
    hosttest::ProcessCallBrackets processCall;
};
} // namespace orvane::lv2host
