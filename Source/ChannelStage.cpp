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

void ChannelStage::encodeFrames (Encoding encoding, float* a, float* b, int numFrames) noexcept
{
    if (encoding == Encoding::leftRight)
        return;

    const auto sideFirst = encoding == Encoding::sideMid;
    for (int i = 0; i < numFrames; ++i)
    {
        const auto left = a[i], right = b[i];
        const auto mid = 0.5f * (left + right), side = 0.5f * (left - right);
        a[i] = sideFirst ? side : mid;
        b[i] = sideFirst ? mid : side;
    }
}

void ChannelStage::decodeFrames (Encoding encoding, float* a, float* b, int numFrames) noexcept
{
    if (encoding == Encoding::leftRight)
        return;

    const auto sideFirst = encoding == Encoding::sideMid;
    for (int i = 0; i < numFrames; ++i)
    {
        const auto mid = sideFirst ? b[i] : a[i], side = sideFirst ? a[i] : b[i];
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

void ChannelStage::beginBlock (Mode chosen, int channels, int framesToWait) noexcept
{
    target = chosen;
    numChannels = channels;
    waitFrames = std::max (0, framesToWait);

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
    const auto pending = std::min (chain.getHighQualityLatency(), maxPending);
    for (int c = 0; c < 2; ++c)
    {
        if (delayEncoding == Encoding::leftRight)
            std::copy (lines[c], lines[c] + pending, pendingInput[c] + maxPending - pending);
        else
            std::copy (pendingInput[c] + maxPending - pending, pendingInput[c] + maxPending, lines[c]);
    }
    encodeFrames (encoding, lines[0], lines[1], pending);
    delayEncoding = encoding;
}

void ChannelStage::keepInput (const float* left, const float* right, int numFrames) noexcept
{
    const float* input[2] = { left, right };
    const auto kept = std::min (numFrames, maxPending);
    for (int c = 0; c < 2; ++c)
    {
        auto* line = pendingInput[c];
        std::copy (line + kept, line + maxPending, line);
        std::copy (input[c] + numFrames - kept, input[c] + numFrames, line + maxPending - kept);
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
        carryDelayAs (chain, layout.encoding);
        if (layout.encoding != Encoding::leftRight)
        {
            keepInput (channels[0], channels[1], numFrames);
            encodeFrames (layout.encoding, channels[0], channels[1], numFrames);
        }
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
    carryDelayAs (chain, Encoding::leftRight);
    chain.setWetShare (nullptr);
}
