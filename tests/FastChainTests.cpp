// The fast chain against the plain one, for every instruction set this processor has: tanh over the
// float range, long varied signals at three sample rates, the situations hosts create, and the
// Smooth-only shortcut's exactness.
//
// The yardstick: a double-precision model of the same chain. The plain chain's own distance from it
// is the error single precision makes anyway; the fast chain must stay at least that close to the
// plain chain.
#include "AllocationCounter.h"
#include "FastEnhancerChain.h"
#include "TestHelpers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

using namespace orvane::test;

namespace
{
using InstructionSet = FastEnhancerChain::InstructionSet;

const InstructionSet allInstructionSets[] = { InstructionSet::sse2, InstructionSet::avx2, InstructionSet::avx512 };

std::string testName (const ::testing::TestParamInfo<InstructionSet>& info)
{
    switch (info.param)
    {
        case InstructionSet::avx512: return "AVX512";
        case InstructionSet::avx2: return "AVX2";
        case InstructionSet::sse2: break;
    }
    return "SSE2";
}

/** Distance in representable floats; +0 and -0 are the same place. */
std::int64_t ulpDistance (float a, float b)
{
    const auto key = [] (float f) -> std::int64_t {
        std::int32_t i;
        std::memcpy (&i, &f, sizeof i);
        return i < 0 ? -(std::int64_t) (i & 0x7fffffff) : (std::int64_t) i;
    };
    return std::abs (key (a) - key (b));
}

//==============================================================================
/** The chain's formulas in double precision throughout (coefficients, filters, envelopes,
    smoothers, tanh), written from the chain's description rather than from either implementation. */
class DoubleChain
{
public:
    void prepare (double fs, bool powerOn, bool focusMode)
    {
        for (auto& channel : filters)
        {
            channel[warmthLowPass] = Section::lowPass (fs, 260.0);
            channel[presenceHighPass] = Section::highPass (fs, 900.0);
            channel[presenceLowPass] = Section::lowPass (fs, 3000.0);
            channel[edgeHighPass] = Section::highPass (fs, 2300.0);
            channel[edgeLowPass] = Section::lowPass (fs, 6500.0);
            channel[airHighPass] = Section::highPass (fs, 7000.0);
            channel[dcBlocker] = Section::highPass (fs, 18.0);
        }
        for (int c = 0; c < 2; ++c)
            clear (c);

        power.reset (fs, 0.02);
        power.jumpTo (powerOn ? 1.0 : 0.0);
        mode.reset (fs, 0.15);
        mode.jumpTo (focusMode ? 1.0 : 0.0);
    }

    void process (const float* const* input, double* const* output, int numChannels, int numSamples,
                  const ChainParameters& p)
    {
        const auto clamp = [] (double v) { return v > 1.0 ? 1.0 : (v < 0.0 ? 0.0 : v); };
        const auto a = clamp (p.amountPercent / 100.0);
        const auto W = clamp (p.warmthPercent / 100.0) * a, P = clamp (p.presencePercent / 100.0) * a;
        const auto E = clamp (p.edgePercent / 100.0) * a, R = clamp (p.airPercent / 100.0) * a;
        const auto mix = clamp (p.mixPercent / 100.0);
        const auto gain = std::pow (10.0, p.outputDecibels / 20.0);
        power.setTarget (p.powerOn ? 1.0 : 0.0);
        mode.setTarget (p.focusMode ? 1.0 : 0.0);

        const auto pair = [] (double b, double k) { return std::tanh ((b + 0.12) * k) + 0.65 * std::tanh ((b - 0.07) * k); };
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
                                                   + 0.58 * P * (0.7 + 0.8 * clamp (4.0 * e[1])) * (pair (M, 1.9 * P + 2.0) - 1.08 * M)
                                                   + 0.62 * E * (0.7 + 0.9 * clamp (4.5 * e[2])) * (pair (H, 2.1 * E + 2.2) - 1.08 * H)
                                                   + 0.42 * R * (1.0 - 0.45 * clamp (8.0 * e[3])) * (pair (T, 1.7 * R + 1.8) - 1.08 * T)));
                const auto smooth = 0.992
                                    * std::tanh (1.03
                                                 * (0.58 * W * (0.75 + 0.6 * clamp (4.0 * e[0])) * (std::tanh ((1.1 * W + 1.8) * L) - 0.9 * L) + x
                                                    + 0.45 * P * (std::tanh ((1.2 * P + 1.7) * M) - 0.9 * M)
                                                    + 0.35 * E * (1.0 - 0.35 * clamp (7.0 * e[2])) * (std::tanh ((E + 1.5) * H) - 0.9 * H)
                                                    + 0.26 * R * (1.0 - 0.55 * clamp (10.0 * e[3])) * (std::tanh ((0.9 * R + 1.35) * T) - 0.9 * T)));

                const auto h = f[dcBlocker].process (smooth + (focus - smooth) * v);
                const auto wet = x + (h - x) * mix;
                output[c][i] = (x + (wet - x) * u) * gain;
                poison[c] += 0.0 * (L + M + H + T + h);
            }
        }

        for (int c = 0; c < numChannels; ++c)
            if (! std::isfinite (poison[c]) || ! std::isfinite (envelopes[c][0] + envelopes[c][1] + envelopes[c][2] + envelopes[c][3]))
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

        static Section lowPass (double fs, double f)
        {
            const auto n = 1.0 / std::tan (juce::MathConstants<double>::pi * f / fs);
            const auto d = 1.0 / (1.0 + std::sqrt (2.0) * n + n * n);
            return { d, 2.0 * d, d, 2.0 * d * (1.0 - n * n), d * (1.0 - std::sqrt (2.0) * n + n * n) };
        }

        static Section highPass (double fs, double f)
        {
            const auto n = std::tan (juce::MathConstants<double>::pi * f / fs);
            const auto d = 1.0 / (1.0 + std::sqrt (2.0) * n + n * n);
            return { d, -2.0 * d, d, 2.0 * d * (n * n - 1.0), d * (1.0 - std::sqrt (2.0) * n + n * n) };
        }
    };

    struct Ramp
    {
        double current = 0, target = 0, step = 0;
        int remaining = 0, steps = 0;

        void reset (double fs, double seconds)
        {
            steps = (int) std::floor (seconds * fs);
            current = target;
            remaining = 0;
        }
        void jumpTo (double value)
        {
            current = target = value;
            remaining = 0;
        }
        void setTarget (double value)
        {
            if (value == target)
                return;
            if (steps <= 0)
                return jumpTo (value);
            target = value;
            remaining = steps;
            step = (target - current) / remaining;
        }
        double next()
        {
            if (remaining <= 0)
                return target;
            current = --remaining == 0 ? target : current + step;
            return current;
        }
    };

    enum { warmthLowPass, presenceHighPass, presenceLowPass, edgeHighPass, edgeLowPass, airHighPass, dcBlocker, numFilters };

    void clear (int c)
    {
        for (auto& f : filters[c])
            f.s0 = f.s1 = 0.0;
        for (auto& e : envelopes[c])
            e = 0.0;
    }

    Section filters[2][numFilters];
    double envelopes[2][4] {};
    Ramp power, mode;
};

//==============================================================================
/** Runs the plain, the fast and the double chain through the same blocks and keeps score. */
class ThreeChains
{
public:
    ThreeChains (double sampleRate, InstructionSet set, bool powerOn = true, bool focusMode = false)
    {
        EXPECT_TRUE (fast.setInstructionSet (set));
        plain.prepare (sampleRate, powerOn, focusMode);
        fast.prepare (sampleRate, powerOn, focusMode);
        exact.prepare (sampleRate, powerOn, focusMode);
    }

    void process (const float* const* input, int numChannels, int numSamples, const ChainParameters& p)
    {
        juce::AudioBuffer<float> a (numChannels, numSamples), b (numChannels, numSamples);
        std::vector<double> e ((size_t) (numChannels * numSamples));
        double* exactOut[2] = { e.data(), e.data() + numSamples };

        for (int c = 0; c < numChannels; ++c)
        {
            a.copyFrom (c, 0, input[c], numSamples);
            b.copyFrom (c, 0, input[c], numSamples);
        }

        plain.process (a, p);
        fast.process (b, p);
        exact.process (input, exactOut, numChannels, numSamples, p);

        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto reference = a.getSample (c, i);
                const auto candidate = b.getSample (c, i);
                const auto ideal = exactOut[c][i];

                if (std::isfinite (reference) != std::isfinite (candidate)
                    || std::isnan (reference) != std::isnan (candidate))
                {
                    ++finitenessMismatches;
                    continue;
                }
                if (! std::isfinite (reference))
                {
                    exactMatches += reference == candidate || (std::isnan (reference) && std::isnan (candidate));
                    ++compared;
                    continue;
                }

                fastFromPlain.add (candidate - reference);
                if (std::isfinite (ideal))
                    plainFromDouble.add (reference - ideal);
                exactMatches += candidate == reference;
                ++compared;
            }
        }
    }

    struct Deviation
    {
        double maximum = 0.0, sumOfSquares = 0.0;
        long count = 0;

        void add (double d)
        {
            maximum = std::max (maximum, std::abs (d));
            sumOfSquares += d * d;
            ++count;
        }
        double rms() const { return count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0; }
    };

    EnhancerChain plain;
    FastEnhancerChain fast;
    DoubleChain exact;

    Deviation fastFromPlain, plainFromDouble;
    long finitenessMismatches = 0, exactMatches = 0, compared = 0;
};

//==============================================================================
// Test material.

/** Ten seconds (or any length) of programme-like material per channel: pink noise, tone mixes, a
    sweep, drum-like bursts, digital silence, DC with a tone and a hot, nearly square passage, at
    levels from -40 dBFS to above full scale. */
std::vector<float> variedSignal (double fs, double seconds, unsigned seed)
{
    const auto numSamples = (int) (seconds * fs);
    const auto segment = (int) (0.5 * fs);
    const double levels[] = { 0.25, 1.0, 0.01, 0.6, 1.6, 0.1, 0.4 };
    const auto twoPi = juce::MathConstants<double>::twoPi;

    std::vector<float> out ((size_t) numSamples);
    juce::Random random ((juce::int64) seed);
    double b0 = 0, b1 = 0, b2 = 0, burst = 0, sweepPhase = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto kind = (i / segment) % 7;
        const auto level = levels[(i / segment) % 7];
        const auto t = (double) i / fs;
        const auto white = random.nextDouble() * 2.0 - 1.0;

        // Pink-ish noise from three leaky integrators.
        b0 = 0.997 * b0 + 0.029 * white;
        b1 = 0.985 * b1 + 0.032 * white;
        b2 = 0.950 * b2 + 0.048 * white;
        const auto pink = (b0 + b1 + b2 + 0.05 * white) * 2.0;

        double s = 0.0;
        switch (kind)
        {
            case 0: s = pink; break;
            case 1: s = 0.5 * std::sin (twoPi * 110.0 * t) + 0.3 * std::sin (twoPi * 1870.0 * t) + 0.2 * std::sin (twoPi * 7400.0 * t); break;
            case 2:
            {
                const auto position = (double) (i % segment) / segment;
                sweepPhase += twoPi * 20.0 * std::pow (1000.0, position) / fs;
                s = 0.7 * std::sin (sweepPhase);
                break;
            }
            case 3:
                if (i % (int) (0.1 * fs) == 0)
                    burst = 1.0;
                burst *= std::exp (-40.0 / fs);
                s = burst * (0.6 * white + 0.4 * std::sin (twoPi * 60.0 * t));
                break;
            case 4: s = (i % segment) < segment / 2 ? 0.0 : pink; break;
            case 5: s = 0.3 + 0.4 * std::sin (twoPi * 220.0 * t); break;
            default: s = std::tanh (6.0 * std::sin (twoPi * 90.0 * t)) + 0.1 * white; break;
        }
        out[(size_t) i] = (float) (level * s);
    }
    return out;
}

ChainParameters settings (bool focus, float amount, float warmth, float presence, float edge, float air, float mix,
                          float output)
{
    ChainParameters p;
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

/** A settings schedule: the other controls change every 0.2 s, the mode every 0.6 s, so both
    characters are heard settled and crossfading. */
ChainParameters scheduledSettings (double fs, int frame)
{
    const ChainParameters table[] = {
        settings (false, 55, 28, 34, 22, 26, 42, 0),   settings (false, 100, 100, 100, 100, 100, 100, 6),
        settings (false, 80, 10, 70, 45, 90, 75, -6),  settings (false, 0, 50, 50, 50, 50, 60, 0),
        settings (false, 35, 80, 20, 90, 5, 100, 3),
    };
    auto p = table[(frame / (int) (0.2 * fs)) % 5];
    p.focusMode = (frame / (int) (0.6 * fs)) % 2 == 1;
    return p;
}

/** Runs interleaved material through the chains in blocks of changing size. */
void runVaried (ThreeChains& chains, double fs, const std::vector<float>& left, const std::vector<float>& right)
{
    const int blockSizes[] = { 512, 480, 1, 64, 333, 2048, 7, 1024, 4096, 96 };
    const auto total = (int) left.size();
    int block = 0;
    for (int start = 0; start < total; ++block)
    {
        const auto n = std::min (blockSizes[block % 10], total - start);
        const float* input[] = { left.data() + start, right.data() + start };
        chains.process (input, 2, n, scheduledSettings (fs, start));
        start += n;
    }
}

/** Largest distance of the plain chain from the double model over ten seconds at the rate: the
    bound the fast chain must keep to in every other situation. */
double criterion (double fs)
{
    static std::map<double, double> cache;
    if (auto found = cache.find (fs); found != cache.end())
        return found->second;

    ThreeChains chains (fs, InstructionSet::sse2);
    runVaried (chains, fs, variedSignal (fs, 10.0, 1), variedSignal (fs, 10.0, 2));
    return cache[fs] = chains.plainFromDouble.maximum;
}

//==============================================================================
class FastChain : public ::testing::TestWithParam<InstructionSet>
{
protected:
    void SetUp() override
    {
        if (! FastEnhancerChain::isSupported (GetParam()))
            GTEST_SKIP() << FastEnhancerChain::getName (GetParam()) << " is not available on this processor";
    }

    const char* name() const { return FastEnhancerChain::getName (GetParam()); }
};
} // namespace

//==============================================================================
TEST_P (FastChain, TanhStaysWithinAFewUlpOfStdTanhOverTheWholeFloatRange)
{
    std::int64_t worst = 0;
    float worstInput = 0.0f;
    size_t checked = 0;
    std::vector<float> inputs, fast, wrongKind;

    const auto check = [&] {
        fast.resize (inputs.size());
        FastEnhancerChain::tanh (GetParam(), inputs.data(), fast.data(), (int) inputs.size());

        // The chain runs with denormals flushed; compare under the same floating-point mode.
        const juce::ScopedNoDenormals noDenormals;
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            const auto expected = std::tanh (inputs[i]);
            if (std::isnan (expected) || std::isnan (fast[i]))
            {
                if (std::isnan (expected) != std::isnan (fast[i]))
                    wrongKind.push_back (inputs[i]);
                continue;
            }
            if (std::signbit (fast[i]) != std::signbit (expected))
                wrongKind.push_back (inputs[i]);

            const auto distance = ulpDistance (fast[i], expected);
            if (distance > worst)
            {
                worst = distance;
                worstInput = inputs[i];
            }
        }
        checked += inputs.size();
        inputs.clear();
    };

    // Every float from 2^-12 to past the point where tanh rounds to 1, where the approximation does
    // its work (below 2^-12 tanh x rounds to x or its neighbour).
    // A sanitizer build instruments every step of this sweep; there it samples every 97th float,
    // which still visits every part of the approximation (numerics are not what it is for).
#if ORVANE_SANITIZED
    constexpr std::uint32_t stride = 97;
#else
    constexpr std::uint32_t stride = 1;
#endif
    std::uint32_t firstBits, endBits;
    const auto first = std::ldexp (1.0f, -12), end = 9.5f;
    std::memcpy (&firstBits, &first, sizeof first);
    std::memcpy (&endBits, &end, sizeof end);
    for (auto bits = firstBits; bits < endBits; bits += stride)
    {
        float x;
        std::memcpy (&x, &bits, sizeof x);
        inputs.push_back (x);
        inputs.push_back (-x);
        if (inputs.size() >= (1u << 20))
            check();
    }

    // Every 509th bit pattern of the whole 32-bit range: both signs, tiny and huge values,
    // infinities, NaNs.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 509 * stride)
    {
        const auto b = (std::uint32_t) bits;
        float f;
        std::memcpy (&f, &b, sizeof f);
        inputs.push_back (f);
        if (inputs.size() >= (1u << 20))
            check();
    }

    for (auto f : { 0.0f, -0.0f, 9.0f, -9.0f, 8.9999995f, 9.000001f, std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                    -std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min() })
        inputs.push_back (f);
    check();

    std::printf ("[ figures  ] %s tanh: largest distance from std::tanh %lld ulp (at %.9g) over %zu inputs\n", name(),
                 (long long) worst, (double) worstInput, checked);
    EXPECT_LE (worst, 8) << "at " << worstInput;
    EXPECT_TRUE (wrongKind.empty()) << wrongKind.size() << " results with the wrong sign or NaN-ness, the first for "
                                    << wrongKind.front();
}

TEST_P (FastChain, StaysCloserToThePlainChainThanThePlainChainIsToDoublePrecision)
{
    // Ten seconds of varied material at three rates, both characters settled and crossfading,
    // every control moving, blocks from 1 to 4096 frames.
    for (auto fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        ThreeChains chains (fs, GetParam());
        runVaried (chains, fs, variedSignal (fs, 10.0, 1), variedSignal (fs, 10.0, 2));

        std::printf ("[ figures  ] %s at %.0f Hz: fast - plain max %.3g rms %.3g; plain - double max %.3g rms %.3g; "
                     "%.1f %% of samples identical\n",
                     name(), fs, chains.fastFromPlain.maximum, chains.fastFromPlain.rms(),
                     chains.plainFromDouble.maximum, chains.plainFromDouble.rms(),
                     100.0 * (double) chains.exactMatches / (double) chains.compared);

        EXPECT_EQ (chains.finitenessMismatches, 0);
        EXPECT_GT (chains.plainFromDouble.maximum, 0.0) << "the double model must really be a different computation";
        EXPECT_LE (chains.fastFromPlain.maximum, chains.plainFromDouble.maximum);
        EXPECT_LE (chains.fastFromPlain.rms(), chains.plainFromDouble.rms());
    }
}

TEST_P (FastChain, GivesThePlainChainsResultsInEveryHostSituation)
{
    constexpr double fs = 48000.0;
    const auto bound = criterion (fs);
    const auto left = variedSignal (fs, 3.0, 3);
    const auto right = variedSignal (fs, 3.0, 4);

    struct Situation
    {
        const char* what;
        bool preparedWithPowerOn;
        std::function<void (ThreeChains&)> run;
    };

    // Feeds `frames` frames from the material, cycling through it, in one block.
    struct Feeder
    {
        Feeder (const std::vector<float>& leftMaterial, const std::vector<float>& rightMaterial)
            : left (leftMaterial), right (rightMaterial)
        {
        }

        const std::vector<float>& left;
        const std::vector<float>& right;
        std::vector<float> l, r;
        int position = 0;

        void block (ThreeChains& chains, int frames, int numChannels, const ChainParameters& p,
                    std::function<void (float*, float*)> tamper = {})
        {
            l.resize ((size_t) frames);
            r.resize ((size_t) frames);
            for (int i = 0; i < frames; ++i, position = (position + 1) % (int) left.size())
            {
                l[(size_t) i] = left[(size_t) position];
                r[(size_t) i] = right[(size_t) position];
            }
            if (tamper)
                tamper (l.data(), r.data());
            const float* input[] = { l.data(), r.data() };
            chains.process (input, numChannels, frames, p);
        }
    };

    const auto busy = settings (false, 90, 70, 80, 60, 75, 100, 0);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    const Situation situations[] = {
        { "every block size from 1 to 4096, the mode flipping now and then", true,
          [&] (ThreeChains& chains) {
              Feeder feed { left, right };
              auto p = busy;
              for (int size = 1; size <= 4096; size += size < 300 ? 1 : 61)
              {
                  if (size % 53 == 0)
                      p.focusMode = ! p.focusMode;
                  feed.block (chains, size, 2, p);
              }
          } },
        { "sizes changing at random with every control changing at every boundary", true,
          [&] (ThreeChains& chains) {
              Feeder feed { left, right };
              juce::Random random (42);
              for (int b = 0; b < 400; ++b)
              {
                  const auto percent = [&] { return random.nextFloat() * 100.0f; };
                  auto p = settings (random.nextInt (4) == 0, percent(), percent(), percent(), percent(), percent(),
                                     percent(), random.nextFloat() * 36.0f - 18.0f);
                  feed.block (chains, 1 + random.nextInt (700), 2, p);
              }
          } },
        { "mono blocks, then stereo blocks (channel 1 must have stayed untouched)", true,
          [&] (ThreeChains& chains) {
              Feeder feed { left, right };
              for (int b = 0; b < 150; ++b)
                  feed.block (chains, 256 + b, 1, busy);
              for (int b = 0; b < 150; ++b)
                  feed.block (chains, 300, 2, busy);
          } },
        { "mode ramps reversed before they finish", true,
          [&] (ThreeChains& chains) {
              Feeder feed { left, right };
              auto p = busy;
              for (int b = 0; b < 120; ++b)
              {
                  p.focusMode = (b / 5) % 2 == 1; // a flip every 2500 frames, well inside a 7200-frame ramp
                  feed.block (chains, 500, 2, p);
              }
          } },
        { "prepared with power off, then switched on: the fade-in", false,
          [&] (ThreeChains& chains) {
              Feeder feed { left, right };
              auto p = busy;
              for (int b = 0; b < 40; ++b)
              {
                  p.powerOn = b >= 3;
                  feed.block (chains, 111, 2, p);
              }
          } },
        { "NaN, infinities and huge values in the input, then clean blocks", true,
          [&] (ThreeChains& chains) {
              Feeder feed { left, right };
              const float bad[] = { nan, inf, -inf, 3.0e38f, -1.0e31f };
              for (int b = 0; b < 60; ++b)
              {
                  auto p = busy;
                  p.focusMode = b % 20 >= 10;
                  feed.block (chains, 400, 2, p, [&] (float* l, float* r) {
                      if (b % 4 == 1)
                          (b % 8 == 1 ? l : r)[b * 7 % 400] = bad[(b / 4) % 5];
                  });
              }
          } },
        { "digital silence, negative zeros and values below the smallest normal float", true,
          [&] (ThreeChains& chains) {
              Feeder feed { left, right };
              for (int b = 0; b < 40; ++b)
              {
                  auto p = busy;
                  p.focusMode = b >= 30;
                  feed.block (chains, 256, 2, p, [&] (float* l, float* r) {
                      for (int i = 0; i < 256; ++i)
                      {
                          l[i] = b % 3 == 0 ? -0.0f : (b % 3 == 1 ? 0.0f : l[i] * 1.0e-39f);
                          r[i] = b % 2 == 0 ? -0.0f : r[i] * 1.0e-40f;
                      }
                  });
              }
          } },
    };

    for (auto& situation : situations)
    {
        SCOPED_TRACE (situation.what);
        ThreeChains chains (fs, GetParam(), situation.preparedWithPowerOn);
        situation.run (chains);

        EXPECT_EQ (chains.finitenessMismatches, 0);
        EXPECT_LE (chains.fastFromPlain.maximum, bound);
        std::printf ("[ figures  ] %s, %s: fast - plain max %.3g (bound %.3g)\n", name(), situation.what,
                     chains.fastFromPlain.maximum, bound);
    }
}

TEST_P (FastChain, LeavingOutTheUnheardCharacterChangesNoBit)
{
    // Smooth at rest (where Focus is left out), then ramps and Focus at rest, on material that
    // includes the inputs the shortcut has to recognise: -0, NaN, infinities, huge values.
    const auto material = variedSignal (48000.0, 2.0, 5);
    const float special[] = { -0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3.0e38f, 2.0e30f, -1.0e30f, 1.0e-39f };

    FastEnhancerChain shortcut, full;
    ASSERT_TRUE (shortcut.setInstructionSet (GetParam()));
    ASSERT_TRUE (full.setInstructionSet (GetParam()));
    full.setSkipsUnheardCharacter (false);
    shortcut.prepare (48000.0, true, false);
    full.prepare (48000.0, true, false);

    for (int b = 0; b < 180; ++b)
    {
        auto p = settings (b >= 150, 30.0f + (float) (b % 7) * 10.0f, 60, 40, 30, 70, 100, 0);
        if (b % 11 == 5)
            p.presencePercent = p.edgePercent = p.airPercent = 0.0f; // Focus then adds no offset

        juce::AudioBuffer<float> a (2, 300);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 300; ++i)
                a.setSample (c, i, material[(size_t) ((b * 300 + i + c * 77) % (int) material.size())]);
        if (b % 3 == 1)
            a.setSample (b % 2, (b * 13) % 300, special[(b / 3) % 9]);
        if (b % 10 == 2)
            for (int i = 0; i < 300; ++i)
                a.setSample (0, i, -0.0f);

        auto b2 = a;
        shortcut.process (a, p);
        full.process (b2, p);

        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (a.getReadPointer (c), b2.getReadPointer (c), 300 * sizeof (float)), 0)
                << "block " << b << " channel " << c;
    }
}

TEST_P (FastChain, AllocatesNothingForAnyBlockSize)
{
    FastEnhancerChain chain;
    ASSERT_TRUE (chain.setInstructionSet (GetParam()));
    chain.prepare (48000.0, false, false);

    const auto signal = makeTestSignal (4096, 48000.0);
    juce::AudioBuffer<float> buffer (2, 4096);
    auto p = settings (false, 80, 50, 50, 50, 50, 100, 0);

    for (int size = 1; size <= 4096; ++size)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal.data(), size);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), size % 5 == 0 ? 1 : 2, size);
        p.focusMode = (size / 97) % 2 == 1;

        const auto before = allocationCount();
        chain.process (block, p);
        ASSERT_EQ (allocationCount(), before) << "block size " << size;
    }
}

namespace
{
/** Runs a stereo pair through a chain's High quality, in place, in blocks whose sizes cycle
    through `sizes`, each with settingsAt (its first frame); with monoBlocks, every ninth block
    (from the fifth) carries channel 0 alone. */
template <typename SettingsAt>
void runHighQuality (FastEnhancerChain& chain, std::vector<float> (&channels)[2], const std::vector<int>& sizes,
                     SettingsAt settingsAt, bool monoBlocks = false)
{
    const auto total = (int) channels[0].size();
    int block = 0;
    for (int start = 0; start < total; ++block)
    {
        const auto n = std::min (sizes[(size_t) block % sizes.size()], total - start);
        float* pointers[] = { channels[0].data() + start, channels[1].data() + start };
        chain.processHighQuality (pointers, monoBlocks && block % 9 == 4 ? 1 : 2, n, settingsAt (start));
        start += n;
    }
}

double largestDifference (const std::vector<float> (&a)[2], const std::vector<float> (&b)[2])
{
    double largest = 0.0;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            largest = std::max (largest, (double) std::abs (a[c][i] - b[c][i]));
    return largest;
}
} // namespace

TEST_P (FastChain, HighQualityGivesTheSameSoundWithEveryInstructionSet)
{
    // High quality has no plain chain to follow; its kernels are held to one another instead:
    // this instruction set against SSE2 (or, for SSE2 itself, the widest one), through varied
    // material, changing settings and both characters, blocks of every kind of size, some of them
    // mono, at both the rates the alias figures are given for.
    const auto reference = GetParam() == InstructionSet::sse2 ? FastEnhancerChain::widestSupported()
                                                              : InstructionSet::sse2;
    if (reference == GetParam())
        GTEST_SKIP() << "this processor has no other instruction set to compare with";

    for (const auto fs : { 44100.0, 48000.0 })
    {
        FastEnhancerChain tested, other;
        ASSERT_TRUE (tested.setInstructionSet (GetParam()));
        ASSERT_TRUE (other.setInstructionSet (reference));
        tested.prepare (fs, true, false);
        other.prepare (fs, true, false);
        ASSERT_EQ (tested.getHighQualityLatency(), other.getHighQualityLatency());

        std::vector<float> a[2] = { variedSignal (fs, 4.0, 7), variedSignal (fs, 4.0, 8) };
        std::vector<float> b[2] = { a[0], a[1] };
        const std::vector<int> sizes { 512, 480, 1, 64, 333, 2048, 7, 1024, 4096, 96, 31 };
        const auto schedule = [fs] (int frame) { return scheduledSettings (fs, frame); };
        runHighQuality (tested, a, sizes, schedule, true);
        runHighQuality (other, b, sizes, schedule, true);

        double loudest = 0.0;
        for (const auto& channel : b)
            for (const auto v : channel)
                loudest = std::max (loudest, (double) std::abs (v));

        EXPECT_GT (loudest, 0.5) << fs << " Hz: the material must come through";
        // The kernels differ in the roundings of tanh and of fused multiply-adds, which come to
        // about 1.5e-6 here; an error in one kernel's own code would come to far more than 1e-4.
        EXPECT_LE (largestDifference (a, b), 1.0e-4)
            << name() << " against " << FastEnhancerChain::getName (reference) << ", " << fs << " Hz";
    }
}

TEST_P (FastChain, HighQualityGivesTheSameBitsWhateverTheBlockSize)
{
    // Steady settings in each character: blocks of 512 against blocks of every other size.
    for (const auto focus : { false, true })
    {
        const auto p = settings (focus, 80, 40, 60, 50, 70, 100, 0);
        std::vector<float> out[2][2]; // [run][channel]

        for (int run = 0; run < 2; ++run)
        {
            FastEnhancerChain chain;
            ASSERT_TRUE (chain.setInstructionSet (GetParam()));
            chain.prepare (44100.0, true, focus);
            out[run][0] = variedSignal (44100.0, 2.0, 9);
            out[run][1] = variedSignal (44100.0, 2.0, 10);
            runHighQuality (chain, out[run], run == 0 ? std::vector<int> { 512 } : std::vector<int> { 1, 37, 700, 5, 256, 33, 4096, 129 },
                            [&p] (int) { return p; });
        }

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (out[0][c].data(), out[1][c].data(), sizeof (float) * out[0][c].size()), 0)
                << name() << (focus ? ", Focus" : ", Smooth") << ", channel " << c;
    }
}

TEST_P (FastChain, HighQualityLeavesTheUnheardCharacterOutWithoutChangingTheSound)
{
    // With the mode at rest, High quality computes only the character heard; the full crossfade,
    // yS + (yF - yS) v at v = 0 or 1, differs from it by roundings alone.
    for (const auto focus : { false, true })
    {
        FastEnhancerChain skipping, full;
        ASSERT_TRUE (skipping.setInstructionSet (GetParam()));
        ASSERT_TRUE (full.setInstructionSet (GetParam()));
        full.setSkipsUnheardCharacter (false);
        skipping.prepare (48000.0, true, focus);
        full.prepare (48000.0, true, focus);
        const auto p = settings (focus, 90, 60, 70, 80, 90, 100, 0);

        std::vector<float> a[2] = { variedSignal (48000.0, 2.0, 11), variedSignal (48000.0, 2.0, 12) };
        std::vector<float> b[2] = { a[0], a[1] };
        runHighQuality (skipping, a, { 480 }, [&p] (int) { return p; });
        runHighQuality (full, b, { 480 }, [&p] (int) { return p; });

        EXPECT_LE (largestDifference (a, b), 1.0e-6) << name() << (focus ? ", Focus" : ", Smooth");
    }
}

INSTANTIATE_TEST_SUITE_P (EveryInstructionSet, FastChain, ::testing::ValuesIn (allInstructionSets), testName);
