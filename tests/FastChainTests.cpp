// The fast chain against the plain one, for every instruction set this processor has: tanh over the
// float range, long varied signals at three sample rates, the situations hosts create, and the
// Smooth-only shortcut's exactness.
//
// The yardstick: a double-precision model of the same chain (model/ChainModel.h, which the kernel's
// JUCE-free tests share, as they share the material and the host situations). The plain chain's own
// distance from it is the error single precision makes anyway; the fast chain must stay at least
// that close to the plain chain.
#include "AllocationCounter.h"
#include "ChannelStage.h"
#include "FastEnhancerChain.h"
#include "TestHelpers.h"
#include "model/HostSituations.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

using namespace orvane::test;
namespace model = orvane::model;

namespace
{
using InstructionSet = FastEnhancerChain::InstructionSet;

static_assert (model::glideSeconds == FastEnhancerChain::glideSeconds);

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

ChainParameters chainParameters (const model::Controls& c)
{
    ChainParameters p;
    p.powerOn = c.powerOn;
    p.focusMode = c.focusMode;
    p.amountPercent = c.amountPercent;
    p.warmthPercent = c.warmthPercent;
    p.presencePercent = c.presencePercent;
    p.edgePercent = c.edgePercent;
    p.airPercent = c.airPercent;
    p.mixPercent = c.mixPercent;
    p.outputDecibels = c.outputDecibels;
    return p;
}

//==============================================================================
/** Runs the plain, the fast and the double chain through the same blocks and keeps score. With
    glides, the fast chain and the model glide their controls as the plug-in has them do; the plain
    chain has no glides, so then only the fast chain's distance from the model counts. */
class ThreeChains
{
public:
    ThreeChains (double sampleRate, InstructionSet set, bool powerOn = true, bool focusMode = false,
                 bool glidesControls = false)
        : glides (glidesControls)
    {
        EXPECT_TRUE (fast.setInstructionSet (set));
        fast.setGlidesControls (glides);
        exact.setGlidesControls (glides);
        plain.prepare (sampleRate, powerOn, focusMode);
        fast.prepare (sampleRate, powerOn, focusMode);
        exact.prepare (sampleRate, powerOn, focusMode);
    }

    void process (const float* const* input, int numChannels, int numSamples, const model::Controls& controls)
    {
        const auto p = chainParameters (controls);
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
        exact.process (input, exactOut, numChannels, numSamples, controls);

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

                if (std::isfinite (ideal))
                    fastFromDouble.add (candidate - ideal);
                ++compared;
                if (glides)
                    continue;
                fastFromPlain.add (candidate - reference);
                if (std::isfinite (ideal))
                    plainFromDouble.add (reference - ideal);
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

    EnhancerChain plain;
    FastEnhancerChain fast;
    model::DoubleChain exact;

    Deviation fastFromPlain, plainFromDouble, fastFromDouble;
    long finitenessMismatches = 0, exactMatches = 0, compared = 0;

private:
    bool glides;
};

//==============================================================================
// Test material: the model's (HostSituations.h).

using model::runVaried;
using model::variedSignal;

ChainParameters settings (bool focus, float amount, float warmth, float presence, float edge, float air,
                          float mix, float output)
{
    return chainParameters (model::controls (focus, amount, warmth, presence, edge, air, mix, output));
}

ChainParameters scheduledSettings (double fs, int frame)
{
    return chainParameters (model::scheduledControls (fs, frame));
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
    const auto bound = criterion (model::situationRate);
    const auto left = model::situationMaterial (0), right = model::situationMaterial (1);

    for (const auto& situation : model::hostSituations())
    {
        SCOPED_TRACE (situation.what);
        ThreeChains chains (situation.sampleRate, GetParam(), situation.preparedWithPowerOn, false,
                            situation.glides);
        model::Feeder feed (left, right, [&chains] (const float* const* input, int numChannels, int numFrames,
                                                    const model::Controls& p) {
            chains.process (input, numChannels, numFrames, p);
        });
        situation.run (feed);

        EXPECT_EQ (chains.finitenessMismatches, 0);
        EXPECT_GT (chains.compared, 0);
        if (situation.glides)
        {
            // The plain chain does not glide. Held to the gliding model instead: within the fast
            // chain's distance from the plain chain plus the plain chain's from the model, each at
            // most the bound. A glide of another length or shape, or one that moved block by block,
            // would stray by orders of magnitude more.
            EXPECT_GT (chains.fastFromDouble.count, 0);
            EXPECT_LE (chains.fastFromDouble.maximum, 2.0 * bound);
            std::printf ("[ figures  ] %s, %s: fast - double max %.3g (bound %.3g)\n", name(), situation.what,
                         chains.fastFromDouble.maximum, 2.0 * bound);
        }
        else
        {
            EXPECT_LE (chains.fastFromPlain.maximum, bound);
            std::printf ("[ figures  ] %s, %s: fast - plain max %.3g (bound %.3g)\n", name(), situation.what,
                         chains.fastFromPlain.maximum, bound);
        }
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

namespace
{
static_assert (model::ChannelModel::changeSeconds == ChannelStage::changeSeconds);

ChannelStage::Mode stageMode (model::ChannelMode mode)
{
    return static_cast<ChannelStage::Mode> (mode);
}

/** The fast chain with the channel stage around it, driven as the processor drives them in
    Standard, and the double model of both, through the same blocks. */
struct ChannelChains
{
    ChannelChains (double sampleRate, InstructionSet set, model::ChannelMode startMode, bool powerOn, bool glides)
        : mode (startMode)
    {
        EXPECT_TRUE (fast.setInstructionSet (set));
        fast.setGlidesControls (glides);
        fast.prepare (sampleRate, powerOn, false);
        stage.prepare (sampleRate, stageMode (mode));
        exact.prepare (sampleRate, powerOn, false, mode, glides);
    }

    void process (const float* const* input, int numChannels, int numSamples, const model::Controls& controls)
    {
        const auto p = chainParameters (controls);
        std::vector<float> a (input[0], input[0] + numSamples), b (numChannels > 1 ? input[1] : input[0],
                                                                   (numChannels > 1 ? input[1] : input[0]) + numSamples);
        std::vector<double> e0 ((size_t) numSamples), e1 ((size_t) numSamples);
        double* exactOut[2] = { e0.data(), e1.data() };

        exact.setMode (mode);
        exact.process (input, exactOut, numChannels, numSamples, controls);

        stage.beginBlock (stageMode (mode), numChannels, 0);
        for (int start = 0;;)
        {
            const auto frames = stage.nextStretch (numSamples - start);
            float* channels[2] = { a.data() + start, b.data() + start };
            stage.encode (fast, channels, numChannels, frames);
            fast.process (channels, numChannels, frames, p);
            stage.decode (fast, channels, numChannels, frames);
            start += frames;
            if (start >= numSamples)
                break;
        }

        lastOutput = a;
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                const auto candidate = (c == 0 ? a : b)[(size_t) i];
                const auto ideal = exactOut[c][i];
                if (std::isfinite (candidate) != std::isfinite (ideal))
                    ++finitenessMismatches;
                else if (std::isfinite (ideal))
                    largest = std::max (largest, std::abs ((double) candidate - ideal));
                ++compared;
            }
    }

    FastEnhancerChain fast;
    ChannelStage stage;
    model::ChannelModel exact;
    model::ChannelMode mode;
    std::vector<float> lastOutput; // the last block's first channel
    double largest = 0.0;
    long compared = 0, finitenessMismatches = 0;
};
} // namespace

TEST_P (FastChain, EveryChannelModeHoldsToTheModelsEncodeAndDecode)
{
    // Every host situation in every mode, the mode held; then every change from one mode to
    // another, made in blocks of changing size while the controls glide, the fade included. The
    // bound is the fast chain's distance from the plain chain plus the plain chain's from the
    // model, each at most the criterion, for each channel the chain runs: "Mid and side" adds the
    // errors of two channels in each of left and right. (The situation with non-finite and huge
    // input has no double model to follow: single precision overflows where double does not. It
    // must come back to finite output in every mode.)
    const auto criterionAtRate = criterion (model::situationRate);
    const auto boundFor = [criterionAtRate] (model::ChannelMode mode) {
        return (mode == model::ChannelMode::midSide ? 4.0 : 2.0) * criterionAtRate;
    };
    const auto left = model::situationMaterial (0), right = model::situationMaterial (1);

    for (const auto mode : model::channelModes)
    {
        double worst = 0.0;
        for (const auto& situation : model::hostSituations())
        {
            SCOPED_TRACE (std::string (model::nameOf (mode)) + ", " + situation.what);
            const auto nonFinite = std::string (situation.what).rfind ("NaN", 0) == 0;
            ChannelChains chains (situation.sampleRate, GetParam(), mode, situation.preparedWithPowerOn,
                                  situation.glides);
            std::vector<float> lastOutput;
            model::Feeder feed (left, right, [&] (const float* const* input, int numChannels, int numFrames,
                                                  const model::Controls& p) {
                chains.process (input, numChannels, numFrames, p);
                lastOutput = chains.lastOutput;
            });
            situation.run (feed);

            EXPECT_GT (chains.compared, 0);
            if (nonFinite)
            {
                for (const auto v : lastOutput)
                    ASSERT_TRUE (std::isfinite (v));
                continue;
            }
            EXPECT_EQ (chains.finitenessMismatches, 0);
            EXPECT_LE (chains.largest, boundFor (mode));
            worst = std::max (worst, chains.largest);
        }
        std::printf ("[ figures  ] %s, %s: fast - double max %.3g over the host situations (bound %.3g)\n",
                     name(), model::nameOf (mode), worst, boundFor (mode));
    }

    for (const auto from : model::channelModes)
        for (const auto to : model::channelModes)
        {
            if (from == to)
                continue;
            SCOPED_TRACE (std::string (model::nameOf (from)) + " -> " + model::nameOf (to));
            ChannelChains chains (model::situationRate, GetParam(), from, true, true);
            const int sizes[] = { 512, 1, 300, 64, 2048, 7, 999 };
            model::Feeder feed (left, right, [&chains] (const float* const* input, int numChannels,
                                                        int numFrames, const model::Controls& p) {
                chains.process (input, numChannels, numFrames, p);
            });
            for (int block = 0, frame = 0; frame < (int) (1.5 * model::situationRate); ++block)
            {
                // Changed, changed back mid-fade, changed again; the controls glide meanwhile.
                if (block == 40 || block == 100)
                    chains.mode = to;
                if (block == 70)
                    chains.mode = from;
                auto p = model::controls (block % 30 >= 15, 90, 70, 80, 60, 75, 100, block % 20 >= 10 ? -4.0f : 2.0f);
                const auto n = sizes[block % 7];
                feed.block (n, 2, p);
                frame += n;
            }
            EXPECT_EQ (chains.finitenessMismatches, 0);
            EXPECT_LE (chains.largest, std::max (boundFor (from), boundFor (to)));
        }
}

INSTANTIATE_TEST_SUITE_P (EveryInstructionSet, FastChain, ::testing::ValuesIn (allInstructionSets), testName);
