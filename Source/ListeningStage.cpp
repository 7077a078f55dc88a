#include "ListeningStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
constexpr double deltaGlideSeconds = 0.01;
constexpr double matchGlideSeconds = 0.1;

// The gain's time constants: while the window fills after Match level was switched on, and after.
constexpr double fillingTimeConstant = 0.25;
constexpr double settledTimeConstant = 2.0;

// Slots the window needs before its ratio is taken, as long as a loudness meter's momentary block.
constexpr int minimumSlots = 4;

// BS.1770's K-weighting as an analogue prototype, turned into biquads for the rate by the bilinear
// transform: a high shelf, then a high-pass.
constexpr double shelfFrequency = 1681.974450955533;
constexpr double shelfGainDecibels = 3.999843853973347;
constexpr double shelfQ = 0.7071752369554196;
constexpr double shelfMidGainExponent = 0.4996667741545416;
constexpr double highPassFrequency = 38.13547087602444;
constexpr double highPassQ = 0.5003270373238773;

// Loudness in LUFS is -0.691 + 10 log10 of the K-weighted mean square summed over the channels.
constexpr double loudnessOffset = -0.691;

float decibelsToGain (float decibels) noexcept
{
    // 10^(dB / 20), as e^(dB ln(10) / 20).
    return std::exp (decibels * (float) (2.302585092994046 / 20.0));
}
} // namespace

bool ListeningStage::useFusedMultiplyAdd (bool shouldUse) noexcept
{
    weighFrames = &weighFramesPortable;
#if ORVANE_LISTENING_FUSED
    if (shouldUse && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
    {
        weighFrames = &weighFramesFused;
        return true;
    }
#endif
    juce::ignoreUnused (shouldUse);
    return false;
}

float ListeningStage::smoothingCoefficient (int numFrames, double timeConstant) const noexcept
{
    return (float) (1.0 - std::exp (-(double) numFrames / (timeConstant * sampleRate)));
}

float ListeningStage::Glide::next() noexcept
{
    if (value < target)
        value = std::min (target, value + step);
    else if (value > target)
        value = std::max (target, value - step);
    return value;
}

ListeningStage::ListeningStage()
{
    prepare (sampleRate, false, false);
}

void ListeningStage::prepare (double newSampleRate, bool deltaOn, bool matchLevelOn) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;

    useFusedMultiplyAdd (true);
    slotFrames = std::max (1, (int) std::lround (slotSeconds * sampleRate));
    gateMeanSquare = std::pow (10.0, ((double) gateLufs - loudnessOffset) / 10.0);

    const auto k = [this] (double frequency)
    {
        return std::tan (juce::MathConstants<double>::pi * frequency / sampleRate);
    };

    {
        const auto K = k (shelfFrequency);
        const auto high = std::pow (10.0, shelfGainDecibels / 20.0);
        const auto mid = std::pow (high, shelfMidGainExponent);
        const auto a0 = 1.0 + K / shelfQ + K * K;
        weighting.b0[0] = (float) ((high + mid * K / shelfQ + K * K) / a0);
        weighting.b1[0] = (float) (2.0 * (K * K - high) / a0);
        weighting.b2[0] = (float) ((high - mid * K / shelfQ + K * K) / a0);
        weighting.a1[0] = (float) (2.0 * (K * K - 1.0) / a0);
        weighting.a2[0] = (float) ((1.0 - K / shelfQ + K * K) / a0);
    }
    {
        // The high-pass's numerator is 1 - 2 z^-1 + z^-2 without normalisation, as loudness meters
        // use it: its gain at high frequencies is a few thousandths of a decibel above 1.
        const auto K = k (highPassFrequency);
        const auto a0 = 1.0 + K / highPassQ + K * K;
        weighting.b0[1] = 1.0f;
        weighting.b1[1] = -2.0f;
        weighting.b2[1] = 1.0f;
        weighting.a1[1] = (float) (2.0 * (K * K - 1.0) / a0);
        weighting.a2[1] = (float) ((1.0 - K / highPassQ + K * K) / a0);
    }

    fullChunkFillingCoefficient = smoothingCoefficient ((int) std::size (gainRamp), fillingTimeConstant);
    fullChunkSettledCoefficient = smoothingCoefficient ((int) std::size (gainRamp), settledTimeConstant);

    delta.step = (float) (1.0 / std::max (1.0, deltaGlideSeconds * sampleRate));
    match.step = (float) (1.0 / std::max (1.0, matchGlideSeconds * sampleRate));
    delta.value = delta.target = deltaOn ? 1.0f : 0.0f;
    match.value = match.target = matchLevelOn ? 1.0f : 0.0f;
    resetMeter();
}

void ListeningStage::resetMeter() noexcept
{
    for (int stage = 0; stage < 2; ++stage)
        weighting.x1[stage] = weighting.x2[stage] = weighting.y1[stage] = weighting.y2[stage] = Lanes {};

    slotFill = 0;
    slotInput = slotOutput = 0.0;
    windowInput.fill (0.0);
    windowOutput.fill (0.0);
    windowCount = windowNext = 0;
    slotWasSilent = false;
    hasTarget = false;
    targetDecibels = gainDecibels = 0.0f;
    appliedGain = 1.0f;
}

bool ListeningStage::beginBlock (bool deltaOn, bool matchLevelOn) noexcept
{
    delta.target = deltaOn ? 1.0f : 0.0f;

    // Switched on from rest: the meter starts again, from unity gain.
    if (matchLevelOn && match.value == 0.0f && match.target == 0.0f)
        resetMeter();
    match.target = matchLevelOn ? 1.0f : 0.0f;

    return delta.value != 0.0f || delta.target != 0.0f || match.value != 0.0f || match.target != 0.0f;
}

void ListeningStage::processBypassed (float* const* channels, int numChannels, int numFrames) noexcept
{
    for (int i = 0; i < numFrames; ++i)
    {
        match.next();
        const auto keep = 1.0f - delta.next();
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= keep;
    }
}

void ListeningStage::bypassedScales (float* scales, int numFrames) const noexcept
{
    auto glide = delta;
    for (int i = 0; i < numFrames; ++i)
        scales[i] = 1.0f - glide.next();
}

template <int variant>
inline __attribute__ ((always_inline)) ListeningStage::Lanes
ListeningStage::weighFramesWith (KWeighting& w, const float* const* sources, int start, int end) noexcept
{
    // The histories stay in registers for the run.
    auto x1 = w.x1[0], x2 = w.x2[0], y1 = w.y1[0], y2 = w.y2[0];
    auto u1 = w.x1[1], u2 = w.x2[1], v1 = w.y1[1], v2 = w.y2[1];
    Lanes sum {};

    const auto step = [&] (Lanes x) noexcept
    {
        // The feed-forward part and the older feedback term first, so that each frame waits
        // on the one before for a single multiply and subtraction only.
        const auto y = (w.b0[0] * x + w.b1[0] * x1 + w.b2[0] * x2 - w.a2[0] * y2) - w.a1[0] * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;

        // The high-pass's numerator is 1 - 2 z^-1 + z^-2.
        const auto v = ((y + u2) - (u1 + u1) - w.a2[1] * v2) - w.a1[1] * v1;
        u2 = u1;
        u1 = y;
        v2 = v1;
        v1 = v;

        sum += v * v;
    };

    // Four frames of each signal at a time, turned into four frames of all signals.
    int i = start;
    for (; i + 4 <= end; i += 4)
    {
        Lanes in[4];
        for (int signal = 0; signal < 4; ++signal)
            std::memcpy (&in[signal], sources[signal] + i, sizeof (Lanes));

        const auto low01 = __builtin_shufflevector (in[0], in[1], 0, 4, 1, 5);
        const auto high01 = __builtin_shufflevector (in[0], in[1], 2, 6, 3, 7);
        const auto low23 = __builtin_shufflevector (in[2], in[3], 0, 4, 1, 5);
        const auto high23 = __builtin_shufflevector (in[2], in[3], 2, 6, 3, 7);
        step (__builtin_shufflevector (low01, low23, 0, 1, 4, 5));
        step (__builtin_shufflevector (low01, low23, 2, 3, 6, 7));
        step (__builtin_shufflevector (high01, high23, 0, 1, 4, 5));
        step (__builtin_shufflevector (high01, high23, 2, 3, 6, 7));
    }
    for (; i < end; ++i)
        step (Lanes { sources[0][i], sources[1][i], sources[2][i], sources[3][i] });

    w.x1[0] = x1;
    w.x2[0] = x2;
    w.y1[0] = y1;
    w.y2[0] = y2;
    w.x1[1] = u1;
    w.x2[1] = u2;
    w.y1[1] = v1;
    w.y2[1] = v2;
    return sum;
}

ListeningStage::Lanes ListeningStage::weighFramesPortable (KWeighting& w, const float* const* sources,
                                                           int start, int end) noexcept
{
    return weighFramesWith<0> (w, sources, start, end);
}

#if ORVANE_LISTENING_FUSED
// The same for processors with fused multiply-add: fewer instructions, and each frame waits on the
// one before for one instruction of the first section.
__attribute__ ((target ("avx2,fma"))) ListeningStage::Lanes
ListeningStage::weighFramesFused (KWeighting& w, const float* const* sources, int start, int end) noexcept
{
    return weighFramesWith<1> (w, sources, start, end);
}
#endif

bool ListeningStage::measure (const float* const* output, const float* const* dry, int numChannels,
                              int numFrames) noexcept
{
    jassert (numFrames <= (int) std::size (silence));
    const float* const sources[4] = { dry[0], numChannels > 1 ? dry[1] : silence, output[0],
                                      numChannels > 1 ? output[1] : silence };

    double chunkInput = 0.0, chunkOutput = 0.0;

    for (int start = 0; start < numFrames;)
    {
        const auto frames = std::min (numFrames - start, slotFrames - slotFill);

        const auto sum = weighFrames (weighting, sources, start, start + frames);
        const float squares[4] = { sum[0], sum[1], sum[2], sum[3] };

        const auto input = (double) squares[0] + (double) squares[1];
        const auto out = (double) squares[2] + (double) squares[3];
        slotInput += input;
        slotOutput += out;
        chunkInput += input;
        chunkOutput += out;

        slotFill += frames;
        start += frames;
        if (slotFill >= slotFrames)
            closeSlot();
    }

    // A filter fed a non-finite sample would stay so: it starts again from silence.
    if (!std::isfinite (chunkInput) || !std::isfinite (chunkOutput))
    {
        const auto gain = gainDecibels;
        const auto target = targetDecibels;
        const auto had = hasTarget;
        resetMeter();
        gainDecibels = gain;
        targetDecibels = target;
        hasTarget = had;
        appliedGain = decibelsToGain (gain);
        return false;
    }

    const auto threshold = gateMeanSquare * numFrames;
    return chunkInput >= threshold && chunkOutput >= threshold;
}

void ListeningStage::closeSlot() noexcept
{
    const auto input = slotInput / slotFrames;
    const auto output = slotOutput / slotFrames;
    slotInput = slotOutput = 0.0;
    slotFill = 0;

    // Silence in either signal says nothing about the ratio: the window keeps the last heard
    // three seconds, and the gain holds.
    slotWasSilent = !(input >= gateMeanSquare && output >= gateMeanSquare);
    if (slotWasSilent)
        return;

    windowInput[(size_t) windowNext] = input;
    windowOutput[(size_t) windowNext] = output;
    windowNext = (windowNext + 1) % windowSlots;
    windowCount = std::min (windowCount + 1, windowSlots);

    if (windowCount < minimumSlots)
        return;

    double sumInput = 0.0, sumOutput = 0.0;
    for (int i = 0; i < windowCount; ++i)
    {
        sumInput += windowInput[(size_t) i];
        sumOutput += windowOutput[(size_t) i];
    }

    targetDecibels = (float) juce::jlimit (-(double) gainLimitDecibels, (double) gainLimitDecibels,
                                           10.0 * std::log10 (sumInput / sumOutput));
    hasTarget = true;
}

void ListeningStage::chunkProcessed (float* const* output, const float* const* dry, int numChannels,
                                     int numFrames) noexcept
{
    numChannels = std::min (numChannels, 2);
    if (numFrames <= 0 || numChannels <= 0)
        return;

    const auto metering = match.value != 0.0f || match.target != 0.0f;
    if (metering && measure (output, dry, numChannels, numFrames) && hasTarget && !slotWasSilent)
    {
        const auto filling = windowCount < windowSlots;
        const auto coefficient =
            numFrames == (int) std::size (gainRamp)
                ? (filling ? fullChunkFillingCoefficient : fullChunkSettledCoefficient)
                : smoothingCoefficient (numFrames, filling ? fillingTimeConstant : settledTimeConstant);
        gainDecibels += (targetDecibels - gainDecibels) * coefficient;
    }

    // The gain moves in a straight line across the chunk to its new value, the last frame exactly
    // there; the line is filled only while Match level has a say in the output.
    const auto startGain = appliedGain;
    const auto endGain = decibelsToGain (gainDecibels);
    const auto gainStep = (endGain - startGain) / (float) numFrames;
    appliedGain = endGain;
    if (metering)
    {
        for (int i = 0; i < numFrames; ++i)
            gainRamp[i] = startGain + gainStep * (float) (i + 1);
        gainRamp[numFrames - 1] = endGain;
    }

    if (delta.isMoving() || match.isMoving())
    {
        for (int i = 0; i < numFrames; ++i)
        {
            const auto scale = 1.0f + match.next() * (gainRamp[i] - 1.0f);
            const auto subtract = delta.next();

            for (int c = 0; c < numChannels; ++c)
                output[c][i] = output[c][i] * scale - subtract * dry[c][i];
        }
        return;
    }

    // At rest each switch is fully on or off: the same arithmetic, in loops the compiler vectorises.
    const auto subtract = delta.value;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = output[c];
        const auto* in = dry[c];

        if (match.value == 0.0f)
            for (int i = 0; i < numFrames; ++i)
                out[i] = out[i] - subtract * in[i];
        else
            for (int i = 0; i < numFrames; ++i)
                out[i] = out[i] * gainRamp[i] - subtract * in[i];
    }
}
