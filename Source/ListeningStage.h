#pragma once

#include "FastEnhancerChain.h"

#include <array>

// x86-64 processors with AVX2 and FMA run the loudness meter's filters in their own build of it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVANE_LISTENING_FUSED 1
#else
#define ORVANE_LISTENING_FUSED 0
#endif

/** The two listening aids after the chain, both off by default.

    Delta: the output becomes what the chain changes, the output minus the dry signal it was mixed
    with (in High quality the input delayed by the latency), so that delta plus the aligned input
    gives the normal output. With Match level on as well, the normal output is the level-matched
    one.

    Match level: the output is kept as loud as the input. Both are K-weighted as loudness meters
    weight them (ITU-R BS.1770: a high shelf of about +4 dB above 1.7 kHz and a high-pass at 38 Hz)
    and their mean squares, summed over the channels, are kept for the last three seconds of sound
    in slots of 100 ms. From 44.1 kHz up the filters run on the sums of groups of frames, at a
    quarter of the rate or less, and what the sums leave out is weighed with the gain the
    K-weighting has there (see Groups): within 0.05 dB of the full-rate filters at any frequency. A slot that is silent in the input or the output (below -70 LUFS) is left
    out and the gain holds still meanwhile. The gain, the square root of the ratio, limited to
    +-12 dB, follows in decibels through a one-pole smoother: quickly while the first three seconds
    fill the window, slowly afterwards, so that it does not pump with the programme.

    Each switch glides: Delta over 10 ms, Match level over 100 ms. While both are off and their
    glides are over, the stage does nothing at all (the processor then does not call it).

    Audio thread only, apart from prepare; allocates nothing. */
class ListeningStage final : public FastEnhancerChain::ChunkObserver
{
public:
    ListeningStage();

    /** Coefficients and slot length for the rate; both switches take their value at once, without
        a glide, and the meter starts empty. */
    void prepare (double sampleRate, bool deltaOn, bool matchLevelOn) noexcept;

    /** Takes the switches for the coming block. Returns whether the stage has anything to do in it:
        false when both switches are off and neither is gliding. */
    bool beginBlock (bool deltaOn, bool matchLevelOn) noexcept;

    /** A block that the chain left alone because power is off: the output is the input (already
        delayed in High quality), so delta is silence and there is no level to match; the meter
        holds. */
    void processBypassed (float* const* channels, int numChannels, int numFrames) noexcept;

    /** What processBypassed would multiply each of the next numFrames input frames by (1 with Delta
        off, 0 with it on, the glide between), without moving the glides: for a crossfade between
        the bypassed input and the chain's output, whose own pass over the same frames moves them. */
    void bypassedScales (float* scales, int numFrames) const noexcept;

    void chunkProcessed (float* const* output, const float* const* dry, int numChannels,
                         int numFrames) noexcept override;

    /** Whether the meter's filters run in the build for processors with fused multiply-add (on
        x86-64 with AVX2 and FMA, chosen by prepare) or in the portable one. Returns false, leaving
        the portable one, where the processor or the platform has no such build. For tests. */
    bool useFusedMultiplyAdd (bool shouldUse) noexcept;

    /** Whether prepare may let the meter weigh groups of frames (the default) or must weigh every
        frame with the full-rate filters. For tests, before prepare. */
    void allowGroupedMeter (bool shouldAllow) noexcept { groupsAllowed = shouldAllow; }

    /** How many frames the meter sums before weighing them: 1 below 44.1 kHz, else the largest
        power of two from 4 that leaves at least 11.025 kHz. For tests. */
    int getMeterDecimation() const noexcept { return decimation; }

    /** The gain Match level applies at full glide, in decibels. */
    float getMatchGainDecibels() const noexcept { return gainDecibels; }

    static constexpr float gainLimitDecibels = 12.0f;
    static constexpr double windowSeconds = 3.0;
    static constexpr double slotSeconds = 0.1;
    static constexpr int windowSlots = 30;
    static constexpr float gateLufs = -70.0f;

private:
    /** Four signals side by side in one vector: the input's channels 0 and 1, then the output's. */
    using Lanes = float __attribute__ ((vector_size (16)));

    /** The two K-weighting sections in direct form I, for the four signals at once. The coefficients
        are held in every lane, so that the arithmetic can take them from memory. */
    struct KWeighting
    {
        Lanes b0[2] {}, b1[2] {}, b2[2] {}, a1[2] {}, a2[2] {}; // [stage]
        Lanes x1[2] {}, x2[2] {}, y1[2] {}, y2[2] {};           // [stage]
    };

    /** The histories of a KWeighting held in registers for a run of frames. */
    struct WeighingRun;

    /** At 44.1 kHz and above the meter weighs the sums of groups of `decimation` frames (a Haar
        split: their squares plus what the groups leave out add up to the frames' squares) with
        filters made for the lower rate, and weighs what the groups leave out, all above a quarter of
        the rate, with the K-weighting's gain there. A group still being filled at the end of a chunk
        waits here for the next. */
    struct Groups
    {
        Lanes sum {}, squares {};
        int frames = 0;
    };

    /** What a run of frames adds to the meter, per signal. */
    struct Sums
    {
        Lanes weighted {}; // the squares of the K-weighted groups' sums (or frames)
        Lanes boxSquares {}; // the squares of the groups' sums, before weighting
        Lanes squares {}; // the squares of the frames in the groups (a channel's may be in the other's lane)
        int frames = 0; // how many frames the groups span
    };

    /** A glide between 0 and 1 in a fixed number of frames. */
    struct Glide
    {
        float value = 0.0f, target = 0.0f, step = 1.0f;
        bool isMoving() const noexcept { return value != target; }
        float next() noexcept;
    };

    /** Runs the two K-weighting sections over frames [start, end) of the four signals; returns the
        sum of the squares of each signal's weighted frames. */
    using WeighFunction = Lanes (*) (KWeighting&, const float* const* sources, int start, int end) noexcept;
    static Lanes weighFramesWith (KWeighting&, const float* const* sources, int start, int end) noexcept;
    static Lanes weighFramesPortable (KWeighting&, const float* const* sources, int start, int end) noexcept;
#if ORVANE_LISTENING_FUSED
    static Lanes weighFramesFused (KWeighting&, const float* const* sources, int start, int end) noexcept;
#endif

    /** The same for a meter that weighs groups of frames: adds frames [start, end) to the groups,
        and each group completed to sums. */
    using WeighGroupsFunction = void (*) (KWeighting&, Groups&, const float* const* sources, int start,
                                          int end, int decimation, Sums&) noexcept;
    static void weighGroupsPortable (KWeighting&, Groups&, const float* const* sources, int start, int end,
                                     int decimation, Sums&) noexcept;
#if ORVANE_LISTENING_FUSED
    static void weighGroupsFused (KWeighting&, Groups&, const float* const* sources, int start, int end,
                                  int decimation, Sums&) noexcept;
#endif

    /** Applies the resting switches to a chunk: the output times the gain's line from startGain
        (exclusive) to endGain (the last frame) where matching, less subtract times the dry signal. */
    using ApplyFunction = void (*) (float* const* output, const float* const* dry, int numChannels,
                                    int numFrames, bool matching, float startGain, float endGain,
                                    float subtract) noexcept;
    static void applyRestingPortable (float* const* output, const float* const* dry, int numChannels,
                                      int numFrames, bool matching, float startGain, float endGain,
                                      float subtract) noexcept;
#if ORVANE_LISTENING_FUSED
    static void applyRestingFused (float* const* output, const float* const* dry, int numChannels,
                                   int numFrames, bool matching, float startGain, float endGain,
                                   float subtract) noexcept;
#endif

    /** Designs the K-weighting for groups of the given number of frames; false, leaving the
        coefficients alone, where no filter at the lower rate weighs as the full-rate one does. */
    bool designGroupWeighting (int groupFrames) noexcept;

    void resetMeter() noexcept;
    /** Adds the chunk's K-weighted squares to the slots; returns whether the chunk was heard (not
        silent in the input or the output). */
    bool measure (const float* const* output, const float* const* dry, int numChannels,
                  int numFrames) noexcept;
    void closeSlot() noexcept;

    KWeighting weighting;
    WeighFunction weighFrames = &weighFramesPortable;
    WeighGroupsFunction weighGroups = &weighGroupsPortable;
    ApplyFunction applyResting = &applyRestingPortable;
    int decimation = 1;
    bool groupsAllowed = true;
    Groups groups;
    float highBandWeight = 1.0f; // the K-weighting's power gain above a quarter of the rate
    bool lastChunkHeard = false;
    double sampleRate = 48000.0;
    int slotFrames = 4800;
    int slotFill = 0;
    double slotInput = 0.0, slotOutput = 0.0; // sums of squares of the slot being filled
    std::array<double, windowSlots> windowInput {}, windowOutput {}; // mean squares per slot
    int windowCount = 0, windowNext = 0;
    bool slotWasSilent = false;
    bool hasTarget = false;
    float targetDecibels = 0.0f;
    float gainDecibels = 0.0f;
    float appliedGain = 1.0f; // linear, at the end of the last chunk, before the glide
    double gateMeanSquare = 0.0;

    Glide delta, match;

    // What a mono block's missing second channel reads as.
    float silence[256] {};

    // The gain of each frame of a chunk, and the smoother's coefficients for a whole chunk.
    float gainRamp[256] {};
    float fullChunkFillingCoefficient = 0.0f, fullChunkSettledCoefficient = 0.0f;
    float smoothingCoefficient (int numFrames, double timeConstant) const noexcept;
};
