#include "ChannelStage.h"

#include <algorithm>
#include <cmath>

ChannelStage::Layout ChannelStage::layoutFor (Mode mode, int channels) noexcept
{
    // A mono bus is all mid.
    if (channels < 2)
        return { Encoding::leftRight, mode == Mode::sideOnly ? 0 : 1 };

    switch (mode)
    {
        case Mode::midSide: return { Encoding::midSide, 2 };
        case Mode::midOnly: return { Encoding::midSide, 1 };
        case Mode::sideOnly: return { Encoding::sideMid, 1 };
        case Mode::stereo: break;
    }
    return { Encoding::leftRight, 2 };
}

namespace
{
/** Sum and difference, in place, each halved or not: a few vector operations per frame. The
    channels never overlap. */
template <bool halved>
void sumAndDifference (float* __restrict sum, float* __restrict difference, int numFrames) noexcept
{
    for (int i = 0; i < numFrames; ++i)
    {
        const auto x = sum[i], y = difference[i];
        sum[i] = halved ? 0.5f * (x + y) : x + y;
        difference[i] = halved ? 0.5f * (x - y) : x - y;
    }
}
} // namespace

// The two channels never overlap (restrict): each loop is a few vector operations per frame.
void ChannelStage::encodeFrames (Encoding encoding, float* __restrict a, float* __restrict b, int numFrames) noexcept
{
    if (encoding == Encoding::midSide)
        for (int i = 0; i < numFrames; ++i)
        {
            const auto left = a[i], right = b[i];
            a[i] = 0.5f * (left + right);
            b[i] = 0.5f * (left - right);
        }
    else if (encoding == Encoding::sideMid)
        for (int i = 0; i < numFrames; ++i)
        {
            const auto left = a[i], right = b[i];
            a[i] = 0.5f * (left - right);
            b[i] = 0.5f * (left + right);
        }
}

void ChannelStage::decodeFrames (Encoding encoding, float* __restrict a, float* __restrict b, int numFrames) noexcept
{
    if (encoding == Encoding::midSide)
        for (int i = 0; i < numFrames; ++i)
        {
            const auto mid = a[i], side = b[i];
            a[i] = mid + side;
            b[i] = mid - side;
        }
    else if (encoding == Encoding::sideMid)
        for (int i = 0; i < numFrames; ++i)
        {
            const auto side = a[i], mid = b[i];
            a[i] = mid + side;
            b[i] = mid - side;
        }
}

void ChannelStage::prepare (double sampleRate, Mode mode) noexcept
{
    running = target = mode;
    changeFrames = std::max (1, (int) std::floor (changeSeconds * sampleRate));
    position = changeFrames;
    waitFrames = 0;

    // prepare empties the chain's dry delay.
    chainDelayWasReset();
}

void ChannelStage::chainDelayWasReset() noexcept
{
    delayEncoding = Encoding::leftRight;
    for (auto& line : pendingInput)
        std::fill (std::begin (line), std::end (line), 0.0f);
}

void ChannelStage::beginBlock (Mode chosen, int channels, int highQualityLatency) noexcept
{
    target = chosen;
    numChannels = channels;
    pending = juce::jlimit (0, maxPending, highQualityLatency);
    waitFrames = 2 * pending;

    // A choice that changes nothing the chain does (any but "Side only" on a mono bus, for
    // instance) takes over without a fade.
    if (layoutFor (target, numChannels) == layoutFor (running, numChannels))
        running = target;
}

int ChannelStage::nextStretch (int remaining) const noexcept
{
    if (! isChanging())
        return remaining;

    // Fading out: the stretch ends where the old mode is no longer heard.
    if (target != running && position > 0)
        return std::min ({ remaining, position, maxStretch });

    return std::min (remaining, maxStretch);
}

void ChannelStage::carryDelayAs (FastEnhancerChain& chain, Encoding encoding) noexcept
{
    if (encoding == delayEncoding)
        return;

    // From the frames as they came in: encoded as the stretch itself is, so the delay holds the
    // bits it would have held had it always carried this form, and exact left and right again.
    float* lines[2] = { chain.getHighQualityPendingDry (0), chain.getHighQualityPendingDry (1) };
    for (int c = 0; c < 2; ++c)
    {
        if (delayEncoding == Encoding::leftRight)
            std::copy (lines[c], lines[c] + pending, pendingInput[c]);
        else
            std::copy (pendingInput[c], pendingInput[c] + pending, lines[c]);
    }
    encodeFrames (encoding, lines[0], lines[1], pending);
    delayEncoding = encoding;
}

void ChannelStage::keepInput (const float* left, const float* right, int numFrames) noexcept
{
    // The last `pending` frames of what went in, oldest first.
    const float* input[2] = { left, right };
    const auto kept = std::min (numFrames, pending);
    for (int c = 0; c < 2; ++c)
    {
        auto* line = pendingInput[c];
        std::copy (line + kept, line + pending, line);
        std::copy (input[c] + numFrames - kept, input[c] + numFrames, line + pending - kept);
    }
}

void ChannelStage::encode (FastEnhancerChain& chain, float* const* channels, int channelCount, int numFrames) noexcept
{
    // The old mode faded out in the stretch before: the new one takes over, unheard at first.
    if (target != running && position <= 0)
    {
        running = target;
        position = -waitFrames;
    }

    numChannels = channelCount;
    const auto layout = layoutFor (running, numChannels);
    if (numChannels > 1)
    {
        // Standard never reads the dry delay, and High quality empties it when it takes over.
        if (pending > 0)
        {
            carryDelayAs (chain, layout.encoding);
            if (layout.encoding != Encoding::leftRight)
                keepInput (channels[0], channels[1], numFrames);
        }
        encodeFrames (layout.encoding, channels[0], channels[1], numFrames);
    }
    chain.setProcessedChannels (layout.processed);

    if (! isChanging())
    {
        chain.setWetShare (nullptr);
        return;
    }

    const auto frames = std::min (numFrames, maxStretch);
    for (int i = 0; i < frames; ++i)
    {
        position = target == running ? std::min (changeFrames, position + 1) : std::max (0, position - 1);

        // An S curve (smoothstep), flat at both ends, as power's fade.
        const auto t = position <= 0 ? 0.0f : (float) position / (float) changeFrames;
        share[i] = t * t * (3.0f - 2.0f * t);
    }
    chain.setWetShare (share);
}

void ChannelStage::decode (FastEnhancerChain& chain, float* const* channels, int channelCount, int numFrames) noexcept
{
    chain.setWetShare (nullptr);
    if (channelCount > 1)
        decodeFrames (layoutFor (running, channelCount).encoding, channels[0], channels[1], numFrames);
}

void ChannelStage::bypass (FastEnhancerChain& chain) noexcept
{
    running = target;
    position = changeFrames;
    if (pending > 0)
        carryDelayAs (chain, Encoding::leftRight);
    chain.setWetShare (nullptr);
}
