// The fast chain's kernel on its own, for every kernel this processor runs: tanh over the float
// range, long varied signals at three sample rates, the situations hosts create, the Smooth-only
// shortcut's exactness and the flush-to-zero mode of the block. JUCE-free, so the same program is
// cross-compiled for ARM64 and run there under emulation (scripts/test), where the kernel is the
// plain vector build that no x86 test reaches.
//
// The criteria are those of FastChainTests: tanh within 8 ulp of std::tanh, and the kernel at least
// as close to the scalar chain as the scalar chain is to the double-precision model both test
// programs share (model/ChainModel.h), in the same host situations (model/HostSituations.h). The
// amounts are sized for emulation, where every floating-point operation costs tens of native ones:
// the tanh sweep samples its range where FastChainTests visits every float, and the long runs at
// 44.1 and 96 kHz take 2 s of material where FastChainTests takes 10. The 48 kHz run, whose
// distance sets the bound for the host situations, takes the full 10 s, so that bound is the same
// as there.
#include "KernelChains.h"
#include "model/HostSituations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <ostream>
#include <string>
#include <vector>

using namespace orvane;
using namespace orvane::kernel_test;
using namespace orvane::model;

namespace
{
struct Kernel
{
    const char* name;
    fastchain::ChunkFunction processChunk;
    fastchain::TanhFunction tanh;
};

/** The kernels this processor can run: on x86-64 the SSE2 baseline and the AVX2 and AVX-512 builds
    where the processor has them, elsewhere the plain vector build. */
std::vector<Kernel> availableKernels()
{
#if defined(__x86_64__)
    std::vector<Kernel> kernels { { "SSE2", fastchain::sse2::processChunk, fastchain::sse2::tanhArray } };
    __builtin_cpu_init();
    const auto avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    if (avx2)
        kernels.push_back ({ "AVX2", fastchain::avx2::processChunk, fastchain::avx2::tanhArray });
    if (avx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl"))
        kernels.push_back ({ "AVX512", fastchain::avx512::processChunk, fastchain::avx512::tanhArray });
    return kernels;
#else
    return { { "Baseline", fastchain::sse2::processChunk, fastchain::sse2::tanhArray } };
#endif
}

std::string kernelName (const ::testing::TestParamInfo<Kernel>& info)
{
    return info.param.name;
}

void PrintTo (const Kernel& kernel, std::ostream* os)
{
    *os << kernel.name;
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

/** Read from the bits: comparisons, as std::fpclassify makes them, see a subnormal as zero while the
    flush-to-zero mode is on. */
bool isSubnormal (float f)
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return (bits & 0x7f800000u) == 0 && (bits & 0x007fffffu) != 0;
}

/** The value as arithmetic in the flush-to-zero mode reads it: a subnormal is the zero of its sign. */
float asFlushedModeReadsIt (float f)
{
    return isSubnormal (f) ? std::copysign (0.0f, f) : f;
}

//==============================================================================
/** Runs the scalar chain, the kernel and the double model through the same blocks and keeps score.
    Without the double model (withDoubleModel false) it compares the kernel with the scalar chain
    only, at a third less cost. */
class ThreeChains
{
public:
    ThreeChains (double sampleRate, const Kernel& kernel, bool powerOn = true, bool focusMode = false,
                 bool withDoubleModel = true, bool glides = false)
        : fast (kernel.processChunk), twin (kernel.tanh), runsDoubleModel (withDoubleModel)
    {
        plain.glidesControls = fast.glidesControls = twin.glidesControls = glides;
        exact.setGlidesControls (glides);
        plain.prepare (sampleRate, powerOn, focusMode);
        fast.prepare (sampleRate, powerOn, focusMode);
        exact.prepare (sampleRate, powerOn, focusMode);
        twin.prepare (sampleRate, powerOn, focusMode);
    }

    void process (const float* const* input, int numChannels, int numSamples, const Controls& p)
    {
        const auto size = (size_t) numSamples;
        a.assign (input[0], input[0] + size);
        b.assign (input[0], input[0] + size);
        if (numChannels > 1)
        {
            a.insert (a.end(), input[1], input[1] + size);
            b.insert (b.end(), input[1], input[1] + size);
        }
        e.resize (2 * size);

        float* plainChannels[] = { a.data(), a.data() + size };
        float* fastChannels[] = { b.data(), b.data() + size };
        double* exactChannels[] = { e.data(), e.data() + size };
        plain.process (plainChannels, numChannels, numSamples, p);
        fast.process (fastChannels, numChannels, numSamples, p);
        if (runsDoubleModel)
            exact.process (input, exactChannels, numChannels, numSamples, p);

        if (runsTwin)
        {
            t.assign (input[0], input[0] + size);
            if (numChannels > 1)
                t.insert (t.end(), input[1], input[1] + size);
            float* twinChannels[] = { t.data(), t.data() + size };
            twin.process (twinChannels, numChannels, numSamples, p);

            // Bit for bit; NaN of any sign or payload counts as the same.
            for (size_t i = 0; i < t.size(); ++i)
                bitMismatches += std::memcmp (&t[i], &b[i], sizeof (float)) != 0
                                 && ! (std::isnan (t[i]) && std::isnan (b[i]));
        }

        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto reference = plainChannels[c][i];
                const auto candidate = fastChannels[c][i];
                const auto ideal = exactChannels[c][i];

                if (std::isfinite (reference) != std::isfinite (candidate)
                    || std::isnan (reference) != std::isnan (candidate))
                {
                    ++finitenessMismatches;
                    continue;
                }
                ++compared;
                if (! std::isfinite (reference))
                {
                    exactMatches += reference == candidate || std::isnan (reference);
                    continue;
                }

                fastFromPlain.add (candidate - reference);
                if (runsDoubleModel && std::isfinite (ideal))
                {
                    plainFromDouble.add (reference - ideal);
                    fastFromDouble.add (candidate - ideal);
                }
                exactMatches += candidate == reference;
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

    ScalarChain plain;
    KernelChain fast;
    DoubleChain exact;

    /** The scalar chain with the kernel's own tanh, which the kernel must match bit for bit: set
        runsTwin before processing. */
    ScalarChain twin;
    bool runsTwin = false;
    long bitMismatches = 0;

    Deviation fastFromPlain, plainFromDouble, fastFromDouble;
    long finitenessMismatches = 0, exactMatches = 0, compared = 0;

private:
    bool runsDoubleModel;
    std::vector<float> a, b, t;
    std::vector<double> e;
};

//==============================================================================
// The material, the long runs' schedule and the host situations are the model's (HostSituations.h).

constexpr double boundRate = situationRate;

double materialSeconds (double fs)
{
    return fs == boundRate ? 10.0 : 2.0;
}

/** The varied material through the three chains at the rate. The scalar chain's largest distance
    from the double model there is the bound the kernel must keep to in every other situation; it
    is kept, so a later test at the same rate need not run the material again. */
std::unique_ptr<ThreeChains> longRun (double fs, const Kernel& kernel, std::map<double, double>& bounds)
{
    auto chains = std::make_unique<ThreeChains> (fs, kernel);
    const auto seconds = materialSeconds (fs);
    runVaried (*chains, fs, variedSignal (fs, seconds, 1), variedSignal (fs, seconds, 2));
    bounds[fs] = chains->plainFromDouble.maximum;
    return chains;
}

std::map<double, double>& boundsFor (const Kernel& kernel)
{
    static std::map<std::string, std::map<double, double>> bounds;
    return bounds[kernel.name];
}

double criterion (double fs, const Kernel& kernel)
{
    auto& bounds = boundsFor (kernel);
    if (auto found = bounds.find (fs); found != bounds.end())
        return found->second;

    longRun (fs, kernel, bounds);
    return bounds[fs];
}

class KernelTest : public ::testing::TestWithParam<Kernel>
{
protected:
    const Kernel& kernel() const { return GetParam(); }
};
} // namespace

//==============================================================================
TEST_P (KernelTest, TanhStaysWithinAFewUlpOfStdTanhOverTheWholeFloatRange)
{
    std::int64_t worst = 0;
    float worstInput = 0.0f;
    size_t checked = 0;
    std::vector<float> inputs, fast, wrongKind;

    const auto check = [&] {
        fast.resize (inputs.size());
        {
            // The chain runs its tanh with subnormals flushed; compare under the same mode, and compare
            // results as every later operation of the chain reads them in that mode. (The plain
            // vector build clamps with bitwise selects, which pass a subnormal input through as it
            // is, where std::tanh and the x86 builds' min and max give its zero.)
            const fastchain::ScopedFlushToZero flushToZero;
            kernel().tanh (inputs.data(), fast.data(), (int) inputs.size());

            for (size_t i = 0; i < inputs.size(); ++i)
            {
                fast[i] = asFlushedModeReadsIt (fast[i]);
                const auto expected = asFlushedModeReadsIt (std::tanh (inputs[i]));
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
        }
        checked += inputs.size();
        inputs.clear();
    };

    // Every 101st float from 2^-12 to past the point where tanh rounds to 1, where the approximation
    // does its work (below 2^-12 tanh x rounds to x or its neighbour): over a million inputs, tens of
    // thousands in every binade.
    constexpr std::uint32_t stride = 101;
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

    // Every 8191st bit pattern of the whole 32-bit range: both signs, tiny and huge values,
    // infinities, NaNs.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 8191)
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

    std::printf ("[ figures  ] %s tanh: largest distance from std::tanh %lld ulp (at %.9g) over %zu inputs\n",
                 kernel().name, (long long) worst, (double) worstInput, checked);
    EXPECT_LE (worst, 8) << "at " << worstInput;
    EXPECT_TRUE (wrongKind.empty()) << wrongKind.size()
                                    << " results with the wrong sign or NaN-ness, the first for "
                                    << (wrongKind.empty() ? 0.0f : wrongKind.front());
}

TEST_P (KernelTest, StaysCloserToTheScalarChainThanTheScalarChainIsToDoublePrecision)
{
    // Varied material at three rates, both characters settled and crossfading, every control
    // moving, blocks from 1 to 4096 frames.
    for (auto fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        const auto run = longRun (fs, kernel(), boundsFor (kernel()));
        const auto& chains = *run;

        std::printf ("[ figures  ] %s at %.0f Hz: kernel - scalar max %.3g rms %.3g; "
                     "scalar - double max %.3g rms %.3g; %.1f %% of samples identical\n",
                     kernel().name, fs, chains.fastFromPlain.maximum, chains.fastFromPlain.rms(),
                     chains.plainFromDouble.maximum, chains.plainFromDouble.rms(),
                     100.0 * (double) chains.exactMatches / (double) chains.compared);

        EXPECT_EQ (chains.finitenessMismatches, 0);
        EXPECT_GT (chains.compared, (long) (2 * materialSeconds (fs) * fs) - 1);
        EXPECT_GT (chains.plainFromDouble.maximum, 0.0)
            << "the double model must really be a different computation";
        EXPECT_LE (chains.fastFromPlain.maximum, chains.plainFromDouble.maximum);
        EXPECT_LE (chains.fastFromPlain.rms(), chains.plainFromDouble.rms());
    }
}

TEST_P (KernelTest, GivesTheScalarChainsResultsInEveryHostSituation)
{
    const auto bound = criterion (boundRate, kernel());
    const auto left = situationMaterial (0), right = situationMaterial (1);

    for (const auto& situation : hostSituations())
    {
        SCOPED_TRACE (situation.what);
        // The double model runs only where the controls glide: there it checks the glide that the
        // scalar chain and the kernel both follow.
        const auto withDoubleModel = situation.glides;
        ThreeChains chains (situation.sampleRate, kernel(), situation.preparedWithPowerOn, false,
                            withDoubleModel, situation.glides);
        chains.runsTwin = true;
        Feeder feed (left, right, [&chains] (const float* const* in, int n, int frames, const Controls& c) {
            chains.process (in, n, frames, c);
        });
        situation.run (feed);

        EXPECT_EQ (chains.finitenessMismatches, 0);
        EXPECT_GT (chains.compared, 0);
        EXPECT_LE (chains.fastFromPlain.maximum, bound);
        EXPECT_EQ (chains.bitMismatches, 0)
            << "samples that differ from the scalar chain with the kernel's tanh";
        std::printf ("[ figures  ] %s, %s: kernel - scalar max %.3g (bound %.3g)\n", kernel().name,
                     situation.what, chains.fastFromPlain.maximum, bound);

        if (situation.glides)
        {
            // Within the kernel's distance from the scalar chain plus the scalar chain's from the
            // model, each at most the bound: a glide of another length or shape, or one that moved
            // block by block, would stray by orders of magnitude more.
            EXPECT_GT (chains.fastFromDouble.count, 0);
            EXPECT_LE (chains.fastFromDouble.maximum, 2.0 * bound);
            std::printf ("[ figures  ] %s, %s: kernel - double max %.3g (bound %.3g)\n", kernel().name,
                         situation.what, chains.fastFromDouble.maximum, 2.0 * bound);
        }
    }
}

TEST_P (KernelTest, RecoversFromNonFiniteInputAtTheNextBlock)
{
    // The output after a poisoned block is the chain's output from silence: the same as a freshly
    // prepared chain's for the same material, bit for bit, and finite.
    constexpr double fs = 48000.0;
    const auto material = variedSignal (fs, 0.5, 6);
    const auto busy = controls (true, 90, 70, 80, 60, 75, 100, 0);

    constexpr auto inf = std::numeric_limits<float>::infinity();
    for (auto bad : { std::numeric_limits<float>::quiet_NaN(), inf, 3.0e38f })
    {
        SCOPED_TRACE (bad);
        KernelChain poisoned (kernel().processChunk), fresh (kernel().processChunk);
        poisoned.prepare (fs, true, true);
        fresh.prepare (fs, true, true);

        std::vector<float> l (material.begin(), material.begin() + 512), r = l;
        l[100] = bad;
        float* block[] = { l.data(), r.data() };
        poisoned.process (block, 2, 512, busy);

        std::vector<float> a (material.begin() + 512, material.begin() + 2048), b = a, c = a, d = a;
        float* afterPoison[] = { a.data(), b.data() };
        float* fromSilence[] = { c.data(), d.data() };
        poisoned.process (afterPoison, 2, (int) a.size(), busy);

        // The clean channel kept its state; the fresh chain's second channel starts from silence,
        // so only the poisoned channel is compared with it.
        fresh.process (fromSilence, 2, (int) c.size(), busy);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE (std::isfinite (a[i]) && std::isfinite (b[i])) << "frame " << i;
        EXPECT_EQ (std::memcmp (a.data(), c.data(), a.size() * sizeof (float)), 0);
    }
}

TEST_P (KernelTest, LeavingOutTheUnheardCharacterChangesNoBit)
{
    // Smooth at rest (where Focus is left out), then ramps and Focus at rest, on material that
    // includes the inputs the shortcut has to recognise: -0, NaN, infinities, huge values.
    const auto material = variedSignal (48000.0, 2.0, 5);
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const float special[] = { -0.0f,   0.0f,    std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3.0e38f,
                              2.0e30f, -1.0e30f, 1.0e-39f };

    KernelChain shortcut (kernel().processChunk), full (kernel().processChunk);
    full.skipsUnheardCharacter = false;
    shortcut.prepare (48000.0, true, false);
    full.prepare (48000.0, true, false);

    for (int b = 0; b < 180; ++b)
    {
        auto p = controls (b >= 150, 30.0f + (float) (b % 7) * 10.0f, 60, 40, 30, 70, 100, 0);
        if (b % 11 == 5)
            p.presencePercent = p.edgePercent = p.airPercent = 0.0f; // Focus then adds no offset

        std::vector<float> channels[2];
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 300; ++i)
                channels[c].push_back (material[(size_t) ((b * 300 + i + c * 77) % (int) material.size())]);
        if (b % 3 == 1)
            channels[b % 2][(size_t) ((b * 13) % 300)] = special[(b / 3) % 9];
        if (b % 10 == 2)
            std::fill (channels[0].begin(), channels[0].end(), -0.0f);

        auto copies = channels;
        float* a[] = { channels[0].data(), channels[1].data() };
        float* c[] = { copies[0].data(), copies[1].data() };
        shortcut.process (a, 2, 300, p);
        full.process (c, 2, 300, p);

        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (a[ch], c[ch], 300 * sizeof (float)), 0)
                << "block " << b << " channel " << ch;
    }
}

TEST_P (KernelTest, CopyingChunksForADisplayChangesNoBitAndCopiesThemExactly)
{
    // A chain whose chunks the kernel copies against one that copies nothing, through blocks of
    // every kind of length (whole chunks, short of one, shorter than the DC blocker's run, single
    // frames), gliding controls in both characters, and a NaN that stops a channel for a block.
    const auto material = variedSignal (48000.0, 2.0, 9);
    const int sizes[] = { 512, 300, 37, 64, 65, 1, 129, 256, 200, 8, 71 };

    struct Case
    {
        const char* name;
        int numChannels;
        int left, right;
    };
    const Case cases[] = { { "left and right", 2, 0, 1 }, { "the second channel twice", 2, 1, 1 }, { "mono", 1, 0, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KernelChain copied (kernel().processChunk), plain (kernel().processChunk);
        copied.copies.on = true;
        copied.copies.left = c.left;
        copied.copies.right = c.right;
        for (auto* chain : { &copied, &plain })
        {
            chain->glidesControls = true;
            chain->prepare (48000.0, true, false);
        }

        for (int b = 0, frame = 0; b < 120; ++b)
        {
            const auto n = sizes[b % 11];
            const auto p = controls (b % 40 >= 20, 40.0f + (float) (b % 5) * 15.0f, 60, 40, 30, 70,
                                     b % 9 < 4 ? 100.0f : 60.0f, b % 13 < 6 ? 0.0f : -3.0f);
            std::vector<float> channels[2];
            for (int ch = 0; ch < c.numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    channels[ch].push_back (material[(size_t) ((frame + i + ch * 101) % (int) material.size())]);
            if (b == 77)
                channels[0][(size_t) n / 2] = std::numeric_limits<float>::quiet_NaN();
            frame += n;

            auto same = channels;
            float* a[] = { channels[0].data(), channels[1].data() };
            float* s[] = { same[0].data(), same[1].data() };
            copied.process (a, c.numChannels, n, p);
            plain.process (s, c.numChannels, n, p);
            for (int ch = 0; ch < c.numChannels; ++ch)
                ASSERT_EQ (std::memcmp (a[ch], s[ch], (size_t) n * sizeof (float)), 0) << "block " << b << " channel " << ch;
        }

        EXPECT_GT (copied.copies.chunks, 120);
        EXPECT_EQ (copied.copies.wrongFrames, 0);
        EXPECT_EQ (copied.copies.wrongLevels, 0);
    }
}

TEST_P (KernelTest, EachFramesOwnSettingsGiveWhatBlocksWithThoseSettingsGive)
{
    // The path the plug-in takes while its controls glide: the settings of every frame from the
    // scratch. Held still they give the chunk's constant settings' bits; changed at a frame, they
    // give what a block boundary there with the new settings gives. In both characters.
    const auto material = variedSignal (48000.0, 1.0, 9);
    static bool focus = false;
    static const auto settingsAt = [] (long long frame) {
        const auto b = (int) (frame / 300);
        return controls (focus, 20.0f + (float) (b % 5) * 20.0f, (float) (b % 3) * 40.0f, 90.0f - (float) b,
                         30.0f + (float) (b % 2) * 60.0f, 70.0f, b % 6 == 0 ? 100.0f : 55.0f, (float) (b % 4));
    };

    for (const bool focusMode : { false, true })
        for (const bool changing : { false, true })
        {
            SCOPED_TRACE (std::string (focusMode ? "Focus" : "Smooth")
                          + (changing ? ", settings changed within a block" : ", settings held still"));
            focus = focusMode;

            // The per-frame chain takes blocks of 700 frames; with changing, its frames take the
            // settings of the 300-frame blocks the other chain takes.
            const auto constantBlock = changing ? 300 : 700;
            KernelChain constant (kernel().processChunk), perFrame (kernel().processChunk);
            perFrame.feedsSettingsPerFrame = true;
            if (changing)
                perFrame.frameControls = settingsAt;
            constant.prepare (48000.0, true, focusMode);
            perFrame.prepare (48000.0, true, focusMode);

            std::vector<float> a[2], b[2];
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 42000; ++i)
                    a[c].push_back (material[(size_t) ((i + c * 91) % (int) material.size())]);
            b[0] = a[0];
            b[1] = a[1];

            for (int start = 0; start < 42000; start += constantBlock)
            {
                float* channels[] = { a[0].data() + start, a[1].data() + start };
                constant.process (channels, 2, constantBlock, settingsAt (start));
            }
            for (int start = 0; start < 42000; start += 700)
            {
                float* channels[] = { b[0].data() + start, b[1].data() + start };
                perFrame.process (channels, 2, 700, settingsAt (start));
            }

            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < a[c].size(); ++i)
                    ASSERT_EQ (a[c][i], b[c][i]) << "channel " << c << ", frame " << i;
        }
}

TEST_P (KernelTest, FlushesSubnormalsWhileItRunsAndOnlyThen)
{
    // A burst that dies away to nothing: the filters and envelopes decay through the subnormal
    // range unless the block's floating-point mode flushes it. Run once in the mode the chain sets
    // and once without it; the second run shows the material does reach subnormals.
    constexpr double fs = 48000.0;
    const auto material = variedSignal (fs, 0.04, 7);

    const auto subnormalsIn = [] (const fastchain::KernelState& s, const std::vector<float>& out) {
        int count = 0;
        const auto scan = [&count] (const float* values, int n) {
            for (int i = 0; i < n; ++i)
                count += isSubnormal (values[i]);
        };
        scan (&s.stageOneState[0][0], 16);
        scan (&s.stageTwoState[0][0], 16);
        scan (&s.dcBlockerState[0][0], 4);
        scan (s.envelope, 8);
        scan (out.data(), (int) out.size());
        return count;
    };

    for (const bool flushes : { true, false })
    {
        SCOPED_TRACE (flushes ? "in the chain's mode" : "without it");
        KernelChain chain (kernel().processChunk);
        chain.flushesToZero = flushes;
        chain.prepare (fs, true, false);

        // Everything at full scale and a tiny output gain pushes outputs into the subnormal range too.
        const auto p = controls (false, 100, 100, 100, 100, 100, 100, -60);
        int found = 0;
        for (int b = 0; b < 48; ++b)
        {
            std::vector<float> l ((size_t) 2048, 0.0f), r = l;
            if (b == 0)
            {
                std::copy (material.begin(), material.end(), l.begin());
                std::copy (material.begin(), material.end(), r.begin());
            }
            for (size_t i = 0; i < l.size(); i += 7)
                l[i] = r[i] = b > 0 ? 1.0e-39f : l[i]; // subnormal input samples as well
            float* block[] = { l.data(), r.data() };
            chain.process (block, 2, 2048, p);
            found += subnormalsIn (chain.state(), l) + subnormalsIn (chain.state(), r);
        }

        if (flushes)
            EXPECT_EQ (found, 0);
        else
            EXPECT_GT (found, 0)
                << "the material must reach the subnormal range for this test to mean anything";
    }
}

TEST_P (KernelTest, HoldsToTheModelInEveryChannelMode)
{
    // The channel modes as the plug-in's channel stage runs them around the kernel: each block
    // encoded in single precision (mid (L + R) / 2 and side (L - R) / 2, the side first for "Side
    // only"), the channels the mode runs through the kernel, the rest carried with the output
    // gain, and decoded; held to the double model's encode and decode through every host
    // situation with finite input. "Mid and side" adds two channels' errors in each of left and
    // right, so its bound is twice the others'. (Changes of mode: FastChainTests.)
    const auto bound = criterion (boundRate, kernel());
    const auto left = situationMaterial (0), right = situationMaterial (1);

    for (const auto mode : channelModes)
    {
        const auto allowed = (mode == ChannelMode::midSide ? 4.0 : 2.0) * bound;
        double worst = 0.0;
        for (const auto& situation : hostSituations())
        {
            if (std::string (situation.what).rfind ("NaN", 0) == 0)
                continue; // no double model to follow: single precision overflows where double does not
            SCOPED_TRACE (std::string (nameOf (mode)) + ", " + situation.what);

            KernelChain fast (kernel().processChunk);
            fast.glidesControls = situation.glides;
            fast.prepare (situation.sampleRate, situation.preparedWithPowerOn, false);
            ChannelModel exact;
            exact.prepare (situation.sampleRate, situation.preparedWithPowerOn, false, mode, situation.glides);

            double largest = 0.0;
            long mismatches = 0;
            std::vector<float> a, b;
            std::vector<double> ea, eb;
            Feeder feed (left, right, [&] (const float* const* in, int numChannels, int frames, const Controls& c) {
                a.assign (in[0], in[0] + frames);
                b.assign (in[1], in[1] + frames);
                const auto layout = layoutOf (mode, numChannels);
                const auto encode = [&] (bool back) {
                    if (numChannels < 2 || ! layout.midSide)
                        return;
                    for (int i = 0; i < frames; ++i)
                    {
                        auto& x = a[(size_t) i];
                        auto& y = b[(size_t) i];
                        if (back)
                        {
                            const auto mid = layout.sideFirst ? y : x, side = layout.sideFirst ? x : y;
                            x = mid + side;
                            y = mid - side;
                        }
                        else
                        {
                            const auto mid = 0.5f * (x + y), side = 0.5f * (x - y);
                            x = layout.sideFirst ? side : mid;
                            y = layout.sideFirst ? mid : side;
                        }
                    }
                };
                encode (false);
                float* channels[] = { a.data(), b.data() };
                fast.processedChannels = layout.processed;
                fast.process (channels, numChannels, frames, c);
                encode (true);

                ea.resize ((size_t) frames);
                eb.resize ((size_t) frames);
                double* exactOut[] = { ea.data(), eb.data() };
                exact.process (in, exactOut, numChannels, frames, c);

                for (int ch = 0; ch < numChannels; ++ch)
                    for (int i = 0; i < frames; ++i)
                    {
                        const auto candidate = (ch == 0 ? a : b)[(size_t) i];
                        const auto ideal = exactOut[ch][i];
                        if (std::isfinite (candidate) != std::isfinite (ideal))
                            ++mismatches;
                        else if (std::isfinite (ideal))
                            largest = std::max (largest, std::abs ((double) candidate - ideal));
                    }
            });
            situation.run (feed);

            EXPECT_EQ (mismatches, 0);
            EXPECT_LE (largest, allowed);
            worst = std::max (worst, largest);
        }
        std::printf ("[ figures  ] %s, %s: kernel - double max %.3g (bound %.3g)\n", kernel().name, nameOf (mode),
                     worst, allowed);
    }
}

INSTANTIATE_TEST_SUITE_P (EveryKernel, KernelTest, ::testing::ValuesIn (availableKernels()), kernelName);

//==============================================================================
TEST (FlushToZeroMode, IsSetForTheScopeAndTheCallersModeComesBack)
{
    using fastchain::ScopedFlushToZero;
    ASSERT_NE (ScopedFlushToZero::flushBits, 0u) << "no flush-to-zero mode known for this processor";

    // volatile keeps the compiler from folding the arithmetic at compile time, where no mode applies.
    volatile float smallestNormal = std::numeric_limits<float>::min();
    volatile float subnormal = 1.0e-40f;
    volatile float half = 0.5f, zero = 0.0f;

    ASSERT_FALSE (ScopedFlushToZero::isActive());
    EXPECT_TRUE (isSubnormal (smallestNormal * half)) << "results keep their subnormals outside the scope";
    EXPECT_TRUE (isSubnormal (subnormal + zero)) << "inputs keep theirs";

    // The register also holds sticky exception flags, which the arithmetic above may have set.
    const auto before = ScopedFlushToZero::read() & ScopedFlushToZero::flushBits;
    {
        const ScopedFlushToZero flushToZero;
        EXPECT_TRUE (ScopedFlushToZero::isActive());
        const float result = smallestNormal * half;
        const float input = subnormal + zero;
        EXPECT_EQ (result, 0.0f) << "a subnormal result is flushed to zero";
        EXPECT_EQ (input, 0.0f) << "a subnormal input is taken as zero";

        {
            const ScopedFlushToZero nested;
            EXPECT_TRUE (ScopedFlushToZero::isActive());
        }
        EXPECT_TRUE (ScopedFlushToZero::isActive()) << "a nested scope puts back the mode it found";
    }

    EXPECT_EQ (ScopedFlushToZero::read() & ScopedFlushToZero::flushBits, before);
    EXPECT_FALSE (ScopedFlushToZero::isActive());
    EXPECT_TRUE (isSubnormal (smallestNormal * half));
}
