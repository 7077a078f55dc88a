#include "DisplayFeed.h"

#include <algorithm>
#include <cstring>

namespace
{
// The loops below run on the audio thread for every block while a display is open, so they work on
// whole vectors of frames: four in SSE registers (plain vector code on other processors) and eight
// with AVX2 where the processor has it, from one description built for each. The peak and the sum
// of squares are reductions, which the compiler would not vectorise on its own without
// reassociating floating-point sums.
//
// Not sixteen: on a processor with AVX-512, arithmetic on its 512-bit registers slows the core
// down for a while afterwards, and with it everything else the audio thread runs; the chain keeps
// to 256-bit vectors there as well. Measured on an AVX-512 Xeon, with the two taking turns in runs
// of a few milliseconds, these loops on sixteen frames made blocks with the display open about
// 10 % slower than blocks without; on eight, 2 to 4 %.

/** What a gather writes besides the levels. */
enum class Writes
{
    nothing,     // the levels only (the output)
    mono,        // the sum of the two channels (a bypassed block)
    monoAndAdded // that, and the sum of the output less the two channels, whose levels it measures
                 // as well (a chain's chunk)
};

/** The peak and the sum of squares of a run of frames of two channels (a mono block passes its
    channel twice, which gives its own peak and twice its squares, over twice the samples). */
struct Levels
{
    float peak = 0.0f;
    float squares = 0.0f;

    void add (float l, float r) noexcept
    {
        peak = std::max ({ peak, std::abs (l), std::abs (r) });
        squares += l * l + r * r;
    }
};

/** What a gather measured: the two channels it read, and the output with them where it read one. */
struct Gathered
{
    Levels input, output;
};

// Four and eight frames, and their bits.
using Vector4 = float __attribute__ ((vector_size (16)));
using Vector8 = float __attribute__ ((vector_size (32)));
using Bits4 = int __attribute__ ((vector_size (16)));
using Bits8 = int __attribute__ ((vector_size (32)));

template <typename V>
__attribute__ ((always_inline)) inline V loadVector (const float* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <typename V>
__attribute__ ((always_inline)) inline void storeVector (float* p, V v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

/** A peak and a sum of squares over vectors of frames, two of each side by side, so that none waits
    on its own previous value at every vector. No more: the two gathers' eight sums and peaks, with
    what the loop works on, must fit in AVX2's sixteen registers, or the compiler keeps some of
    the sums in memory, and loads and stores them at every step. */
template <typename V, typename Bits>
struct VectorLevels
{
    V peak[2] {}, squares[2] {};

    __attribute__ ((always_inline)) void add (int k, V l, V r) noexcept
    {
        const auto magnitudeL = (V) ((Bits) l & 0x7fffffff);
        const auto magnitudeR = (V) ((Bits) r & 0x7fffffff);
        const auto larger = magnitudeL > magnitudeR ? magnitudeL : magnitudeR;
        peak[k] = peak[k] > larger ? peak[k] : larger;
        squares[k] = squares[k] + l * l + r * r;
    }

    Levels sum() const noexcept
    {
        constexpr auto lanes = sizeof (V) / sizeof (float);
        float peaks[lanes], sums[lanes];
        storeVector<V> (peaks, peak[0] > peak[1] ? peak[0] : peak[1]);
        storeVector<V> (sums, squares[0] + squares[1]);

        Levels levels;
        for (size_t lane = 0; lane < lanes; ++lane)
        {
            levels.peak = std::max (levels.peak, peaks[lane]);
            levels.squares += sums[lane];
        }
        return levels;
    }
};

/** A sample that is not finite would stay in a meter's sums; it reads as full scale instead. */
Levels finite (Levels levels, int n) noexcept
{
    if (! (levels.peak <= 1.0e6f) || ! (levels.squares <= 1.0e12f))
        return { 1.0f, (float) (2 * n) };
    return levels;
}

/** Levels of frames [0, n) of `left` and `right`, with what `writes` asks for written into mono
    and added, a vector V of frames at a time, then frame by frame. Compiled into each instruction
    set's gather below. */
template <typename V, typename Bits, Writes writes>
__attribute__ ((always_inline)) inline Gathered gatherWith (const float* left, const float* right,
                                                            const float* outLeft, const float* outRight, int n,
                                                            float* mono, float* added) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (float));
    VectorLevels<V, Bits> input, output;

    int i = 0;
    for (; i + 2 * lanes <= n; i += 2 * lanes)
    {
        for (int k = 0; k < 2; ++k)
        {
            // Everything is loaded before anything is stored: the compiler cannot tell that the
            // stores miss the frames still to be loaded.
            const auto at = i + k * lanes;
            const auto l = loadVector<V> (left + at);
            const auto r = loadVector<V> (right + at);
            input.add (k, l, r);

            // Each channel's difference first: the sum of the two is then exactly what Delta's
            // two channels add up to.
            if constexpr (writes == Writes::monoAndAdded)
            {
                const auto outL = loadVector<V> (outLeft + at);
                const auto outR = loadVector<V> (outRight + at);
                output.add (k, outL, outR);
                storeVector (added + at, (outL - l) + (outR - r));
            }

            if constexpr (writes != Writes::nothing)
                storeVector (mono + at, l + r);
        }
    }

    Gathered gathered { input.sum(), output.sum() };
    for (; i < n; ++i)
    {
        const auto l = left[i], r = right[i];
        gathered.input.add (l, r);
        if constexpr (writes != Writes::nothing)
            mono[i] = l + r;
        if constexpr (writes == Writes::monoAndAdded)
        {
            gathered.output.add (outLeft[i], outRight[i]);
            added[i] = (outLeft[i] - l) + (outRight[i] - r);
        }
    }

    return { finite (gathered.input, n), finite (gathered.output, n) };
}

using GatherFunction = Gathered (*) (const float*, const float*, const float*, const float*, int, float*, float*) noexcept;

/** The gathers of one instruction set, by what they write. */
struct Gathers
{
    GatherFunction levels, mono, monoAndAdded;
};

template <Writes writes>
Gathered gatherPortable (const float* left, const float* right, const float* outLeft, const float* outRight, int n,
                       float* mono, float* added) noexcept
{
    return gatherWith<Vector4, Bits4, writes> (left, right, outLeft, outRight, n, mono, added);
}

constexpr Gathers portableGathers { gatherPortable<Writes::nothing>, gatherPortable<Writes::mono>,
                                    gatherPortable<Writes::monoAndAdded> };

#if ORVANE_DISPLAY_FEED_WIDE
template <Writes writes>
__attribute__ ((target ("avx2,fma"))) Gathered gatherAvx2 (const float* left, const float* right, const float* outLeft,
                                                    const float* outRight, int n, float* mono, float* added) noexcept
{
    return gatherWith<Vector8, Bits8, writes> (left, right, outLeft, outRight, n, mono, added);
}

constexpr Gathers avx2Gathers { gatherAvx2<Writes::nothing>, gatherAvx2<Writes::mono>, gatherAvx2<Writes::monoAndAdded> };
#endif

const Gathers& gathersFor (DisplayFeed::Vectors vectors) noexcept
{
#if ORVANE_DISPLAY_FEED_WIDE
    if (vectors == DisplayFeed::Vectors::avx2)
        return avx2Gathers;
#else
    juce::ignoreUnused (vectors);
#endif
    return portableGathers;
}
} // namespace

//==============================================================================
DisplayFeed::DisplayFeed() noexcept
{
    useVectors (widestVectors());
}

DisplayFeed::Vectors DisplayFeed::widestVectors() noexcept
{
#if ORVANE_DISPLAY_FEED_WIDE
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return Vectors::avx2;
#endif
    return Vectors::portable;
}

bool DisplayFeed::useVectors (Vectors wanted) noexcept
{
    const auto widest = widestVectors();
    if ((int) wanted > (int) widest)
        return false;

    vectors = wanted;
    return true;
}

void DisplayFeed::prepare (double sampleRate)
{
    ring.allocate (ringPackets);
    preparedRate = sampleRate;
}

void DisplayFeed::beginBlock (int numFrames, const float* const* input, int numChannels) noexcept
{
    inputFrames = 0;
    inputPeak = inputSquares = chainOutputPeak = chainOutputSquares = 0.0f;
    chainRan = false;
    inputMeasured = false;
    chunkChannels = Channels::leftAndRight;

    const auto wanted = (std::max (0, numFrames) + Packet::maxFrames - 1) / Packet::maxFrames;
    blockPackets = std::min (wanted, ring.freeSlots());
    blockFrames = std::min (numFrames, blockPackets * Packet::maxFrames);

    numChannels = std::min (numChannels, 2);
    if (input != nullptr && numChannels > 0 && blockFrames > 0)
    {
        const auto levels = gathersFor (vectors)
                                .levels (input[0], input[numChannels - 1], nullptr, nullptr, blockFrames, nullptr, nullptr)
                                .input;
        inputPeak = levels.peak;
        inputSquares = levels.squares;
        inputMeasured = true;
    }
}

void DisplayFeed::takeInput (const float* const* output, const float* const* dry, int numChannels,
                             int numFrames, bool addsNothing) noexcept
{
    // A block's frames come in order and once; a run may straddle two packets.
    numChannels = std::min (numChannels, 2);
    for (int done = 0; done < numFrames && inputFrames < blockFrames && numChannels > 0;)
    {
        auto& packet = ring.slotToWrite (inputFrames / Packet::maxFrames);
        const auto offset = inputFrames % Packet::maxFrames;
        const auto n = std::min ({ numFrames - done, Packet::maxFrames - offset, blockFrames - inputFrames });

        const auto* left = dry[0] + done;
        const auto* right = dry[numChannels - 1] + done;
        Gathered gathered;
        if (output != nullptr)
        {
            gathered = gathersFor (vectors).monoAndAdded (left, right, output[0] + done, output[numChannels - 1] + done,
                                                          n, packet.input + offset, packet.added + offset);
            if (addsNothing)
                std::fill (packet.added + offset, packet.added + offset + n, 0.0f);
        }
        else
        {
            // Nothing was added: the output is the input.
            gathered = gathersFor (vectors).mono (left, right, nullptr, nullptr, n, packet.input + offset, nullptr);
            gathered.output = gathered.input;
            std::fill (packet.added + offset, packet.added + offset + n, 0.0f);
        }

        addLevels (gathered.input.peak, gathered.input.squares, gathered.output.peak, gathered.output.squares);
        inputFrames += n;
        done += n;
    }
}

void DisplayFeed::addLevels (float inputPeakOfRun, float inputSquaresOfRun, float outputPeakOfRun,
                             float outputSquaresOfRun) noexcept
{
    if (! inputMeasured)
    {
        inputPeak = std::max (inputPeak, inputPeakOfRun);
        inputSquares += inputSquaresOfRun;
    }
    chainOutputPeak = std::max (chainOutputPeak, outputPeakOfRun);
    chainOutputSquares += outputSquaresOfRun;
}

DisplayFeed::Taken DisplayFeed::takenChannels (int numChannels) const noexcept
{
    // Left and right; where the channels carry mid and side, the mid taken twice (the sum of left
    // and right); a single channel twice.
    if (numChannels < 2)
        return { 0, 0 };
    if (chunkChannels == Channels::leftAndRight)
        return { 0, 1 };
    const auto mid = chunkChannels == Channels::midAndSide ? 0 : 1;
    return { mid, mid };
}

orvane::fastchain::ChunkTap* DisplayFeed::tapChunk (int numChannels, int numFrames) noexcept
{
    tapped = false;
    numChannels = std::min (numChannels, 2);
    if (numChannels <= 0 || numFrames <= 0 || numFrames > Packet::maxFrames || inputFrames % Packet::maxFrames != 0
        || inputFrames + numFrames > blockFrames)
        return nullptr;

    auto& packet = ring.slotToWrite (inputFrames / Packet::maxFrames);
    tap = {};
    tap.mono = packet.input;
    tap.added = packet.added;

    const auto taken = takenChannels (numChannels);
    tap.left = taken.left;
    tap.right = taken.right;
    tapped = true;
    return &tap;
}

void DisplayFeed::chunkProcessed (float* const* output, const float* const* dry, int numChannels,
                                  int numFrames) noexcept
{
    const auto addsNothing = bandsOf != nullptr && ! bandsOf->chunkHadBandsAtWork();

    if (tapped)
    {
        // The kernel has copied the chunk already.
        tapped = false;
        if (addsNothing)
            std::fill (tap.added, tap.added + numFrames, 0.0f);
        const auto in = finite ({ tap.inputPeak, tap.inputSquares }, numFrames);
        const auto out = finite ({ tap.outputPeak, tap.outputSquares }, numFrames);
        addLevels (in.peak, in.squares, out.peak, out.squares);
        inputFrames += numFrames;
    }
    else if (numChannels > 0)
    {
        const auto taken = takenChannels (numChannels);
        float* const takenOutput[2] = { output[taken.left], output[taken.right] };
        const float* const takenDry[2] = { dry[taken.left], dry[taken.right] };
        takeInput (takenOutput, takenDry, 2, numFrames, addsNothing);
    }
    chainRan = true;

    if (nextObserver != nullptr)
        nextObserver->chunkProcessed (output, dry, numChannels, numFrames);
}

void DisplayFeed::bypassedBlock (const float* const* channels, int numChannels, int numFrames) noexcept
{
    if (blockPackets > 0)
        takeInput (nullptr, channels, numChannels, numFrames);
}

void DisplayFeed::endBlock (const float* const* channels, int numChannels, int numFrames,
                            const FastEnhancerChain& chain, bool leavesAsTaken) noexcept
{
    if (blockPackets == 0)
        return;

    numChannels = std::min ({ numChannels, 2, EnhancerChain::maxChannels });

    // Frames that neither the chain nor a bypass brought (a block without channels) are silence.
    for (int p = inputFrames / Packet::maxFrames; p < blockPackets; ++p)
    {
        auto& packet = ring.slotToWrite (p);
        const auto from = std::max (0, inputFrames - p * Packet::maxFrames);
        const auto to = std::min (Packet::maxFrames, blockFrames - p * Packet::maxFrames);
        std::fill (packet.input + from, packet.input + to, 0.0f);
        std::fill (packet.added + from, packet.added + to, 0.0f);
    }

    // The output as the feed took it when nothing changed it since; otherwise as it leaves.
    Levels output { chainOutputPeak, chainOutputSquares };
    const auto frames = std::min (blockFrames, numFrames);
    if (! (leavesAsTaken && inputFrames == blockFrames) && numChannels > 0 && frames > 0)
        output = gathersFor (vectors)
                     .levels (channels[0], channels[numChannels - 1], nullptr, nullptr, frames, nullptr, nullptr)
                     .input;

    for (int p = 0; p < blockPackets; ++p)
    {
        auto& packet = ring.slotToWrite (p);
        packet.numFrames = std::min (Packet::maxFrames, blockFrames - p * Packet::maxFrames);
        packet.sampleRate = preparedRate;
        packet.endsBlock = p == blockPackets - 1;
    }

    auto& last = ring.slotToWrite (blockPackets - 1);
    last.blockFrames = blockFrames;
    last.inputPeak = inputPeak;
    last.inputMeanSquare = blockFrames > 0 ? inputSquares / (float) (2 * blockFrames) : 0.0f;
    last.outputPeak = output.peak;
    last.outputMeanSquare = frames > 0 ? output.squares / (float) (2 * frames) : 0.0f;

    const float* const envelopes[4] = { chain.warmthEnvelope, chain.presenceEnvelope, chain.edgeEnvelope,
                                        chain.airEnvelope };
    const auto processed = std::min (numChannels, chain.getProcessedChannels());
    for (int band = 0; band < 4; ++band)
    {
        auto level = 0.0f;
        for (int c = 0; c < processed && chainRan; ++c)
            level = std::max (level, envelopes[band][c]);
        last.bandEnvelopes[band] = level;
    }

    ring.publish (blockPackets);
    blockPackets = 0;
}

//==============================================================================
DisplayFeed::Reader::Reader (DisplayFeed& feedToRead) noexcept : feed (feedToRead)
{
    auto expected = false;
    isOwner = feed.attached.compare_exchange_strong (expected, true);

    // What an earlier reader left behind is stale.
    if (isOwner)
        feed.ring.releaseAll();
}

DisplayFeed::Reader::~Reader()
{
    if (isOwner)
        feed.attached.store (false);
}
