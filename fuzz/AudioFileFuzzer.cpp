// Feeds arbitrary bytes to the renderer's file reading, as damaged, unfinished or hostile audio
// files would: whatever the bytes, opening either fails with a reason or gives a reader that never
// claims more frames than the bytes can hold, and reading every frame is safe.
#include "AudioInput.h"

#include <cstdio>
#include <cstdlib>

namespace
{
void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// More than the default input length of the fuzzer can hold, so every frame of a WAV or AIFF is read.
constexpr juce::int64 framesReadAtMost = 1 << 20;
constexpr int blockFrames = 4096;
constexpr int channelsReadAtMost = 8;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The formats the renderer reads; created once, as their construction is the same every time.
    static auto* wav = new juce::WavAudioFormat();
    static auto* aiff = new juce::AiffAudioFormat();
    static auto* flac = new juce::FlacAudioFormat();
    static const juce::Array<juce::AudioFormat*> formats { wav, aiff, flac };

    auto input = orvane::render::openAudioInput (
        formats, [&] { return std::make_unique<juce::MemoryInputStream> (data, size, false); });

    if (input.reader == nullptr)
    {
        require (input.error.isNotEmpty(), "a file that cannot be read says why");
        return 0;
    }
    auto& reader = *input.reader;
    require (input.error.isEmpty(), "a file that opens has no error");
    require (reader.lengthInSamples > 0, "a file that opens holds frames");

    // Uncompressed audio cannot hold more frames than it has bytes.
    const auto bytesPerFrame = std::max<juce::int64> (1, (juce::int64) reader.numChannels * reader.bitsPerSample / 8);
    if (reader.getFormatName() != flac->getFormatName())
        require (reader.lengthInSamples * bytesPerFrame <= (juce::int64) size,
                 "a WAV or AIFF never claims more frames than its bytes hold");

    const auto channels = (int) std::min<unsigned int> (reader.numChannels, channelsReadAtMost);
    if (channels < 1)
        return 0;
    juce::AudioBuffer<float> block (channels, blockFrames);
    const auto frames = std::min (reader.lengthInSamples, framesReadAtMost);
    for (juce::int64 position = 0; position < frames; position += blockFrames)
        reader.read (&block, 0, (int) std::min<juce::int64> (blockFrames, frames - position), position, true, true);
    return 0;
}
