// What the chain's tests feed it: programme-like material, a schedule of controls for long runs in
// blocks of changing size, and the table of situations hosts create (block sizes from 1 frame up,
// controls changing at block boundaries, mono then stereo, ramps reversed, the power fade-in,
// non-finite and subnormal input, a low sample rate, controls gliding). Written once for every set
// of chains that is held to the double model; no JUCE.
#pragma once

#include "ChainModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace orvane::model
{
/** A small deterministic generator, the same on every processor. */
class Noise
{
public:
    explicit Noise (std::uint32_t seed) : state (seed * 2654435761u + 1u) {}

    /** Uniform in [-1, 1). */
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (double) state / 2147483648.0 - 1.0;
    }

    int below (int n) { return (int) ((next() + 1.0) * 0.5 * n); }
    float percent() { return (float) ((next() + 1.0) * 50.0); }

private:
    std::uint32_t state;
};

/** Programme-like material per channel: pink noise, tone mixes, a sweep, drum-like bursts, digital
    silence, DC with a tone and a hot, nearly square passage, at levels from -40 dBFS to above full
    scale, in segments of a twentieth of the length (half a second in ten seconds), so that even
    short material has every kind. */
inline std::vector<float> variedSignal (double fs, double seconds, std::uint32_t seed)
{
    const auto numSamples = (int) (seconds * fs);
    const auto segment = std::max (1, numSamples / 20);
    const double levels[] = { 0.25, 1.0, 0.01, 0.6, 1.6, 0.1, 0.4 };
    const auto twoPi = 2.0 * std::acos (-1.0);

    std::vector<float> out ((size_t) numSamples);
    Noise noise (seed);
    double b0 = 0, b1 = 0, b2 = 0, burst = 0, sweepPhase = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto kind = (i / segment) % 7;
        const auto level = levels[(i / segment) % 7];
        const auto t = (double) i / fs;
        const auto white = noise.next();

        // Pink-ish noise from three leaky integrators.
        b0 = 0.997 * b0 + 0.029 * white;
        b1 = 0.985 * b1 + 0.032 * white;
        b2 = 0.950 * b2 + 0.048 * white;
        const auto pink = (b0 + b1 + b2 + 0.05 * white) * 2.0;

        double s = 0.0;
        switch (kind)
        {
            case 0: s = pink; break;
            case 1:
                s = 0.5 * std::sin (twoPi * 110.0 * t) + 0.3 * std::sin (twoPi * 1870.0 * t)
                    + 0.2 * std::sin (twoPi * 7400.0 * t);
                break;
            case 2:
                sweepPhase += twoPi * 20.0 * std::pow (1000.0, (double) (i % segment) / segment) / fs;
                s = 0.7 * std::sin (sweepPhase);
                break;
            case 3:
                if (i % std::max (1, segment / 5) == 0)
                    burst = 1.0;
                burst *= std::exp (-40.0 / fs);
                s = burst * (0.6 * white + 0.4 * std::sin (twoPi * 60.0 * t));
                break;
            case 4: s = (i % segment) < segment / 2 ? 0.0 : pink; break;
            case 5: s = 0.3 + 0.4 * std::sin (twoPi * 220.0 * t); break;
            default: s = std::tanh (6.0 * std::sin (twoPi * 90.0 * t)) + 0.1 * white; break;
        }
        out[(size_t) i] = (float) (level * s);
    }
    return out;
}

/** The other controls change every 0.2 s, the mode every 0.6 s, so both characters are heard
    settled and crossfading. */
inline Controls scheduledControls (double fs, int frame)
{
    const Controls table[] = {
        controls (false, 55, 28, 34, 22, 26, 42, 0),  controls (false, 100, 100, 100, 100, 100, 100, 6),
        controls (false, 80, 10, 70, 45, 90, 75, -6), controls (false, 0, 50, 50, 50, 50, 60, 0),
        controls (false, 35, 80, 20, 90, 5, 100, 3),
    };
    auto p = table[(frame / (int) (0.2 * fs)) % 5];
    p.focusMode = (frame / (int) (0.6 * fs)) % 2 == 1;
    return p;
}

/** Runs two channels of material through the chains (anything with process (input, numChannels,
    numFrames, controls)) in blocks of changing size, with the scheduled controls. */
template <typename Chains>
void runVaried (Chains& chains, double fs, const std::vector<float>& left, const std::vector<float>& right)
{
    const int blockSizes[] = { 512, 480, 1, 64, 333, 2048, 7, 1024, 4096, 96 };
    const auto total = (int) left.size();
    int block = 0;
    for (int start = 0; start < total; ++block)
    {
        const auto n = std::min (blockSizes[block % 10], total - start);
        const float* input[] = { left.data() + start, right.data() + start };
        chains.process (input, 2, n, scheduledControls (fs, start));
        start += n;
    }
}

//==============================================================================
/** Where a situation's blocks go: the chains under test, each block given as its input channels,
    the channel count, the frame count and the controls. */
using BlockSink = std::function<void (const float* const*, int, int, const Controls&)>;

/** Feeds frames from the material, cycling through it, one block at a time. */
class Feeder
{
public:
    Feeder (const std::vector<float>& leftMaterial, const std::vector<float>& rightMaterial,
            BlockSink destination)
        : left (leftMaterial), right (rightMaterial), sink (std::move (destination))
    {
    }

    /** One block; tamper, if given, may change its samples before the chains see them. */
    void block (int frames, int numChannels, const Controls& p,
                const std::function<void (float*, float*)>& tamper = {})
    {
        l.resize ((size_t) frames);
        r.resize ((size_t) frames);
        for (int i = 0; i < frames; ++i, position = (position + 1) % (int) left.size())
        {
            l[(size_t) i] = left[(size_t) position];
            r[(size_t) i] = right[(size_t) position];
        }
        if (tamper)
            tamper (l.data(), r.data());
        const float* input[] = { l.data(), r.data() };
        sink (input, numChannels, frames, p);
    }

private:
    const std::vector<float>& left;
    const std::vector<float>& right;
    BlockSink sink;
    std::vector<float> l, r;
    int position = 0;
};

struct HostSituation
{
    const char* what;
    bool preparedWithPowerOn;
    std::function<void (Feeder&)> run;
    double sampleRate = 48000.0;

    /** The chains glide their controls, as the plug-in has them do. */
    bool glides = false;
};

/** The rate of the situations' material, and of every situation but the low-rate one. */
constexpr double situationRate = 48000.0;

/** Three seconds of each channel's material for the situations. */
inline std::vector<float> situationMaterial (int channel)
{
    return variedSignal (situationRate, 3.0, channel == 0 ? 3u : 4u);
}

inline std::vector<HostSituation> hostSituations()
{
    const auto busy = controls (false, 90, 70, 80, 60, 75, 100, 0);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    return {
        { "every block size from 1 to 4096, the mode flipping now and then", true,
          [=] (Feeder& feed) {
              auto p = busy;
              for (int size = 1; size <= 4096; size += size < 300 ? 1 : 61)
              {
                  if (size % 53 == 0)
                      p.focusMode = ! p.focusMode;
                  feed.block (size, 2, p);
              }
          } },
        { "sizes changing at random with every control changing at every boundary", true,
          [] (Feeder& feed) {
              Noise random (42);
              for (int b = 0; b < 400; ++b)
              {
                  const auto p = controls (random.below (4) == 0, random.percent(), random.percent(),
                                           random.percent(), random.percent(), random.percent(),
                                           random.percent(), (float) random.next() * 18.0f);
                  feed.block (1 + random.below (700), 2, p);
              }
          } },
        { "mono blocks, then stereo blocks (channel 1 must have stayed untouched)", true,
          [=] (Feeder& feed) {
              for (int b = 0; b < 150; ++b)
                  feed.block (256 + b, 1, busy);
              for (int b = 0; b < 150; ++b)
                  feed.block (300, 2, busy);
          } },
        { "mode ramps reversed before they finish", true,
          [=] (Feeder& feed) {
              auto p = busy;
              for (int b = 0; b < 120; ++b)
              {
                  p.focusMode = (b / 5) % 2 == 1; // a flip every 2500 frames, well inside a 7200-frame ramp
                  feed.block (500, 2, p);
              }
          } },
        { "prepared with power off, then switched on: the fade-in", false,
          [=] (Feeder& feed) {
              auto p = busy;
              for (int b = 0; b < 40; ++b)
              {
                  p.powerOn = b >= 3;
                  feed.block (111, 2, p);
              }
          } },
        { "NaN, infinities and huge values in the input, then clean blocks", true,
          [=] (Feeder& feed) {
              const float bad[] = { nan, inf, -inf, 3.0e38f, -1.0e31f };
              for (int b = 0; b < 60; ++b)
              {
                  auto p = busy;
                  p.focusMode = b % 20 >= 10;
                  feed.block (400, 2, p, [&] (float* l, float* r) {
                      if (b % 4 == 1)
                          (b % 8 == 1 ? l : r)[b * 7 % 400] = bad[(b / 4) % 5];
                  });
              }
          } },
        { "digital silence, negative zeros and values below the smallest normal float", true,
          [=] (Feeder& feed) {
              for (int b = 0; b < 40; ++b)
              {
                  auto p = busy;
                  p.focusMode = b >= 30;
                  feed.block (256, 2, p, [&] (float* l, float* r) {
                      for (int i = 0; i < 256; ++i)
                      {
                          l[i] = b % 3 == 0 ? -0.0f : (b % 3 == 1 ? 0.0f : l[i] * 1.0e-39f);
                          r[i] = b % 2 == 0 ? -0.0f : r[i] * 1.0e-40f;
                      }
                  });
              }
          } },
        { "8 kHz, where the edge band's low-pass and the air band lie above half the rate", true,
          [=] (Feeder& feed) {
              auto p = busy;
              for (int b = 0; b < 60; ++b)
              {
                  p.focusMode = b % 20 >= 10;
                  feed.block (256, 2, p);
              }
          },
          8000.0 },
        { "controls gliding: changes of every kind, many landing mid-glide, blocks of 1 to 900 frames",
          true,
          [=] (Feeder& feed) {
              Noise random (23);
              auto p = busy;
              for (int b = 0; b < 240; ++b)
              {
                  // A change every third block, about 1350 frames apart against a 1440-frame glide.
                  switch (b % 3 == 0 ? (b / 3) % 5 : -1)
                  {
                      case 0: // everything at once, the character too now and then
                          p.focusMode = random.below (3) == 0 ? ! p.focusMode : p.focusMode;
                          for (auto* percent : { &p.amountPercent, &p.warmthPercent, &p.presencePercent,
                                                 &p.edgePercent, &p.airPercent, &p.mixPercent })
                              *percent = random.percent();
                          p.outputDecibels = (float) random.next() * 18.0f;
                          break;
                      case 1: // the mix and the gain alone: the characters stay at rest
                          p.mixPercent = random.percent();
                          p.outputDecibels = (float) random.next() * 18.0f;
                          break;
                      case 2: p.amountPercent = random.percent(); break;
                      case 3: p.airPercent = random.percent(); break;
                      default: break; // the same controls again: nothing new starts
                  }
                  feed.block (1 + random.below (900), b % 17 == 5 ? 1 : 2, p);
              }
          },
          situationRate, true },
    };
}
} // namespace orvane::model
