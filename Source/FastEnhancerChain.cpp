#include "FastEnhancerChain.h"

#include "FastChainFloatMode.h"

#include <cmath>

using namespace orvane::fastchain;

namespace
{
#if defined(__x86_64__) || defined(_M_X64)
constexpr bool isX86 = true;
#else
constexpr bool isX86 = false;
#endif

inline float clamp01 (float v) noexcept
{
    return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v);
}

/** The block's settings, formed exactly as EnhancerChain forms them. */
KernelSettings makeSettings (const ChainParameters& p) noexcept
{
    const auto a = clamp01 (p.amountPercent / 100.0f);
    const auto W = clamp01 (p.warmthPercent / 100.0f) * a;
    const auto P = clamp01 (p.presencePercent / 100.0f) * a;
    const auto E = clamp01 (p.edgePercent / 100.0f) * a;
    const auto R = clamp01 (p.airPercent / 100.0f) * a;

    KernelSettings s;
    s.mix = clamp01 (p.mixPercent / 100.0f);
    s.gain = juce::Decibels::decibelsToGain (p.outputDecibels);

    s.focusWarmthDrive = W + 1.7f;
    s.focusPresenceDrive = 1.9f * P + 2.0f;
    s.focusEdgeDrive = 2.1f * E + 2.2f;
    s.focusAirDrive = 1.7f * R + 1.8f;
    s.focusWarmthScale = 0.45f * W;
    s.focusPresenceScale = 0.58f * P;
    s.focusEdgeScale = 0.62f * E;
    s.focusAirScale = 0.42f * R;

    s.smoothWarmthDrive = 1.1f * W + 1.8f;
    s.smoothPresenceDrive = 1.2f * P + 1.7f;
    s.smoothEdgeDrive = E + 1.5f;
    s.smoothAirDrive = 0.9f * R + 1.35f;
    s.smoothWarmthScale = 0.58f * W;
    s.smoothPresenceScale = 0.45f * P;
    s.smoothEdgeScale = 0.35f * E;
    s.smoothAirScale = 0.26f * R;
    return s;
}

ChunkFunction chunkFunctionFor (FastEnhancerChain::InstructionSet set) noexcept
{
#if defined(__x86_64__) || defined(_M_X64)
    switch (set)
    {
        case FastEnhancerChain::InstructionSet::avx512: return avx512::processChunk;
        case FastEnhancerChain::InstructionSet::avx2: return avx2::processChunk;
        case FastEnhancerChain::InstructionSet::sse2: break;
    }
#else
    juce::ignoreUnused (set);
#endif
    return sse2::processChunk;
}

void copyCoefficients (const EnhancerChain::Filter& filter, float (&lanes)[numCoefficients][8], int lane) noexcept
{
    const auto* raw = filter.coefficients->getRawCoefficients();
    for (int i = 0; i < numCoefficients; ++i)
        lanes[i][lane] = raw[i];
}
} // namespace

//==============================================================================
bool FastEnhancerChain::isSupported (InstructionSet set) noexcept
{
    if (set == InstructionSet::sse2)
        return true;

#if defined(__x86_64__) || defined(_M_X64)
    __builtin_cpu_init();
    const auto avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");

    if (set == InstructionSet::avx2)
        return avx2;

    return avx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl");
#else
    return false;
#endif
}

FastEnhancerChain::InstructionSet FastEnhancerChain::widestSupported() noexcept
{
    for (auto set : { InstructionSet::avx512, InstructionSet::avx2 })
        if (isSupported (set))
            return set;

    return InstructionSet::sse2;
}

const char* FastEnhancerChain::getName (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::avx512: return "AVX-512";
        case InstructionSet::avx2: return "AVX2";
        case InstructionSet::sse2: break;
    }
    return isX86 ? "SSE2" : "baseline";
}

void FastEnhancerChain::tanh (InstructionSet set, const float* input, float* output, int count) noexcept
{
    if (! isSupported (set))
        return;

    const ScopedFlushToZero flushToZero;

#if defined(__x86_64__) || defined(_M_X64)
    if (set == InstructionSet::avx512)
        return avx512::tanhArray (input, output, count);
    if (set == InstructionSet::avx2)
        return avx2::tanhArray (input, output, count);
#endif
    sse2::tanhArray (input, output, count);
}

FastEnhancerChain::FastEnhancerChain() noexcept
{
    setInstructionSet (widestSupported());
}

bool FastEnhancerChain::setInstructionSet (InstructionSet set) noexcept
{
    if (! isSupported (set))
        return false;

    instructionSet = set;
    processChunk = chunkFunctionFor (set);
    return true;
}

//==============================================================================
void FastEnhancerChain::prepare (double sampleRate, bool powerOn, bool focusMode)
{
    EnhancerChain::prepare (sampleRate, powerOn, focusMode);

    // The very coefficients the filter objects hold, so the two chains cannot drift apart.
    kernel = {};
    for (int c = 0; c < maxChannels; ++c)
    {
        copyCoefficients (warmthLowPass[c], kernel.stageOne, 4 * c + warmthLowPassLane);
        copyCoefficients (presenceHighPass[c], kernel.stageOne, 4 * c + presenceHighPassLane);
        copyCoefficients (edgeHighPass[c], kernel.stageOne, 4 * c + edgeHighPassLane);
        copyCoefficients (airHighPass[c], kernel.stageOne, 4 * c + airHighPassLane);
        copyCoefficients (presenceLowPass[c], kernel.stageTwo, 4 * c + presenceLowPassLane);
        copyCoefficients (edgeLowPass[c], kernel.stageTwo, 4 * c + edgeLowPassLane);
    }

    const auto* dc = dcBlocker[0].coefficients->getRawCoefficients();
    for (int i = 0; i < numCoefficients; ++i)
        kernel.dcBlocker[i] = dc[i];
}

void FastEnhancerChain::clearChannel (int c) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        kernel.stageOneState[0][4 * c + i] = kernel.stageOneState[1][4 * c + i] = 0.0f;
        kernel.stageTwoState[0][4 * c + i] = kernel.stageTwoState[1][4 * c + i] = 0.0f;
        kernel.envelope[4 * c + i] = 0.0f;
    }

    for (int i = 0; i < 2; ++i)
        kernel.dcBlockerState[c][i] = 0.0f;

    warmthEnvelope[c] = presenceEnvelope[c] = edgeEnvelope[c] = airEnvelope[c] = 0.0f;
}

bool FastEnhancerChain::fillSmootherValues (int numFrames) noexcept
{
    // Outside a ramp a smoother returns its target without changing.
    const auto fill = [numFrames] (LinearRampSmoother& smoother, float* values) {
        if (smoother.isRamping())
            for (int i = 0; i < numFrames; ++i)
                values[i] = smoother.getNextValue();
        else
            std::fill (values, values + numFrames, smoother.targetValue);
    };

    const auto smoothOnly = ! modeSmoother.isRamping() && modeSmoother.targetValue == 0.0f;
    fill (modeSmoother, scratch.mode);
    fill (powerSmoother, scratch.power);
    return smoothOnly;
}

void FastEnhancerChain::process (juce::AudioBuffer<float>& buffer, const ChainParameters& parameters) noexcept
{
    process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), parameters);
}

void FastEnhancerChain::process (float* const* channels, int numChannels, int numSamples,
                                 const ChainParameters& parameters) noexcept
{
    const ScopedFlushToZero flushToZero;

    numChannels = juce::jmin (numChannels, maxChannels);
    if (numChannels <= 0)
        return;

    const auto settings = makeSettings (withEmptyBandsLeftOut (parameters));
    powerSmoother.setTarget (parameters.powerOn ? 1.0f : 0.0f);
    modeSmoother.setTarget (parameters.focusMode ? 1.0f : 0.0f);

    for (int c = 0; c < numChannels; ++c)
    {
        kernel.envelope[4 * c + warmthEnvelopeLane] = warmthEnvelope[c];
        kernel.envelope[4 * c + presenceEnvelopeLane] = presenceEnvelope[c];
        kernel.envelope[4 * c + edgeEnvelopeLane] = edgeEnvelope[c];
        kernel.envelope[4 * c + airEnvelopeLane] = airEnvelope[c];
    }

    ChunkJob job;
    job.numChannels = numChannels;

    for (int start = 0; start < numSamples; start += chunkFrames)
    {
        job.numFrames = juce::jmin (chunkFrames, numSamples - start);
        for (int c = 0; c < numChannels; ++c)
            job.channels[c] = channels[c] + start;

        job.smoothOnly = fillSmootherValues (job.numFrames) && skipsUnheardCharacter;
        processChunk (kernel, settings, scratch, job);
    }

    // As in the reference: a channel whose bands, DC blocker or envelopes went non-finite starts
    // again from silence at the next block.
    for (int c = 0; c < numChannels; ++c)
    {
        warmthEnvelope[c] = kernel.envelope[4 * c + warmthEnvelopeLane];
        presenceEnvelope[c] = kernel.envelope[4 * c + presenceEnvelopeLane];
        edgeEnvelope[c] = kernel.envelope[4 * c + edgeEnvelopeLane];
        airEnvelope[c] = kernel.envelope[4 * c + airEnvelopeLane];

        const auto envelopes = warmthEnvelope[c] + presenceEnvelope[c] + edgeEnvelope[c] + airEnvelope[c];

        if (! std::isfinite (job.poison[c]) || ! std::isfinite (envelopes))
            clearChannel (c);
    }
}
