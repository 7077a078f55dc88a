#pragma once

#include "FastEnhancerChain.h"
#include "core/SpscRing.h"

#include <atomic>

// x86-64 processors with AVX2 gather in a build of their own.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define ORVANE_DISPLAY_FEED_WIDE 1
#else
 #define ORVANE_DISPLAY_FEED_WIDE 0
#endif

/** What the audio thread hands to a live display in the editor: for every block, the input and
    what the enhancer adds to it, each summed over the channels, the block's input and output levels and the bands'
    envelopes, in packets of up to Packet::maxFrames frames.

    The processor owns one feed and calls it from processBlock, but only while a reader is attached
    (isListening, one relaxed load); otherwise nothing is gathered and the block costs nothing more.
    The audio thread only copies into packets of a ring allocated by prepare: a full ring drops the
    rest of the block, it never waits. The editor's timer reads the packets through a Reader.

    "What the enhancer adds" is the chain's output less the dry signal it mixed it with (in High
    quality the input delayed by the latency, so the two line up): the signal Delta plays. The feed
    sees each chunk as the chain made it, before the listening aids change it, so Match level's gain
    does not show up as added content. One exception: a chunk on which no band worked ("amount" at
    0, or every band control at 0) adds nothing. Delta still plays the little that the chain's
    final soft clip and DC blocker change there (a slope a little above 1 and its odd harmonics, 35
    dB and more below the signal), but no harmonics were added, and a user who turns the amount
    down to nothing expects to see nothing added. */
class DisplayFeed final : public FastEnhancerChain::ChunkObserver
{
public:
    struct Packet
    {
        static constexpr int maxFrames = 256;

        // The sums of the two channels (a mono block counts its one twice) of the input (the dry
        // signal, in High quality late by the latency) and of what the chain added to it: twice
        // their mono mixes, which the display halves.
        alignas (64) float input[maxFrames];
        alignas (64) float added[maxFrames];
        int numFrames = 0;
        double sampleRate = 0.0;

        // On the last packet of a block: levels over the block's frames held in the packets.
        bool endsBlock = false;
        int blockFrames = 0;
        float inputPeak = 0.0f, inputMeanSquare = 0.0f;   // of the input, channels averaged
                                                          // (the dry signal, or the bypassed block)
        float outputPeak = 0.0f, outputMeanSquare = 0.0f; // of what leaves the plug-in
        float bandEnvelopes[4] {}; // warmth, presence, edge, air; the larger of the channels'
    };

    /** About 0.17 s at 96 kHz, 0.34 s at 48 kHz: a few of the editor's refresh periods. */
    static constexpr int ringPackets = 64;

    DisplayFeed() noexcept;

    /** The vectors the feed's own loops work on, where the chain's kernel does not copy a chunk
        itself (High quality, the mid or the side alone, a bypassed block, an output that changed
        after the chain): four frames (SSE, or plain vector code on other processors) or eight
        (AVX2). The feed takes the widest the processor has. */
    enum class Vectors
    {
        portable,
        avx2
    };

    static Vectors widestVectors() noexcept;

    /** Chooses the vectors; returns false, keeping the current ones, if the processor lacks them.
        For tests and benchmarks; not while audio runs. */
    bool useVectors (Vectors) noexcept;
    Vectors getVectors() const noexcept { return vectors; }

    /** Allocates the ring on the first call; takes the rate the packets are stamped with. Not while
        audio runs. */
    void prepare (double sampleRate);

    //==============================================================================
    // The audio thread's side. Allocates nothing, takes no lock.

    /** Whether a reader is attached. */
    bool isListening() const noexcept { return attached.load (std::memory_order_relaxed); }

    /** A block of numFrames frames starts: reserves the packets that it needs and that are free.
        With `input`, its channels as they came, the feed measures the input there and then, for
        a block whose chunks will not carry left and right (see takeChunksAs). */
    void beginBlock (int numFrames, const float* const* input = nullptr, int numChannels = 0) noexcept;

    /** What the chain's two channels carry in the chunks that follow: left and right, or the mid
        and the side in either order, where the feed takes the mid (twice: the sum of left and
        right) for the input and for what is added. */
    enum class Channels
    {
        leftAndRight,
        midAndSide,
        sideAndMid
    };

    void takeChunksAs (Channels carried) noexcept { chunkChannels = carried; }

    /** The chain's chunks in order, as FastEnhancerChain passes them: the dry signal is the input
        (in High quality delayed by the latency), the output less it is what the chain added. Each
        is passed on to the next observer. */
    void chunkProcessed (float* const* output, const float* const* dry, int numChannels,
                         int numFrames) noexcept override;

    /** Lets Standard's kernel copy a chunk into the block's packets as it processes it, where the
        chunk fills one packet from its start (as every chunk of a block with room in the ring
        does): the same bits as the feed's own copy, and the same levels to their rounding, at a
        fraction of the cost. */
    orvane::fastchain::ChunkTap* tapChunk (int numChannels, int numFrames) noexcept override;

    /** A block that the chain left alone (power off, the host's bypass), as left and right before
        the listening aids change it: it is the input, and nothing was added. */
    void bypassedBlock (const float* const* channels, int numChannels, int numFrames) noexcept;

    /** The observer that sees each chunk after the feed (the listening aids), or nullptr. */
    void passChunksOnTo (FastEnhancerChain::ChunkObserver* next) noexcept { nextObserver = next; }

    /** The chain whose chunks the feed sees, asked for each chunk whether any band worked on it;
        without one, every chunk counts as worked on. */
    void readBandsOf (const FastEnhancerChain* chainToAsk) noexcept { bandsOf = chainToAsk; }

    /** The block's output as it leaves the plug-in, and the chain that made it: completes the
        block's packets and publishes them. leavesAsTaken says that nothing changed the output
        since the feed took it (no listening aid, no fade), so that its levels are known already.
        Without a chunk from the chain in this block (power off, the host's bypass) the envelopes
        read zero. */
    void endBlock (const float* const* channels, int numChannels, int numFrames, const FastEnhancerChain& chain,
                   bool leavesAsTaken) noexcept;

    //==============================================================================
    /** The display's end of the feed, on one thread (the message thread). One reader at a time:
        a second one, while the first lives, stays detached and reads nothing. Attaching starts
        the gathering (and drops what an earlier reader left); destroying the reader stops it. */
    class Reader
    {
    public:
        explicit Reader (DisplayFeed&) noexcept;
        ~Reader();

        bool isAttached() const noexcept { return isOwner; }

        /** Calls onPacket (const Packet&) for every packet waiting, oldest first, and gives each
            back to the audio thread. Returns how many there were. */
        template <typename Function>
        int readAll (Function&& onPacket)
        {
            if (! isOwner)
                return 0;

            const auto ready = feed.ring.readySlots();
            for (int i = 0; i < ready; ++i)
                onPacket (feed.ring.slotToRead (i));
            feed.ring.release (ready);
            return ready;
        }

    private:
        DisplayFeed& feed;
        bool isOwner = false;

        JUCE_DECLARE_NON_COPYABLE (Reader)
    };

private:
    orvane::SpscRing<Packet> ring;
    std::atomic<bool> attached { false };
    double preparedRate = 44100.0;
    Vectors vectors = Vectors::portable;

    /** Writes the next frames of the block's input (the dry signal) and, with an output, what
        was added to it; measures the input. The channels are left and right, or the mid twice. */
    void takeInput (const float* const* output, const float* const* dry, int numChannels, int numFrames,
                    bool addsNothing = false) noexcept;

    /** The two of a chunk's numChannels channels that the feed takes as left and right. */
    struct Taken
    {
        int left, right;
    };
    Taken takenChannels (int numChannels) const noexcept;

    /** Adds a run's levels to the block's. */
    void addLevels (float inputPeakOfRun, float inputSquaresOfRun, float outputPeakOfRun,
                    float outputSquaresOfRun) noexcept;

    orvane::fastchain::ChunkTap tap;
    bool tapped = false; // the kernel is copying the chunk under way into tap

    // The block under way, audio thread only.
    FastEnhancerChain::ChunkObserver* nextObserver = nullptr;
    const FastEnhancerChain* bandsOf = nullptr;
    int blockPackets = 0; // packets reserved for the block
    int blockFrames = 0;  // frames they hold
    int inputFrames = 0;  // frames of input written so far
    bool chainRan = false;
    bool inputMeasured = false; // at the block's start, as left and right
    Channels chunkChannels = Channels::leftAndRight;
    float inputPeak = 0.0f, inputSquares = 0.0f, chainOutputPeak = 0.0f, chainOutputSquares = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (DisplayFeed)
};
