// The fast signal chain, written once. Each instruction-set translation unit defines
// ORVANE_FASTCHAIN_ISA (its namespace) and ORVANE_FASTCHAIN_WIDE (the vector type of its widest
// registers) and includes this file; the compiler turns it into SSE2, AVX2 or AVX-512 code.
//
// The chain's recurrences (the filters, the envelopes) must run frame after frame; the saturation,
// where thirteen tanh per channel sample make most of the work, has no memory and can run across
// many frames at once. So a chunk of frames goes through three passes:
//   1. split into bands and follow the envelopes: all eight first-stage filters of both channels in
//      one 8-lane vector, the four second-stage filters in another, the eight envelopes in a third,
//      one frame after the other;
//   2. both characters and their crossfade, a whole vector of frames at a time;
//   3. the DC blocker, again frame after frame, then the mix, the power fade and the output gain,
//      a whole vector of frames at a time.
// The recurrences of passes 1 and 3 each wait on their own chain of dependent operations, frame
// after frame. So Standard runs the passes in shorter runs of frames and lets pass 1 of each run
// carry the DC blocker of the run before it in lanes it leaves spare (processStandardChunk): the
// two chains then wait side by side rather than one after the other.
//
// Every operation of the reference chain is done here in the same order and in single precision,
// and this file is built with -ffp-contract=off, so the passes give the reference's bits. The one
// exception is tanh, for which tanhApprox stands in (a few ulp from std::tanh).
#pragma once

#include "FastChainKernel.h"
#include "FastChainSimd.h"

#ifndef ORVANE_FASTCHAIN_WIDE
 #error "Define ORVANE_FASTCHAIN_WIDE before including this header"
#endif

#ifndef ORVANE_FASTCHAIN_HIGH_QUALITY
 #define ORVANE_FASTCHAIN_HIGH_QUALITY 0
#endif

namespace orvane::fastchain::ORVANE_FASTCHAIN_ISA
{
namespace
{
using Wide = ORVANE_FASTCHAIN_WIDE;
constexpr int wideLanes = lanesOf<Wide>;

static_assert (chunkFrames % wideLanes == 0 && chunkFrames % 4 == 0,
               "chunks must hold whole vectors and whole groups of four frames");

constexpr int roundUpToWide (int frames) noexcept
{
    return (frames + wideLanes - 1) / wideLanes * wideLanes;
}

//==============================================================================
// Pass 1: bands and envelopes.

/** One step of a bank of transposed direct form II sections, exactly as juce::dsp::IIR::Filter's
    processSample computes it: y = b0 x + s0; s0 = b1 x - a1 y + s1; s1 = b2 x - a2 y. */
template <typename V>
struct BiquadBank
{
    V c[numCoefficients];
    V s0, s1;

    V process (V x) noexcept
    {
        const auto y = c[b0] * x + s0;
        s0 = c[b1] * x - c[a1] * y + s1;
        s1 = c[b2] * x - c[a2] * y;
        return y;
    }
};

template <typename V, std::size_t lanes>
BiquadBank<V> loadBank (const float (&coefficients)[numCoefficients][lanes], const float (&state)[2][lanes]) noexcept
{
    static_assert ((int) lanes == lanesOf<V>);
    BiquadBank<V> bank;
    for (int i = 0; i < numCoefficients; ++i)
        bank.c[i] = load<V> (coefficients[i]);
    bank.s0 = load<V> (state[0]);
    bank.s1 = load<V> (state[1]);
    return bank;
}

/** Each half of the four pairs transposed as a 4 x 4 block: out[j] holds lane j of every in[k],
    channel by channel. Turns four frames' rows of lanes into four lanes' runs of frames, and back. */
inline void transposeHalves (const Pair (&in)[4], Pair (&out)[4]) noexcept
{
    const auto t0 = shuffleHalves<0, 4, 1, 5> (in[0], in[1]);
    const auto t1 = shuffleHalves<2, 6, 3, 7> (in[0], in[1]);
    const auto t2 = shuffleHalves<0, 4, 1, 5> (in[2], in[3]);
    const auto t3 = shuffleHalves<2, 6, 3, 7> (in[2], in[3]);

    out[0] = shuffleHalves<0, 1, 4, 5> (t0, t2);
    out[1] = shuffleHalves<2, 3, 6, 7> (t0, t2);
    out[2] = shuffleHalves<0, 1, 4, 5> (t1, t3);
    out[3] = shuffleHalves<2, 3, 6, 7> (t1, t3);
}

/** Four frames' rows of lanes, both channels side by side, written as lane arrays: for the first
    channel columns[lane][offset + k] is rows[k][lane]; for the second, columns[4 + lane][offset + k]
    is rows[k][4 + lane]. */
template <int numChannels>
inline void storeTransposed (const Pair (&rows)[4], float* const* columns, int offset) noexcept
{
    Pair lanes[4];
    transposeHalves (rows, lanes);

    for (int lane = 0; lane < 4; ++lane)
    {
        store (columns[lane] + offset, lowHalf (lanes[lane]));
        if constexpr (numChannels > 1)
            store (columns[4 + lane] + offset, highHalf (lanes[lane]));
    }
}

/** Lane 0 of each channel's half of four frames' rows, written as one run of four frames per
    channel: columns[c][offset + k] is rows[k][4 c]. */
template <int numChannels>
inline void storeFirstLanes (const Pair (&rows)[4], float* const (&columns)[2], int offset) noexcept
{
    Pair lanes[4]; // the compiler keeps only the shuffles lane 0 needs
    transposeHalves (rows, lanes);

    store (columns[0] + offset, lowHalf (lanes[0]));
    if constexpr (numChannels > 1)
        store (columns[1] + offset, highHalf (lanes[0]));
}

/** Frames the DC blocker rides behind pass 1 when it runs in the second stage's spare lanes (see
    splitIntoBands): pass 2 has to have made those frames' characters first. */
constexpr int dcBlockerLag = 64;

static_assert (dcBlockerLag % wideLanes == 0 && dcBlockerLag % 4 == 0 && chunkFrames % dcBlockerLag == 0,
               "the lag must keep pass 2's ranges in whole vectors and pass 1's in whole groups of four");

/** Pass 1, one frame after the other, for frames begin to end of the chunk: both channels' first
    filter stage in one 8-lane vector, the second stage in another (in the lanes of the
    high-passes that feed it), the envelopes in a third.

    With blocksDcBehind, the DC blocker of both channels runs in lanes 0 and 4 of the second stage,
    which have no filter of their own, on the characters of the frames dcBlockerLag earlier; its
    output goes to scratch.blocked. The blocker is a transposed direct form II section like the
    others, so each lane computes exactly what the blocker on its own computes; and its recurrence,
    as long as the filters' own, then runs beside theirs instead of after them. */
template <int numChannels, bool blocksDcBehind = false>
void splitIntoBands (KernelState& state, ChunkScratch& scratch, const ChunkJob& job, int begin, int end) noexcept
{
    auto stageOne = loadBank<Pair> (state.stageOne, state.stageOneState);
    auto stageTwo = loadBank<Pair> (state.stageTwo, state.stageTwoState);
    auto envelope = load<Pair> (state.envelope);

    static constexpr std::int32_t dcBlockerLanes[8] = { -1, 0, 0, 0, -1, 0, 0, 0 };
    const auto blockerLanes = loadMask<Pair> (dcBlockerLanes);
    if constexpr (blocksDcBehind)
    {
        const auto both = [] (float first, float second) noexcept {
            return join (broadcast<F4> (first), broadcast<F4> (second));
        };
        for (int i = 0; i < numCoefficients; ++i)
            stageTwo.c[i] = select (blockerLanes, both (state.dcBlocker[i], state.dcBlocker[i]), stageTwo.c[i]);

        const auto& blockerState = state.dcBlockerState;
        stageTwo.s0 = select (blockerLanes, both (blockerState[0][0], blockerState[numChannels - 1][0]), stageTwo.s0);
        stageTwo.s1 = select (blockerLanes, both (blockerState[0][1], blockerState[numChannels - 1][1]), stageTwo.s1);
    }

    // Per sample, not per second: the envelopes' attack and release do not follow the sample rate.
    static constexpr float attackLanes[8] = { 0.2f, 0.22f, 0.25f, 0.25f, 0.2f, 0.22f, 0.25f, 0.25f };
    static constexpr float releaseLanes[8] = { 0.05f, 0.06f, 0.07f, 0.08f, 0.05f, 0.06f, 0.07f, 0.08f };
    const auto attack = load<Pair> (attackLanes);
    const auto release = load<Pair> (releaseLanes);

    // The lanes whose band comes from the second stage; and channel 0's lanes.
    static constexpr std::int32_t stageTwoLanes[8] = { 0, -1, -1, 0, 0, -1, -1, 0 };
    static constexpr std::int32_t channelZeroLanes[8] = { -1, -1, -1, -1, 0, 0, 0, 0 };
    const auto fromStageTwo = loadMask<Pair> (stageTwoLanes);

    // A mono chunk runs channel 0's input through the channel-1 lanes too and then puts their
    // previous state back: channel 1 is left exactly as it was.
    const float* left = job.channels[0];
    const float* right = job.channels[numChannels - 1];

    // Each frame's bands and envelopes come out as one row of lanes; four frames' rows are turned
    // into the lane arrays pass 2 reads while they are still in registers.
    Pair bandRows[4], envelopeRows[4], blockedRows[4];

    const auto step = [&] (int i, int row) noexcept {
        const auto x = join (loadBroadcast<F4> (left + i), loadBroadcast<F4> (right + i));

        // Warmth low-pass, presence and edge high-passes, air high-pass; then the presence and
        // edge low-passes on the high-passes' outputs, which gives L, M, H, T of each channel.
        const auto one = stageOne.process (x);
        auto intoStageTwo = one;
        if constexpr (blocksDcBehind)
        {
            const auto z = join (loadBroadcast<F4> (scratch.character[0] + (i - dcBlockerLag)),
                                 loadBroadcast<F4> (scratch.character[numChannels - 1] + (i - dcBlockerLag)));
            intoStageTwo = select (blockerLanes, z, one);
        }
        const auto two = stageTwo.process (intoStageTwo);
        const auto bands = select (fromStageTwo, two, one);

        const auto level = absolute (bands);
        const auto k = select (lessThan (envelope, level), attack, release);
        envelope = envelope + k * (level - envelope);

        scratch.input[0][i] = left[i];
        scratch.input[1][i] = right[i];
        bandRows[row] = bands;
        envelopeRows[row] = envelope;
        blockedRows[row] = two;
    };

    float* const bandColumns[8] = { scratch.band[0], scratch.band[1], scratch.band[2], scratch.band[3],
                                    scratch.band[4], scratch.band[5], scratch.band[6], scratch.band[7] };
    float* const envelopeColumns[8] = { scratch.envelope[0], scratch.envelope[1], scratch.envelope[2],
                                        scratch.envelope[3], scratch.envelope[4], scratch.envelope[5],
                                        scratch.envelope[6], scratch.envelope[7] };

    float* const blockedColumns[2] = { scratch.blocked[0], scratch.blocked[1] };

    const auto storeRows = [&] (int i) noexcept {
        storeTransposed<numChannels> (bandRows, bandColumns, i);
        storeTransposed<numChannels> (envelopeRows, envelopeColumns, i);
        if constexpr (blocksDcBehind)
            storeFirstLanes<numChannels> (blockedRows, blockedColumns, i - dcBlockerLag);
    };

    int i = begin;
    for (; i + 4 <= end; i += 4)
    {
        step (i, 0);
        step (i + 1, 1);
        step (i + 2, 2);
        step (i + 3, 3);
        storeRows (i);
    }

    // The last frames short of four, with rows of zeros after them; then, at the chunk's end, zeros
    // up to a whole vector, so that pass 2 never reads a stale value. (The blocker's rows of zeros
    // land on frames that it goes through again after pass 1.)
    if (i < end)
    {
        for (int row = 0; row < 4; ++row)
        {
            if (i + row < end)
                step (i + row, row);
            else
                bandRows[row] = envelopeRows[row] = blockedRows[row] = Pair {};
        }
        storeRows (i);
        i += 4;
    }
    if (end == job.numFrames)
    {
        const auto paddedFrames = roundUpToWide (job.numFrames);
        for (int frame = job.numFrames; frame < paddedFrames; ++frame)
        {
            scratch.input[0][frame] = scratch.input[1][frame] = 0.0f;
            scratch.mode[frame] = 0.0f;
        }
        for (; i < paddedFrames; ++i)
            for (int lane = 0; lane < 8; ++lane)
                scratch.band[lane][i] = scratch.envelope[lane][i] = 0.0f;
    }

    if constexpr (blocksDcBehind)
    {
        // The blocker's state goes back to its own place, and the spare lanes' to theirs.
        state.dcBlockerState[0][0] = lowHalf (stageTwo.s0)[0];
        state.dcBlockerState[0][1] = lowHalf (stageTwo.s1)[0];
        if constexpr (numChannels > 1)
        {
            state.dcBlockerState[1][0] = highHalf (stageTwo.s0)[0];
            state.dcBlockerState[1][1] = highHalf (stageTwo.s1)[0];
        }
        stageTwo.s0 = select (blockerLanes, load<Pair> (state.stageTwoState[0]), stageTwo.s0);
        stageTwo.s1 = select (blockerLanes, load<Pair> (state.stageTwoState[1]), stageTwo.s1);
    }

    if constexpr (numChannels == 1)
    {
        const auto channelZero = loadMask<Pair> (channelZeroLanes);
        stageOne.s0 = select (channelZero, stageOne.s0, load<Pair> (state.stageOneState[0]));
        stageOne.s1 = select (channelZero, stageOne.s1, load<Pair> (state.stageOneState[1]));
        stageTwo.s0 = select (channelZero, stageTwo.s0, load<Pair> (state.stageTwoState[0]));
        stageTwo.s1 = select (channelZero, stageTwo.s1, load<Pair> (state.stageTwoState[1]));
        envelope = select (channelZero, envelope, load<Pair> (state.envelope));
    }

    store (state.stageOneState[0], stageOne.s0);
    store (state.stageOneState[1], stageOne.s1);
    store (state.stageTwoState[0], stageTwo.s0);
    store (state.stageTwoState[1], stageTwo.s1);
    store (state.envelope, envelope);
}

//==============================================================================
// Pass 2: the two characters, written as the reference writes them, term for term.

struct Frames
{
    Wide x, L, M, H, T;
    Wide eL, eM, eH, eT;
};

Frames loadFrames (const ChunkScratch& scratch, int channel, int i) noexcept
{
    const auto lane = 4 * channel;
    Frames f;
    f.x = load<Wide> (scratch.input[channel] + i);
    f.L = load<Wide> (scratch.band[lane + 0] + i);
    f.M = load<Wide> (scratch.band[lane + 1] + i);
    f.H = load<Wide> (scratch.band[lane + 2] + i);
    f.T = load<Wide> (scratch.band[lane + 3] + i);
    f.eL = load<Wide> (scratch.envelope[lane + 0] + i);
    f.eM = load<Wide> (scratch.envelope[lane + 1] + i);
    f.eH = load<Wide> (scratch.envelope[lane + 2] + i);
    f.eT = load<Wide> (scratch.envelope[lane + 3] + i);
    return f;
}

inline Wide clampUnit (Wide v) noexcept
{
    return clampBetween (v, 0.0f, 1.0f);
}

/** The character settings of a vector of frames, each frame its own (while the controls glide);
    pass 2's formulas take them or the chunk's KernelSettings alike. */
struct FrameSettings
{
    Wide focusWarmthDrive, focusPresenceDrive, focusEdgeDrive, focusAirDrive;
    Wide focusWarmthScale, focusPresenceScale, focusEdgeScale, focusAirScale;
    Wide smoothWarmthDrive, smoothPresenceDrive, smoothEdgeDrive, smoothAirDrive;
    Wide smoothWarmthScale, smoothPresenceScale, smoothEdgeScale, smoothAirScale;
};

/** Frame i's vector of character settings, read in characterSettingFields order. */
inline FrameSettings loadFrameSettings (const ChunkScratch& scratch, int i) noexcept
{
    const auto at = [&] (int setting) noexcept { return load<Wide> (scratch.characterSettings[setting] + i); };
    return { at (0), at (1), at (2),  at (3),  at (4),  at (5),  at (6),  at (7),
             at (8), at (9), at (10), at (11), at (12), at (13), at (14), at (15) };
}

/** The chunk's constant settings, or with perFrame frame i's vector of them. */
template <bool perFrame>
inline decltype (auto) settingsAt (const KernelSettings& constant, const ChunkScratch& scratch, int i) noexcept
{
    if constexpr (perFrame)
        return loadFrameSettings (scratch, i);
    else
        return (constant);
}

/** The Focus character's offset pair, not symmetric about zero. */
template <typename Drive>
inline Wide biasedPair (Wide b, Drive k) noexcept
{
    return tanhApprox ((b + 0.12f) * k) + 0.65f * tanhApprox ((b - 0.07f) * k);
}

/** A character's sum in the reference's order: the warmth term and x, then presence, edge, air. */
inline Wide sumInOrder (Wide warmth, Wide x, Wide presence, Wide edge, Wide air) noexcept
{
    return (((warmth + x) + presence) + edge) + air;
}

/** The Focus character's warmth term. */
template <typename Settings>
inline Wide focusWarmth (const Frames& f, const Settings& s) noexcept
{
    return s.focusWarmthScale * (tanhApprox (s.focusWarmthDrive * f.L) - 0.9f * f.L);
}

/** The Smooth character's warmth term. */
template <typename Settings>
inline Wide smoothWarmth (const Frames& f, const Settings& s) noexcept
{
    const auto warmthWeight = 0.75f + 0.6f * clampUnit (4.0f * f.eL);
    return s.smoothWarmthScale * warmthWeight * (tanhApprox (s.smoothWarmthDrive * f.L) - 0.9f * f.L);
}

/** The Focus character up to the sum of its terms and x; focusSoftClip gives yF from it. With
    warmthCarried, f.L holds the sum of the warmth term and x already (see saturateAtHighRate). */
template <bool warmthCarried = false, typename Settings>
inline Wide focusSum (const Frames& f, const Settings& s) noexcept
{
    Wide warmth {};
    if constexpr (! warmthCarried)
        warmth = focusWarmth (f, s);

    const auto presenceWeight = 0.7f + 0.8f * clampUnit (4.0f * f.eM);
    const auto presence = s.focusPresenceScale * presenceWeight
                          * (biasedPair (f.M, s.focusPresenceDrive) - 1.08f * f.M);

    const auto edgeWeight = 0.7f + 0.9f * clampUnit (4.5f * f.eH);
    const auto edge = s.focusEdgeScale * edgeWeight * (biasedPair (f.H, s.focusEdgeDrive) - 1.08f * f.H);

    const auto airWeight = 1.0f - 0.45f * clampUnit (8.0f * f.eT);
    const auto air = s.focusAirScale * airWeight * (biasedPair (f.T, s.focusAirDrive) - 1.08f * f.T);

    if constexpr (warmthCarried)
        return ((f.L + presence) + edge) + air;
    else
        return sumInOrder (warmth, f.x, presence, edge, air);
}

/** yF from the Focus sum. */
inline Wide focusSoftClip (Wide sum) noexcept
{
    return 0.985f * tanhApprox (1.06f * sum);
}

/** The Smooth character up to the sum of its terms and x; smoothSoftClip gives yS from it. With
    warmthCarried, f.x holds the sum of the warmth term and x already (see saturateAtHighRate). */
template <bool warmthCarried = false, typename Settings>
inline Wide smoothSum (const Frames& f, const Settings& s) noexcept
{
    Wide warmth {};
    if constexpr (! warmthCarried)
        warmth = smoothWarmth (f, s);

    const auto presence = s.smoothPresenceScale * (tanhApprox (s.smoothPresenceDrive * f.M) - 0.9f * f.M);

    const auto edgeWeight = 1.0f - 0.35f * clampUnit (7.0f * f.eH);
    const auto edge = s.smoothEdgeScale * edgeWeight * (tanhApprox (s.smoothEdgeDrive * f.H) - 0.9f * f.H);

    const auto airWeight = 1.0f - 0.55f * clampUnit (10.0f * f.eT);
    const auto air = s.smoothAirScale * airWeight * (tanhApprox (s.smoothAirDrive * f.T) - 0.9f * f.T);

    if constexpr (warmthCarried)
        return ((f.x + presence) + edge) + air;
    else
        return sumInOrder (warmth, f.x, presence, edge, air);
}

/** yS from the Smooth sum. */
inline Wide smoothSoftClip (Wide sum) noexcept
{
    return 0.992f * tanhApprox (1.03f * sum);
}

/** Both characters and their crossfade, z = yS + (yF - yS) v, for every channel of the chunk, in
    two loops: the band terms and their sums, then the soft clips and the crossfade. Each loop's
    steps are independent of one another and short, so the processor overlaps many of them; in one
    loop, each step's chain of two tanh one after the other kept it waiting. The channels go
    through the same loops for the same reason. Also watches the bands: the channel's watch turns
    NaN for good once one of its bands is not finite.

    Heard::smooth gives z = yS and Heard::focus z = yF, for High quality while the mode rests on
    either: there the crossfade's exact bits at v = 0 or 1 are not a reference's to keep, so the
    character not heard is left out, without the checks smoothCharacterOnly makes.

    perFrame takes the character settings of each frame from the scratch (while the controls
    glide); with the same values there, it gives the same bits as the constant ones. */
enum class Heard
{
    both,
    smooth,
    focus
};

/** A flag as a type, for a generic lambda to take at compile time. */
template <bool flag>
struct Flag
{
    static constexpr bool value = flag;
};

/** Which characters are heard, as a type, for a generic lambda to pass on. */
template <Heard heard>
struct HeardAs
{
    static constexpr Heard value = heard;
};

// Standard keeps every instance of crossfadeCharacters a function of its own, as the compiler laid
// them out before the per-frame instances existed: with those added it inlined the constant one
// into the chunk's loop on SSE2, which ran Focus some 20 % slower there. High quality inlines all.
#if ORVANE_FASTCHAIN_HIGH_QUALITY
 #define ORVANE_FASTCHAIN_CHARACTERS_LINKAGE inline
#else
 #define ORVANE_FASTCHAIN_CHARACTERS_LINKAGE __attribute__ ((noinline))
#endif

template <int numChannels, bool warmthCarried = false, Heard heard = Heard::both, bool perFrame = false>
ORVANE_FASTCHAIN_CHARACTERS_LINKAGE void crossfadeCharacters (ChunkScratch& scratch, const KernelSettings& constant, ChunkJob& job, int begin,
                          int end) noexcept
{
    Wide watch[2] {};

    for (int i = begin; i < end; i += wideLanes)
    {
        const auto& s = settingsAt<perFrame> (constant, scratch, i);
        for (int c = 0; c < numChannels; ++c)
        {
            const auto f = loadFrames (scratch, c, i);
            if constexpr (heard != Heard::focus)
                store (scratch.smoothSum[c] + i, smoothSum<warmthCarried> (f, s));
            if constexpr (heard != Heard::smooth)
                store (scratch.focusSum[c] + i, focusSum<warmthCarried> (f, s));
            watch[c] += 0.0f * (f.L + f.M + f.H + f.T);
        }
    }

    for (int i = begin; i < end; i += wideLanes)
    {
        const auto v = heard == Heard::both ? load<Wide> (scratch.mode + i) : Wide {}; // only then is a mode filled in

        for (int c = 0; c < numChannels; ++c)
        {
            if constexpr (heard == Heard::smooth)
                store (scratch.character[c] + i, smoothSoftClip (load<Wide> (scratch.smoothSum[c] + i)));
            else if constexpr (heard == Heard::focus)
                store (scratch.character[c] + i, focusSoftClip (load<Wide> (scratch.focusSum[c] + i)));
            else
            {
                const auto yS = smoothSoftClip (load<Wide> (scratch.smoothSum[c] + i));
                const auto yF = focusSoftClip (load<Wide> (scratch.focusSum[c] + i));
                store (scratch.character[c] + i, yS + (yF - yS) * v);
            }
        }
    }

    for (int c = 0; c < numChannels; ++c)
        for (int lane = 0; lane < wideLanes; ++lane)
            job.poison[c] += watch[c][lane];
}

/** The crossfade z = yS + (yF - yS) v at v = 0, without computing yF. For finite yF the product
    (yF - yS) 0 is a zero, and adding a zero to yS gives yS, except that -0 + +0 is +0: a -0 yS
    comes out as +0 unless yF < 0. So yS + 0 is z's exact value whenever yF is finite and yS is not
    -0. yF is finite whenever the inputs of the Focus terms are below 1e30 in magnitude (nothing in
    its formula can then overflow, and tanh is bounded). Returns false, leaving the chunk to be
    done in full, if any frame falls outside those conditions. Every band is then finite too, so
    the bands need no watching here. */
template <int numChannels>
bool smoothCharacterOnly (ChunkScratch& scratch, const KernelSettings& s, int begin, int end) noexcept
{
    using Mask = MaskOf<Wide>;

    // Compared as integers, without their sign bits: NaN and the infinities lie above every finite
    // value there.
    constexpr std::int32_t boundBits = 0x7149f2ca; // 1e30f
    Mask outside {};

    for (int i = begin; i < end; i += wideLanes)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const auto f = loadFrames (scratch, c, i);
            store (scratch.smoothSum[c] + i, smoothSum (f, s));

            const Wide focusInputs[] = { f.x, f.L, f.M, f.H, f.T, f.eM, f.eH, f.eT };
            for (const auto& value : focusInputs)
                outside |= ((Mask) value & 0x7fffffff) > boundBits;
        }
    }

    for (int i = begin; i < end; i += wideLanes)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const auto yS = smoothSoftClip (load<Wide> (scratch.smoothSum[c] + i));
            store (scratch.character[c] + i, yS + 0.0f);
            outside |= (Mask) yS == (Mask) broadcast<Wide> (-0.0f);
        }
    }

    return ! anyLane<Wide> (outside);
}

//==============================================================================
// Pass 3: DC blocker, mix, power fade, output gain; and the watch for non-finite values.

/** The mix, the power fade and the output gain of one frame or vector of frames: the chain's output
    from its DC blocker's output h and its dry signal x. */
template <typename V, typename M>
inline V mixFrame (V h, V x, M mix, V u, M gain) noexcept
{
    const auto wet = x + (h - x) * mix;
    return (x + (wet - x) * u) * gain;
}

/** The copy of a chunk for a display (see ChunkTap) as the DC blocker's loop makes it: the channels
    it takes, the settings of the mix, how far it got and the levels so far. */
struct TapJob
{
    ChunkTap& tap;
    ChunkJob& job;
    const KernelSettings& settings;
    const float *dryLeft, *dryRight, *outLeft, *outRight;
    int blockedBefore = 0; // frames [0, blockedBefore) went through the blocker in pass 1
    int done = 0;          // frames [0, done) of those are mixed and copied
    int doneInLoop = 0;    // frames [blockedBefore, doneInLoop) are mixed and copied
    Wide peaks[2] {}, squares[2] {}; // [0] the dry signal, [1] the output
    Wide watch[2] {};                // as mixFrames watches h

    TapJob (ChunkTap& t, ChunkJob& j, const KernelSettings& s, const ChunkScratch& scratch) noexcept
        : tap (t), job (j), settings (s),
          dryLeft (scratch.input[taken (t.left)]), dryRight (scratch.input[taken (t.right)]),
          outLeft (j.channels[taken (t.left)]), outRight (j.channels[taken (t.right)])
    {
    }

    /** A channel the tap asks for, kept to the chunk's own: a single channel is its only one. */
    int taken (int channel) const noexcept { return job.numChannels == 1 ? 0 : channel; }
};

/** Peaks and sums of squares of a TapJob, a vector of frames at a time, two of each side by side so
    that neither waits on its own previous value at every vector. */
struct TapLevels
{
    Wide peaks[2][2] {}, squares[2][2] {}; // [dry signal, output][of the two]

    /** Copies and measures frames j to j + wideLanes - 1; k chooses the peak and sum they go to. */
    inline void gather (const TapJob& t, int j, int k) noexcept
    {
        const auto dryLeft = load<Wide> (t.dryLeft + j), dryRight = load<Wide> (t.dryRight + j);
        const auto outLeft = load<Wide> (t.outLeft + j), outRight = load<Wide> (t.outRight + j);
        peaks[0][k] = larger (peaks[0][k], larger (absolute (dryLeft), absolute (dryRight)));
        peaks[1][k] = larger (peaks[1][k], larger (absolute (outLeft), absolute (outRight)));
        squares[0][k] = mulAdd (dryRight, dryRight, mulAdd (dryLeft, dryLeft, squares[0][k]));
        squares[1][k] = mulAdd (outRight, outRight, mulAdd (outLeft, outLeft, squares[1][k]));

        // Each channel's difference first: the sum is then what the two channels of the
        // difference add up to, to the bit.
        store (t.tap.mono + j, dryLeft + dryRight);
        store (t.tap.added + j, (outLeft - dryLeft) + (outRight - dryRight));
    }

    void loadFrom (const TapJob& t) noexcept
    {
        for (int which = 0; which < 2; ++which)
        {
            peaks[which][0] = t.peaks[which];
            squares[which][0] = t.squares[which];
            peaks[which][1] = squares[which][1] = Wide {};
        }
    }

    void storeTo (TapJob& t) const noexcept
    {
        for (int which = 0; which < 2; ++which)
        {
            t.peaks[which] = larger (peaks[which][0], peaks[which][1]);
            t.squares[which] = squares[which][0] + squares[which][1];
        }
    }
};

/** The mix of frames j to j + wideLanes - 1, once the DC blocker's output h is in scratch.blocked. */
template <int numChannels>
inline void mixVector (const KernelSettings& s, const ChunkScratch& scratch, ChunkJob& job, int j, Wide (&watch)[2]) noexcept
{
    const auto u = load<Wide> (scratch.power + j);
    const auto mix = job.glides ? load<Wide> (scratch.mix + j) : broadcast<Wide> (s.mix);
    const auto gain = job.glides ? load<Wide> (scratch.gain + j) : broadcast<Wide> (s.gain);
    for (int c = 0; c < numChannels; ++c)
    {
        const auto h = load<Wide> (scratch.blocked[c] + j);
        store (job.channels[c] + j, mixFrame (h, load<Wide> (scratch.input[c] + j), mix, u, gain));

        // Zero while h is finite; NaN for good once it was not (pass 2 watches the bands).
        watch[c] += 0.0f * h;
    }
}

/** The DC blocker, frame after frame, for frames begin to end; its output goes to scratch.blocked.
    Standard computes it in float, as the reference does, for the frames pass 1 could not carry it
    through (see processStandardChunk). High quality runs it on its own in double (Real): the
    blocker's poles sit so close to 1 that single precision makes its rounding audible as a hiss
    around 20 Hz some 90 dB down, as loud as the aliasing that High quality removes. That state is
    kept in wideState, and in the float state's place too.

    With taps, the loop also mixes and copies for a display the chunk whose last frames it blocks
    (see blockMixAndTap), in the time its recurrence leaves the arithmetic units; tapJob says how
    far it got. */
template <int numChannels, typename Real = float, bool taps = false>
void blockDc (KernelState& state, ChunkScratch& scratch, int begin, int end, double (*wideState)[2] = nullptr,
              TapJob* tapJob = nullptr) noexcept
{
    const Real c0 = state.dcBlocker[b0], c1 = state.dcBlocker[b1], c2 = state.dcBlocker[b2];
    const Real d1 = state.dcBlocker[a1], d2 = state.dcBlocker[a2];

    TapLevels levels;
    Wide watch[2] {};
    if constexpr (taps)
    {
        levels.loadFrom (*tapJob);
    }
    int done = taps ? tapJob->done : 0, doneInLoop = begin;
    const auto blockedBefore = taps ? tapJob->blockedBefore : 0;

    Real s0[2], s1[2];
    for (int c = 0; c < numChannels; ++c)
    {
        s0[c] = wideState != nullptr ? (Real) wideState[c][0] : (Real) state.dcBlockerState[c][0];
        s1[c] = wideState != nullptr ? (Real) wideState[c][1] : (Real) state.dcBlockerState[c][1];
    }

    // With a copy to make, the two channels share one vector, lane by lane the same arithmetic,
    // which leaves the copy twice the room.
    constexpr auto sharesVector = taps && numChannels == 2;
    F4 shared[2] {};
    if constexpr (sharesVector)
    {
        shared[0] = F4 { (float) s0[0], (float) s0[1], 0.0f, 0.0f };
        shared[1] = F4 { (float) s1[0], (float) s1[1], 0.0f, 0.0f };
    }

    for (int i = begin; i < end; ++i)
    {
        if constexpr (sharesVector)
        {
            const auto z = F4 { scratch.character[0][i], scratch.character[1][i], 0.0f, 0.0f };
            const auto h = broadcast<F4> (c0) * z + shared[0];
            shared[0] = broadcast<F4> (c1) * z - broadcast<F4> (d1) * h + shared[1];
            shared[1] = broadcast<F4> (c2) * z - broadcast<F4> (d2) * h;
            scratch.blocked[0][i] = h[0];
            scratch.blocked[1][i] = h[1];
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
            {
                const Real z = scratch.character[c][i];
                const Real h = c0 * z + s0[c];
                s0[c] = c1 * z - d1 * h + s1[c];
                s1[c] = c2 * z - d2 * h;
                scratch.blocked[c][i] = (float) h;
            }
        }

        // A chunk copied for a display is mixed and copied here, in the time the blocker's
        // recurrence leaves the arithmetic units: a vector of the frames pass 1 blocked at every
        // other frame, and each vector of the loop's own frames as soon as it is blocked.
        if constexpr (taps)
        {
            if (((i - begin) & 1) != 0 && done + wideLanes <= blockedBefore)
            {
                mixVector<numChannels> (tapJob->settings, scratch, tapJob->job, done, watch);
                levels.gather (*tapJob, done, 0);
                done += wideLanes;
            }
            // A vector behind: the blocker's output is read as a whole vector, which the
            // processor can take only from the cache, once its stores of single frames are done.
            if ((i + 1 - begin) % wideLanes == 0 && i + 1 - begin >= 2 * wideLanes)
            {
                const auto j = i + 1 - 2 * wideLanes;
                mixVector<numChannels> (tapJob->settings, scratch, tapJob->job, j, watch);
                levels.gather (*tapJob, j, 1);
                doneInLoop = j + wideLanes;
            }
        }
    }

    if constexpr (sharesVector)
    {
        for (int c = 0; c < 2; ++c)
        {
            s0[c] = shared[0][c];
            s1[c] = shared[1][c];
        }
    }

    if constexpr (taps)
    {
        tapJob->done = done;
        tapJob->doneInLoop = doneInLoop;
        levels.storeTo (*tapJob);
        for (int c = 0; c < 2; ++c)
            tapJob->watch[c] += watch[c];
    }

    for (int c = 0; c < numChannels; ++c)
    {
        state.dcBlockerState[c][0] = (float) s0[c];
        state.dcBlockerState[c][1] = (float) s1[c];
        if (wideState != nullptr)
        {
            wideState[c][0] = (double) s0[c];
            wideState[c][1] = (double) s1[c];
        }
    }
}

/** The mix, the power fade and the output gain of frames from to `to` (the chunk's end if
    negative), once the DC blocker's output h is in scratch.blocked: no recurrence, so whole
    vectors of frames at a time. */
template <int numChannels>
void mixFrames (const KernelSettings& s, const ChunkScratch& scratch, ChunkJob& job, int from = 0,
                int to = -1) noexcept
{
    const auto numFrames = to < 0 ? job.numFrames : to;

    Wide watch[2] {};
    int i = from;
    for (; i + wideLanes <= numFrames; i += wideLanes)
        mixVector<numChannels> (s, scratch, job, i, watch);

    float poison[2] = { 0.0f, 0.0f };
    for (; i < numFrames; ++i)
    {
        const auto mix = job.glides ? scratch.mix[i] : s.mix;
        const auto gain = job.glides ? scratch.gain[i] : s.gain;
        for (int c = 0; c < numChannels; ++c)
        {
            const auto h = scratch.blocked[c][i];
            job.channels[c][i] = mixFrame (h, scratch.input[c][i], mix, scratch.power[i], gain);
            poison[c] += 0.0f * h;
        }
    }

    for (int c = 0; c < numChannels; ++c)
    {
        for (int lane = 0; lane < wideLanes; ++lane)
            poison[c] += watch[c][lane];
        job.poison[c] += poison[c];
    }
}

//==============================================================================
// High quality: passes 1 and 3 as above at the base rate; pass 2 at the high rate, between a chain
// of upsampling stages and a chain of downsampling stages.

/** Moves the last `history` frames of a stage line's input to its front, ready for the next pass. */
inline void keepHistory (StageLine& line, int history, int newFrames) noexcept
{
    __builtin_memmove (line.frames, line.frames + newFrames, sizeof (float) * (size_t) history);
}

/** Stores (a0 b0 a1 b1 ...) at out. */
template <typename V>
inline void interleave (V a, V b, float* out) noexcept
{
    if constexpr (lanesOf<V> == 8)
    {
        store (out, (V) __builtin_shufflevector (a, b, 0, 8, 1, 9, 2, 10, 3, 11));
        store (out + 8, (V) __builtin_shufflevector (a, b, 4, 12, 5, 13, 6, 14, 7, 15));
    }
    else
    {
        store (out, (V) __builtin_shufflevector (a, b, 0, 4, 1, 5));
        store (out + 4, (V) __builtin_shufflevector (a, b, 2, 6, 3, 7));
    }
}

/** The even and the odd frames of two vectors' worth of frames at in. */
template <typename V>
inline void deinterleave (const float* in, V& even, V& odd) noexcept
{
    const auto a = load<V> (in);
    const auto b = load<V> (in + lanesOf<V>);
    if constexpr (lanesOf<V> == 8)
    {
        even = __builtin_shufflevector (a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        odd = __builtin_shufflevector (a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    }
    else
    {
        even = __builtin_shufflevector (a, b, 0, 2, 4, 6);
        odd = __builtin_shufflevector (a, b, 1, 3, 5, 7);
    }
}

/** Four running sums, one per vector of output frames, kept as named variables: in an array the
    compiler keeps them in memory and stores them on every tap. */
struct FourSums
{
    Wide s0 {}, s1 {}, s2 {}, s3 {};

    /** Adds k times the four vectors at p, p + one vector, ... */
    void add (Wide k, const float* p) noexcept
    {
        s0 = mulAdd (k, load<Wide> (p), s0);
        s1 = mulAdd (k, load<Wide> (p + wideLanes), s1);
        s2 = mulAdd (k, load<Wide> (p + 2 * wideLanes), s2);
        s3 = mulAdd (k, load<Wide> (p + 3 * wideLanes), s3);
    }

    void addTo (Wide* sum) const noexcept
    {
        sum[0] = sum[0] + s0;
        sum[1] = sum[1] + s1;
        sum[2] = sum[2] + s2;
        sum[3] = sum[3] + s3;
    }
};

/** Adds one branch of a polyphase stage to vectors of output frames starting at in: to each, the
    sum of coefficient[t] * in[n - firstDelay - t] over the branch's taps. Eight sums run side by
    side, so eight chains of multiply-adds overlap and each coefficient read serves several
    vectors: eight vectors one sum each, or four vectors with the taps split between two sums. */
inline void addBranch (const PolyphaseStage& stage, int branch, const float* in, Wide (&sum)[8]) noexcept
{
    const auto* coefficients = stage.coefficient[branch];
    const auto* newest = in - stage.firstDelay[branch];

    FourSums first, second;
    for (int t = 0; t < stage.numTaps[branch]; ++t)
    {
        const auto k = loadBroadcast<Wide> (coefficients + t);
        first.add (k, newest - t);
        second.add (k, newest - t + 4 * wideLanes);
    }
    first.addTo (sum);
    second.addTo (sum + 4);
}

inline void addBranch (const PolyphaseStage& stage, int branch, const float* in, Wide (&sum)[4]) noexcept
{
    const auto numTaps = stage.numTaps[branch];
    const auto* coefficients = stage.coefficient[branch];
    const auto* newest = in - stage.firstDelay[branch];

    FourSums evenTaps, oddTaps;
    int t = 0;
    for (; t + 2 <= numTaps; t += 2)
    {
        evenTaps.add (loadBroadcast<Wide> (coefficients + t), newest - t);
        oddTaps.add (loadBroadcast<Wide> (coefficients + t + 1), newest - t - 1);
    }
    if (t < numTaps)
        evenTaps.add (loadBroadcast<Wide> (coefficients + t), newest - t);

    // (even + odd) first, then onto the sum: each frame's order of additions as before.
    const FourSums both { evenTaps.s0 + oddTaps.s0, evenTaps.s1 + oddTaps.s1, evenTaps.s2 + oddTaps.s2,
                          evenTaps.s3 + oddTaps.s3 };
    both.addTo (sum);
}

/** A count known at compile time, passed as a value to a generic lambda; size for array bounds. */
template <int n>
struct Count
{
    static constexpr int count = n;
    static constexpr std::size_t size = n;
};

/** Calls work (Count<vectors>, first frame) over the frames [0, numFrames) in groups of
    eight vectors where a stage's whole pass (fullFrames) holds at least eight, else of four. The
    grouping depends on the stage alone, not on how many frames this pass has, so every frame is
    summed the same way wherever the host's blocks put it and the output does not depend on the
    block size. The last group may reach beyond the frames, never beyond fullFrames, which every
    line and scratch has room for; nothing reads what is computed there. */
template <typename Work>
inline void forEachGroupOfVectors (int numFrames, int fullFrames, Work&& work) noexcept
{
    const auto numVectors = (numFrames + wideLanes - 1) / wideLanes;
    if (fullFrames >= 8 * wideLanes)
    {
        for (int v = 0; v < numVectors; v += 8)
            work (Count<8> {}, v * wideLanes);
    }
    else
    {
        for (int v = 0; v < numVectors; v += 4)
            work (Count<4> {}, v * wideLanes);
    }
}

/** Doubles the rate of one signal: numFrames new frames (of at most fullFrames in a whole pass),
    already written after the line's history, give 2 numFrames frames at out (and a few more, see
    forEachGroupOfVectors). */
inline void upsampleStage (const PolyphaseStage& stage, StageLine& line, float* out, int numFrames,
                           int fullFrames) noexcept
{
    const auto* in = line.frames + stage.history;
    forEachGroupOfVectors (numFrames, fullFrames, [&] (auto group, int n) {
        constexpr int vectors = decltype (group)::count;
        Wide even[decltype (group)::size], odd[decltype (group)::size];
        for (int v = 0; v < vectors; ++v)
            even[v] = odd[v] = Wide {};
        addBranch (stage, 0, in + n, even);
        addBranch (stage, 1, in + n, odd);
        for (int v = 0; v < vectors; ++v)
            interleave (even[v], odd[v], out + 2 * (n + v * wideLanes));
    });

    keepHistory (line, stage.history, numFrames);
}

/** Writes 2 numFrames frames of one signal into a downsampling stage's even and odd lines. */
inline void splitEvenOdd (const PolyphaseStage& stage, StageLine (&lines)[2], const float* in, int numFrames) noexcept
{
    auto* even = lines[0].frames + stage.history;
    auto* odd = lines[1].frames + stage.history;
    for (int n = 0; n < numFrames; n += wideLanes)
    {
        Wide e, o;
        deinterleave (in + 2 * n, e, o);
        store (even + n, e);
        store (odd + n, o);
    }
}

/** Halves the rate of one signal whose numFrames even and odd frames are in the lines. */
inline void downsampleStage (const PolyphaseStage& stage, StageLine (&lines)[2], float* out, int numFrames,
                             int fullFrames) noexcept
{
    const auto* even = lines[0].frames + stage.history;
    const auto* odd = lines[1].frames + stage.history;
    forEachGroupOfVectors (numFrames, fullFrames, [&] (auto group, int n) {
        constexpr int vectors = decltype (group)::count;
        Wide sum[decltype (group)::size];
        for (int v = 0; v < vectors; ++v)
            sum[v] = Wide {};
        addBranch (stage, 0, even + n, sum);
        addBranch (stage, 1, odd + n, sum);
        for (int v = 0; v < vectors; ++v)
            store (out + n + v * wideLanes, sum[v]);
    });

    keepHistory (lines[0], stage.history, numFrames);
    keepHistory (lines[1], stage.history, numFrames);
}

/** The envelopes at the high rate, on the carried-up bands: the follower of pass 1, taking two
    steps per high-rate frame, one on the band halfway from the previous frame (the straight line
    between the two) and one on the frame itself, with its coefficients converted for twice the
    high rate.

    The follower switches between its attack and its release where the level crosses the
    envelope, and a follower stepping at the high rate can only switch on one of its frames. That
    rounding of the switching times is a distortion of its own, which folds back into the weights
    and from them into the sound: with every control at 100 and loud high tones, about -67 dBc,
    against -78 dBc with twice the steps (and -90 dBc on "Snare Crack" against -101). The
    midpoints need no filter of their own: the band is a smooth curve at eight times the base rate,
    and what the straight line misses of it is far smaller than the error it removes.

    Four frames' lanes are read at a time and turned into rows of lanes, the way pass 1 turns its
    rows into lanes. numFrames is a multiple of four. The warmth lanes follow what is carried in
    the warmth band's place (see saturateAtHighRate); nothing reads their envelopes. */
template <int numChannels>
void followEnvelopesAtHighRate (OversamplingState& os, int numFrames) noexcept
{
    auto& high = os.high;
    auto envelope = load<Pair> (os.envelope);
    auto previous = load<Pair> (os.lastBand);

    // One step is e' = (1 - k) e + k level, with the attack's k where the level is above e and the
    // release's below. The two candidates differ by (attack - release) (level - e), so the step
    // takes the larger: e' = max (A e + a level, R e + r level), with A = 1 - a and R = 1 - r.
    // Both maps rise with e, so two steps, with levels m (the midpoint) and l, come to
    //   max (A^2 e + A a m + a l,  A R e + max (A r m + a l, R a m + r l),  R^2 e + R r m + r l),
    // and only three multiply-adds and two maxima wait for the previous frame's envelope.
    const auto attack = load<Pair> (os.envelopeAttack);
    const auto release = load<Pair> (os.envelopeRelease);
    static constexpr float ones[8] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    static constexpr float halves[8] = { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    const auto keptInAttack = load<Pair> (ones) - attack;
    const auto keptInRelease = load<Pair> (ones) - release;
    const auto bothAttack = keptInAttack * keptInAttack;
    const auto mixed = keptInAttack * keptInRelease;
    const auto bothRelease = keptInRelease * keptInRelease;
    const auto half = load<Pair> (halves);

    float* const envelopeColumns[8] = { high.envelope[0], high.envelope[1], high.envelope[2], high.envelope[3],
                                        high.envelope[4], high.envelope[5], high.envelope[6], high.envelope[7] };
    const auto secondChannel = numChannels > 1 ? 4 : 0;

    for (int i = 0; i < numFrames; i += 4)
    {
        // Each band's four frames, both channels side by side: transposed, one row per frame.
        Pair columns[4], rows[4];
        for (int lane = 0; lane < 4; ++lane)
            columns[lane] = join (load<F4> (high.band[lane] + i), load<F4> (high.band[secondChannel + lane] + i));
        transposeHalves (columns, rows);

        Pair envelopeRows[4];
        for (int row = 0; row < 4; ++row)
        {
            const auto m = absolute (half * (previous + rows[row]));
            const auto l = absolute (rows[row]);
            previous = rows[row];

            const auto am = attack * m, rm = release * m, al = attack * l, rl = release * l;
            const auto throughAttack = mulAdd (keptInAttack, am, al);
            const auto throughBoth = larger (mulAdd (keptInAttack, rm, al), mulAdd (keptInRelease, am, rl));
            const auto throughRelease = mulAdd (keptInRelease, rm, rl);

            envelope = larger (larger (mulAdd (bothAttack, envelope, throughAttack),
                                       mulAdd (bothRelease, envelope, throughRelease)),
                               mulAdd (mixed, envelope, throughBoth));
            envelopeRows[row] = envelope;
        }

        storeTransposed<numChannels> (envelopeRows, envelopeColumns, i);
    }

    // The lanes of a missing second channel stay as they were.
    alignas (32) float kept[8], keptBand[8];
    store (kept, envelope);
    store (keptBand, previous);
    for (int lane = 0; lane < 4 * numChannels; ++lane)
    {
        os.envelope[lane] = kept[lane];
        os.lastBand[lane] = keptBand[lane];
    }
}

/** Each of numFrames base-rate values held for its oversamplingFactor high-rate frames. */
inline void holdForHighRate (const float* base, float* high, int numFrames) noexcept
{
    static_assert (oversamplingFactor % 4 == 0);
    for (int i = 0; i < numFrames; ++i)
    {
        const auto v = loadBroadcast<F4> (base + i);
        for (int k = 0; k < oversamplingFactor; k += 4)
            store (high + oversamplingFactor * i + k, v);
    }
}

/** Pass 2 at the high rate for the base frames [start, start + numFrames) of the chunk, whose
    bands pass 1 has written into the scratch. Writes the chunk's z for those frames. */
template <int numChannels>
void saturateAtHighRate (OversamplingState& os, const KernelSettings& s, ChunkScratch& scratch, ChunkJob& job,
                         int start, int numFrames) noexcept
{
    auto& high = os.high;
    const auto highFrames = numFrames * oversamplingFactor;

    // The warmth terms stay at the base rate, with the followers of pass 1: the warmth band lies so
    // far below half the base rate that its saturation makes nothing there to fold back. Each
    // character's warmth term comes up added to x, the two sums in the places of x and L, which
    // leaves a tanh fewer per character at the high rate.
    const auto warmthSums = [&] (auto perFrame) noexcept {
        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = start; i < start + numFrames; i += wideLanes)
            {
                const auto f = loadFrames (scratch, c, i);
                const auto& settings = settingsAt<decltype (perFrame)::value> (s, scratch, i);
                store (scratch.smoothSum[c] + i, smoothWarmth (f, settings) + f.x);
                store (scratch.focusSum[c] + i, focusWarmth (f, settings) + f.x);
            }
        }
    };
    if (job.glidesCharacters)
        warmthSums (Flag<true> {});
    else
        warmthSums (Flag<false> {});

    // Carry them and M, H, T of every channel up, one factor of two at a time.
    for (int c = 0; c < numChannels; ++c)
    {
        for (int b = 0; b < 5; ++b)
        {
            const auto signal = 5 * c + b;
            const float* source = b == 0 ? scratch.smoothSum[c] : (b == 1 ? scratch.focusSum[c] : scratch.band[4 * c + b - 1]);
            float* destination = b == 0 ? high.input[c] : high.band[4 * c + b - 1];

            auto frames = numFrames;
            __builtin_memcpy (os.upLines[0][signal].frames + os.up[0].history, source + start,
                              sizeof (float) * (size_t) frames);

            for (int stage = 0; stage < oversamplingStages; ++stage)
            {
                float* out = stage + 1 < oversamplingStages
                                 ? os.upLines[stage + 1][signal].frames + os.up[stage + 1].history
                                 : destination;
                upsampleStage (os.up[stage], os.upLines[stage][signal], out, frames, oversampledChunkFrames << stage);
                frames *= 2;
            }
        }
    }

    followEnvelopesAtHighRate<numChannels> (os, highFrames);

    ChunkJob highJob;
    highJob.numChannels = numChannels;
    highJob.numFrames = highFrames;

    // Gliding: each base frame's character settings for its high-rate frames.
    if (job.glidesCharacters)
        for (int setting = 0; setting < numCharacterSettings; ++setting)
            holdForHighRate (scratch.characterSettings[setting] + start, high.characterSettings[setting], numFrames);

    const auto characters = [&] (auto heard) noexcept {
        constexpr auto which = decltype (heard)::value;
        if (job.glidesCharacters)
            crossfadeCharacters<numChannels, true, which, true> (high, s, highJob, 0, highJob.numFrames);
        else
            crossfadeCharacters<numChannels, true, which> (high, s, highJob, 0, highJob.numFrames);
    };

    if (job.smoothOnly)
        characters (HeardAs<Heard::smooth> {});
    else if (job.focusOnly)
        characters (HeardAs<Heard::focus> {});
    else
    {
        // Each base frame's mode value for its high-rate frames.
        holdForHighRate (scratch.mode + start, high.mode, numFrames);
        characters (HeardAs<Heard::both> {});
    }

    // Bring each channel's z down again, into the chunk's scratch.
    for (int c = 0; c < numChannels; ++c)
    {
        job.poison[c] += highJob.poison[c];

        const float* in = high.character[c];
        auto frames = highFrames / 2;
        for (int stage = oversamplingStages - 1; stage >= 0; --stage)
        {
            splitEvenOdd (os.down[stage], os.downLines[stage][c], in, frames);
            float* out = stage > 0 ? high.smoothSum[c] : scratch.character[c] + start;
            downsampleStage (os.down[stage], os.downLines[stage][c], out, frames, oversampledChunkFrames << stage);
            in = out;
            frames /= 2;
        }
    }
}

/** Delays each channel by the latency of the carried-up path, in place. */
template <int numChannels>
void delayInPlace (OversamplingState& os, float* const* channels, int numFrames) noexcept
{
    const auto delay = os.dryDelay;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* line = os.dryLines[c];
        __builtin_memcpy (line + delay, channels[c], sizeof (float) * (size_t) numFrames);
        __builtin_memcpy (channels[c], line, sizeof (float) * (size_t) numFrames);
        __builtin_memmove (line, line + numFrames, sizeof (float) * (size_t) delay);
    }
}

/** The end of Standard's chunk when a display copies it (see ChunkTap): the DC blocker's own loop
    on the last run mixes and copies the chunk, vector by vector, in the time its recurrence leaves
    (see blockDc); what it had no time for follows. Measured on the benchmark's blocks of 512, this
    costs the audio thread a third to a half of what the same work costs over the finished chunk.
    The output has the same bits as without the copy: the mix has no memory, so the order in which
    frames are mixed changes none. */
template <int numChannels>
void blockMixAndTap (KernelState& state, const KernelSettings& settings, ChunkScratch& scratch, ChunkJob& job) noexcept
{
    const auto numFrames = job.numFrames;
    auto& tap = *job.tap;
    TapJob tapJob (tap, job, settings, scratch);
    tapJob.blockedBefore = numFrames < dcBlockerLag ? 0 : numFrames - dcBlockerLag;
    blockDc<numChannels, float, true> (state, scratch, tapJob.blockedBefore, numFrames, nullptr, &tapJob);
    mixFrames<numChannels> (settings, scratch, job, tapJob.done, tapJob.blockedBefore);
    mixFrames<numChannels> (settings, scratch, job, tapJob.doneInLoop);
    for (int c = 0; c < numChannels; ++c)
        for (int lane = 0; lane < wideLanes; ++lane)
            job.poison[c] += tapJob.watch[c][lane];

    // What the loop left: whole vectors, then the last frames short of a vector of either part,
    // one by one.
    TapLevels levels;
    levels.loadFrom (tapJob);
    for (; tapJob.done + wideLanes <= tapJob.blockedBefore; tapJob.done += wideLanes)
        levels.gather (tapJob, tapJob.done, 0);
    for (; tapJob.doneInLoop + wideLanes <= numFrames; tapJob.doneInLoop += wideLanes)
        levels.gather (tapJob, tapJob.doneInLoop, 1);
    levels.storeTo (tapJob);

    for (int which = 0; which < 2; ++which)
    {
        auto& peak = which == 0 ? tap.inputPeak : tap.outputPeak;
        auto& squares = which == 0 ? tap.inputSquares : tap.outputSquares;
        for (int lane = 0; lane < wideLanes; ++lane)
        {
            peak = peak > tapJob.peaks[which][lane] ? peak : tapJob.peaks[which][lane];
            squares += tapJob.squares[which][lane];
        }
    }

    const auto frameByFrame = [&] (int from, int to) noexcept {
        for (int i = from; i < to; ++i)
        {
            const auto dryLeft = tapJob.dryLeft[i], dryRight = tapJob.dryRight[i];
            const auto outLeft = tapJob.outLeft[i], outRight = tapJob.outRight[i];
            const auto addLevels = [] (float& peak, float& squares, float left, float right) noexcept {
                const auto l = left < 0.0f ? -left : left, r = right < 0.0f ? -right : right;
                const auto larger = l > r ? l : r;
                peak = peak > larger ? peak : larger;
                squares += left * left + right * right;
            };
            addLevels (tap.inputPeak, tap.inputSquares, dryLeft, dryRight);
            addLevels (tap.outputPeak, tap.outputSquares, outLeft, outRight);
            tap.mono[i] = dryLeft + dryRight;
            tap.added[i] = (outLeft - dryLeft) + (outRight - dryRight);
        }
    };
    frameByFrame (tapJob.done, tapJob.blockedBefore);
    frameByFrame (tapJob.doneInLoop, numFrames);
}

/** Standard's chunk: the passes in runs of dcBlockerLag frames. Pass 1 of each run after the
    first carries the DC blocker through the run before it, whose characters pass 2 has just
    made; only the last run's frames go through the blocker on their own afterwards (tapped: see
    blockMixAndTap). */
template <int numChannels, bool tapped = false>
void processStandardChunk (KernelState& state, const KernelSettings& settings, ChunkScratch& scratch,
                           ChunkJob& job) noexcept
{
    const auto numFrames = job.numFrames;
    const auto characters = [&] (int begin, int end) noexcept {
        if (job.glidesCharacters)
            crossfadeCharacters<numChannels, false, Heard::both, true> (scratch, settings, job, begin, end);
        else if (! (job.smoothOnly && smoothCharacterOnly<numChannels> (scratch, settings, begin, end)))
            crossfadeCharacters<numChannels> (scratch, settings, job, begin, end);
    };

    int begin = 0;
    int end = numFrames < dcBlockerLag ? numFrames : dcBlockerLag;
    splitIntoBands<numChannels> (state, scratch, job, begin, end);

    while (end < numFrames)
    {
        characters (begin, end);
        const auto next = numFrames - end < dcBlockerLag ? numFrames : end + dcBlockerLag;
        splitIntoBands<numChannels, true> (state, scratch, job, end, next);
        begin = end;
        end = next;
    }

    characters (begin, end);
    if constexpr (tapped)
    {
        blockMixAndTap<numChannels> (state, settings, scratch, job);
    }
    else
    {
        blockDc<numChannels> (state, scratch, numFrames < dcBlockerLag ? 0 : numFrames - dcBlockerLag, numFrames);
        mixFrames<numChannels> (settings, scratch, job);
    }
}
} // namespace

//==============================================================================
// The entry points: Standard's, or High quality's where the including file asks for them (each set
// is compiled with its own options; see cmake/FastChainKernel.cmake).
#if ! ORVANE_FASTCHAIN_HIGH_QUALITY
void processChunk (KernelState& state, const KernelSettings& settings, ChunkScratch& scratch, ChunkJob& job)
{
    if (job.tap != nullptr)
    {
        if (job.numChannels > 1)
            processStandardChunk<2, true> (state, settings, scratch, job);
        else
            processStandardChunk<1, true> (state, settings, scratch, job);
    }
    else if (job.numChannels > 1)
        processStandardChunk<2> (state, settings, scratch, job);
    else
        processStandardChunk<1> (state, settings, scratch, job);
}

void tanhArray (const float* input, float* output, int count)
{
    int i = 0;
    for (; i + wideLanes <= count; i += wideLanes)
        store (output + i, tanhApprox (load<Wide> (input + i)));

    if (i < count)
    {
        float in[wideLanes] = {}, out[wideLanes];
        for (int j = i; j < count; ++j)
            in[j - i] = input[j];
        store (out, tanhApprox (load<Wide> (in)));
        for (int j = i; j < count; ++j)
            output[j] = out[j - i];
    }
}
#else
void processChunkOversampled (KernelState& state, OversamplingState& os, const KernelSettings& settings,
                              ChunkScratch& scratch, ChunkJob& job)
{
    const auto run = [&] (auto channels) {
        constexpr int numChannels = decltype (channels)::count;
        splitIntoBands<numChannels> (state, scratch, job, 0, job.numFrames);

        for (int start = 0; start < job.numFrames; start += oversampledChunkFrames)
            saturateAtHighRate<numChannels> (os, settings, scratch, job, start,
                                             job.numFrames - start < oversampledChunkFrames
                                                 ? job.numFrames - start
                                                 : oversampledChunkFrames);

        // The dry signal, and with it the mix, waits for the saturated one.
        float* dry[2] = { scratch.input[0], scratch.input[1] };
        delayInPlace<numChannels> (os, dry, job.numFrames);

        blockDc<numChannels, double> (state, scratch, 0, job.numFrames, os.dcBlockerState);
        mixFrames<numChannels> (settings, scratch, job);
    };

    if (job.numChannels > 1)
        run (Count<2> {});
    else
        run (Count<1> {});
}

void delayDry (OversamplingState& os, float* const* channels, int numChannels, int numFrames)
{
    for (int start = 0; start < numFrames; start += chunkFrames)
    {
        const auto frames = numFrames - start < chunkFrames ? numFrames - start : chunkFrames;
        float* chunk[2] = { channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr };
        if (numChannels > 1)
            delayInPlace<2> (os, chunk, frames);
        else
            delayInPlace<1> (os, chunk, frames);
    }
}
#endif
} // namespace orvane::fastchain::ORVANE_FASTCHAIN_ISA
