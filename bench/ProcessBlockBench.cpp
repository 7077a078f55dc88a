// Cost of the processor's processBlock per stereo sample frame, as a host drives it.
//   ns_per_frame: CPU time per stereo frame (shown in seconds with an SI prefix, "n" = nanoseconds)
//   realtime_x:   seconds of audio processed per second of CPU time (the real-time factor)
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

namespace
{
/** 64 blocks of pink-ish noise plus a tone at about -12 dBFS: a realistic signal, not silence. */
std::vector<float> makeSource (int blockSize)
{
    juce::Random random (1);
    float pink = 0.0f;
    std::vector<float> source ((size_t) blockSize * 64);
    for (size_t i = 0; i < source.size(); ++i)
    {
        pink = 0.97f * pink + 0.03f * (random.nextFloat() * 2.0f - 1.0f);
        source[i] = 0.18f * (float) std::sin (0.05 * (double) i) + 1.5f * pink;
    }
    return source;
}

void runProcessBlock (benchmark::State& state, bool high, bool automated = false, bool delta = false,
                      bool matchLevel = false, std::optional<OrvaneAudioProcessor::ChannelMode> channels = {},
                      bool display = false)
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

    // An open live display reads the feed; it takes the packets after every block, as an editor
    // that keeps up does, so the audio thread always finds room and copies every block.
    std::optional<DisplayFeed::Reader> reader;
    if (display)
        reader.emplace (processor.getDisplayFeed());

    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto source = makeSource (blockSize);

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

        if (reader.has_value())
            reader->readAll ([] (const DisplayFeed::Packet&) {});
    }

    const auto frames = (double) state.iterations() * blockSize;
    state.counters["ns_per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
    state.SetLabel (std::string (focus ? "Focus" : "Smooth") + (high ? ", High quality" : "")
                    + (automated ? ", gliding" : "") + (delta ? ", Delta" : "") + (matchLevel ? ", Match level" : "")
                    + (channels ? std::string (", ") + OrvaneAudioProcessor::getChannelModeKey (*channels) : "")
                    + (display ? ", display open" : ""));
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

/** The live display closed (display:0) and open (display:1), in each quality and character. */
void processBlockDisplay (benchmark::State& state)
{
    runProcessBlock (state, state.range (3) != 0, false, false, false, {}, state.range (4) != 0);
}

/** The same two side by side in one loop: two processors, one with its display open, take turns
    on the same input, each block timed on its own, so that both see the same state of the machine
    (a shared machine's speed drifts by more than the difference between them over the seconds
    that separate two benchmarks). They take turns in runs of blocksPerTurn blocks, a few
    milliseconds, not block by block: a core can run slower for a while after code on its widest
    vectors, and block by block that slowdown would fall on both alike and not show up as the open
    one's cost. open_percent is the open one's time over the closed one's, in percent. */
void processBlockDisplayPaired (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto high = state.range (3) != 0;

    OrvaneAudioProcessor closed, open;
    for (auto* p : { &closed, &open })
    {
        p->setParamValue ("mode", state.range (2) != 0 ? 1.0f : 0.0f);
        p->setProcessingQuality (high ? OrvaneAudioProcessor::ProcessingQuality::high
                                      : OrvaneAudioProcessor::ProcessingQuality::standard);
        p->prepareToPlay (sampleRate, blockSize);
    }
    DisplayFeed::Reader reader (open.getDisplayFeed());

    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto source = makeSource (blockSize);

    juce::MidiBuffer midi;
    size_t offset = 0;
    double closedSeconds = 0.0, openSeconds = 0.0;
    const auto timed = [&] (OrvaneAudioProcessor& p) {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source.data() + offset, blockSize);
        const auto start = std::chrono::steady_clock::now();
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };

    // Each goes first every other time, so that neither always finds the caches as the other left
    // them, and both play the same stretch of the input. The open one's editor takes the packets
    // after every block, as one that keeps up does.
    constexpr int blocksPerTurn = 512;
    bool openFirst = false;
    for (auto _ : state)
    {
        const auto stretchStart = offset;
        for (auto* p : { openFirst ? &open : &closed, openFirst ? &closed : &open })
        {
            offset = stretchStart;
            auto& seconds = p == &open ? openSeconds : closedSeconds;
            for (int b = 0; b < blocksPerTurn; ++b)
            {
                seconds += timed (*p);
                reader.readAll ([] (const DisplayFeed::Packet&) {});
                offset = (offset + (size_t) blockSize) % (source.size() - (size_t) blockSize);
            }
        }
        openFirst = ! openFirst;
    }

    const auto frames = (double) state.iterations() * blocksPerTurn * blockSize;
    state.counters["closed_ns_per_frame"] = 1.0e9 * closedSeconds / frames;
    state.counters["open_ns_per_frame"] = 1.0e9 * openSeconds / frames;
    state.counters["open_percent"] = 100.0 * openSeconds / closedSeconds;
    state.SetLabel (std::string (state.range (2) != 0 ? "Focus" : "Smooth") + (high ? ", High quality" : ""));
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

BENCHMARK (processBlockDisplay)
    ->ArgNames ({ "rate", "block", "focus", "high", "display" })
    ->ArgsProduct ({ { 48000 }, { 512 }, { 0, 1 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockDisplayPaired)
    ->ArgNames ({ "rate", "block", "focus", "high" })
    ->ArgsProduct ({ { 48000 }, { 512 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
