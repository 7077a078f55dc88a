// Cost of the processor's processBlock per stereo sample frame, as a host drives it.
//   ns_per_frame: CPU time per stereo frame (shown in seconds with an SI prefix, "n" = nanoseconds)
//   realtime_x:   seconds of audio processed per second of CPU time (the real-time factor)
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

namespace
{
void runProcessBlock (benchmark::State& state, bool high, bool automated = false, bool delta = false,
                      bool matchLevel = false, std::optional<OrvaneAudioProcessor::ChannelMode> channels = {})
{
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto focus = state.range (2) != 0;

    OrvaneAudioProcessor processor;
    processor.setParamValue ("mode", focus ? 1.0f : 0.0f);
    processor.setProcessingQuality (high ? OrvaneAudioProcessor::ProcessingQuality::high
                                         : OrvaneAudioProcessor::ProcessingQuality::standard);
    processor.setDeltaOn (delta);
    processor.setMatchLevelOn (matchLevel);
    processor.setChannelMode (channels.value_or (OrvaneAudioProcessor::ChannelMode::stereo));
    processor.prepareToPlay (sampleRate, blockSize);

    // Pink-ish noise plus a tone at about -12 dBFS: a realistic signal, not silence.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1);
    float pink = 0.0f;
    std::vector<float> source ((size_t) blockSize * 64);
    for (size_t i = 0; i < source.size(); ++i)
    {
        pink = 0.97f * pink + 0.03f * (random.nextFloat() * 2.0f - 1.0f);
        source[i] = 0.18f * (float) std::sin (0.05 * (double) i) + 1.5f * pink;
    }

    juce::MidiBuffer midi;
    size_t offset = 0;
    // The copy of fresh input stays inside the timing: pausing and resuming the clock costs a few
    // hundred nanoseconds, far more than copying a block, and showed up as a per-block cost at small
    // block sizes.
    for (auto _ : state)
    {
        // Where the channel mode is measured, the right channel plays other frames of the source, so
        // that the side is not silent.
        for (int c = 0; c < 2; ++c)
        {
            const auto from = channels && c == 1 ? (offset + source.size() / 2) % (source.size() - (size_t) blockSize) : offset;
            buffer.copyFrom (c, 0, source.data() + from, blockSize);
        }
        offset = (offset + (size_t) blockSize) % (source.size() - (size_t) blockSize);

        // Automation moving "presence" every block keeps the controls gliding all the time.
        if (automated)
            processor.setParamValue ("presence", (float) (offset % 100));

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto frames = (double) state.iterations() * blockSize;
    state.counters["ns_per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
    state.SetLabel (std::string (focus ? "Focus" : "Smooth") + (high ? ", High quality" : "")
                    + (automated ? ", gliding" : "") + (delta ? ", Delta" : "") + (matchLevel ? ", Match level" : "")
                    + (channels ? std::string (", ") + OrvaneAudioProcessor::getChannelModeKey (*channels) : ""));
}

void processBlockBenchmark (benchmark::State& state)
{
    runProcessBlock (state, false);
}

/** Standard (high:0) and High quality (high:1) side by side. */
void processBlockQuality (benchmark::State& state)
{
    runProcessBlock (state, state.range (3) != 0);
}

/** Steady controls (automated:0) against "presence" moved by automation before every block
    (automated:1), so that the controls glide all the time; Standard and High quality. */
void processBlockGliding (benchmark::State& state)
{
    runProcessBlock (state, state.range (3) != 0, state.range (4) != 0);
}

/** The listening aids against the same settings without them: listen 0 none, 1 Delta, 2 Match
    level, 3 both. */
void processBlockListening (benchmark::State& state)
{
    const auto listen = state.range (4);
    runProcessBlock (state, state.range (3) != 0, false, (listen & 1) != 0, (listen & 2) != 0);
}

/** The channel modes against Stereo, with a right channel other than the left: channels 0 Stereo,
    1 Mid and side, 2 Mid only, 3 Side only. */
void processBlockChannels (benchmark::State& state)
{
    using Mode = OrvaneAudioProcessor::ChannelMode;
    const Mode modes[] = { Mode::stereo, Mode::midSide, Mode::midOnly, Mode::sideOnly };
    runProcessBlock (state, state.range (3) != 0, false, false, false, modes[state.range (4)]);
}
} // namespace

BENCHMARK (processBlockBenchmark)
    ->ArgNames ({ "rate", "block", "focus" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 32, 128, 512, 2048 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockQuality)
    ->ArgNames ({ "rate", "block", "focus", "high" })
    ->ArgsProduct ({ { 44100, 48000 }, { 128, 512 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockGliding)
    ->ArgNames ({ "rate", "block", "focus", "high", "automated" })
    ->ArgsProduct ({ { 48000 }, { 64, 512 }, { 1 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockListening)
    ->ArgNames ({ "rate", "block", "focus", "high", "listen" })
    ->ArgsProduct ({ { 48000 }, { 512 }, { 0, 1 }, { 0, 1 }, { 0, 1, 2, 3 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockChannels)
    ->ArgNames ({ "rate", "block", "focus", "high", "channels" })
    ->ArgsProduct ({ { 48000 }, { 512 }, { 0, 1 }, { 0, 1 }, { 0, 1, 2, 3 } })
    ->Unit (benchmark::kMicrosecond);
