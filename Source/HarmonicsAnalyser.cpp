#include "HarmonicsAnalyser.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

/** A power in decibels, no lower than the floor. */
float toDecibels (double power, float floor = HarmonicsAnalyser::floorDecibels) noexcept
{
    if (! (power > 0.0))
        return floor;

    return std::max (floor, (float) (10.0 * std::log10 (power)));
}

/** Moves a shown level towards its target: up at once, down at most `fall` decibels. */
float follow (float shown, float target, float fall) noexcept
{
    return std::max (target, shown - fall);
}

/** The smallest FFT order whose frames span at least 85 ms (4096 frames at 44.1 and 48 kHz), so
    that bins are about 11 Hz wide at any rate. */
int fftOrderFor (double sampleRate) noexcept
{
    int order = 10;
    while ((double) (1 << order) < 0.085 * sampleRate && order < 16)
        ++order;
    return order;
}
} // namespace

//==============================================================================
HarmonicsAnalyser::HarmonicsAnalyser()
{
    bandShown.fill (envelopeFloorDecibels);
    setNumPoints (2);
}

HarmonicsAnalyser::~HarmonicsAnalyser() = default;

float HarmonicsAnalyser::positionOfFrequency (float frequency) noexcept
{
    return std::log (frequency / lowestFrequency) / std::log (highestFrequency / lowestFrequency);
}

double HarmonicsAnalyser::getBinWidth() const noexcept
{
    return fftOrder > 0 ? sampleRate / (double) (1 << fftOrder) : 0.0;
}

void HarmonicsAnalyser::setNumPoints (int numPoints)
{
    numPoints = std::max (2, numPoints);
    if (numPoints == getNumPoints())
        return;

    pointFrequencies.resize ((size_t) numPoints);
    const auto span = std::log (highestFrequency / lowestFrequency);
    for (int i = 0; i < numPoints; ++i)
        pointFrequencies[(size_t) i] = lowestFrequency * std::exp (span * (float) i / (float) (numPoints - 1));

    for (auto* levels : { &inputTarget, &addedTarget, &inputShown, &addedShown })
        levels->assign ((size_t) numPoints, floorDecibels);

    designWeights();
}

void HarmonicsAnalyser::prepareForRate (double newSampleRate)
{
    sampleRate = newSampleRate;
    fftOrder = fftOrderFor (sampleRate);
    const auto frames = 1 << fftOrder;

    fft = std::make_unique<juce::dsp::FFT> (fftOrder);
    window.resize ((size_t) frames);
    for (int n = 0; n < frames; ++n)
        window[(size_t) n] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * n / frames));

    fftIn.assign ((size_t) frames, {});
    fftOut.assign ((size_t) frames, {});
    inputPower.assign ((size_t) frames / 2 + 1, 0.0f);
    addedPower.assign ((size_t) frames / 2 + 1, 0.0f);
    inputHistory.assign ((size_t) frames, 0.0f);
    addedHistory.assign ((size_t) frames, 0.0f);
    clearHistory();
    designWeights();
}

void HarmonicsAnalyser::designWeights()
{
    const auto numPoints = getNumPoints();
    firstBin.assign ((size_t) numPoints, 0);
    binCount.assign ((size_t) numPoints, 0);
    weightStart.assign ((size_t) numPoints, 0);
    weights.clear();

    if (fftOrder == 0)
        return;

    const auto binWidth = getBinWidth();
    const auto lastBin = (1 << fftOrder) / 2;

    // A raised cosine of half-width h has an equivalent bandwidth of h: h is a sixth of an octave
    // around the point, but never under two bins, the reach of a sine through the Hann window.
    const auto octaveShare = std::pow (2.0, smoothingOctaves / 2.0) - std::pow (2.0, -smoothingOctaves / 2.0);

    for (int i = 0; i < numPoints; ++i)
    {
        const auto centre = (double) pointFrequencies[(size_t) i];
        const auto halfWidth = std::max (octaveShare * centre, 2.0 * binWidth);
        const auto first = std::max (1, (int) std::ceil ((centre - halfWidth) / binWidth));
        const auto last = std::min (lastBin, (int) std::floor ((centre + halfWidth) / binWidth));

        weightStart[(size_t) i] = (int) weights.size();
        firstBin[(size_t) i] = first;

        // A point above half the sample rate has no bins and stays at the floor.
        if (centre >= 0.5 * sampleRate)
            continue;

        for (int bin = first; bin <= last; ++bin)
        {
            const auto distance = (bin * binWidth - centre) / halfWidth;
            weights.push_back ((float) (0.5 + 0.5 * std::cos (pi * distance)));
        }
        binCount[(size_t) i] = (int) weights.size() - weightStart[(size_t) i];
    }
}

void HarmonicsAnalyser::clearHistory()
{
    std::fill (inputHistory.begin(), inputHistory.end(), 0.0f);
    std::fill (addedHistory.begin(), addedHistory.end(), 0.0f);
    historyWrite = 0;
    historyFrames = 0;
    silentFrames = 0;
    framesSinceAnalysis = 0;
}

void HarmonicsAnalyser::reset()
{
    clearHistory();
    for (auto* levels : { &inputTarget, &addedTarget, &inputShown, &addedShown })
        std::fill (levels->begin(), levels->end(), floorDecibels);
    meters = {};
    gathered = {};
    gatheredEnvelopes = {};
    anyBlockGathered = false;
    bandShown.fill (envelopeFloorDecibels);
    secondsWithoutAudio = 0.0;
}

//==============================================================================
void HarmonicsAnalyser::addPacket (const DisplayFeed::Packet& packet)
{
    if (! (packet.sampleRate >= 8000.0 && packet.sampleRate <= 1.0e6))
        return;

    if (packet.sampleRate != sampleRate)
        prepareForRate (packet.sampleRate);

    const auto size = (int) inputHistory.size();
    const auto frames = std::clamp (packet.numFrames, 0, DisplayFeed::Packet::maxFrames);

    // The packets hold sums of the channels: half of each is the mono mix. A sample that is not
    // finite would spread over the whole spectrum; it is left out.
    const auto mixOf = [] (float sum) { return std::isfinite (sum) ? 0.5f * sum : 0.0f; };
    for (int i = 0; i < frames; ++i)
    {
        const auto input = mixOf (packet.input[i]);
        const auto added = mixOf (packet.added[i]);
        inputHistory[(size_t) historyWrite] = input;
        addedHistory[(size_t) historyWrite] = added;
        historyWrite = (historyWrite + 1) % size;
        silentFrames = input == 0.0f && added == 0.0f ? silentFrames + 1 : 0;
    }
    historyFrames = std::min (size, historyFrames + frames);
    framesSinceAnalysis += frames;

    if (packet.endsBlock && packet.blockFrames > 0)
    {
        const float peaks[2] = { packet.inputPeak, packet.outputPeak };
        const float meanSquares[2] = { packet.inputMeanSquare, packet.outputMeanSquare };
        for (size_t side = 0; side < 2; ++side)
        {
            auto& g = gathered[side];
            if (std::isfinite (peaks[side]))
                g.peak = std::max (g.peak, peaks[side]);
            if (std::isfinite (meanSquares[side]))
                g.squares += (double) meanSquares[side] * packet.blockFrames;
            g.frames += packet.blockFrames;
        }

        for (size_t band = 0; band < 4; ++band)
            if (std::isfinite (packet.bandEnvelopes[band]))
                gatheredEnvelopes[band] = std::max (gatheredEnvelopes[band], packet.bandEnvelopes[band]);
        anyBlockGathered = true;
    }
}

void HarmonicsAnalyser::analyse()
{
    const auto frames = (int) inputHistory.size();

    // Oldest frame first, windowed; the input as the real part, the added signal as the imaginary.
    for (int n = 0; n < frames; ++n)
    {
        const auto at = (size_t) ((historyWrite + n) % frames);
        fftIn[(size_t) n] = { window[(size_t) n] * inputHistory[at], window[(size_t) n] * addedHistory[at] };
    }
    fft->perform (fftIn.data(), fftOut.data(), false);

    // The two real signals' spectra out of the one complex spectrum Z: X[k] = (Z[k] + conj Z[N-k]) / 2
    // and Y[k] = (Z[k] - conj Z[N-k]) / 2i, so |X|^2 and |Y|^2 come from the sum and the difference.
    for (int k = 0; k <= frames / 2; ++k)
    {
        const auto z = fftOut[(size_t) k];
        const auto mirror = std::conj (fftOut[(size_t) ((frames - k) % frames)]);
        inputPower[(size_t) k] = std::norm (z + mirror) * 0.25f;
        addedPower[(size_t) k] = std::norm (z - mirror) * 0.25f;
    }

    // A sine of amplitude A puts N A^2 S2 / 4 into the positive bins (Parseval; S2 = sum of the
    // squared window = 3N/8), so this scale reads its summed bins as A^2.
    const auto scale = 4.0 / ((double) frames * (3.0 * frames / 8.0));

    for (int i = 0; i < getNumPoints(); ++i)
    {
        const auto first = firstBin[(size_t) i];
        const auto* w = weights.data() + weightStart[(size_t) i];
        double input = 0.0, added = 0.0;
        for (int j = 0; j < binCount[(size_t) i]; ++j)
        {
            input += (double) (w[j] * inputPower[(size_t) (first + j)]);
            added += (double) (w[j] * addedPower[(size_t) (first + j)]);
        }
        inputTarget[(size_t) i] = toDecibels (scale * input);
        addedTarget[(size_t) i] = toDecibels (scale * added);
    }
}

bool HarmonicsAnalyser::advance (double seconds)
{
    seconds = std::max (0.0, seconds);
    const auto fall = (float) (fallDecibelsPerSecond * seconds);
    const auto audioArrived = framesSinceAnalysis > 0;

    secondsWithoutAudio = audioArrived ? 0.0 : secondsWithoutAudio + seconds;
    const auto silent = secondsWithoutAudio >= silenceAfterSeconds;

    // The first frames after a start or a pause wait until they fill the analysis: the silence
    // before them is no silence that was played, and its edge would show as a click.
    if (audioArrived && fft != nullptr && historyFrames == (int) inputHistory.size())
    {
        // Digital silence all through needs no transform: it is nothing at every point.
        if (silentFrames >= historyFrames)
        {
            std::fill (inputTarget.begin(), inputTarget.end(), floorDecibels);
            std::fill (addedTarget.begin(), addedTarget.end(), floorDecibels);
        }
        else
        {
            analyse();
        }
        framesSinceAnalysis = 0;
    }
    else if (silent)
    {
        // Nothing came for a while: from here on the display falls as it would in silence.
        clearHistory();
        std::fill (inputTarget.begin(), inputTarget.end(), floorDecibels);
        std::fill (addedTarget.begin(), addedTarget.end(), floorDecibels);
    }

    auto changed = false;
    const auto move = [&changed] (float& shown, float target, float down) {
        const auto next = follow (shown, target, down);
        changed |= next != shown;
        shown = next;
    };

    for (size_t i = 0; i < inputShown.size(); ++i)
    {
        move (inputShown[i], inputTarget[i], fall);
        move (addedShown[i], addedTarget[i], fall);
    }

    // The meters and the envelopes take what arrived. A period without a block holds them (a host
    // may call the plug-in less often than the display refreshes) until the silence begins.
    const auto alpha = 1.0 - std::exp (-seconds / rmsSeconds);
    for (size_t side = 0; side < 2; ++side)
    {
        auto& meter = meters[side];
        auto& g = gathered[side];
        if (g.frames == 0 && ! silent)
        {
            meter.holdAge += seconds;
            continue;
        }

        const auto peak = g.frames > 0 ? toDecibels ((double) g.peak * g.peak, meterFloorDecibels) : meterFloorDecibels;
        move (meter.peak, peak, fall);

        meter.holdAge += seconds;
        if (peak >= meter.hold)
        {
            changed |= peak != meter.hold;
            meter.hold = peak;
            meter.holdAge = 0.0;
        }
        else if (meter.holdAge > peakHoldSeconds)
        {
            move (meter.hold, meter.peak, fall);
        }

        const auto meanSquare = g.frames > 0 ? g.squares / g.frames : 0.0;
        meter.meanSquare += alpha * (meanSquare - meter.meanSquare);
        move (meter.rms, toDecibels (meter.meanSquare, meterFloorDecibels), 1.0e9f);

        g = {};
    }

    if (anyBlockGathered || silent)
        for (size_t band = 0; band < 4; ++band)
            move (bandShown[band],
                  toDecibels ((double) gatheredEnvelopes[band] * gatheredEnvelopes[band], envelopeFloorDecibels), fall);
    gatheredEnvelopes = {};
    anyBlockGathered = false;

    return changed;
}

bool HarmonicsAnalyser::isEmpty() const noexcept
{
    const auto atFloor = [] (float level) { return level <= floorDecibels; };
    const auto meterAtFloor = [] (const Meter& m) {
        return m.peak <= meterFloorDecibels && m.hold <= meterFloorDecibels && m.rms <= meterFloorDecibels;
    };

    return std::all_of (inputShown.begin(), inputShown.end(), atFloor)
           && std::all_of (addedShown.begin(), addedShown.end(), atFloor)
           && std::all_of (meters.begin(), meters.end(), meterAtFloor)
           && std::all_of (bandShown.begin(), bandShown.end(),
                           [] (float level) { return level <= envelopeFloorDecibels; });
}
