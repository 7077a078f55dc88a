#pragma once

// The built VST3 bundle loaded through JUCE's VST3 hosting, the way a JUCE-based host loads any
// plug-in: this program has none of the plug-in's own code in it.

#include "HostTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane::vst3host
{
/** Loads a new instance of the built plug-in for the given rate and largest block. Call on the
    message thread. Fails the calling test (and returns null) when the bundle cannot be loaded. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate, int maxBlockLength);

/** One loaded, prepared instance, driven as a host's audio thread and automation would drive it. */
class Instance
{
public:
    Instance (double sampleRate, uint32_t maxBlockLength);
    ~Instance();

    bool isValid() const { return plugin != nullptr; }
    juce::AudioPluginInstance& get() { return *plugin; }

    /** Sets a parameter, by its ID, from a value in its own units (the host index order is the
        order of hosttest::expectedParameters()). */
    void setParameter (const std::string& id, float valueInOwnUnits);

    /** Has the host bypass the plug-in (or stop bypassing it) from the next block on: the blocks
        then go through processBlockBypassed, as a JUCE-based host's bypass button sends them. */
    void setBypassed (bool shouldBeBypassed) { bypassed = shouldBeBypassed; }

    /** Marks each call of processBlock or processBlockBypassed from now on (see ProcessCallBrackets). */
    void setProcessCallBrackets (hosttest::ProcessCallBrackets brackets) { processCall = brackets; }

    /** Processes a stereo signal in place, cycling through the block sizes given. */
    void process (hosttest::StereoAudio& audio, const std::vector<uint32_t>& blockSizes);

    /** What a host does when its sample rate changes: release, then prepare again. */
    void prepare (double sampleRate, uint32_t maxBlockLength);

    /** The bytes a host stores for the instance, and restoring from them. */
    std::vector<uint8_t> hostState();
    void restoreHostState (const std::vector<uint8_t>& bytes);

    /** The plug-in's own state block, as the host state carries it for the plug-in's component. */
    std::vector<uint8_t> pluginStateBlock();

private:
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::MidiBuffer midi;
    bool bypassed = false;
    hosttest::ProcessCallBrackets processCall;
};

/** The state block the plug-in put into a host state, without the trailer that JUCE's VST3 wrapper
    appends to it; empty when the host state holds none. */
std::vector<uint8_t> pluginStateBlockOf (const std::vector<uint8_t>& hostState);

/** A host state that hands the plug-in the given state block, as a VST3 host restoring a project
    saved with that block would. */
std::vector<uint8_t> hostStateFor (const std::vector<uint8_t>& pluginStateBlock);

/** A parameter value in its own units, from the host's normalised value. */
float toOwnUnits (const hosttest::ExpectedParameter& p, float normalised);
float toNormalised (const hosttest::ExpectedParameter& p, float valueInOwnUnits);
} // namespace orvane::vst3host
