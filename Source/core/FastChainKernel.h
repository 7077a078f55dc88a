// What the fast signal chain's block logic and its per-instruction-set kernels share: the state in
// the lane layout the kernels work on, the per-block settings, the scratch a chunk of frames passes
// through, and the kernel entry points. Plain data only, no JUCE: the kernels include this header
// from translation units built with their own instruction-set flags.
#pragma once

namespace orvane::fastchain
{
/** Frames per chunk: the kernels work on at most this many frames at a time. A multiple of every
    vector width the kernels use. */
constexpr int chunkFrames = 256;

/** Biquad coefficients in the order { b0, b1, b2, a1, a2 } (a0 = 1). */
enum Coefficient
{
    b0,
    b1,
    b2,
    a1,
    a2,
    numCoefficients
};

/** Lanes of the first filter stage, which all take the input sample: for channel c the lane is
    4 c + the band's index below. */
enum StageOneLane
{
    warmthLowPassLane,
    presenceHighPassLane,
    edgeHighPassLane,
    airHighPassLane
};

/** Lanes of the second stage (the band-pass halves fed by stage one): 4 c + index, the lanes of the
    high-passes that feed them. The other lanes of the second stage have zero coefficients and their
    outputs are never used; the kernel may run the DC blocker in lanes 0 and 4 for a while, and puts
    their state back afterwards. */
enum StageTwoLane
{
    presenceLowPassLane = presenceHighPassLane,
    edgeLowPassLane = edgeHighPassLane
};

/** Envelope lanes: 4 c + index, in band order. */
enum EnvelopeLane
{
    warmthEnvelopeLane,
    presenceEnvelopeLane,
    edgeEnvelopeLane,
    airEnvelopeLane
};

/** All filter and envelope state of both channels, in lanes. The filters are transposed direct
    form II sections, state[0] and state[1] as JUCE's IIR::Filter keeps them. */
struct alignas (64) KernelState
{
    float stageOne[numCoefficients][8] {};
    float stageOneState[2][8] {};
    float stageTwo[numCoefficients][8] {};
    float stageTwoState[2][8] {};
    float dcBlocker[numCoefficients] {};
    float dcBlockerState[2][2] {}; // [channel][state index]
    float envelope[8] {};
};

/** Everything in the per-sample formulas that depends only on the block's parameters. The weight
    products (for example focusPresenceScale = 0.58 P) are formed exactly as the reference chain
    forms them, left to right. */
struct KernelSettings
{
    float mix = 0, gain = 1;

    float focusWarmthDrive = 0, focusPresenceDrive = 0, focusEdgeDrive = 0, focusAirDrive = 0;
    float focusWarmthScale = 0, focusPresenceScale = 0, focusEdgeScale = 0, focusAirScale = 0;

    float smoothWarmthDrive = 0, smoothPresenceDrive = 0, smoothEdgeDrive = 0, smoothAirDrive = 0;
    float smoothWarmthScale = 0, smoothPresenceScale = 0, smoothEdgeScale = 0, smoothAirScale = 0;
};

/** The block's settings from its controls in percent (any record with the chain's parameter
    names: amountPercent, warmthPercent, presencePercent, edgePercent, airPercent, mixPercent) and
    the output gain, formed exactly as the reference chain forms them. Written once here so the
    plug-in and the JUCE-free kernel tests derive them the same way. */
template <typename Controls>
inline KernelSettings makeKernelSettings (const Controls& p, float gain) noexcept
{
    const auto clamp01 = [] (float v) noexcept { return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v); };

    const auto a = clamp01 (p.amountPercent / 100.0f);
    const auto W = clamp01 (p.warmthPercent / 100.0f) * a;
    const auto P = clamp01 (p.presencePercent / 100.0f) * a;
    const auto E = clamp01 (p.edgePercent / 100.0f) * a;
    const auto R = clamp01 (p.airPercent / 100.0f) * a;

    KernelSettings s;
    s.mix = clamp01 (p.mixPercent / 100.0f);
    s.gain = gain;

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

/** The settings the characters take, in the order in which a gliding chunk's scratch holds one
    array of them per setting (ChunkScratch::characterSettings). */
constexpr int numCharacterSettings = 16;
constexpr float KernelSettings::*characterSettingFields[numCharacterSettings] = {
    &KernelSettings::focusWarmthDrive,  &KernelSettings::focusPresenceDrive,  &KernelSettings::focusEdgeDrive,
    &KernelSettings::focusAirDrive,     &KernelSettings::focusWarmthScale,    &KernelSettings::focusPresenceScale,
    &KernelSettings::focusEdgeScale,    &KernelSettings::focusAirScale,       &KernelSettings::smoothWarmthDrive,
    &KernelSettings::smoothPresenceDrive, &KernelSettings::smoothEdgeDrive,   &KernelSettings::smoothAirDrive,
    &KernelSettings::smoothWarmthScale, &KernelSettings::smoothPresenceScale, &KernelSettings::smoothEdgeScale,
    &KernelSettings::smoothAirScale,
};

/** Where one chunk's frames pass between the kernel's stages. The arrays are padded to whole
    vectors; the kernel zeroes the padding of each chunk so no stale value reaches a lane. */
struct alignas (64) ChunkScratch
{
    float input[2][chunkFrames];
    float band[8][chunkFrames];     // stage-one lane order: L, M, H, T of channel 0, then channel 1
    float envelope[8][chunkFrames]; // envelope lane order, after the update with the frame's band
    float smoothSum[2][chunkFrames]; // each character's terms summed with x, per channel
    float focusSum[2][chunkFrames];
    float character[2][chunkFrames]; // z, the crossfaded characters, per channel
    float blocked[2][chunkFrames];   // h, the DC blocker's output, per channel
    float mode[chunkFrames];        // the mode smoother's value for each frame
    float power[chunkFrames];       // the power smoother's value for each frame
    float mix[chunkFrames];         // while "mix" or "output" glides: each frame's mix and gain
    float gain[chunkFrames];

    /** While "amount" or a band control glides: each frame's character settings, one array per
        setting in characterSettingFields order, up to a whole vector past the chunk's frames. */
    float characterSettings[numCharacterSettings][chunkFrames];
};

/** A copy of a chunk for a live display, which Standard's kernel makes while it processes the
    chunk: for each frame, the sum of two of the chunk's channels' dry signal and the sum of what the
    chain added to each (its output less its dry signal, channel by channel, then summed), with their
    levels. The kernel does most of it inside the DC blocker's frame-by-frame loop at the chunk's
    end, whose recurrence leaves the arithmetic units idle much of the time; done over the finished
    chunk, the same work costs the audio thread two to three times as much. */
struct ChunkTap
{
    int left = 0, right = 0; // the chunk's channels taken; the same one twice for a single channel
    float* mono = nullptr;   // numFrames frames each
    float* added = nullptr;

    // Written by the kernel: the peaks and sums of squares of the two taken channels' dry signal
    // (input) and output.
    float inputPeak = 0.0f, inputSquares = 0.0f, outputPeak = 0.0f, outputSquares = 0.0f;
};

/** One chunk of at most chunkFrames frames of one or two channels, processed in place. */
struct ChunkJob
{
    float* channels[2] = { nullptr, nullptr };
    int numChannels = 0;
    int numFrames = 0;

    /** Set when every mode value of the chunk is exactly 0 (Smooth, no ramp under way): the kernel
        may then leave the Focus character out, wherever that gives the same bits in Standard and
        always in High quality. */
    bool smoothOnly = false;

    /** Set, for High quality only, when every mode value of the chunk is exactly 1 (Focus, no ramp
        under way): the Smooth character is then left out. Standard cannot do the same, because
        yS + (yF - yS) 1 is not always yF to the bit. */
    bool focusOnly = false;

    /** Set when the mix and the gain glide: pass 3 takes each frame's from the scratch instead of
        the settings' constant ones. */
    bool glides = false;

    /** Set when the amount or a band control glides: pass 2 takes each frame's character settings
        from the scratch instead of the settings' constant ones. */
    bool glidesCharacters = false;

    /** Zero while every band and DC-blocker output of the channel has been finite. */
    float poison[2] = { 0.0f, 0.0f };

    /** Standard only: where the kernel copies the chunk for a display, or nullptr. It changes none
        of the output's bits. */
    ChunkTap* tap = nullptr;
};

//==============================================================================
// High quality: the saturation, which has no memory, runs at eight times the sample rate. The band
// filters stay at the base rate. The warmth terms are formed there too and carried up added to the
// input, with the other three bands; the envelopes of those bands follow them at the high rate
// (their coefficients converted so that they behave as at the base rate), and the crossfaded
// characters are brought down again before the DC blocker. Each factor of two is one polyphase FIR
// stage.

constexpr int oversamplingStages = 3;
constexpr int oversamplingFactor = 1 << oversamplingStages;

/** Base frames per pass at the high rate: their high-rate frames fill one ChunkScratch. */
constexpr int oversampledChunkFrames = chunkFrames / oversamplingFactor;

/** The envelope followers' steps per high-rate frame. */
constexpr int envelopeSteps = 2;

/** Signals carried up, five per channel: x with the Smooth character's warmth term, x with the
    Focus character's, and M, H, T. */
constexpr int carriedSignals = 10;

/** The most taps of one polyphase branch, and the longest history a stage keeps. */
constexpr int maxBranchTaps = 192;
constexpr int maxStageHistory = 200;

/** The longest dry delay, in base frames. */
constexpr int maxDryDelay = 256;

/** One factor-of-two FIR stage in polyphase form, each branch the run of taps from its first
    non-zero one to its last. Upsampling: output frame 2n + p is the sum over t of
    coefficient[p][t] * input[n - firstDelay[p] - t]. Downsampling: output frame n is the sum over
    t of coefficient[0][t] * even[n - firstDelay[0] - t] plus coefficient[1][t] * odd[n -
    firstDelay[1] - t], where even[j] and odd[j] are input frames 2j and 2j + 1. */
struct PolyphaseStage
{
    int numTaps[2] {};
    int firstDelay[2] {};
    float coefficient[2][maxBranchTaps] {};
    int history = 0; // the largest delay: the input frames kept from one pass to the next
};

/** A stage's input for one signal: history frames, then the new frames. */
struct StageLine
{
    float frames[maxStageHistory + chunkFrames];
};

/** Everything High quality adds to the chain: the filters, their histories, the envelopes at the
    high rate, the dry delay, and the scratch the high-rate frames pass through. */
struct alignas (64) OversamplingState
{
    PolyphaseStage up[oversamplingStages];   // [0] takes the base rate to twice it
    PolyphaseStage down[oversamplingStages]; // [0] brings twice the base rate down to it

    StageLine upLines[oversamplingStages][carriedSignals];
    StageLine downLines[oversamplingStages][2][2]; // [stage][channel][even, odd]

    float envelopeAttack[8] {}; // per step of the follower, which takes envelopeSteps per high-rate frame
    float envelopeRelease[8] {};
    float envelope[8] {}; // envelope lane order, at the high rate
    float lastBand[8] {}; // the band frame before the pass, in envelope lane order, for the rectifier

    double dcBlockerState[2][2] {}; // [channel][state index], the DC blocker in double precision

    int dryDelay = 0; // base frames: the whole latency of the carried-up path
    float dryLines[2][maxDryDelay + chunkFrames] {};

    ChunkScratch high; // one pass of oversampledChunkFrames base frames at the high rate
};

using OversampledChunkFunction = void (*) (KernelState&, OversamplingState&, const KernelSettings&, ChunkScratch&,
                                           ChunkJob&);

using ChunkFunction = void (*) (KernelState&, const KernelSettings&, ChunkScratch&, ChunkJob&);
using TanhFunction = void (*) (const float* input, float* output, int count);

// One set of entry points per instruction set, each built from the same source with its own flags.
namespace sse2
{
    void processChunk (KernelState&, const KernelSettings&, ChunkScratch&, ChunkJob&);
    void processChunkOversampled (KernelState&, OversamplingState&, const KernelSettings&, ChunkScratch&, ChunkJob&);
    void delayDry (OversamplingState&, float* const* channels, int numChannels, int numFrames);
    void tanhArray (const float* input, float* output, int count);
} // namespace sse2

namespace avx2
{
    void processChunk (KernelState&, const KernelSettings&, ChunkScratch&, ChunkJob&);
    void processChunkOversampled (KernelState&, OversamplingState&, const KernelSettings&, ChunkScratch&, ChunkJob&);
    void delayDry (OversamplingState&, float* const* channels, int numChannels, int numFrames);
    void tanhArray (const float* input, float* output, int count);
} // namespace avx2

namespace avx512
{
    void processChunk (KernelState&, const KernelSettings&, ChunkScratch&, ChunkJob&);
    void processChunkOversampled (KernelState&, OversamplingState&, const KernelSettings&, ChunkScratch&, ChunkJob&);
    void delayDry (OversamplingState&, float* const* channels, int numChannels, int numFrames);
    void tanhArray (const float* input, float* output, int count);
} // namespace avx512
} // namespace orvane::fastchain
