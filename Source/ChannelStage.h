#pragma once

#include "FastEnhancerChain.h"

/** Where the chain's harmonics go in a stereo signal: into left and right as they are ("Stereo"),
    into the mid and the side each on its own ("Mid and side"), or into one of them while the other
    passes untouched ("Mid only", "Side only"). The mid is (L + R) / 2, the side (L - R) / 2, and
    L = mid + side, R = mid - side.

    The processor calls it around the chain: encode turns each stretch of a block into what the
    chain's channels carry, in place, and tells the chain which of them to run (the mid or the side
    alone runs one channel, so it costs less than Stereo); decode turns the chain's output back into
    left and right. The channel a mode leaves alone is carried past the chain (FastEnhancerChain::
    setProcessedChannels): the same samples, late by the latency in High quality, times the output
    gain, so at 0 dB they come out as they went in. "Stereo" leaves the samples alone, so its output
    is the chain's, bit for bit. A mono bus is all mid: every mode but "Side only" runs it as
    "Stereo" does, and "Side only" carries it past the chain.

    A change of mode fades what the chain adds out (changeFrames) down to the untouched signal,
    switches what the channels carry, waits in High quality until the frames already in the
    chain's filters have passed, and fades the new mode in (S curves, as power's fade): no click at
    any block size, and the latency stays as it was. The switch falls between two stretches:
    nextStretch says how many frames may run before it.

    High quality's dry delay holds frames in the form the channels carried when they went in; the
    stage rewrites them whenever that form changes (a change of mode, or power off, when the delay
    carries left and right), so the untouched signal never jumps. It keeps those frames as left and
    right as well, so that they come out bit for bit once power is off.

    Audio thread only, apart from prepare; allocates nothing. */
class ChannelStage
{
public:
    enum class Mode
    {
        stereo,
        midSide,
        midOnly,
        sideOnly
    };

    /** The length of each half of a change of mode: the fade out and the fade in. */
    static constexpr double changeSeconds = 0.015;

    /** Starts in the mode without a fade. */
    void prepare (double sampleRate, Mode mode) noexcept;

    /** Takes the mode chosen for the coming block and the block's channel count. In High quality,
        highQualityLatency is its latency (0 in Standard): a new mode waits twice that before it
        fades in, until the frames the chain's filters still hold of the old one have passed, and
        the frames its dry delay owes are kept as left and right. */
    void beginBlock (Mode chosen, int numChannels, int highQualityLatency) noexcept;

    /** How many of the next `remaining` frames run as one stretch, encoded alike. */
    int nextStretch (int remaining) const noexcept;

    /** Before the chain runs on a stretch: encodes it in place and sets up the chain for it. */
    void encode (FastEnhancerChain& chain, float* const* channels, int numChannels, int numFrames) noexcept;

    /** After the chain ran on the stretch: back to left and right, in place. */
    void decode (FastEnhancerChain& chain, float* const* channels, int numChannels, int numFrames) noexcept;

    /** A stretch that the chain does not run (power off): the chosen mode takes over at once, and
        High quality's dry delay carries left and right. */
    void bypass (FastEnhancerChain& chain) noexcept;

    /** The mode that the chain's channels carry now (during a change: the old one until it has
        faded out). */
    Mode getRunningMode() const noexcept { return running; }

    /** Whether the chain's channels carry anything but left and right now. */
    bool encodes() const noexcept { return layoutFor (running, numChannels).encoding != Encoding::leftRight; }

    /** The chain's dry delay was emptied (resetHighQuality). */
    void chainDelayWasReset() noexcept;

    /** Whether a change of mode is under way. */
    bool isChanging() const noexcept { return target != running || position < changeFrames; }

private:
    /** What the chain's two channels carry. */
    enum class Encoding
    {
        leftRight,
        midSide,
        sideMid // the side in the first channel, so that it is the one the chain runs
    };

    struct Layout
    {
        Encoding encoding = Encoding::leftRight;
        int processed = 2;
        bool operator== (const Layout& other) const noexcept
        {
            return encoding == other.encoding && processed == other.processed;
        }
    };

    static Layout layoutFor (Mode, int numChannels) noexcept;
    static void encodeFrames (Encoding, float* __restrict a, float* __restrict b, int numFrames) noexcept;
    static void decodeFrames (Encoding, float* __restrict a, float* __restrict b, int numFrames) noexcept;

    /** Rewrites High quality's pending dry frames from what they hold to `encoding`. */
    void carryDelayAs (FastEnhancerChain& chain, Encoding encoding) noexcept;

    /** Keeps the last frames of left and right that went into the chain's dry delay. */
    void keepInput (const float* left, const float* right, int numFrames) noexcept;

    static constexpr int maxStretch = 1024;

    Mode running = Mode::stereo, target = Mode::stereo;
    int numChannels = 2;
    int changeFrames = 1;
    int waitFrames = 0;
    int pending = 0; // High quality's latency, while it runs
    int position = 1; // 0 or less: the new mode not heard yet; changeFrames: heard in full
    Encoding delayEncoding = Encoding::leftRight;
    float share[maxStretch] {};

    // The frames the chain's dry delay owes, as left and right, while it holds them encoded
    // (oldest first).
    static constexpr int maxPending = orvane::fastchain::maxDryDelay;
    float pendingInput[2][maxPending] {};
};
