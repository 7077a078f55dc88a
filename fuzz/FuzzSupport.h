#pragma once

#include "PluginProcessor.h"

#include <cstdio>
#include <cstdlib>

namespace orvane::fuzz
{
/** One processor for the whole fuzzing run, living in a home folder of its own so the run never
    touches the real user's presets. */
inline OrvaneAudioProcessor& sharedProcessor()
{
    static const bool homeSet = []
    {
        char pattern[] = "/tmp/orvane-fuzz-home-XXXXXX";
        if (::mkdtemp (pattern) == nullptr || ::setenv ("HOME", pattern, 1) != 0)
            std::abort();
        return true;
    }();
    static juce::ScopedJuceInitialiser_GUI juceInit;
    static OrvaneAudioProcessor processor;
    (void) homeSet;
    return processor;
}

/** Stops the run with a message when an invariant is broken: libFuzzer then keeps the input. */
inline void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

/** Every parameter holds a finite value inside its range, and the preset name is never empty. */
inline void checkProcessorInvariants (OrvaneAudioProcessor& processor)
{
    for (auto& id : OrvaneAudioProcessor::getParameterIDs())
    {
        auto* parameter = processor.apvts.getParameter (id);
        const auto value = processor.apvts.getRawParameterValue (id)->load();
        const auto& range = parameter->getNormalisableRange();
        require (std::isfinite (value), "parameter value is finite");
        require (value >= range.start && value <= range.end, "parameter value is inside its range");
        require (std::isfinite (parameter->getValue()), "normalised value is finite");
    }
    require (processor.getCurrentPresetName().isNotEmpty(), "preset name is not empty");
}

/** The parameters in their own units, to compare before and after a failed operation. */
inline std::vector<float> parameterValues (OrvaneAudioProcessor& processor)
{
    std::vector<float> values;
    for (auto& id : OrvaneAudioProcessor::getParameterIDs())
        values.push_back (processor.apvts.getRawParameterValue (id)->load());
    return values;
}
} // namespace orvane::fuzz
