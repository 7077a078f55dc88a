#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

/** A linear ramp from the current value to a target over a fixed number of steps. */
struct LinearRampSmoother
{
    float currentValue = 0.0f;
    float targetValue = 0.0f;
    int remainingSteps = 0;
    float stepSize = 0.0f;
    int stepsPerRamp = 0;

    void reset (double sampleRate, double rampSeconds) noexcept;
    void setCurrentAndTarget (float value) noexcept;
    void setTarget (float value) noexcept;
    float getNextValue() noexcept;
    bool isRamping() const noexcept { return remainingSteps > 0; }
};

/** What the chain needs of the parameters for one block, in the parameters' own units. */
struct ChainParameters
{
    bool powerOn = true;
    bool focusMode = false;
    float amountPercent = 55.0f;
    float warmthPercent = 28.0f;
    float presencePercent = 34.0f;
    float edgePercent = 22.0f;
    float airPercent = 26.0f;
    float mixPercent = 42.0f;
    float outputDecibels = 0.0f;
};

/** The enhancement signal chain: four bands per channel, each saturated with a drive and weight that
    follow the band's own envelope, in two characters (Smooth and Focus) that are always both
    computed and crossfaded; then a soft clip, DC removal, the dry/wet mix and the output gain.

    Processes at most two channels. Owns all filter, envelope and smoother state; the audio thread
    alone touches it while audio runs.
*/
class EnhancerChain
{
public:
    using Filter = juce::dsp::IIR::Filter<float>;

    static constexpr int maxChannels = 2;

    // Band edges in Hz.
    static constexpr float warmthCutoff = 260.0f;
    static constexpr float presenceLow = 900.0f;
    static constexpr float presenceHigh = 3000.0f;
    static constexpr float edgeLow = 2300.0f;
    static constexpr float edgeHigh = 6500.0f;
    static constexpr float airCutoff = 7000.0f;
    static constexpr float dcBlockerCutoff = 18.0f;

    static constexpr double powerRampSeconds = 0.02;
    static constexpr double modeRampSeconds = 0.15;

    /** Second-order Butterworth sections by the bilinear transform with prewarping, computed in
        single precision: { b0, b1, b2, a1, a2 } with a0 = 1. A cut-off at or above half the
        sample rate gives a section that passes everything (low-pass) or nothing (high-pass). */
    static std::array<float, 5> lowPassCoefficients (double sampleRate, float frequency) noexcept;
    static std::array<float, 5> highPassCoefficients (double sampleRate, float frequency) noexcept;
    static bool reachesHalfTheSampleRate (double sampleRate, float frequency) noexcept;

    /** Sets all coefficients for the rate, clears filter and envelope state and puts both smoothers
        at the given settings without a ramp. May allocate; never call it while audio runs. */
    void prepare (double sampleRate, bool powerOn, bool focusMode);

    /** Processes the first min(2, channels) channels of the buffer in place. Allocates nothing. */
    void process (juce::AudioBuffer<float>& buffer, const ChainParameters& parameters) noexcept;

    /** The parameters as the chain applies them at the prepared rate: a band that lies wholly at or
        above half the sample rate is empty, and its control reads 0 so that the band adds nothing
        at all (the Focus character's offset pair would otherwise add a constant for a silent band). */
    ChainParameters withEmptyBandsLeftOut (const ChainParameters& parameters) const noexcept;

    double getSampleRate() const noexcept { return currentSampleRate; }

    Filter warmthLowPass[maxChannels];
    Filter presenceHighPass[maxChannels];
    Filter presenceLowPass[maxChannels];
    Filter edgeHighPass[maxChannels];
    Filter edgeLowPass[maxChannels];
    Filter airHighPass[maxChannels];
    Filter dcBlocker[maxChannels];

    float warmthEnvelope[maxChannels] = { 0.0f, 0.0f };
    float presenceEnvelope[maxChannels] = { 0.0f, 0.0f };
    float edgeEnvelope[maxChannels] = { 0.0f, 0.0f };
    float airEnvelope[maxChannels] = { 0.0f, 0.0f };

    double currentSampleRate = 44100.0;

    LinearRampSmoother powerSmoother;
    LinearRampSmoother modeSmoother;

private:
    void clearChannelState (int channel) noexcept;
};
