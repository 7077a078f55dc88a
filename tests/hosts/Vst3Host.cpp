/*
 * Loads the built VST3 bundle through JUCE's VST3 format and wraps it in Instance, which prepares
 * the plug-in when constructed and releases it when destroyed. Tests then drive the instance
 * through setParameter, process, prepare and the state calls, and every member but isValid assumes
 * a loaded plug-in, so callers check isValid first. setParameter finds the host index by a
 * parameter's position in hosttest::expectedParameters() and converts the value with toNormalised.
 * pluginStateBlockOf takes the plug-in's block out of the host state's XML, and hostStateFor wraps
 * a block back into such a document for restoreHostState.
 */
#include "Vst3Host.h"

#include <gtest/gtest.h>

namespace orvane::vst3host
{
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate, int maxBlockLength)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, ORVANE_VST3_BUNDLE);

    // No type and more than one type both record a nonfatal test failure, and the caller gets
    // null.
    if (types.size() != 1)
    {
        ADD_FAILURE() << "expected one plug-in in " << ORVANE_VST3_BUNDLE << ", found " << types.size();
        return nullptr;
    }

    juce::String error;
    // On failure JUCE fills error, which is reported; a null result is what Instance::isValid
    // reports.
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, maxBlockLength, error);
    if (instance == nullptr)
        ADD_FAILURE() << "could not load " << ORVANE_VST3_BUNDLE << ": " << error;

    return instance;
}

float toOwnUnits (const hosttest::ExpectedParameter& p, float normalised)
{
    // Linear, unclamped: with minimum -24, maximum 24 and normalised 0.25, the result is -24 +
    // 0.25 * 48 = -12.
    return p.minimum + normalised * (p.maximum - p.minimum);
}

float toNormalised (const hosttest::ExpectedParameter& p, float valueInOwnUnits)
{
    // The inverse of toOwnUnits, clamped: with range 0 to 100, a value of 150 gives 1.5, which is
    // limited to 1.
    return juce::jlimit (0.0f, 1.0f, (valueInOwnUnits - p.minimum) / (p.maximum - p.minimum));
}

//==============================================================================
Instance::Instance (double sampleRate, uint32_t maxBlockLength)
    : plugin (loadPlugin (sampleRate, (int)maxBlockLength))
{
    // Reserves room in the one MIDI buffer that every block is handed.
    midi.ensureSize (256);
    // A failed load skips preparing and leaves the instance with isValid false.
    if (plugin != nullptr)
        plugin->prepareToPlay (sampleRate, (int)maxBlockLength);
}

Instance::~Instance()
{
    if (plugin != nullptr)
        plugin->releaseResources();
}

void Instance::setParameter (const std::string& id, float valueInOwnUnits)
{
    const auto& table = hosttest::expectedParameters();
    for (size_t i = 0; i < table.size(); ++i)
    {
        if (id == table[i].id)
        {
            // JUCE's Array gives null for an index past its end, so the value is then set nowhere.
            if (auto* parameter = plugin->getParameters()[(int)i])
                parameter->setValueNotifyingHost (toNormalised (table[i], valueInOwnUnits));
            return;
        }
    }
    // Reached only when no table entry has this ID.
    ADD_FAILURE() << "no parameter " << id;
}

void Instance::process (hosttest::StereoAudio& audio, const std::vector<uint32_t>& blockSizes)
{
    const auto total = audio[0].size();
    size_t next = 0;

    for (size_t start = 0; start < total;)
    {
        // Sizes repeat in turn and the last block is cut to what remains: sizes {64, 100} over 300
        // frames give 64, 100, 64 and 72.
        const auto n = (int)std::min<size_t> (blockSizes[next++ % blockSizes.size()], total - start);
        // The buffer refers to the signal at start, so the plug-in writes its output in place.
        float* channels[] = {audio[0].data() + start, audio[1].data() + start};
        juce::AudioBuffer<float> block (channels, 2, n);
        // Cleared each block so that no events carry over from the block before.
        midi.clear();
        if (processCall.before != nullptr)
            processCall.before();
        // Read per block, so setBypassed takes effect from the next block on.
        if (bypassed)
            plugin->processBlockBypassed (block, midi);
        else
            plugin->processBlock (block, midi);
        if (processCall.after != nullptr)
            processCall.after();
        start += (size_t)n;
    }
}

void Instance::prepare (double sampleRate, uint32_t maxBlockLength)
{
    // Release, then set the new rate and size, then prepare, in the order a host follows.
    plugin->releaseResources();
    plugin->setRateAndBufferSizeDetails (sampleRate, (int)maxBlockLength);
    plugin->prepareToPlay (sampleRate, (int)maxBlockLength);
}

std::vector<uint8_t> Instance::hostState()
{
    juce::MemoryBlock block;
    plugin->getStateInformation (block);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return std::vector<uint8_t> (bytes, bytes + block.getSize());
}

void Instance::restoreHostState (const std::vector<uint8_t>& bytes)
{
    plugin->setStateInformation (bytes.data(), (int)bytes.size());
}

std::vector<uint8_t> Instance::pluginStateBlock()
{
    // Extracted from a fresh host state, so it shows the instance's state at the moment of the
    // call.
    return pluginStateBlockOf (hostState());
}

//==============================================================================
std::vector<uint8_t> pluginStateBlockOf (const std::vector<uint8_t>& hostState)
{
    // JUCE's VST3 hosting keeps each part of the plug-in's state as text in an XML document; the
    // component's part is the plug-in's state block followed by the wrapper's own trailer.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.data(), (int)hostState.size());
    // Each step that cannot be read returns an empty vector instead of failing the test.
    if (xml == nullptr)
        return {};

    const auto* component = xml->getChildByName ("IComponent");
    if (component == nullptr)
        return {};

    juce::MemoryBlock data;
    if (!data.fromBase64Encoding (component->getAllSubText()))
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    // Nine bytes hold only the 4-byte tag, the 4-byte length and the zero byte.
    if (data.getSize() < 9)
        return {};

    // The state block states its own length: "VC2!", the text's length, the text, a zero byte.
    const auto textLength = (size_t)juce::ByteOrder::littleEndianInt (bytes + 4);
    // A text length of 100 gives 4 + 4 + 100 + 1 = 109 bytes; the trailer beyond them is dropped,
    // and min keeps a length larger than the data inside it.
    const auto blockSize = std::min (data.getSize(), textLength + 9);
    return std::vector<uint8_t> (bytes, bytes + blockSize);
}

std::vector<uint8_t> hostStateFor (const std::vector<uint8_t>& pluginStateBlock)
{
    // Holds only the IComponent child that pluginStateBlockOf reads.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")
        ->addTextElement (
            juce::MemoryBlock (pluginStateBlock.data(), pluginStateBlock.size()).toBase64Encoding());

    juce::MemoryBlock block;
    // Written in the binary form that getXmlFromBinary reads back.
    juce::AudioProcessor::copyXmlToBinary (state, block);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return std::vector<uint8_t> (bytes, bytes + block.getSize());
}
} // namespace orvane::vst3host
