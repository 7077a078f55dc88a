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
    // Created once and never destroyed: libFuzzer ends the process with exit(), and JUCE's own
    // shutdown must not run after the function-local statics it relies on are gone.
    static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new OrvaneAudioProcessor();
    (void) homeSet;
    (void) juceInit;
    return *processor;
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

/** Prints the parameters that differ between two sets of values, before an invariant fails. */
inline void printDifferences (const std::vector<float>& before, const std::vector<float>& after)
{
    const auto& ids = OrvaneAudioProcessor::getParameterIDs();
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i] != after[i])
            std::fprintf (stderr, "  %s: %.9g -> %.9g\n", ids[(int) i].toRawUTF8(), (double) before[i],
                          (double) after[i]);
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
