// Two chains for the kernel's tests, neither of which needs JUCE, so that the tests build for any
// processor the kernel is built for:
//   ScalarChain  the chain's arithmetic one sample at a time in single precision with std::tanh (or
//                a kernel's own tanh), in the order the plug-in's reference chain (EnhancerChain)
//                computes it;
//   KernelChain  the fast chain's kernel driven block by block as FastEnhancerChain drives it: the
//                same settings, chunks, smoother values, glides and recovery after non-finite
//                values.
// The double-precision model both are held to is the tests' shared one (model/ChainModel.h).
#pragma once

#include "FastChainFloatMode.h"
#include "FastChainKernel.h"
#include "model/ChainModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::kernel_test
{
// The controls, the band table, the smoothers' ramp and the glide, as the model has them.
using namespace model;

/** The output gain of a level in decibels, in single precision; -100 dB and below is silence. */
inline float gainFor (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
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

//==============================================================================
/** The per-block settings the kernel takes, formed as FastEnhancerChain forms them. */
inline fastchain::KernelSettings kernelSettings (const Controls& p) noexcept
{
    return fastchain::makeKernelSettings (p, gainFor (p.outputDecibels));
}

/** What glides while the controls glide, as FastEnhancerChain moves it: the characters' settings in
    characterSettingFields order, then the mix and the gain. */
constexpr std::size_t numGlidingSettings = fastchain::numCharacterSettings + 2;
using SettingsGlide = Glide<float, numGlidingSettings>;

inline void glidingValuesOf (const fastchain::KernelSettings& s, float (&values)[numGlidingSettings]) noexcept
{
    for (int k = 0; k < fastchain::numCharacterSettings; ++k)
        values[k] = s.*fastchain::characterSettingFields[k];
    values[numGlidingSettings - 2] = s.mix;
    values[numGlidingSettings - 1] = s.gain;
}

inline fastchain::KernelSettings settingsOf (const float (&values)[numGlidingSettings]) noexcept
{
    fastchain::KernelSettings s;
    for (int k = 0; k < fastchain::numCharacterSettings; ++k)
        s.*fastchain::characterSettingFields[k] = values[k];
    s.mix = values[numGlidingSettings - 2];
    s.gain = values[numGlidingSettings - 1];
    return s;
}

//==============================================================================
class ScalarChain
{
public:
    /** With a kernel's tanh in place of std::tanh, the chain computes what that kernel must give,
        bit for bit: the kernel does every other operation in this order too. */
    explicit ScalarChain (fastchain::TanhFunction kernelTanh = nullptr) : tanhOfKernel (kernelTanh) {}

    /** Glides the controls as the plug-in does (FastEnhancerChain::setGlidesControls). */
    bool glidesControls = false;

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
        glide.prepare (sampleRate);
    }

    void process (float* const* channels, int numChannels, int numSamples, const Controls& controls)
    {
        const fastchain::ScopedFlushToZero flushToZero;
        numChannels = std::min (numChannels, 2);

        // The drives and weight products formed once per block; while the controls glide, each
        // frame's own.
        const auto blockSettings = formulaSettings (withEmptyBandsLeftOut (controls, rate));
        power.setTarget (controls.powerOn ? 1.0f : 0.0f);
        mode.setTarget (controls.focusMode ? 1.0f : 0.0f);
        if (glidesControls && numSamples > 0)
        {
            float targets[numGlidingSettings];
            glidingValuesOf (blockSettings, targets);
            glide.setTargets (targets);
        }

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
            auto s = blockSettings;
            if (glidesControls)
            {
                glide.next();
                s = settingsOf (glide.current);
            }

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

                const auto focusWarmth = s.focusWarmthScale * (tanhOf (s.focusWarmthDrive * L) - 0.9f * L);
                const auto focusPresence = s.focusPresenceScale * (0.7f + 0.8f * clamp01 (4.0f * e[1]))
                                           * (pair (M, s.focusPresenceDrive) - 1.08f * M);
                const auto focusEdge = s.focusEdgeScale * (0.7f + 0.9f * clamp01 (4.5f * e[2]))
                                       * (pair (H, s.focusEdgeDrive) - 1.08f * H);
                const auto focusAir = s.focusAirScale * (1.0f - 0.45f * clamp01 (8.0f * e[3]))
                                      * (pair (T, s.focusAirDrive) - 1.08f * T);
                const auto focusSum = (((focusWarmth + x) + focusPresence) + focusEdge) + focusAir;
                const auto yF = 0.985f * tanhOf (1.06f * focusSum);

                const auto smoothWarmth = s.smoothWarmthScale * (0.75f + 0.6f * clamp01 (4.0f * e[0]))
                                          * (tanhOf (s.smoothWarmthDrive * L) - 0.9f * L);
                const auto smoothPresence = s.smoothPresenceScale
                                            * (tanhOf (s.smoothPresenceDrive * M) - 0.9f * M);
                const auto smoothEdge = s.smoothEdgeScale * (1.0f - 0.35f * clamp01 (7.0f * e[2]))
                                        * (tanhOf (s.smoothEdgeDrive * H) - 0.9f * H);
                const auto smoothAir = s.smoothAirScale * (1.0f - 0.55f * clamp01 (10.0f * e[3]))
                                       * (tanhOf (s.smoothAirDrive * T) - 0.9f * T);
                const auto smoothSum = (((smoothWarmth + x) + smoothPresence) + smoothEdge) + smoothAir;
                const auto yS = 0.992f * tanhOf (1.03f * smoothSum);

                const auto h = f[dcBlocker].process (yS + (yF - yS) * v);
                const auto wet = x + (h - x) * s.mix;
                channels[c][i] = (x + (wet - x) * u) * s.gain;
                poison[c] += 0.0f * (L + M + H + T + h);
            }
        }

        // A non-finite value poisons the state for good: that channel starts again from silence.
        for (int c = 0; c < numChannels; ++c)
            if (! std::isfinite (poison[c]) || ! std::isfinite (sumOf (envelopes[c])))
                clear (c);
    }

private:
    /** The characters' drives and weight products (0.58 P and so on), formed from the formulas
        here rather than by the kernel's own makeKernelSettings, so that a slip there shows as a
        difference; left to right, as the reference chain forms them. */
    static fastchain::KernelSettings formulaSettings (const Controls& p) noexcept
    {
        const auto a = clamp01 (p.amountPercent / 100.0f);
        const auto W = clamp01 (p.warmthPercent / 100.0f) * a, P = clamp01 (p.presencePercent / 100.0f) * a;
        const auto E = clamp01 (p.edgePercent / 100.0f) * a, R = clamp01 (p.airPercent / 100.0f) * a;

        fastchain::KernelSettings s;
        s.mix = clamp01 (p.mixPercent / 100.0f);
        s.gain = gainFor (p.outputDecibels);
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
    SettingsGlide glide;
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

    /** Glides the controls as FastEnhancerChain does when told to (setGlidesControls): while a
        glide is under way, every frame's settings go to the kernel in the scratch. */
    bool glidesControls = false;

    /** The channels from this one on are carried past the kernel, as FastEnhancerChain carries
        those a channel mode leaves alone: their input times the (gliding) output gain. */
    int processedChannels = 2;

    /** When on, the kernel copies every chunk for a display (fastchain::ChunkTap), taking the
        channels left and right (the same one twice, as for a mid), and each copy is checked
        against the chunk's dry signal and output as the kernel leaves them: the sums frame for
        frame to the bit, the peaks exactly and the sums of squares to their rounding. */
    struct Copies
    {
        bool on = false;
        int left = 0, right = 1;
        int chunks = 0, wrongFrames = 0, wrongLevels = 0;
    } copies;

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
        glide.prepare (sampleRate);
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
        if (glidesControls && numSamples > 0)
        {
            float targets[numGlidingSettings];
            glidingValuesOf (settings, targets);
            glide.setTargets (targets);
        }

        const auto processed = std::min (numChannels, processedChannels);
        ChunkJob job;
        job.numChannels = processed;

        for (int start = 0; start < numSamples; start += chunkFrames)
        {
            job.numFrames = std::min (chunkFrames, numSamples - start);
            for (int c = 0; c < processed; ++c)
                job.channels[c] = channels[c] + start;

            const auto smoothOnly = ! mode.isRamping() && mode.target == 0.0f;
            for (int i = 0; i < job.numFrames; ++i)
            {
                scratch.mode[i] = mode.next();
                scratch.power[i] = power.next();
            }
            job.smoothOnly = smoothOnly && skipsUnheardCharacter;
            job.glides = job.glidesCharacters = false;
            if (glidesControls && glide.isMoving())
                fillGlidingSettings (job);
            else if (feedsSettingsPerFrame)
                fillFrameSettings (settings, job);
            ChunkTap tap;
            job.tap = nullptr;
            if (copies.on && processed > 0)
            {
                tap.left = std::min (copies.left, processed - 1);
                tap.right = std::min (copies.right, processed - 1);
                tap.mono = copiedMono;
                tap.added = copiedAdded;
                // Frames the kernel leaves unwritten keep a value no sum gives here.
                std::fill (copiedMono, copiedMono + job.numFrames, 12345.0f);
                std::fill (copiedAdded, copiedAdded + job.numFrames, 12345.0f);
                job.tap = &tap;
            }
            if (processed > 0)
                processChunk (kernel, settings, scratch, job);
            if (job.tap != nullptr)
                checkCopy (tap, job);
            for (int c = processed; c < numChannels; ++c)
                for (int i = 0; i < job.numFrames; ++i)
                    channels[c][start + i] *= job.glides ? scratch.gain[i] : settings.gain;
            framesDone += job.numFrames;
        }

        for (int c = 0; c < processed; ++c)
        {
            const auto* e = kernel.envelope + 4 * c;
            if (! std::isfinite (job.poison[c]) || ! std::isfinite (e[0] + e[1] + e[2] + e[3]))
                clear (c);
        }
    }

    void checkCopy (const fastchain::ChunkTap& tap, const fastchain::ChunkJob& job)
    {
        ++copies.chunks;
        const float* dry[] = { scratch.input[tap.left], scratch.input[tap.right] };
        const float* out[] = { job.channels[tap.left], job.channels[tap.right] };
        float inputPeak = 0.0f, outputPeak = 0.0f;
        double inputSquares = 0.0, outputSquares = 0.0;
        for (int i = 0; i < job.numFrames; ++i)
        {
            const auto mono = dry[0][i] + dry[1][i];
            const auto added = (out[0][i] - dry[0][i]) + (out[1][i] - dry[1][i]);
            if (std::memcmp (&mono, &tap.mono[i], sizeof mono) != 0 || std::memcmp (&added, &tap.added[i], sizeof added) != 0)
                ++copies.wrongFrames;

            inputPeak = std::max ({ inputPeak, std::abs (dry[0][i]), std::abs (dry[1][i]) });
            outputPeak = std::max ({ outputPeak, std::abs (out[0][i]), std::abs (out[1][i]) });
            inputSquares += (double) dry[0][i] * dry[0][i] + (double) dry[1][i] * dry[1][i];
            outputSquares += (double) out[0][i] * out[0][i] + (double) out[1][i] * out[1][i];
        }

        const auto near = [] (float measured, double exact) {
            return std::abs ((double) measured - exact) <= 1.0e-5 * exact + 1.0e-30;
        };
        if (std::isfinite (inputSquares) && std::isfinite (outputSquares)
            && (tap.inputPeak != inputPeak || tap.outputPeak != outputPeak || ! near (tap.inputSquares, inputSquares)
                || ! near (tap.outputSquares, outputSquares)))
            ++copies.wrongLevels;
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

    /** The chunk's frames along the glide; the frames past the chunk's last repeat its values. */
    void fillGlidingSettings (fastchain::ChunkJob& job)
    {
        using namespace fastchain;
        for (int i = 0; i < chunkFrames; ++i)
        {
            if (i < job.numFrames)
                glide.next();
            for (int k = 0; k < numCharacterSettings; ++k)
                scratch.characterSettings[k][i] = glide.current[k];
            scratch.mix[i] = glide.current[numGlidingSettings - 2];
            scratch.gain[i] = glide.current[numGlidingSettings - 1];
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
    float copiedMono[fastchain::chunkFrames], copiedAdded[fastchain::chunkFrames];
    Ramp<float> power, mode;
    SettingsGlide glide;
};

} // namespace orvane::kernel_test
