// processBlock per stereo frame for each instruction-set variant of the fast chain, next to the plain
// reference chain, at 48 kHz and blocks of 32, 512 and 2048 frames, in both characters.
//   ns_per_frame: CPU time per stereo frame (shown in seconds with an SI prefix, "n" = nanoseconds)
//   realtime_x:   seconds of audio processed per second of CPU time (the real-time factor)
// Variants the processor lacks are skipped with a message.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
/** Pink-ish noise plus a tone mix at about -12 dBFS: a realistic signal, not silence. */
std::vector<float> makeSource (size_t numSamples, unsigned seed)
{
    juce::Random random ((juce::int64) seed);
    std::vector<float> source (numSamples);
    float pink = 0.0f;
    for (size_t i = 0; i < source.size(); ++i)
    {
        pink = 0.97f * pink + 0.03f * (random.nextFloat() * 2.0f - 1.0f);
        source[i] = 0.12f * (float) std::sin (0.05 * (double) i) + 0.06f * (float) std::sin (0.31 * (double) i)
                    + 1.0f * pink;
    }
    return source;
}

enum Variant
{
    plainChain = -1,
    sse2 = (int) FastEnhancerChain::InstructionSet::sse2,
    avx2 = (int) FastEnhancerChain::InstructionSet::avx2,
    avx512 = (int) FastEnhancerChain::InstructionSet::avx512
};

void setCounters (benchmark::State& state, int blockSize, double sampleRate)
{
    const auto frames = (double) state.iterations() * blockSize;
    state.counters["ns_per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

void chainVariant (benchmark::State& state)
{
    const auto variant = (int) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto focus = state.range (2) != 0;
    constexpr double sampleRate = 48000.0;

    OrvaneAudioProcessor processor;
    processor.setParamValue ("mode", focus ? 1.0f : 0.0f);
    processor.prepareToPlay (sampleRate, blockSize);

    // The plain chain runs on its own, prepared as the processor prepares it.
    EnhancerChain plain;
    ChainParameters parameters;
    parameters.focusMode = focus;
    plain.prepare (sampleRate, true, focus);

    if (variant != plainChain)
    {
        const auto set = (FastEnhancerChain::InstructionSet) variant;
        if (! processor.chain.setInstructionSet (set))
        {
            state.SkipWithError ((juce::String (FastEnhancerChain::getName (set)) + " is not available here").toRawUTF8());
            return;
        }
        state.SetLabel ((juce::String (FastEnhancerChain::getName (set)) + (focus ? " Focus" : " Smooth")).toStdString());
    }
    else
    {
        state.SetLabel (focus ? "plain Focus" : "plain Smooth");
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto left = makeSource ((size_t) blockSize * 64, 1);
    const auto right = makeSource ((size_t) blockSize * 64, 2);
    juce::MidiBuffer midi;
    size_t offset = 0;

    // The copy of fresh input stays inside the timing: pausing the clock would cost more than the
    // copy at small blocks.
    for (auto _ : state)
    {
        buffer.copyFrom (0, 0, left.data() + offset, blockSize);
        buffer.copyFrom (1, 0, right.data() + offset, blockSize);
        offset = (offset + (size_t) blockSize) % (left.size() - (size_t) blockSize);

        if (variant == plainChain)
            plain.process (buffer, parameters);
        else
            processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setCounters (state, blockSize, sampleRate);
}
} // namespace

BENCHMARK (chainVariant)
    ->ArgNames ({ "variant", "block", "focus" })
    ->ArgsProduct ({ { plainChain, sse2, avx2, avx512 }, { 32, 512, 2048 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
