#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <memory>
#include <vector>

namespace orvane::test
{
/** Points HOME at a fresh, empty temporary folder for the lifetime of the object, so a test never
    reads or writes the real user's presets, and restores the previous HOME afterwards. */
class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;

        // mkdtemp picks and creates the folder in one step, so test programs that start at the same
        // moment (ctest -j) never share a home folder.
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("orvane-home-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort();
        folder = juce::File (pattern);
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        ::setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    const juce::File& getFolder() const { return folder; }

private:
    juce::String previous;
    juce::File folder;
};

/** A processor in a home folder of its own. */
struct ProcessorFixture : public ::testing::Test
{
    TemporaryHome home;
    std::unique_ptr<OrvaneAudioProcessor> processor = std::make_unique<OrvaneAudioProcessor>();

    float value (const juce::String& id) const { return processor->apvts.getRawParameterValue (id)->load(); }

    juce::File presetFolder() const { return processor->presetManager.getPresetDirectory(); }
};

/** Deterministic test material. */
inline std::vector<float> makeTestSignal (int numSamples, double sampleRate, unsigned seed = 1)
{
    std::vector<float> signal ((size_t) numSamples);
    juce::Random random ((juce::int64) seed);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double) i / sampleRate;
        signal[(size_t) i] = (float) (0.35 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                                      + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 1870.0 * t)
                                      + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 7400.0 * t)
                                      + 0.08 * (random.nextFloat() * 2.0f - 1.0f));
    }
    return signal;
}

inline juce::AudioBuffer<float> makeBuffer (int numChannels, const std::vector<float>& signal)
{
    juce::AudioBuffer<float> buffer (numChannels, (int) signal.size());
    for (int c = 0; c < numChannels; ++c)
        for (size_t i = 0; i < signal.size(); ++i)
            buffer.setSample (c, (int) i, signal[i] * (c == 0 ? 1.0f : -0.7f));
    return buffer;
}

/** Runs a whole buffer through the processor in blocks of the given size, as a host would. */
inline void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }
}

inline void setParameter (OrvaneAudioProcessor& processor, const juce::String& id, float value)
{
    processor.setParamValue (id, value);
}

/** Sets a whole A/B setting as a user would: the nine parameters, then the current preset. */
inline void setByHand (OrvaneAudioProcessor& processor, const CompareSlots::Setting& setting)
{
    const auto& ids = OrvaneAudioProcessor::getParameterIDs();
    for (int i = 0; i < CompareSlots::numParameters; ++i)
        processor.setParamValue (ids[i], setting.values[(size_t) i]);
    processor.setCurrentPresetInfo (setting.presetName, setting.presetIsUser, setting.presetModified);
}
} // namespace orvane::test

// Readable failure messages for A/B settings: every value with its parameter's ID, then the preset.
inline void PrintTo (const CompareSlots::Setting& setting, std::ostream* os)
{
    const auto& ids = OrvaneAudioProcessor::getParameterIDs();
    *os << "{";
    for (int i = 0; i < CompareSlots::numParameters; ++i)
        *os << ids[i] << " " << juce::String (setting.values[(size_t) i], 9) << ", ";
    *os << "\"" << setting.presetName << "\" user " << setting.presetIsUser << " modified "
        << setting.presetModified << "}";
}
