#include "FastEnhancerChain.h"

#include <algorithm>
#include "core/FastChainFloatMode.h"

#include <cmath>
#include <vector>

using namespace orvane::fastchain;

namespace
{
#if defined(__x86_64__) || defined(_M_X64)
constexpr bool isX86 = true;
#else
constexpr bool isX86 = false;
#endif

/** The block's settings, formed exactly as EnhancerChain forms them. */
KernelSettings makeSettings (const ChainParameters& p) noexcept
{
    return makeKernelSettings (p, juce::Decibels::decibelsToGain (p.outputDecibels));
}

struct KernelEntryPoints
{
    ChunkFunction chunk;
    OversampledChunkFunction oversampledChunk;
    void (*delayDry) (OversamplingState&, float* const*, int, int);
};

KernelEntryPoints entryPointsFor (FastEnhancerChain::InstructionSet set) noexcept
{
#if defined(__x86_64__) || defined(_M_X64)
    switch (set)
    {
        case FastEnhancerChain::InstructionSet::avx512:
            return { avx512::processChunk, avx512::processChunkOversampled, avx512::delayDry };
        case FastEnhancerChain::InstructionSet::avx2:
            return { avx2::processChunk, avx2::processChunkOversampled, avx2::delayDry };
        case FastEnhancerChain::InstructionSet::sse2: break;
    }
#else
    juce::ignoreUnused (set);
#endif
    return { sse2::processChunk, sse2::processChunkOversampled, sse2::delayDry };
}

//==============================================================================
// High quality's filters.

/** The modified Bessel function I0, by its power series (converges fast for the arguments a Kaiser
    window needs). */
double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1.0e-17)
            break;
    }
    return sum;
}

/** A linear-phase low-pass by the Kaiser window method: cutoff and transition width as fractions
    of the rate it runs at, attenuation in dB; an odd number of taps, unity gain at DC. A cutoff of
    a quarter of the rate gives a half-band filter, every second tap from the centre exactly 0. */
std::vector<double> designKaiserLowPass (double cutoff, double transition, double attenuation)
{
    const auto beta = 0.1102 * (attenuation - 8.7);
    auto numTaps = (int) std::ceil ((attenuation - 7.95) / (14.36 * transition)) + 1;
    numTaps |= 1;

    const auto centre = (numTaps - 1) / 2;
    std::vector<double> taps ((size_t) numTaps);
    double sum = 0.0;

    for (int i = 0; i < numTaps; ++i)
    {
        const auto n = i - centre;
        const auto x = 2.0 * cutoff * n;
        const auto isZeroOfSinc = n != 0 && x == std::round (x);
        const auto sinc = n == 0 ? 1.0 : (isZeroOfSinc ? 0.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x));
        const auto r = (double) n / centre;
        const auto window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
        taps[(size_t) i] = 2.0 * cutoff * sinc * window;
        sum += taps[(size_t) i];
    }

    for (auto& t : taps)
        t /= sum;
    return taps;
}

/** Splits an FIR into the two branches of a polyphase stage, each the run of taps from its first
    non-zero one to its last (the zeros of a half-band filter leave one branch a single tap). An
    upsampling stage takes twice the taps (the zeros put between the input frames halve the gain);
    a downsampling stage may take a few zero taps in front, as extra delay. */
void makePolyphaseStage (PolyphaseStage& stage, const std::vector<double>& taps, bool upsampling, int extraDelay)
{
    stage = {};
    std::vector<std::pair<int, double>> branches[2]; // (delay, coefficient)

    for (size_t i = 0; i < taps.size(); ++i)
    {
        const auto m = (int) i + extraDelay;
        const auto branch = m % 2;
        const auto delay = upsampling ? (m - branch) / 2 : (m + branch) / 2;
        branches[branch].emplace_back (delay, upsampling ? 2.0 * taps[i] : taps[i]);
    }

    for (int branch = 0; branch < 2; ++branch)
    {
        auto& list = branches[branch];
        while (! list.empty() && list.back().second == 0.0)
            list.pop_back();
        auto first = list.begin();
        while (first != list.end() && first->second == 0.0)
            ++first;
        if (first == list.end())
            continue;

        const auto count = (int) (list.end() - first);
        jassert (count <= maxBranchTaps && list.back().first <= maxStageHistory);

        stage.firstDelay[branch] = first->first;
        stage.numTaps[branch] = std::min (count, maxBranchTaps);
        for (int t = 0; t < stage.numTaps[branch]; ++t)
            stage.coefficient[branch][t] = (float) first[t].second;
        stage.history = std::max (stage.history, std::min (list.back().first, maxStageHistory));
    }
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

FastEnhancerChain::FastEnhancerChain() noexcept : oversampling (std::make_unique<OversamplingState>())
{
    setInstructionSet (widestSupported());
}

bool FastEnhancerChain::setInstructionSet (InstructionSet set) noexcept
{
    if (! isSupported (set))
        return false;

    instructionSet = set;
    const auto entryPoints = entryPointsFor (set);
    processChunk = entryPoints.chunk;
    processChunkOversampled = entryPoints.oversampledChunk;
    delayDry = entryPoints.delayDry;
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

    designOversampling (sampleRate);
    hasPreviousBlock = false;
}

void FastEnhancerChain::designOversampling (double sampleRate)
{
    auto& os = *oversampling;

    // Attenuation of the stages next to the base rate. Harmonics above half the sample rate that
    // reach the last stop band come out at least this far below themselves, and they are already
    // well below the fundamental. The stages further up only meet what lies far above the audible
    // band (images near multiples of twice the base rate, harmonics of high order) and need less.
    // Measured from 1 to 12.5 kHz, more attenuation (up to 90 dB in every stage) changes no alias
    // figure: what remains comes from the envelope followers (see the kernel).
    constexpr double attenuation = 75.0;
    constexpr double outerAttenuation = 50.0;

    // Flat up to 20 kHz (or a little below half the rate, for rates under 44.1 kHz). The last
    // downsampling stage stops at exactly half the base rate: whatever lies above it would fold
    // back into the audible band. The first upsampling stage may be a half-band filter: what its
    // transition lets through lies above half the base rate, and the downsampling removes it.
    const auto passband = std::min (20000.0, 0.454 * sampleRate);
    const auto nyquist = 0.5 * sampleRate;

    int latency = 0; // in frames at the high rate
    for (int stage = 0; stage < oversamplingStages; ++stage)
    {
        const auto rate = sampleRate * (2 << stage);
        const auto framesPerStageFrame = oversamplingFactor >> (stage + 1);

        // The later stages only have to keep images and aliases away from [0, nyquist]: wide
        // transitions, few taps.
        const auto upTaps = stage == 0 ? designKaiserLowPass (0.25, 2.0 * (nyquist - passband) / rate, attenuation)
                                       : designKaiserLowPass (0.25, (0.5 * rate - sampleRate) / rate, outerAttenuation);
        const auto downTaps = stage == 0 ? designKaiserLowPass (0.5 * (passband + nyquist) / rate,
                                                                (nyquist - passband) / rate, attenuation)
                                         : upTaps;

        makePolyphaseStage (os.up[stage], upTaps, true, 0);
        latency += (int) (upTaps.size() - 1) / 2 * framesPerStageFrame;
        latency += (int) (downTaps.size() - 1) / 2 * framesPerStageFrame;

        if (stage + 1 < oversamplingStages)
            makePolyphaseStage (os.down[stage], downTaps, false, 0);
        else
        {
            // A few frames more at the high rate make the whole latency a whole number of base
            // frames, so the dry signal can wait for the saturated one exactly.
            const auto extra = (oversamplingFactor - latency % oversamplingFactor) % oversamplingFactor;
            makePolyphaseStage (os.down[stage], downTaps, false, extra);
            latency += extra;
        }
    }

    os.dryDelay = std::min (latency / oversamplingFactor, maxDryDelay);
    jassert (os.dryDelay * oversamplingFactor == latency);

    // The envelopes rise and fall in the same time at the high rate, where the followers take
    // `steps` steps per base frame: (1 - k')^steps = 1 - k.
    static constexpr double attack[4] = { 0.2, 0.22, 0.25, 0.25 };
    static constexpr double release[4] = { 0.05, 0.06, 0.07, 0.08 };
    constexpr double steps = oversamplingFactor * envelopeSteps;
    for (int lane = 0; lane < 8; ++lane)
    {
        os.envelopeAttack[lane] = (float) (1.0 - std::pow (1.0 - attack[lane % 4], 1.0 / steps));
        os.envelopeRelease[lane] = (float) (1.0 - std::pow (1.0 - release[lane % 4], 1.0 / steps));
    }

    resetHighQuality();
}

void FastEnhancerChain::resetHighQuality() noexcept
{
    auto& os = *oversampling;
    for (auto& stage : os.upLines)
        for (auto& line : stage)
            std::fill (std::begin (line.frames), std::end (line.frames), 0.0f);
    for (auto& stage : os.downLines)
        for (auto& channel : stage)
            for (auto& line : channel)
                std::fill (std::begin (line.frames), std::end (line.frames), 0.0f);
    for (auto& line : os.dryLines)
        std::fill (std::begin (line), std::end (line), 0.0f);
    std::fill (std::begin (os.envelope), std::end (os.envelope), 0.0f);
    std::fill (std::begin (os.lastBand), std::end (os.lastBand), 0.0f);
    for (auto& channel : os.dcBlockerState)
        channel[0] = channel[1] = 0.0;
}

int FastEnhancerChain::getHighQualityLatency() const noexcept
{
    return oversampling->dryDelay;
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

    // High quality's filter histories and envelopes of the channel; its dry delay carries the
    // input as it came.
    auto& os = *oversampling;
    for (auto& stage : os.upLines)
        for (int signal = 5 * c; signal < 5 * c + 5; ++signal)
            std::fill (std::begin (stage[signal].frames), std::end (stage[signal].frames), 0.0f);
    for (auto& stage : os.downLines)
        for (auto& line : stage[c])
            std::fill (std::begin (line.frames), std::end (line.frames), 0.0f);
    for (int i = 0; i < 4; ++i)
        os.envelope[4 * c + i] = os.lastBand[4 * c + i] = 0.0f;
    os.dcBlockerState[c][0] = os.dcBlockerState[c][1] = 0.0;
}

float FastEnhancerChain::fillSmootherValues (int numFrames) noexcept
{
    // Outside a ramp a smoother returns its target without changing.
    const auto fill = [numFrames] (LinearRampSmoother& smoother, float* values) {
        if (smoother.isRamping())
            for (int i = 0; i < numFrames; ++i)
                values[i] = smoother.getNextValue();
        else
            std::fill (values, values + numFrames, smoother.targetValue);
    };

    const auto restingMode = modeSmoother.isRamping() ? -1.0f : modeSmoother.targetValue;
    fill (modeSmoother, scratch.mode);
    fill (powerSmoother, scratch.power);
    return restingMode;
}

void FastEnhancerChain::process (juce::AudioBuffer<float>& buffer, const ChainParameters& parameters) noexcept
{
    process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), parameters);
}

void FastEnhancerChain::process (float* const* channels, int numChannels, int numSamples,
                                 const ChainParameters& parameters) noexcept
{
    run (channels, numChannels, numSamples, parameters, false);
}

void FastEnhancerChain::processHighQuality (juce::AudioBuffer<float>& buffer, const ChainParameters& parameters) noexcept
{
    processHighQuality (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), parameters);
}

void FastEnhancerChain::processHighQuality (float* const* channels, int numChannels, int numSamples,
                                            const ChainParameters& parameters) noexcept
{
    run (channels, numChannels, numSamples, parameters, true);
}

void FastEnhancerChain::delayHighQuality (float* const* channels, int numChannels, int numSamples) noexcept
{
    numChannels = juce::jmin (numChannels, maxChannels);
    if (numChannels > 0)
        delayDry (*oversampling, channels, numChannels, numSamples);
}

bool FastEnhancerChain::startGlides (const KernelSettings& settings) noexcept
{
    float targets[Glides::count];
    for (int k = 0; k < numCharacterSettings; ++k)
        targets[k] = settings.*characterSettingFields[k];
    targets[Glides::mix] = settings.mix;
    targets[Glides::gain] = settings.gain;

    // The first block after prepare starts where it is told.
    if (! hasPreviousBlock)
    {
        glides.framesPerGlide = juce::jmax (1, (int) std::floor (glideSeconds * getSampleRate()));
        glides.framesLeft = 0;
        std::copy (std::begin (targets), std::end (targets), glides.current);
        std::copy (std::begin (targets), std::end (targets), glides.target);
        return false;
    }

    if (! std::equal (std::begin (targets), std::end (targets), glides.target))
    {
        // Everything starts a new glide from where it is now; what is at rest stays where it is.
        std::copy (std::begin (glides.current), std::end (glides.current), glides.from);
        std::copy (std::begin (targets), std::end (targets), glides.target);
        glides.charactersMove = ! std::equal (glides.from, glides.from + numCharacterSettings, targets);
        glides.framesLeft = glides.framesPerGlide;
    }

    return glides.framesLeft > 0;
}

void FastEnhancerChain::fillGlides (int numFrames, ChunkJob& job) noexcept
{
    // Where each frame is along the glide: smoothstep, 3 t^2 - 2 t^3, flat at both ends. From
    // `arrived` on, every frame is at the targets.
    alignas (64) float shape[chunkFrames];
    const auto perGlide = (float) glides.framesPerGlide;
    auto arrived = numFrames;
    for (int i = 0; i < numFrames; ++i)
    {
        if (glides.framesLeft > 0 && --glides.framesLeft > 0)
        {
            const auto t = (perGlide - (float) glides.framesLeft) / perGlide;
            shape[i] = t * t * (3.0f - 2.0f * t);
        }
        else
        {
            arrived = std::min (arrived, i);
            shape[i] = 1.0f;
        }
    }

    // Pass 2 works on whole vectors: the frames up to the next one repeat the last frame's values.
    const auto paddedFrames = std::min (chunkFrames, (numFrames + 15) / 16 * 16);
    for (int k = 0; k < Glides::count; ++k)
    {
        if (k < numCharacterSettings && ! glides.charactersMove)
            continue;

        float* values = k < numCharacterSettings ? scratch.characterSettings[k] : (k == Glides::mix ? scratch.mix : scratch.gain);
        const auto from = glides.from[k], to = glides.target[k], distance = to - from;
        for (int i = 0; i < arrived; ++i)
            values[i] = from + distance * shape[i];
        std::fill (values + arrived, values + paddedFrames, to);
        if (arrived == numFrames)
            std::fill (values + numFrames, values + paddedFrames, values[numFrames - 1]);
        glides.current[k] = values[numFrames - 1];
    }

    job.glides = true;
    job.glidesCharacters = glides.charactersMove;
}

void FastEnhancerChain::peekHighQualityDelay (const float* const* input, float* const* output, int numChannels,
                                              int numSamples) const noexcept
{
    // The delay line's first dryDelay frames are the ones still owed from earlier blocks.
    const auto& os = *oversampling;
    for (int c = 0; c < juce::jmin (numChannels, maxChannels); ++c)
        for (int i = 0; i < numSamples; ++i)
            output[c][i] = i < os.dryDelay ? os.dryLines[c][i] : input[c][i - os.dryDelay];
}

void FastEnhancerChain::carryChannels (float* const* channels, int numChannels, int start, bool highQuality,
                                       const KernelSettings& settings, const ChunkJob& job) noexcept
{
    // What the kernel does to a channel whose wet signal is its dry one: (x + (x - x) u) g is x g.
    // The dry frames go where the kernel leaves its own, so the observer finds them there.
    const auto numFrames = job.numFrames;
    auto& os = *oversampling;
    for (int c = processedChannels; c < numChannels; ++c)
    {
        auto* samples = channels[c] + start;
        auto* dry = scratch.input[c];
        if (highQuality)
        {
            auto* line = os.dryLines[c];
            std::copy (samples, samples + numFrames, line + os.dryDelay);
            std::copy (line, line + numFrames, dry);
            std::copy (line + numFrames, line + numFrames + os.dryDelay, line);
        }
        else
        {
            std::copy (samples, samples + numFrames, dry);
        }

        if (job.glides)
            for (int i = 0; i < numFrames; ++i)
                samples[i] = dry[i] * scratch.gain[i];
        else
            for (int i = 0; i < numFrames; ++i)
                samples[i] = dry[i] * settings.gain;
    }
}

float* FastEnhancerChain::getHighQualityPendingDry (int channel) noexcept
{
    return oversampling->dryLines[juce::jlimit (0, maxChannels - 1, channel)];
}

void FastEnhancerChain::run (float* const* channels, int numChannels, int numSamples,
                             const ChainParameters& parameters, bool highQuality) noexcept
{
    const ScopedFlushToZero flushToZero;

    numChannels = juce::jmin (numChannels, maxChannels);
    if (numChannels <= 0)
        return;

    const auto settings = makeSettings (withEmptyBandsLeftOut (parameters));
    powerSmoother.setTarget (parameters.powerOn ? 1.0f : 0.0f);
    modeSmoother.setTarget (parameters.focusMode ? 1.0f : 0.0f);

    const auto processed = juce::jmin (numChannels, processedChannels);
    for (int c = 0; c < processed; ++c)
    {
        kernel.envelope[4 * c + warmthEnvelopeLane] = warmthEnvelope[c];
        kernel.envelope[4 * c + presenceEnvelopeLane] = presenceEnvelope[c];
        kernel.envelope[4 * c + edgeEnvelopeLane] = edgeEnvelope[c];
        kernel.envelope[4 * c + airEnvelopeLane] = airEnvelope[c];
    }

    ChunkJob job;
    job.numChannels = processed;

    const auto gliding = glidesControls && numSamples > 0 && startGlides (settings);
    const auto settingsHaveBands = settings.focusWarmthScale != 0.0f || settings.focusPresenceScale != 0.0f
                                   || settings.focusEdgeScale != 0.0f || settings.focusAirScale != 0.0f
                                   || settings.smoothWarmthScale != 0.0f || settings.smoothPresenceScale != 0.0f
                                   || settings.smoothEdgeScale != 0.0f || settings.smoothAirScale != 0.0f;

    for (int start = 0; start < numSamples; start += chunkFrames)
    {
        job.numFrames = juce::jmin (chunkFrames, numSamples - start);
        for (int c = 0; c < processed; ++c)
            job.channels[c] = channels[c] + start;

        job.glides = job.glidesCharacters = false;
        if (gliding && glides.framesLeft > 0)
            fillGlides (job.numFrames, job);

        const auto restingMode = fillSmootherValues (job.numFrames);
        if (wetShare != nullptr)
        {
            for (int i = 0; i < job.numFrames; ++i)
                scratch.power[i] *= wetShare[i];
            wetShare += job.numFrames;
        }

        job.tap = observer != nullptr && ! highQuality && processed == numChannels
                      ? observer->tapChunk (numChannels, job.numFrames)
                      : nullptr;
        job.smoothOnly = restingMode == 0.0f && skipsUnheardCharacter;
        job.focusOnly = highQuality && restingMode == 1.0f && skipsUnheardCharacter;
        if (processed > 0)
        {
            if (highQuality)
                processChunkOversampled (kernel, *oversampling, settings, scratch, job);
            else
                processChunk (kernel, settings, scratch, job);
        }

        if (processed < numChannels)
            carryChannels (channels, numChannels, start, highQuality, settings, job);

        // The kernel leaves the chunk's dry frames, as it mixed them, in the scratch.
        if (observer != nullptr)
        {
            bandsAtWork = settingsHaveBands || job.glidesCharacters;
            float* output[2] = { channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr };
            const float* dry[2] = { scratch.input[0], scratch.input[1] };
            observer->chunkProcessed (output, dry, numChannels, job.numFrames);
        }
    }

    if (numSamples > 0)
        hasPreviousBlock = true;

    // As in the reference: a channel whose bands, DC blocker or envelopes went non-finite starts
    // again from silence at the next block.
    for (int c = 0; c < processed; ++c)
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
