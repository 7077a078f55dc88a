#include "ListeningStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#if ORVANE_LISTENING_FUSED
#include <immintrin.h>
#endif

namespace
{
constexpr double deltaGlideSeconds = 0.01;
constexpr double matchGlideSeconds = 0.1;

// The gain's time constants: while the window fills after Match level was switched on, and after.
constexpr double fillingTimeConstant = 0.25;
constexpr double settledTimeConstant = 2.0;

// Slots the window needs before its ratio is taken, as long as a loudness meter's momentary block.
constexpr int minimumSlots = 4;

// BS.1770's K-weighting as an analogue prototype, turned into biquads for the rate by the bilinear
// transform: a high shelf, then a high-pass.
constexpr double shelfFrequency = 1681.974450955533;
constexpr double shelfGainDecibels = 3.999843853973347;
constexpr double shelfQ = 0.7071752369554196;
constexpr double shelfMidGainExponent = 0.4996667741545416;
constexpr double highPassFrequency = 38.13547087602444;
constexpr double highPassQ = 0.5003270373238773;

// The meter's groups: at most this many frames, summed at no less than this rate.
constexpr int maxDecimation = 64;
constexpr double lowestGroupRate = 11025.0;

// How far the grouped meter may weigh any frequency from the full-rate K-weighting, in decibels.
constexpr double groupWeightingTolerance = 0.06;

// Loudness in LUFS is -0.691 + 10 log10 of the K-weighted mean square summed over the channels.
constexpr double loudnessOffset = -0.691;

float decibelsToGain (float decibels) noexcept
{
    // 10^(dB / 20), as e^(dB ln(10) / 20).
    return std::exp (decibels * (float) (2.302585092994046 / 20.0));
}

/** A biquad's coefficients in double precision, a0 being 1. */
struct Section
{
    double b0, b1, b2, a1, a2;

    /** The power gain at w radians per sample. */
    double powerAt (double w) const noexcept
    {
        const auto c1 = std::cos (w), c2 = std::cos (2.0 * w);
        const auto numerator =
            b0 * b0 + b1 * b1 + b2 * b2 + 2.0 * (b0 * b1 + b1 * b2) * c1 + 2.0 * b0 * b2 * c2;
        const auto denominator = 1.0 + a1 * a1 + a2 * a2 + 2.0 * (a1 + a1 * a2) * c1 + 2.0 * a2 * c2;
        return numerator / denominator;
    }
};

double prewarped (double frequency, double rate) noexcept
{
    return std::tan (juce::MathConstants<double>::pi * frequency / rate);
}

Section shelfFor (double rate) noexcept
{
    const auto K = prewarped (shelfFrequency, rate);
    const auto high = std::pow (10.0, shelfGainDecibels / 20.0);
    const auto mid = std::pow (high, shelfMidGainExponent);
    const auto a0 = 1.0 + K / shelfQ + K * K;
    return { (high + mid * K / shelfQ + K * K) / a0, 2.0 * (K * K - high) / a0,
             (high - mid * K / shelfQ + K * K) / a0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / shelfQ + K * K) / a0 };
}

// The high-pass's numerator is 1 - 2 z^-1 + z^-2 without normalisation, as loudness meters use it:
// its gain at high frequencies is a few thousandths of a decibel above 1.
Section highPassFor (double rate) noexcept
{
    const auto K = prewarped (highPassFrequency, rate);
    const auto a0 = 1.0 + K / highPassQ + K * K;
    return { 1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / highPassQ + K * K) / a0 };
}

template <typename Weighting>
void setSections (Weighting& weighting, const Section (&sections)[2]) noexcept
{
    using Vector = std::decay_t<decltype (weighting.b0[0])>;
    for (int stage = 0; stage < 2; ++stage)
    {
        const auto& section = sections[stage];
        for (auto [coefficient, value] :
             { std::pair { &weighting.b0[stage], section.b0 }, { &weighting.b1[stage], section.b1 },
               { &weighting.b2[stage], section.b2 }, { &weighting.a1[stage], section.a1 },
               { &weighting.a2[stage], section.a2 } })
            *coefficient = Vector {} + (float) value; // the same value in every lane
    }
}

/** Solves the 3 x 3 system m x = v by elimination with partial pivoting; false if it is singular. */
bool solveThree (double (&m)[3][3], double (&v)[3], double (&x)[3]) noexcept
{
    for (int column = 0; column < 3; ++column)
    {
        auto pivot = column;
        for (int row = column + 1; row < 3; ++row)
            if (std::abs (m[row][column]) > std::abs (m[pivot][column]))
                pivot = row;
        if (!(std::abs (m[pivot][column]) > 0.0))
            return false;
        std::swap (m[column], m[pivot]);
        std::swap (v[column], v[pivot]);

        for (int row = 0; row < 3; ++row)
            if (row != column)
            {
                const auto factor = m[row][column] / m[column][column];
                for (int k = column; k < 3; ++k)
                    m[row][k] -= factor * m[column][k];
                v[row] -= factor * v[column];
            }
    }
    for (int k = 0; k < 3; ++k)
        x[k] = v[k] / m[k][k];
    return true;
}
} // namespace

bool ListeningStage::designGroupWeighting (int groupFrames) noexcept
{
    const auto rate = sampleRate / groupFrames;
    const auto shelf = shelfFor (sampleRate), highPass = highPassFor (sampleRate);
    const auto groupHighPass = highPassFor (rate);
    const auto pi = juce::MathConstants<double>::pi;

    // What the meter should weigh each frequency by: the full-rate K-weighting.
    const auto fullRate = [&] (double frequency)
    {
        const auto w = 2.0 * pi * frequency / sampleRate;
        return shelf.powerAt (w) * highPass.powerAt (w);
    };
    // The share of a frequency's power that the groups' sums keep; the rest is above a quarter of the
    // rate or so and is weighed with the K-weighting's gain at a quarter of the rate.
    const auto kept = [&] (double frequency)
    {
        const auto x = pi * frequency / sampleRate;
        const auto ratio = std::sin (groupFrames * x) / (groupFrames * std::sin (x));
        return ratio * ratio;
    };
    const auto high = fullRate (sampleRate / 4.0);

    // The shelf at the lower rate keeps the analogue shelf's poles (mapped by z = e^sT); its numerator
    // is fitted by least squares, relative to the full-rate weighting, over the audible range, so that
    // the groups' weighting and the rest together weigh every frequency as the full rate does.
    const auto w0 = 2.0 * pi * shelfFrequency / rate;
    const auto radius = std::exp (-w0 / (2.0 * shelfQ));
    const auto a1 = -2.0 * radius * std::cos (w0 * std::sqrt (1.0 - 1.0 / (4.0 * shelfQ * shelfQ)));
    const auto a2 = radius * radius;

    const auto top = std::min (20000.0, 0.499 * sampleRate);
    const auto forEachFrequency = [&] (auto&& use)
    {
        for (auto frequency = 20.0; frequency < top; frequency *= 1.01)
        {
            const auto w = 2.0 * pi * frequency / rate;
            const auto denominator =
                1.0 + a1 * a1 + a2 * a2 + 2.0 * (a1 + a1 * a2) * std::cos (w) + 2.0 * a2 * std::cos (2.0 * w);
            use (frequency, w, kept (frequency) * groupHighPass.powerAt (w) / denominator);
        }
    };

    double normal[3][3] {}, right[3] {};
    forEachFrequency ([&] (double frequency, double w, double scale)
    {
        const auto target = fullRate (frequency);
        const auto weight = 1.0 / (target * target);
        const double basis[3] = { scale, scale * std::cos (w), scale * std::cos (2.0 * w) };
        for (int i = 0; i < 3; ++i)
        {
            right[i] += weight * basis[i] * (target - (1.0 - kept (frequency)) * high);
            for (int j = 0; j < 3; ++j)
                normal[i][j] += weight * basis[i] * basis[j];
        }
    });

    double power[3];
    if (!solveThree (normal, right, power))
        return false;

    // The numerator's power p0 + p1 cos w + p2 cos 2w as |b0 + b1 z^-1 + b2 z^-2|^2: r0 = b0^2 + b1^2
    // + b2^2, r1 = b1 (b0 + b2), r2 = b0 b2.
    const auto r0 = power[0], r1 = power[1] / 2.0, r2 = power[2] / 2.0;
    const auto sumTerm = r0 + 2.0 * r2;
    const auto discriminant = sumTerm * sumTerm - 4.0 * r1 * r1;
    if (!(discriminant >= 0.0))
        return false;

    auto found = false;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    for (const auto sign : { 1.0, -1.0 })
    {
        const auto b1Squared = (sumTerm + sign * std::sqrt (discriminant)) / 2.0;
        const auto differenceSquared = r0 - 2.0 * r2 - b1Squared;
        if (!(b1Squared > 0.0) || differenceSquared < 0.0)
            continue;
        b1 = std::copysign (std::sqrt (b1Squared), r1);
        const auto sum = r1 / b1, difference = std::sqrt (differenceSquared);
        b0 = (sum + difference) / 2.0;
        b2 = (sum - difference) / 2.0;
        found = true;
        break;
    }
    if (!found)
        return false;

    // Used only where it weighs every frequency as the full rate does, within the tolerance.
    const Section groupShelf { b0, b1, b2, a1, a2 };
    auto worst = 0.0;
    forEachFrequency ([&] (double frequency, double w, double)
    {
        const auto share = kept (frequency);
        const auto weighed =
            share * groupShelf.powerAt (w) * groupHighPass.powerAt (w) + (1.0 - share) * high;
        worst = std::max (worst, std::abs (10.0 * std::log10 (weighed / fullRate (frequency))));
    });
    if (!(worst <= groupWeightingTolerance))
        return false;

    // The groups' sums come in unscaled: the shelf's numerator divides them by the square root of their
    // frame count, which keeps the Haar split's squares adding up.
    const auto scale = 1.0 / std::sqrt ((double) groupFrames);
    const Section sections[2] = { { b0 * scale, b1 * scale, b2 * scale, a1, a2 }, groupHighPass };
    setSections (weighting, sections);
    highBandWeight = (float) high;
    return true;
}

bool ListeningStage::useFusedMultiplyAdd (bool shouldUse) noexcept
{
    weighFrames = &weighFramesPortable;
    weighGroups = &weighGroupsPortable;
    applyResting = &applyRestingPortable;
#if ORVANE_LISTENING_FUSED
    if (shouldUse && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
    {
        weighFrames = &weighFramesFused;
        weighGroups = &weighGroupsFused;
        applyResting = &applyRestingFused;
        return true;
    }
#endif
    juce::ignoreUnused (shouldUse);
    return false;
}

float ListeningStage::smoothingCoefficient (int numFrames, double timeConstant) const noexcept
{
    return (float) (1.0 - std::exp (-(double) numFrames / (timeConstant * sampleRate)));
}

float ListeningStage::Glide::next() noexcept
{
    if (value < target)
        value = std::min (target, value + step);
    else if (value > target)
        value = std::max (target, value - step);
    return value;
}

ListeningStage::ListeningStage()
{
    prepare (sampleRate, false, false);
}

void ListeningStage::prepare (double newSampleRate, bool deltaOn, bool matchLevelOn) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;

    useFusedMultiplyAdd (true);
    slotFrames = std::max (1, (int) std::lround (slotSeconds * sampleRate));
    gateMeanSquare = std::pow (10.0, ((double) gateLufs - loudnessOffset) / 10.0);

    const Section sections[2] = { shelfFor (sampleRate), highPassFor (sampleRate) };
    setSections (weighting, sections);
    highBandWeight = 1.0f;

    // From 44.1 kHz up, groups of frames are weighed at a quarter of the rate or less.
    decimation = 1;
    if (groupsAllowed && sampleRate >= 44100.0)
    {
        int frames = 4;
        while (frames < maxDecimation && sampleRate / (2 * frames) >= lowestGroupRate)
            frames *= 2;
        if (designGroupWeighting (frames))
            decimation = frames;
    }

    fullChunkFillingCoefficient = smoothingCoefficient ((int) std::size (gainRamp), fillingTimeConstant);
    fullChunkSettledCoefficient = smoothingCoefficient ((int) std::size (gainRamp), settledTimeConstant);

    delta.step = (float) (1.0 / std::max (1.0, deltaGlideSeconds * sampleRate));
    match.step = (float) (1.0 / std::max (1.0, matchGlideSeconds * sampleRate));
    delta.value = delta.target = deltaOn ? 1.0f : 0.0f;
    match.value = match.target = matchLevelOn ? 1.0f : 0.0f;
    resetMeter();
}

void ListeningStage::resetMeter() noexcept
{
    for (int stage = 0; stage < 2; ++stage)
        weighting.x1[stage] = weighting.x2[stage] = weighting.y1[stage] = weighting.y2[stage] = Lanes {};

    groups = {};
    lastChunkHeard = false;
    slotFill = 0;
    slotInput = slotOutput = 0.0;
    windowInput.fill (0.0);
    windowOutput.fill (0.0);
    windowCount = windowNext = 0;
    slotWasSilent = false;
    hasTarget = false;
    targetDecibels = gainDecibels = 0.0f;
    appliedGain = 1.0f;
}

bool ListeningStage::beginBlock (bool deltaOn, bool matchLevelOn) noexcept
{
    delta.target = deltaOn ? 1.0f : 0.0f;

    // Switched on from rest: the meter starts again, from unity gain.
    if (matchLevelOn && match.value == 0.0f && match.target == 0.0f)
        resetMeter();
    match.target = matchLevelOn ? 1.0f : 0.0f;

    return delta.value != 0.0f || delta.target != 0.0f || match.value != 0.0f || match.target != 0.0f;
}

void ListeningStage::processBypassed (float* const* channels, int numChannels, int numFrames) noexcept
{
    for (int i = 0; i < numFrames; ++i)
    {
        match.next();
        const auto keep = 1.0f - delta.next();
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= keep;
    }
}

void ListeningStage::bypassedScales (float* scales, int numFrames) const noexcept
{
    auto glide = delta;
    for (int i = 0; i < numFrames; ++i)
        scales[i] = 1.0f - glide.next();
}

struct ListeningStage::WeighingRun
{
    const KWeighting& w;
    Lanes x1, x2; // the shelf's inputs
    Lanes y1, y2; // its outputs, which are also the high-pass's inputs
    Lanes d1; // the last difference y1 - y2
    Lanes v1, v2; // the high-pass's outputs

    explicit WeighingRun (const KWeighting& filters) noexcept
        : w (filters), x1 (w.x1[0]), x2 (w.x2[0]), y1 (w.y1[0]), y2 (w.y2[0]), d1 (y1 - y2), v1 (w.y1[1]),
          v2 (w.y2[1])
    {
    }

    void storeInto (KWeighting& target) const noexcept
    {
        target.x1[0] = x1;
        target.x2[0] = x2;
        target.y1[0] = target.x1[1] = y1;
        target.y2[0] = target.x2[1] = y2;
        target.y1[1] = v1;
        target.y2[1] = v2;
    }

    /** One frame (or group's sum) of the four signals through both sections. */
    inline __attribute__ ((always_inline)) Lanes step (Lanes x) noexcept
    {
        // The feed-forward part and the older feedback term first, so that each frame waits on the
        // one before for a single multiply and subtraction only.
        const auto y = (w.b0[0] * x + w.b1[0] * x1 + w.b2[0] * x2 - w.a2[0] * y2) - w.a1[0] * y1;

        // The high-pass's numerator is 1 - 2 z^-1 + z^-2, a difference of differences.
        const auto d = y - y1;
        const auto v = ((d - d1) - w.a2[1] * v2) - w.a1[1] * v1;

        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        d1 = d;
        v2 = v1;
        v1 = v;
        return v;
    }

    /** A completed group: its sum weighed, and the squares the meter keeps of it. */
    inline __attribute__ ((always_inline)) void group (Lanes sum, Lanes squares, int frames,
                                                        Sums& sums) noexcept
    {
        const auto v = step (sum);
        sums.weighted += v * v;
        sums.boxSquares += sum * sum;
        sums.squares += squares;
        sums.frames += frames;
    }

    /** Frames i to i + 3 of each signal, turned into four frames of all signals. */
    static inline __attribute__ ((always_inline)) void framesAt (const float* const* sources, int i,
                                                                 Lanes (&frames)[4]) noexcept
    {
        Lanes in[4];
        for (int signal = 0; signal < 4; ++signal)
            std::memcpy (&in[signal], sources[signal] + i, sizeof (Lanes));

        const auto low01 = __builtin_shufflevector (in[0], in[1], 0, 4, 1, 5);
        const auto high01 = __builtin_shufflevector (in[0], in[1], 2, 6, 3, 7);
        const auto low23 = __builtin_shufflevector (in[2], in[3], 0, 4, 1, 5);
        const auto high23 = __builtin_shufflevector (in[2], in[3], 2, 6, 3, 7);
        frames[0] = __builtin_shufflevector (low01, low23, 0, 1, 4, 5);
        frames[1] = __builtin_shufflevector (low01, low23, 2, 3, 6, 7);
        frames[2] = __builtin_shufflevector (high01, high23, 0, 1, 4, 5);
        frames[3] = __builtin_shufflevector (high01, high23, 2, 3, 6, 7);
    }

    /** One frame into the group being filled, which goes to sums once it has groupFrames frames. */
    inline __attribute__ ((always_inline)) void addFrame (Groups& g, const float* const* sources, int i,
                                                           int groupFrames, Sums& sums) noexcept
    {
        const Lanes x { sources[0][i], sources[1][i], sources[2][i], sources[3][i] };
        g.sum += x;
        g.squares += x * x;
        if (++g.frames == groupFrames)
        {
            group (g.sum, g.squares, groupFrames, sums);
            g = {};
        }
    }
};

inline __attribute__ ((always_inline)) ListeningStage::Lanes
ListeningStage::weighFramesWith (KWeighting& w, const float* const* sources, int start, int end) noexcept
{
    // The histories stay in registers for the run.
    WeighingRun run (w);
    Lanes sum {};
    const auto weigh = [&] (Lanes x) noexcept
    {
        const auto v = run.step (x);
        sum += v * v;
    };

    int i = start;
    for (; i + 4 <= end; i += 4)
    {
        Lanes frames[4];
        WeighingRun::framesAt (sources, i, frames);
        for (const auto& frame : frames)
            weigh (frame);
    }
    for (; i < end; ++i)
        weigh (Lanes { sources[0][i], sources[1][i], sources[2][i], sources[3][i] });

    run.storeInto (w);
    return sum;
}

ListeningStage::Lanes ListeningStage::weighFramesPortable (KWeighting& w, const float* const* sources,
                                                           int start, int end) noexcept
{
    return weighFramesWith (w, sources, start, end);
}

#if ORVANE_LISTENING_FUSED
// The same for processors with fused multiply-add: fewer instructions, and each frame waits on the
// one before for one instruction of the first section.
__attribute__ ((target ("avx2,fma"))) ListeningStage::Lanes
ListeningStage::weighFramesFused (KWeighting& w, const float* const* sources, int start, int end) noexcept
{
    return weighFramesWith (w, sources, start, end);
}
#endif

void ListeningStage::weighGroupsPortable (KWeighting& w, Groups& g, const float* const* sources, int start,
                                          int end, int decimation, Sums& sums) noexcept
{
    WeighingRun run (w);
    int i = start;
    while (i < end && g.frames != 0)
        run.addFrame (g, sources, i++, decimation, sums);

    // Whole groups, four frames of all signals at a time.
    for (; i + decimation <= end; i += decimation)
    {
        Lanes sum {}, squares {};
        for (int k = i; k < i + decimation; k += 4)
        {
            Lanes f[4];
            WeighingRun::framesAt (sources, k, f);
            sum += (f[0] + f[1]) + (f[2] + f[3]);
            squares += (f[0] * f[0] + f[1] * f[1]) + (f[2] * f[2] + f[3] * f[3]);
        }
        run.group (sum, squares, decimation, sums);
    }

    while (i < end)
        run.addFrame (g, sources, i++, decimation, sums);
    run.storeInto (w);
}

#if ORVANE_LISTENING_FUSED
namespace
{
/** Lanes 0 to 3: the four signals' sums of frames k to k + 3; lanes 4 to 7: of the next four. Adds the
    squares of the eight frames to the input's and the output's sums of squares (the two channels
    share one, which keeps all the meter's sums in the sixteen registers). */
inline __attribute__ ((always_inline, target ("avx2,fma"))) __m256
    sumFours (const float* const* sources, int k, __m256& inputSquares, __m256& outputSquares) noexcept
{
    const auto a0 = _mm256_loadu_ps (sources[0] + k);
    const auto a1 = _mm256_loadu_ps (sources[1] + k);
    const auto a2 = _mm256_loadu_ps (sources[2] + k);
    const auto a3 = _mm256_loadu_ps (sources[3] + k);
    inputSquares = _mm256_add_ps (inputSquares, _mm256_fmadd_ps (a1, a1, _mm256_mul_ps (a0, a0)));
    outputSquares = _mm256_add_ps (outputSquares, _mm256_fmadd_ps (a3, a3, _mm256_mul_ps (a2, a2)));
    return _mm256_hadd_ps (_mm256_hadd_ps (a0, a1), _mm256_hadd_ps (a2, a3));
}
} // namespace

// Eight frames of each signal a time: horizontal additions turn them into the sums of two groups of
// four for all four signals, without a transposition.
__attribute__ ((target ("avx2,fma"))) void
    ListeningStage::weighGroupsFused (KWeighting& w, Groups& g, const float* const* sources, int start, int end,
                                      int decimation, Sums& sums) noexcept
{
    WeighingRun run (w);
    int i = start;
    while (i < end && g.frames != 0)
        run.addFrame (g, sources, i++, decimation, sums);

    auto inputSquares = _mm256_setzero_ps(), outputSquares = inputSquares, fourSquares = inputSquares;
    Lanes weighted[2] {}; // two sums of the weighted squares, so that neither waits on the other
    Lanes groupSquares {};
    const auto bulkStart = i;
    if (decimation == 4)
    {
        for (; i + 8 <= end; i += 8)
        {
            const auto fours = sumFours (sources, i, inputSquares, outputSquares);
            fourSquares = _mm256_fmadd_ps (fours, fours, fourSquares);
            const auto v = run.step ((Lanes) _mm256_castps256_ps128 (fours));
            weighted[0] += v * v;
            const auto u = run.step ((Lanes) _mm256_extractf128_ps (fours, 1));
            weighted[1] += u * u;
        }
    }
    else
    {
        for (; i + decimation <= end; i += decimation)
        {
            auto sum = _mm256_setzero_ps();
            for (int k = i; k < i + decimation; k += 8)
                sum = _mm256_add_ps (sum, sumFours (sources, k, inputSquares, outputSquares));
            const auto group = (Lanes) _mm256_castps256_ps128 (sum) + (Lanes) _mm256_extractf128_ps (sum, 1);
            const auto v = run.step (group);
            weighted[0] += v * v;
            groupSquares += group * group;
        }
    }

    if (i > bulkStart)
    {
        // The input's in lane 0, the output's in lane 2: the meter adds the channels' lanes together.
        const auto zero = _mm256_setzero_ps();
        const auto perPair =
            _mm256_hadd_ps (_mm256_hadd_ps (inputSquares, zero), _mm256_hadd_ps (outputSquares, zero));
        sums.squares += (Lanes) _mm256_castps256_ps128 (perPair) + (Lanes) _mm256_extractf128_ps (perPair, 1);
        sums.boxSquares += groupSquares + (Lanes) _mm256_castps256_ps128 (fourSquares)
                           + (Lanes) _mm256_extractf128_ps (fourSquares, 1);
        sums.weighted += weighted[0] + weighted[1];
        sums.frames += i - bulkStart;
    }

    while (i < end)
        run.addFrame (g, sources, i++, decimation, sums);
    run.storeInto (w);
}

#endif

namespace
{
inline __attribute__ ((always_inline)) void applyRestingTo (float* const* output, const float* const* dry,
                                                            int numChannels, int numFrames, bool matching,
                                                            float startGain, float endGain,
                                                            float subtract) noexcept
{
    // What the gliding path does with the switches at rest, in loops the compiler vectorises (with
    // fused multiply-adds in that build), the gain's line worked out in them.
    const auto gainStep = (endGain - startGain) / (float) numFrames;
    const auto last = numFrames - 1;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = output[c];
        const auto* in = dry[c];

        if (!matching)
        {
            if (subtract != 0.0f)
                for (int i = 0; i < numFrames; ++i)
                    out[i] = out[i] - subtract * in[i];
        }
        else if (subtract == 0.0f)
        {
            for (int i = 0; i < last; ++i)
                out[i] *= startGain + gainStep * (float) (i + 1);
            out[last] *= endGain;
        }
        else
        {
            for (int i = 0; i < last; ++i)
                out[i] = out[i] * (startGain + gainStep * (float) (i + 1)) - subtract * in[i];
            out[last] = out[last] * endGain - subtract * in[last];
        }
    }
}
} // namespace

void ListeningStage::applyRestingPortable (float* const* output, const float* const* dry, int numChannels,
                                           int numFrames, bool matching, float startGain, float endGain,
                                           float subtract) noexcept
{
    applyRestingTo (output, dry, numChannels, numFrames, matching, startGain, endGain, subtract);
}

#if ORVANE_LISTENING_FUSED
__attribute__ ((target ("avx2,fma"))) void
    ListeningStage::applyRestingFused (float* const* output, const float* const* dry, int numChannels,
                                       int numFrames, bool matching, float startGain, float endGain,
                                       float subtract) noexcept
{
    applyRestingTo (output, dry, numChannels, numFrames, matching, startGain, endGain, subtract);
}
#endif

bool ListeningStage::measure (const float* const* output, const float* const* dry, int numChannels,
                              int numFrames) noexcept
{
    jassert (numFrames <= (int) std::size (silence));
    const float* const sources[4] = { dry[0], numChannels > 1 ? dry[1] : silence, output[0],
                                      numChannels > 1 ? output[1] : silence };

    double chunkInput = 0.0, chunkOutput = 0.0;
    int chunkWeighed = 0; // frames whose squares reached the meter in this chunk

    for (int start = 0; start < numFrames;)
    {
        const auto frames = std::min (numFrames - start, slotFrames - slotFill);

        double weighed[4];
        if (decimation == 1)
        {
            const auto sum = weighFrames (weighting, sources, start, start + frames);
            for (int signal = 0; signal < 4; ++signal)
                weighed[signal] = (double) sum[signal];
            chunkWeighed += frames;
        }
        else
        {
            // What the groups leave out, the squares of the frames less those of the groups' sums
            // (scaled as the Haar split scales them), is all above a quarter of the rate or so.
            Sums sums;
            weighGroups (weighting, groups, sources, start, start + frames, decimation, sums);
            const auto boxScale = 1.0 / decimation;
            for (int signal = 0; signal < 4; signal += 2)
            {
                const auto squares = (double) sums.squares[signal] + (double) sums.squares[signal + 1];
                const auto boxSquares = (double) sums.boxSquares[signal] + (double) sums.boxSquares[signal + 1];
                const auto left = std::max (0.0, squares - boxScale * boxSquares);
                weighed[signal] = (double) sums.weighted[signal] + (double) highBandWeight * left;
                weighed[signal + 1] = (double) sums.weighted[signal + 1];
            }
            chunkWeighed += sums.frames;
        }

        const auto input = weighed[0] + weighed[1];
        const auto out = weighed[2] + weighed[3];
        slotInput += input;
        slotOutput += out;
        chunkInput += input;
        chunkOutput += out;

        slotFill += frames;
        start += frames;
        if (slotFill >= slotFrames)
            closeSlot();
    }

    // A filter fed a non-finite sample would stay so: it starts again from silence.
    if (!std::isfinite (chunkInput) || !std::isfinite (chunkOutput))
    {
        const auto gain = gainDecibels;
        const auto target = targetDecibels;
        const auto had = hasTarget;
        resetMeter();
        gainDecibels = gain;
        targetDecibels = target;
        hasTarget = had;
        appliedGain = decibelsToGain (gain);
        return false;
    }

    // A chunk too short to complete a group says what the last one said.
    if (chunkWeighed > 0)
    {
        const auto threshold = gateMeanSquare * chunkWeighed;
        lastChunkHeard = chunkInput >= threshold && chunkOutput >= threshold;
    }
    return lastChunkHeard;
}

void ListeningStage::closeSlot() noexcept
{
    const auto input = slotInput / slotFrames;
    const auto output = slotOutput / slotFrames;
    slotInput = slotOutput = 0.0;
    slotFill = 0;

    // Silence in either signal says nothing about the ratio: the window keeps the last heard
    // three seconds, and the gain holds.
    slotWasSilent = !(input >= gateMeanSquare && output >= gateMeanSquare);
    if (slotWasSilent)
        return;

    windowInput[(size_t) windowNext] = input;
    windowOutput[(size_t) windowNext] = output;
    windowNext = (windowNext + 1) % windowSlots;
    windowCount = std::min (windowCount + 1, windowSlots);

    if (windowCount < minimumSlots)
        return;

    double sumInput = 0.0, sumOutput = 0.0;
    for (int i = 0; i < windowCount; ++i)
    {
        sumInput += windowInput[(size_t) i];
        sumOutput += windowOutput[(size_t) i];
    }

    targetDecibels = (float) juce::jlimit (-(double) gainLimitDecibels, (double) gainLimitDecibels,
                                           10.0 * std::log10 (sumInput / sumOutput));
    hasTarget = true;
}

void ListeningStage::chunkProcessed (float* const* output, const float* const* dry, int numChannels,
                                     int numFrames) noexcept
{
    numChannels = std::min (numChannels, 2);
    if (numFrames <= 0 || numChannels <= 0)
        return;

    const auto metering = match.value != 0.0f || match.target != 0.0f;
    if (metering && measure (output, dry, numChannels, numFrames) && hasTarget && !slotWasSilent)
    {
        const auto filling = windowCount < windowSlots;
        const auto coefficient =
            numFrames == (int) std::size (gainRamp)
                ? (filling ? fullChunkFillingCoefficient : fullChunkSettledCoefficient)
                : smoothingCoefficient (numFrames, filling ? fillingTimeConstant : settledTimeConstant);
        gainDecibels += (targetDecibels - gainDecibels) * coefficient;
    }

    // The gain moves in a straight line across the chunk to its new value, the last frame exactly
    // there; the line is filled only while Match level has a say in the output.
    const auto startGain = appliedGain;
    const auto endGain = decibelsToGain (gainDecibels);
    const auto gainStep = (endGain - startGain) / (float) numFrames;
    appliedGain = endGain;

    if (delta.isMoving() || match.isMoving())
    {
        if (metering)
        {
            for (int i = 0; i < numFrames; ++i)
                gainRamp[i] = startGain + gainStep * (float) (i + 1);
            gainRamp[numFrames - 1] = endGain;
        }

        for (int i = 0; i < numFrames; ++i)
        {
            const auto scale = 1.0f + match.next() * (gainRamp[i] - 1.0f);
            const auto subtract = delta.next();

            for (int c = 0; c < numChannels; ++c)
                output[c][i] = output[c][i] * scale - subtract * dry[c][i];
        }
        return;
    }

    // At rest each switch is fully on or off.
    applyResting (output, dry, numChannels, numFrames, match.value != 0.0f, startGain, endGain, delta.value);
}
