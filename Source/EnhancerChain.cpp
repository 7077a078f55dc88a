#include "EnhancerChain.h"

#include <cmath>

//==============================================================================
void LinearRampSmoother::reset (double sampleRate, double rampSeconds) noexcept
{
    stepsPerRamp = (int) std::floor (rampSeconds * sampleRate);
    currentValue = targetValue;
    remainingSteps = 0;
}

void LinearRampSmoother::setCurrentAndTarget (float value) noexcept
{
    currentValue = value;
    targetValue = value;
    remainingSteps = 0;
}

void LinearRampSmoother::setTarget (float value) noexcept
{
    if (value == targetValue)
        return;

    if (stepsPerRamp <= 0)
    {
        setCurrentAndTarget (value);
        return;
    }

    targetValue = value;
    remainingSteps = stepsPerRamp;
    stepSize = (targetValue - currentValue) / (float) remainingSteps;
}

float LinearRampSmoother::getNextValue() noexcept
{
    if (remainingSteps <= 0)
        return targetValue;

    if (--remainingSteps == 0)
        currentValue = targetValue;
    else
        currentValue += stepSize;

    return currentValue;
}

//==============================================================================
namespace
{
constexpr float sqrtTwo = 1.41421354f; // the Butterworth damping 1/Q for Q = 1/sqrt(2)

inline float clamp01 (float v) noexcept
{
    return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v);
}

inline void followEnvelope (float& envelope, float bandSample, float attack, float release) noexcept
{
    const auto level = std::abs (bandSample);
    const auto k = envelope < level ? attack : release;
    envelope = envelope + k * (level - envelope);
}

/** The offset pair of the Focus character: not symmetric about zero, so it adds even harmonics. */
inline float biasedPair (float b, float k) noexcept
{
    return std::tanh ((b + 0.12f) * k) + 0.65f * std::tanh ((b - 0.07f) * k);
}

/** Everything in the per-sample formulas that depends only on the block's parameters. */
struct BlockSettings
{
    explicit BlockSettings (const ChainParameters& p) noexcept
    {
        const auto a = clamp01 (p.amountPercent / 100.0f);
        const auto w = clamp01 (p.warmthPercent / 100.0f);
        const auto pr = clamp01 (p.presencePercent / 100.0f);
        const auto e = clamp01 (p.edgePercent / 100.0f);
        const auto r = clamp01 (p.airPercent / 100.0f);

        mix = clamp01 (p.mixPercent / 100.0f);
        gain = juce::Decibels::decibelsToGain (p.outputDecibels);

        W = w * a;
        P = pr * a;
        E = e * a;
        R = r * a;

        focusWarmthDrive = W + 1.7f;
        focusPresenceDrive = 1.9f * P + 2.0f;
        focusEdgeDrive = 2.1f * E + 2.2f;
        focusAirDrive = 1.7f * R + 1.8f;

        smoothWarmthDrive = 1.1f * W + 1.8f;
        smoothPresenceDrive = 1.2f * P + 1.7f;
        smoothEdgeDrive = E + 1.5f;
        smoothAirDrive = 0.9f * R + 1.35f;
    }

    float mix, gain;
    float W, P, E, R;
    float focusWarmthDrive, focusPresenceDrive, focusEdgeDrive, focusAirDrive;
    float smoothWarmthDrive, smoothPresenceDrive, smoothEdgeDrive, smoothAirDrive;
};

struct BandSamples
{
    float x, L, M, H, T;
    float eL, eM, eH, eT;
};

inline float focusCharacter (const BandSamples& b, const BlockSettings& s) noexcept
{
    const auto warmth = 0.45f * s.W * (std::tanh (s.focusWarmthDrive * b.L) - 0.9f * b.L);

    const auto presenceWeight = 0.7f + 0.8f * clamp01 (4.0f * b.eM);
    const auto presence = 0.58f * s.P * presenceWeight
                          * (biasedPair (b.M, s.focusPresenceDrive) - 1.08f * b.M);

    const auto edgeWeight = 0.7f + 0.9f * clamp01 (4.5f * b.eH);
    const auto edge = 0.62f * s.E * edgeWeight * (biasedPair (b.H, s.focusEdgeDrive) - 1.08f * b.H);

    const auto airWeight = 1.0f - 0.45f * clamp01 (8.0f * b.eT);
    const auto air = 0.42f * s.R * airWeight * (biasedPair (b.T, s.focusAirDrive) - 1.08f * b.T);

    auto sum = warmth + b.x;
    sum += presence;
    sum += edge;
    sum += air;
    return 0.985f * std::tanh (1.06f * sum);
}

inline float smoothCharacter (const BandSamples& b, const BlockSettings& s) noexcept
{
    const auto warmthWeight = 0.75f + 0.6f * clamp01 (4.0f * b.eL);
    const auto warmth = 0.58f * s.W * warmthWeight * (std::tanh (s.smoothWarmthDrive * b.L) - 0.9f * b.L);

    const auto presence = 0.45f * s.P * (std::tanh (s.smoothPresenceDrive * b.M) - 0.9f * b.M);

    const auto edgeWeight = 1.0f - 0.35f * clamp01 (7.0f * b.eH);
    const auto edge = 0.35f * s.E * edgeWeight * (std::tanh (s.smoothEdgeDrive * b.H) - 0.9f * b.H);

    const auto airWeight = 1.0f - 0.55f * clamp01 (10.0f * b.eT);
    const auto air = 0.26f * s.R * airWeight * (std::tanh (s.smoothAirDrive * b.T) - 0.9f * b.T);

    auto sum = warmth + b.x;
    sum += presence;
    sum += edge;
    sum += air;
    return 0.992f * std::tanh (1.03f * sum);
}

void setCoefficients (juce::dsp::IIR::Filter<float>& filter, const std::array<float, 5>& c)
{
    filter.coefficients = new juce::dsp::IIR::Coefficients<float> (c[0], c[1], c[2], 1.0f, c[3], c[4]);
}
} // namespace

//==============================================================================
// At low sample rates a band's cut-off can reach half the sample rate, where the bilinear design
// has no stable answer (tan reaches infinity at w = pi / 2). There a low-pass passes everything the
// rate can carry, so it becomes a plain wire, and a high-pass passes nothing, so the band it opens
// is empty and its term is exactly zero. Below that limit the design is the usual one.
bool EnhancerChain::reachesHalfTheSampleRate (double sampleRate, float frequency) noexcept
{
    return 2.0 * (double) frequency >= sampleRate;
}

std::array<float, 5> EnhancerChain::lowPassCoefficients (double sampleRate, float frequency) noexcept
{
    if (reachesHalfTheSampleRate (sampleRate, frequency))
        return { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    const auto w = juce::MathConstants<float>::pi * frequency / (float) sampleRate;
    const auto n = 1.0f / std::tan (w);
    const auto d = 1.0f / (1.0f + sqrtTwo * n + n * n);
    return { d, 2.0f * d, d, 2.0f * d * (1.0f - n * n), d * (1.0f - sqrtTwo * n + n * n) };
}

std::array<float, 5> EnhancerChain::highPassCoefficients (double sampleRate, float frequency) noexcept
{
    if (reachesHalfTheSampleRate (sampleRate, frequency))
        return { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    const auto w = juce::MathConstants<float>::pi * frequency / (float) sampleRate;
    const auto n = std::tan (w);
    const auto d = 1.0f / (1.0f + sqrtTwo * n + n * n);
    return { d, -2.0f * d, d, 2.0f * d * (n * n - 1.0f), d * (1.0f - sqrtTwo * n + n * n) };
}

void EnhancerChain::prepare (double sampleRate, bool powerOn, bool focusMode)
{
    currentSampleRate = sampleRate;

    const auto warmthLow = lowPassCoefficients (sampleRate, warmthCutoff);
    const auto presenceHighPassC = highPassCoefficients (sampleRate, presenceLow);
    const auto presenceLowPassC = lowPassCoefficients (sampleRate, presenceHigh);
    const auto edgeHighPassC = highPassCoefficients (sampleRate, edgeLow);
    const auto edgeLowPassC = lowPassCoefficients (sampleRate, edgeHigh);
    const auto airHigh = highPassCoefficients (sampleRate, airCutoff);
    const auto dc = highPassCoefficients (sampleRate, dcBlockerCutoff);

    for (int c = 0; c < maxChannels; ++c)
    {
        setCoefficients (warmthLowPass[c], warmthLow);
        setCoefficients (presenceHighPass[c], presenceHighPassC);
        setCoefficients (presenceLowPass[c], presenceLowPassC);
        setCoefficients (edgeHighPass[c], edgeHighPassC);
        setCoefficients (edgeLowPass[c], edgeLowPassC);
        setCoefficients (airHighPass[c], airHigh);
        setCoefficients (dcBlocker[c], dc);
        clearChannelState (c);
    }

    powerSmoother.reset (sampleRate, powerRampSeconds);
    powerSmoother.setCurrentAndTarget (powerOn ? 1.0f : 0.0f);
    modeSmoother.reset (sampleRate, modeRampSeconds);
    modeSmoother.setCurrentAndTarget (focusMode ? 1.0f : 0.0f);
}

void EnhancerChain::clearChannelState (int c) noexcept
{
    for (auto* filter : { &warmthLowPass[c], &presenceHighPass[c], &presenceLowPass[c], &edgeHighPass[c],
                          &edgeLowPass[c], &airHighPass[c], &dcBlocker[c] })
        filter->reset();

    warmthEnvelope[c] = presenceEnvelope[c] = edgeEnvelope[c] = airEnvelope[c] = 0.0f;
}

ChainParameters EnhancerChain::withEmptyBandsLeftOut (const ChainParameters& parameters) const noexcept
{
    // Each band but warmth begins at a high-pass; at or above half the rate that band is empty.
    auto applied = parameters;
    if (reachesHalfTheSampleRate (currentSampleRate, presenceLow))
        applied.presencePercent = 0.0f;
    if (reachesHalfTheSampleRate (currentSampleRate, edgeLow))
        applied.edgePercent = 0.0f;
    if (reachesHalfTheSampleRate (currentSampleRate, airCutoff))
        applied.airPercent = 0.0f;
    return applied;
}

void EnhancerChain::process (juce::AudioBuffer<float>& buffer, const ChainParameters& parameters) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numChannels = juce::jmin (buffer.getNumChannels(), maxChannels);
    if (numChannels == 0)
        return;

    const BlockSettings settings (withEmptyBandsLeftOut (parameters));
    powerSmoother.setTarget (parameters.powerOn ? 1.0f : 0.0f);
    modeSmoother.setTarget (parameters.focusMode ? 1.0f : 0.0f);

    float* channelData[maxChannels] = { buffer.getWritePointer (0),
                                        numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    // A non-finite sample poisons filter and envelope state for good. Multiplying every band and DC
    // blocker output by zero keeps finite values at zero and turns inf or NaN into NaN, so one sum
    // per channel tells at the end of the block whether that channel's state must be cleared.
    float poison[maxChannels] = { 0.0f, 0.0f };

    const auto numSamples = buffer.getNumSamples();

    // Both smoothers advance once per sample frame: a ramp lasts its set time and the channels stay
    // in step.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = modeSmoother.getNextValue();
        const auto u = powerSmoother.getNextValue();

        for (int c = 0; c < numChannels; ++c)
        {
            BandSamples b;
            b.x = channelData[c][i];

            // Split into bands.
            b.L = warmthLowPass[c].processSample (b.x);
            b.M = presenceLowPass[c].processSample (presenceHighPass[c].processSample (b.x));
            b.H = edgeLowPass[c].processSample (edgeHighPass[c].processSample (b.x));
            b.T = airHighPass[c].processSample (b.x);

            // Follow each band's envelope.
            followEnvelope (warmthEnvelope[c], b.L, 0.2f, 0.05f);
            followEnvelope (presenceEnvelope[c], b.M, 0.22f, 0.06f);
            followEnvelope (edgeEnvelope[c], b.H, 0.25f, 0.07f);
            followEnvelope (airEnvelope[c], b.T, 0.25f, 0.08f);
            b.eL = warmthEnvelope[c];
            b.eM = presenceEnvelope[c];
            b.eH = edgeEnvelope[c];
            b.eT = airEnvelope[c];

            // Saturate in both characters and crossfade by the mode.
            const auto yF = focusCharacter (b, settings);
            const auto yS = smoothCharacter (b, settings);
            const auto z = yS + (yF - yS) * v;

            // Remove DC, mix with the dry signal, apply the power fade and the output gain.
            const auto h = dcBlocker[c].processSample (z);
            const auto wet = b.x + (h - b.x) * settings.mix;
            channelData[c][i] = (b.x + (wet - b.x) * u) * settings.gain;

            poison[c] += 0.0f * (b.L + b.M + b.H + b.T + h);
        }
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const auto envelopes = warmthEnvelope[c] + presenceEnvelope[c] + edgeEnvelope[c] + airEnvelope[c];

        if (! std::isfinite (poison[c]) || ! std::isfinite (envelopes))
            clearChannelState (c);
    }
}
