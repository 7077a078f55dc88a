// Three chains for the kernel's tests, none of which needs JUCE, so that the tests build for any
// processor the kernel is built for:
//   ScalarChain  the chain's arithmetic one sample at a time in single precision with std::tanh (or
//                a kernel's own tanh), in the order the plug-in's reference chain (EnhancerChain)
//                computes it;
//   KernelChain  the fast chain's kernel driven block by block as FastEnhancerChain drives it: the
//                same settings, chunks, smoother values and recovery after non-finite values;
//   DoubleChain  the chain's formulas in double precision throughout, the yardstick for how far
//                single precision strays anyway.
#pragma once

#include "FastChainFloatMode.h"
#include "FastChainKernel.h"

#include <algorithm>
#include <cmath>

namespace orvane::kernel_test
{
/** One block's controls, in the parameters' own units. */
struct Controls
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

// Band edges in Hz, and the ramp times of the power and mode smoothers.
constexpr float bandFrequencies[] = { 260.0f, 900.0f, 3000.0f, 2300.0f, 6500.0f, 7000.0f, 18.0f };
enum BandFilter
{
    warmthLowPass,
    presenceHighPass,
    presenceLowPass,
    edgeHighPass,
    edgeLowPass,
    airHighPass,
    dcBlocker,
    numBandFilters
};
constexpr bool isHighPass[] = { false, true, false, true, false, true, true };
constexpr double powerRampSeconds = 0.02, modeRampSeconds = 0.15;

inline float clamp01 (float v) noexcept
{
    return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v);
}

/** The four envelopes of a channel added up, to see whether any of them went non-finite. */
template <typename T>
T sumOf (const T (&envelopes)[4]) noexcept
{
    return envelopes[0] + envelopes[1] + envelopes[2] + envelopes[3];
}

/** The output gain of a level in decibels, in single precision; -100 dB and below is silence. */
inline float gainFor (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

/** At or above half the sample rate a cut-off has no stable bilinear design: the chain makes the
    low-pass a plain wire and the high-pass silent, and leaves the band that high-pass opens out. */
inline bool reachesHalfTheSampleRate (double sampleRate, double frequency) noexcept
{
    return 2.0 * frequency >= sampleRate;
}

/** The controls as the chain applies them at the rate: presence, edge and air read 0 where the
    high-pass that opens their band reaches half the sample rate. */
inline Controls withEmptyBandsLeftOut (Controls p, double sampleRate) noexcept
{
    if (reachesHalfTheSampleRate (sampleRate, bandFrequencies[presenceHighPass]))
        p.presencePercent = 0.0f;
    if (reachesHalfTheSampleRate (sampleRate, bandFrequencies[edgeHighPass]))
        p.edgePercent = 0.0f;
    if (reachesHalfTheSampleRate (sampleRate, bandFrequencies[airHighPass]))
        p.airPercent = 0.0f;
    return p;
}

/** Second-order Butterworth section by the bilinear transform with prewarping, in single
    precision: { b0, b1, b2, a1, a2 }. */
struct SectionCoefficients
{
    float c[fastchain::numCoefficients];

    static SectionCoefficients design (double sampleRate, float frequency, bool highPass) noexcept
    {
        if (reachesHalfTheSampleRate (sampleRate, frequency))
            return { { highPass ? 0.0f : 1.0f, 0.0f, 0.0f, 0.0f, 0.0f } };

        constexpr float pi = 3.14159265358979323846f, sqrtTwo = 1.41421354f;
        const auto w = pi * frequency / (float) sampleRate;
        const auto n = highPass ? std::tan (w) : 1.0f / std::tan (w);
        const auto d = 1.0f / (1.0f + sqrtTwo * n + n * n);
        const auto a2 = d * (1.0f - sqrtTwo * n + n * n);
        if (highPass)
            return { { d, -2.0f * d, d, 2.0f * d * (n * n - 1.0f), a2 } };
        return { { d, 2.0f * d, d, 2.0f * d * (1.0f - n * n), a2 } };
    }
};

/** The linear ramp both smoothers use. */
template <typename T>
struct Ramp
{
    T current = 0, target = 0, step = 0;
    int remaining = 0, steps = 0;

    void reset (double sampleRate, double seconds)
    {
        steps = (int) std::floor (seconds * sampleRate);
        current = target;
        remaining = 0;
    }

    void jumpTo (T value)
    {
        current = target = value;
        remaining = 0;
    }

    void setTarget (T value)
    {
        if (value == target)
            return;
        if (steps <= 0)
            return jumpTo (value);
        target = value;
        remaining = steps;
        step = (target - current) / (T) remaining;
    }

    T next()
    {
        if (remaining <= 0)
            return target;
        if (--remaining == 0)
            current = target;
        else
            current += step;
        return current;
    }

    bool isRamping() const { return remaining > 0; }
};

//==============================================================================
/** The per-block settings the kernel takes, formed as FastEnhancerChain forms them. */
inline fastchain::KernelSettings kernelSettings (const Controls& p) noexcept
{
    return fastchain::makeKernelSettings (p, gainFor (p.outputDecibels));
}

//==============================================================================
class ScalarChain
{
public:
    /** With a kernel's tanh in place of std::tanh, the chain computes what that kernel must give,
        bit for bit: the kernel does every other operation in this order too. */
    explicit ScalarChain (fastchain::TanhFunction kernelTanh = nullptr) : tanhOfKernel (kernelTanh) {}

    void prepare (double sampleRate, bool powerOn, bool focusMode)
    {
        rate = sampleRate;
        for (auto& channel : filters)
            for (int f = 0; f < numBandFilters; ++f)
                channel[f] = { SectionCoefficients::design (sampleRate, bandFrequencies[f], isHighPass[f]) };
        for (int c = 0; c < 2; ++c)
            clear (c);
        power.reset (sampleRate, powerRampSeconds);
        power.jumpTo (powerOn ? 1.0f : 0.0f);
        mode.reset (sampleRate, modeRampSeconds);
        mode.jumpTo (focusMode ? 1.0f : 0.0f);
    }

    void process (float* const* channels, int numChannels, int numSamples, const Controls& controls)
    {
        const fastchain::ScopedFlushToZero flushToZero;
        numChannels = std::min (numChannels, 2);
        const auto p = withEmptyBandsLeftOut (controls, rate);

        const auto a = clamp01 (p.amountPercent / 100.0f);
        const auto W = clamp01 (p.warmthPercent / 100.0f) * a, P = clamp01 (p.presencePercent / 100.0f) * a;
        const auto E = clamp01 (p.edgePercent / 100.0f) * a, R = clamp01 (p.airPercent / 100.0f) * a;
        const auto mix = clamp01 (p.mixPercent / 100.0f);
        const auto gain = gainFor (p.outputDecibels);
        power.setTarget (p.powerOn ? 1.0f : 0.0f);
        mode.setTarget (p.focusMode ? 1.0f : 0.0f);

        const auto tanhOf = [this] (float value) {
            if (tanhOfKernel == nullptr)
                return std::tanh (value);
            float result;
            tanhOfKernel (&value, &result, 1);
            return result;
        };
        const auto pair = [&] (float b, float k) {
            return tanhOf ((b + 0.12f) * k) + 0.65f * tanhOf ((b - 0.07f) * k);
        };
        const auto follow = [] (float& e, float b, float attack, float release) {
            const auto level = std::abs (b);
            e = e + (e < level ? attack : release) * (level - e);
        };

        float poison[2] = { 0.0f, 0.0f };

        for (int i = 0; i < numSamples; ++i)
        {
            const auto v = mode.next();
            const auto u = power.next();

            for (int c = 0; c < numChannels; ++c)
            {
                auto* f = filters[c];
                auto* e = envelopes[c];
                const auto x = channels[c][i];
                const auto L = f[warmthLowPass].process (x);
                const auto M = f[presenceLowPass].process (f[presenceHighPass].process (x));
                const auto H = f[edgeLowPass].process (f[edgeHighPass].process (x));
                const auto T = f[airHighPass].process (x);
                follow (e[0], L, 0.2f, 0.05f);
                follow (e[1], M, 0.22f, 0.06f);
                follow (e[2], H, 0.25f, 0.07f);
                follow (e[3], T, 0.25f, 0.08f);

                const auto focusWarmth = 0.45f * W * (tanhOf ((W + 1.7f) * L) - 0.9f * L);
                const auto focusPresence = 0.58f * P * (0.7f + 0.8f * clamp01 (4.0f * e[1]))
                                           * (pair (M, 1.9f * P + 2.0f) - 1.08f * M);
                const auto focusEdge = 0.62f * E * (0.7f + 0.9f * clamp01 (4.5f * e[2]))
                                       * (pair (H, 2.1f * E + 2.2f) - 1.08f * H);
                const auto focusAir = 0.42f * R * (1.0f - 0.45f * clamp01 (8.0f * e[3]))
                                      * (pair (T, 1.7f * R + 1.8f) - 1.08f * T);
                const auto focusSum = (((focusWarmth + x) + focusPresence) + focusEdge) + focusAir;
                const auto yF = 0.985f * tanhOf (1.06f * focusSum);

                const auto smoothWarmth = 0.58f * W * (0.75f + 0.6f * clamp01 (4.0f * e[0]))
                                          * (tanhOf ((1.1f * W + 1.8f) * L) - 0.9f * L);
                const auto smoothPresence = 0.45f * P * (tanhOf ((1.2f * P + 1.7f) * M) - 0.9f * M);
                const auto smoothEdge = 0.35f * E * (1.0f - 0.35f * clamp01 (7.0f * e[2]))
                                        * (tanhOf ((E + 1.5f) * H) - 0.9f * H);
                const auto smoothAir = 0.26f * R * (1.0f - 0.55f * clamp01 (10.0f * e[3]))
                                       * (tanhOf ((0.9f * R + 1.35f) * T) - 0.9f * T);
                const auto smoothSum = (((smoothWarmth + x) + smoothPresence) + smoothEdge) + smoothAir;
                const auto yS = 0.992f * tanhOf (1.03f * smoothSum);

                const auto h = f[dcBlocker].process (yS + (yF - yS) * v);
                const auto wet = x + (h - x) * mix;
                channels[c][i] = (x + (wet - x) * u) * gain;
                poison[c] += 0.0f * (L + M + H + T + h);
            }
        }

        // A non-finite value poisons the state for good: that channel starts again from silence.
        for (int c = 0; c < numChannels; ++c)
            if (! std::isfinite (poison[c]) || ! std::isfinite (sumOf (envelopes[c])))
                clear (c);
    }

private:
    struct Section
    {
        SectionCoefficients k;
        float s0 = 0, s1 = 0;

        float process (float x)
        {
            const auto y = k.c[fastchain::b0] * x + s0;
            s0 = k.c[fastchain::b1] * x - k.c[fastchain::a1] * y + s1;
            s1 = k.c[fastchain::b2] * x - k.c[fastchain::a2] * y;
            return y;
        }
    };

    void clear (int c)
    {
        for (auto& f : filters[c])
            f.s0 = f.s1 = 0.0f;
        for (auto& e : envelopes[c])
            e = 0.0f;
    }

    fastchain::TanhFunction tanhOfKernel;
    double rate = 44100.0;
    Section filters[2][numBandFilters];
    float envelopes[2][4] {};
    Ramp<float> power, mode;
};

//==============================================================================
class KernelChain
{
public:
    explicit KernelChain (fastchain::ChunkFunction chunkFunction) : processChunk (chunkFunction) {}

    /** When the mode rests at Smooth, let the kernel leave the Focus character out. */
    bool skipsUnheardCharacter = true;

    /** Runs the blocks in the flush-to-zero mode, as the plug-in does; off only to show what the
        mode prevents. */
    bool flushesToZero = true;

    /** Hands the kernel every frame's settings in the scratch, as the plug-in does while its
        controls glide, instead of the chunk's constant ones; frameControls, when set, gives each
        frame's controls (frame counted from the first block), else the block's hold still. */
    bool feedsSettingsPerFrame = false;
    Controls (*frameControls) (long long frame) = nullptr;

    void prepare (double sampleRate, bool powerOn, bool focusMode)
    {
        using namespace fastchain;
        rate = sampleRate;
        kernel = {};
        const auto lanes = [] (float (&bank)[numCoefficients][8], int lane, const SectionCoefficients& k) {
            for (int i = 0; i < numCoefficients; ++i)
                bank[i][lane] = k.c[i];
        };
        const auto design = [sampleRate] (BandFilter f) {
            return SectionCoefficients::design (sampleRate, bandFrequencies[f], isHighPass[f]);
        };

        for (int c = 0; c < 2; ++c)
        {
            lanes (kernel.stageOne, 4 * c + warmthLowPassLane, design (warmthLowPass));
            lanes (kernel.stageOne, 4 * c + presenceHighPassLane, design (presenceHighPass));
            lanes (kernel.stageOne, 4 * c + edgeHighPassLane, design (edgeHighPass));
            lanes (kernel.stageOne, 4 * c + airHighPassLane, design (airHighPass));
            lanes (kernel.stageTwo, 4 * c + presenceLowPassLane, design (presenceLowPass));
            lanes (kernel.stageTwo, 4 * c + edgeLowPassLane, design (edgeLowPass));
        }
        const auto dc = design (dcBlocker);
        std::copy (dc.c, dc.c + numCoefficients, kernel.dcBlocker);

        power.reset (sampleRate, powerRampSeconds);
        power.jumpTo (powerOn ? 1.0f : 0.0f);
        mode.reset (sampleRate, modeRampSeconds);
        mode.jumpTo (focusMode ? 1.0f : 0.0f);
    }

    void process (float* const* channels, int numChannels, int numSamples, const Controls& p)
    {
        if (flushesToZero)
        {
            const fastchain::ScopedFlushToZero flushToZero;
            processBlock (channels, numChannels, numSamples, p);
        }
        else
        {
            processBlock (channels, numChannels, numSamples, p);
        }
    }

    const fastchain::KernelState& state() const { return kernel; }

private:
    void processBlock (float* const* channels, int numChannels, int numSamples, const Controls& p)
    {
        using namespace fastchain;
        numChannels = std::min (numChannels, 2);
        if (numChannels <= 0)
            return;

        const auto settings = kernelSettings (withEmptyBandsLeftOut (p, rate));
        power.setTarget (p.powerOn ? 1.0f : 0.0f);
        mode.setTarget (p.focusMode ? 1.0f : 0.0f);

        ChunkJob job;
        job.numChannels = numChannels;

        for (int start = 0; start < numSamples; start += chunkFrames)
        {
            job.numFrames = std::min (chunkFrames, numSamples - start);
            for (int c = 0; c < numChannels; ++c)
                job.channels[c] = channels[c] + start;

            const auto smoothOnly = ! mode.isRamping() && mode.target == 0.0f;
            for (int i = 0; i < job.numFrames; ++i)
            {
                scratch.mode[i] = mode.next();
                scratch.power[i] = power.next();
            }
            job.smoothOnly = smoothOnly && skipsUnheardCharacter;
            if (feedsSettingsPerFrame)
                fillFrameSettings (settings, job);
            processChunk (kernel, settings, scratch, job);
            framesDone += job.numFrames;
        }

        for (int c = 0; c < numChannels; ++c)
        {
            const auto* e = kernel.envelope + 4 * c;
            if (! std::isfinite (job.poison[c]) || ! std::isfinite (e[0] + e[1] + e[2] + e[3]))
                clear (c);
        }
    }

    void fillFrameSettings (const fastchain::KernelSettings& blockSettings, fastchain::ChunkJob& job)
    {
        using namespace fastchain;
        for (int i = 0; i < chunkFrames; ++i)
        {
            const auto s = frameControls != nullptr && i < job.numFrames
                               ? kernelSettings (withEmptyBandsLeftOut (frameControls (framesDone + i), rate))
                               : blockSettings;
            scratch.mix[i] = s.mix;
            scratch.gain[i] = s.gain;
            for (int k = 0; k < numCharacterSettings; ++k)
                scratch.characterSettings[k][i] = s.*characterSettingFields[k];
        }
        job.glides = job.glidesCharacters = true;
    }

    void clear (int c)
    {
        for (int i = 4 * c; i < 4 * c + 4; ++i)
        {
            kernel.stageOneState[0][i] = kernel.stageOneState[1][i] = 0.0f;
            kernel.stageTwoState[0][i] = kernel.stageTwoState[1][i] = 0.0f;
            kernel.envelope[i] = 0.0f;
        }
        kernel.dcBlockerState[c][0] = kernel.dcBlockerState[c][1] = 0.0f;
    }

    fastchain::ChunkFunction processChunk;
    double rate = 44100.0;
    long long framesDone = 0;
    fastchain::KernelState kernel;
    fastchain::ChunkScratch scratch;
    Ramp<float> power, mode;
};

//==============================================================================
class DoubleChain
{
public:
    void prepare (double fs, bool powerOn, bool focusMode)
    {
        rate = fs;
        for (auto& channel : filters)
            for (int f = 0; f < numBandFilters; ++f)
                channel[f] = Section::design (fs, bandFrequencies[f], isHighPass[f]);
        for (int c = 0; c < 2; ++c)
            clear (c);
        power.reset (fs, powerRampSeconds);
        power.jumpTo (powerOn ? 1.0 : 0.0);
        mode.reset (fs, modeRampSeconds);
        mode.jumpTo (focusMode ? 1.0 : 0.0);
    }

    void process (const float* const* input, double* const* output, int numChannels, int numSamples,
                  const Controls& controls)
    {
        const auto p = withEmptyBandsLeftOut (controls, rate);
        const auto clamp = [] (double v) { return v > 1.0 ? 1.0 : (v < 0.0 ? 0.0 : v); };
        const auto a = clamp (p.amountPercent / 100.0);
        const auto W = clamp (p.warmthPercent / 100.0) * a, P = clamp (p.presencePercent / 100.0) * a;
        const auto E = clamp (p.edgePercent / 100.0) * a, R = clamp (p.airPercent / 100.0) * a;
        const auto mix = clamp (p.mixPercent / 100.0);
        const auto gain = std::pow (10.0, p.outputDecibels / 20.0);
        power.setTarget (p.powerOn ? 1.0 : 0.0);
        mode.setTarget (p.focusMode ? 1.0 : 0.0);

        const auto pair = [] (double b, double k) {
            return std::tanh ((b + 0.12) * k) + 0.65 * std::tanh ((b - 0.07) * k);
        };
        const auto follow = [] (double& e, double b, double attack, double release) {
            e += (e < std::abs (b) ? attack : release) * (std::abs (b) - e);
        };

        double poison[2] = { 0.0, 0.0 };

        for (int i = 0; i < numSamples; ++i)
        {
            const auto v = mode.next();
            const auto u = power.next();

            for (int c = 0; c < numChannels; ++c)
            {
                auto* f = filters[c];
                auto* e = envelopes[c];
                const double x = input[c][i];
                const auto L = f[warmthLowPass].process (x);
                const auto M = f[presenceLowPass].process (f[presenceHighPass].process (x));
                const auto H = f[edgeLowPass].process (f[edgeHighPass].process (x));
                const auto T = f[airHighPass].process (x);
                follow (e[0], L, 0.2, 0.05);
                follow (e[1], M, 0.22, 0.06);
                follow (e[2], H, 0.25, 0.07);
                follow (e[3], T, 0.25, 0.08);

                const auto focus = 0.985
                                   * std::tanh (1.06
                                                * (0.45 * W * (std::tanh ((W + 1.7) * L) - 0.9 * L) + x
                                                   + 0.58 * P * (0.7 + 0.8 * clamp (4.0 * e[1]))
                                                         * (pair (M, 1.9 * P + 2.0) - 1.08 * M)
                                                   + 0.62 * E * (0.7 + 0.9 * clamp (4.5 * e[2]))
                                                         * (pair (H, 2.1 * E + 2.2) - 1.08 * H)
                                                   + 0.42 * R * (1.0 - 0.45 * clamp (8.0 * e[3]))
                                                         * (pair (T, 1.7 * R + 1.8) - 1.08 * T)));
                const auto smooth = 0.992
                                    * std::tanh (1.03
                                                 * (0.58 * W * (0.75 + 0.6 * clamp (4.0 * e[0]))
                                                        * (std::tanh ((1.1 * W + 1.8) * L) - 0.9 * L)
                                                    + x
                                                    + 0.45 * P * (std::tanh ((1.2 * P + 1.7) * M) - 0.9 * M)
                                                    + 0.35 * E * (1.0 - 0.35 * clamp (7.0 * e[2]))
                                                          * (std::tanh ((E + 1.5) * H) - 0.9 * H)
                                                    + 0.26 * R * (1.0 - 0.55 * clamp (10.0 * e[3]))
                                                          * (std::tanh ((0.9 * R + 1.35) * T) - 0.9 * T)));

                const auto h = f[dcBlocker].process (smooth + (focus - smooth) * v);
                const auto wet = x + (h - x) * mix;
                output[c][i] = (x + (wet - x) * u) * gain;
                poison[c] += 0.0 * (L + M + H + T + h);
            }
        }

        for (int c = 0; c < numChannels; ++c)
            if (! std::isfinite (poison[c]) || ! std::isfinite (sumOf (envelopes[c])))
                clear (c);
    }

private:
    struct Section
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s0 = 0, s1 = 0;

        double process (double x)
        {
            const auto y = b0 * x + s0;
            s0 = b1 * x - a1 * y + s1;
            s1 = b2 * x - a2 * y;
            return y;
        }

        static Section design (double fs, double f, bool highPass)
        {
            if (reachesHalfTheSampleRate (fs, f))
                return highPass ? Section { 0, 0, 0, 0, 0 } : Section {};

            const auto w = std::acos (-1.0) * f / fs;
            const auto n = highPass ? std::tan (w) : 1.0 / std::tan (w);
            const auto d = 1.0 / (1.0 + std::sqrt (2.0) * n + n * n);
            const auto a2 = d * (1.0 - std::sqrt (2.0) * n + n * n);
            if (highPass)
                return { d, -2.0 * d, d, 2.0 * d * (n * n - 1.0), a2 };
            return { d, 2.0 * d, d, 2.0 * d * (1.0 - n * n), a2 };
        }
    };

    void clear (int c)
    {
        for (auto& f : filters[c])
            f.s0 = f.s1 = 0.0;
        for (auto& e : envelopes[c])
            e = 0.0;
    }

    double rate = 44100.0;
    Section filters[2][numBandFilters];
    double envelopes[2][4] {};
    Ramp<double> power, mode;
};
} // namespace orvane::kernel_test
