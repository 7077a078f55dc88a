// The tests' yardstick for the enhancement chain: its formulas in double precision throughout
// (coefficients, filters, envelopes, smoothers, tanh), written from the chain's description rather
// than from any implementation, with the controls' glides as the plug-in has them. No JUCE, so the
// same model serves the plug-in's tests and the kernel's tests on every processor the kernel is
// built for.
//
// Also here, for the chains under test to share: the controls of one block and what the chain does
// with them at a low sample rate, and the linear ramp of the power and mode smoothers.
#pragma once

#include <cmath>
#include <cstddef>

namespace orvane::model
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

inline Controls controls (bool focus, float amount, float warmth, float presence, float edge, float air,
                          float mix, float output)
{
    Controls p;
    p.focusMode = focus;
    p.amountPercent = amount;
    p.warmthPercent = warmth;
    p.presencePercent = presence;
    p.edgePercent = edge;
    p.airPercent = air;
    p.mixPercent = mix;
    p.outputDecibels = output;
    return p;
}

// Band edges in Hz, and the ramp times of the power and mode smoothers and of the controls' glides.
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
constexpr double powerRampSeconds = 0.02, modeRampSeconds = 0.15, glideSeconds = 0.03;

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

/** How the controls glide: count values move together, frame by frame, from where they are to new
    targets over glideSeconds, along an S curve (smoothstep, 3 t^2 - 2 t^3), and land exactly on
    the targets. New targets during a glide start a new one from where the values are; values at
    rest stay where they are. The first targets after prepare are taken at once. */
template <typename T, std::size_t count>
struct Glide
{
    T current[count] {}, from[count] {}, target[count] {};
    int framesPerGlide = 1, framesLeft = 0;
    bool started = false;

    void prepare (double sampleRate)
    {
        const auto frames = (int) std::floor (glideSeconds * sampleRate);
        framesPerGlide = frames > 1 ? frames : 1;
        framesLeft = 0;
        started = false;
    }

    /** The targets of a block that has frames. */
    void setTargets (const T (&values)[count])
    {
        bool changed = ! started;
        for (std::size_t k = 0; k < count; ++k)
            changed = changed || values[k] != target[k];
        if (! changed)
            return;

        for (std::size_t k = 0; k < count; ++k)
        {
            from[k] = started ? current[k] : values[k];
            target[k] = values[k];
            if (! started)
                current[k] = values[k];
        }
        framesLeft = started ? framesPerGlide : 0;
        started = true;
    }

    bool isMoving() const { return framesLeft > 0; }

    /** Moves one frame on; current then holds that frame's values. */
    void next()
    {
        if (framesLeft > 0 && --framesLeft > 0)
        {
            const auto perGlide = (T) framesPerGlide;
            const auto t = (perGlide - (T) framesLeft) / perGlide;
            const auto shape = t * t * ((T) 3 - (T) 2 * t);
            for (std::size_t k = 0; k < count; ++k)
                current[k] = from[k] + (target[k] - from[k]) * shape;
        }
        else
        {
            for (std::size_t k = 0; k < count; ++k)
                current[k] = target[k];
        }
    }
};

//==============================================================================
/** The chain in double precision. With glides on, as the plug-in runs it, "amount", the band
    controls, "mix" and "output" glide: the band values (each control times the amount), the mix
    and the output gain move along the glide. The characters' drives and weights are affine in the
    band values, so this moves them exactly as gliding the drives and weights themselves would. */
class DoubleChain
{
public:
    void setGlidesControls (bool shouldGlide) { glides = shouldGlide; }

    /** The channels from this one on are carried past the chain: their output is their input
        times the output gain (gliding with it), as the channel modes leave the mid or the side. */
    int processedChannels = 2;

    /** How much of what the chain does is heard, the same for every frame processed until it is
        set again: the power value is multiplied by it. A change of channel mode fades with it. */
    double wetShare = 1.0;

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
        glide.prepare (fs);
    }

    template <typename Sample>
    void process (const Sample* const* input, double* const* output, int numChannels, int numSamples,
                  const Controls& controls)
    {
        const auto p = withEmptyBandsLeftOut (controls, rate);
        const auto clamp = [] (double v) { return v > 1.0 ? 1.0 : (v < 0.0 ? 0.0 : v); };
        const auto a = clamp (p.amountPercent / 100.0);
        const auto outputGain = p.outputDecibels > -100.0f ? std::pow (10.0, p.outputDecibels / 20.0) : 0.0;
        const double targets[numGliding] = {
            clamp (p.warmthPercent / 100.0) * a, clamp (p.presencePercent / 100.0) * a,
            clamp (p.edgePercent / 100.0) * a,   clamp (p.airPercent / 100.0) * a,
            clamp (p.mixPercent / 100.0),        outputGain,
        };
        power.setTarget (p.powerOn ? 1.0 : 0.0);
        mode.setTarget (p.focusMode ? 1.0 : 0.0);
        if (numSamples > 0)
            glide.setTargets (targets);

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
            const auto u = power.next() * wetShare;
            glide.next();
            const double* g = glides ? glide.current : targets;
            const auto W = g[0], P = g[1], E = g[2], R = g[3], mix = g[4], gain = g[5];

            for (int c = 0; c < numChannels; ++c)
            {
                if (c >= processedChannels)
                {
                    output[c][i] = (double) input[c][i] * gain;
                    continue;
                }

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

        // A non-finite value poisons the state for good: that channel starts again from silence.
        for (int c = 0; c < numChannels && c < processedChannels; ++c)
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

    // What glides: W, P, E, R, the mix and the output gain.
    static constexpr std::size_t numGliding = 6;

    double rate = 44100.0;
    bool glides = false;
    Section filters[2][numBandFilters];
    double envelopes[2][4] {};
    Ramp<double> power, mode;
    Glide<double, numGliding> glide;
};

//==============================================================================
/** Where the harmonics go in a stereo signal: left and right as they are, the mid and the side
    each, or the mid or the side alone while the other passes untouched. */
enum class ChannelMode
{
    stereo,
    midSide,
    midOnly,
    sideOnly
};

constexpr ChannelMode channelModes[] = { ChannelMode::stereo, ChannelMode::midSide, ChannelMode::midOnly,
                                         ChannelMode::sideOnly };

inline const char* nameOf (ChannelMode mode)
{
    switch (mode)
    {
        case ChannelMode::midSide: return "Mid and side";
        case ChannelMode::midOnly: return "Mid only";
        case ChannelMode::sideOnly: return "Side only";
        case ChannelMode::stereo: break;
    }
    return "Stereo";
}

/** What the chain's two channels carry in a mode and how many of them, from the first, it runs;
    the rest pass with the output gain alone. The mid is (L + R) / 2, the side (L - R) / 2, and
    L = mid + side, R = mid - side; "Side only" puts the side first, as the one the chain runs. A
    mono bus is all mid: every mode but "Side only" runs it, and "Side only" runs nothing. */
struct ChannelLayout
{
    bool midSide = false, sideFirst = false;
    int processed = 2;

    bool operator== (const ChannelLayout& o) const
    {
        return midSide == o.midSide && sideFirst == o.sideFirst && processed == o.processed;
    }
};

inline ChannelLayout layoutOf (ChannelMode mode, int numChannels)
{
    if (numChannels < 2)
        return { false, false, mode == ChannelMode::sideOnly ? 0 : 1 };
    switch (mode)
    {
        case ChannelMode::midSide: return { true, false, 2 };
        case ChannelMode::midOnly: return { true, false, 1 };
        case ChannelMode::sideOnly: return { true, true, 1 };
        case ChannelMode::stereo: break;
    }
    return {};
}

template <typename T>
void encodeFrame (const ChannelLayout& layout, T& a, T& b)
{
    if (! layout.midSide)
        return;
    const T mid = (a + b) / (T) 2, side = (a - b) / (T) 2;
    a = layout.sideFirst ? side : mid;
    b = layout.sideFirst ? mid : side;
}

template <typename T>
void decodeFrame (const ChannelLayout& layout, T& a, T& b)
{
    if (! layout.midSide)
        return;
    const T mid = layout.sideFirst ? b : a, side = layout.sideFirst ? a : b;
    a = mid + side;
    b = mid - side;
}

/** The double chain in a channel mode: each frame encoded, run on the channels the mode runs and
    decoded, all in double precision. A change of mode (setMode) fades what the chain adds out over
    changeSeconds along an S curve (smoothstep), switches what the channels carry, and fades the
    new mode in the same way; the chain's channels keep their state across the switch. A choice
    that runs the same layout takes over at once. Standard only: no latency. */
class ChannelModel
{
public:
    static constexpr double changeSeconds = 0.015;

    void prepare (double fs, bool powerOn, bool focusMode, ChannelMode mode, bool glides)
    {
        chain.setGlidesControls (glides);
        chain.prepare (fs, powerOn, focusMode);
        running = target = mode;
        const auto frames = (int) std::floor (changeSeconds * fs);
        changeFrames = frames > 1 ? frames : 1;
        position = changeFrames;
    }

    void setMode (ChannelMode mode) { target = mode; }

    void process (const float* const* input, double* const* output, int numChannels, int numSamples,
                  const Controls& controls)
    {
        if (layoutOf (target, numChannels) == layoutOf (running, numChannels))
            running = target;

        // A block without frames still sets the chain's targets.
        if (numSamples == 0)
            chain.process (input, output, numChannels, 0, controls);

        for (int i = 0; i < numSamples; ++i)
        {
            if (target != running && position <= 0)
            {
                running = target;
                position = 0;
            }
            position = target == running ? (position < changeFrames ? position + 1 : changeFrames)
                                         : (position > 0 ? position - 1 : 0);
            const auto t = (double) position / (double) changeFrames;

            const auto layout = layoutOf (running, numChannels);
            double frame[2] = { input[0][i], numChannels > 1 ? (double) input[1][i] : 0.0 };
            encodeFrame (layout, frame[0], frame[1]);

            const double* in[2] = { &frame[0], &frame[1] };
            double out[2] = { 0.0, 0.0 };
            double* outs[2] = { &out[0], &out[1] };
            chain.processedChannels = layout.processed;
            chain.wetShare = t * t * (3.0 - 2.0 * t);
            chain.process (in, outs, numChannels, 1, controls);

            decodeFrame (layout, out[0], out[1]);
            for (int c = 0; c < numChannels; ++c)
                output[c][i] = out[c];
        }
    }

    DoubleChain chain;

private:
    ChannelMode running = ChannelMode::stereo, target = ChannelMode::stereo;
    int changeFrames = 1, position = 1;
};
} // namespace orvane::model
