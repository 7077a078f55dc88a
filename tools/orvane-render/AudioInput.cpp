#include "AudioInput.h"

#include <array>
#include <optional>
#include <vector>

namespace orvane::render
{
namespace
{
// What streaming writers leave in a length field until they finish.
constexpr juce::uint32 unfinishedSize = 0xffffffffu;

// RIFF and AIFF keep sizes in 32 bits; a longer view cannot be described in a patched field.
constexpr juce::int64 largest32BitSize = 0xfffffffeLL;

// STREAMINFO, the first metadata block of every FLAC stream, holds the total number of samples in
// the 36 bits that end 26 bytes into the file ("fLaC", the block header, then 10 bytes of block and
// frame sizes and 28 bits of rate, channels and sample size).
constexpr juce::int64 flacTotalSamplesOffset = 21;
constexpr int flacTotalSamplesBytes = 5;

/** A few bytes of a stream replaced by others, e.g. a length field set to the true length. */
struct Patch
{
    juce::int64 offset = 0;
    std::array<juce::uint8, 8> bytes {};
    int size = 0;
};

Patch littleEndian32 (juce::int64 offset, juce::uint32 value)
{
    Patch patch { offset, {}, 4 };
    for (int i = 0; i < 4; ++i)
        patch.bytes[(size_t) i] = (juce::uint8) (value >> (8 * i));
    return patch;
}

Patch littleEndian64 (juce::int64 offset, juce::uint64 value)
{
    Patch patch { offset, {}, 8 };
    for (int i = 0; i < 8; ++i)
        patch.bytes[(size_t) i] = (juce::uint8) (value >> (8 * i));
    return patch;
}

Patch bigEndian32 (juce::int64 offset, juce::uint32 value)
{
    Patch patch { offset, {}, 4 };
    for (int i = 0; i < 4; ++i)
        patch.bytes[(size_t) i] = (juce::uint8) (value >> (8 * (3 - i)));
    return patch;
}

/** The stream as a format reader should see it: some bytes patched, and possibly ending before
    the real end (a damaged chunk after the audio is left out). */
class PatchedStream : public juce::InputStream
{
public:
    PatchedStream (std::unique_ptr<juce::InputStream> sourceStream, juce::int64 viewLength, std::vector<Patch> changes)
        : source (std::move (sourceStream)), length (viewLength), patches (std::move (changes))
    {
    }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        // Readers skip chunks by seeking past them; past the end simply means exhausted.
        position = juce::jlimit<juce::int64> (0, length, newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        const auto wanted = (int) juce::jmin<juce::int64> (maxBytes, length - position);
        if (wanted <= 0 || ! source->setPosition (position))
            return 0;

        const auto got = source->read (destination, wanted);
        if (got <= 0)
            return 0;

        auto* bytes = static_cast<juce::uint8*> (destination);
        for (const auto& patch : patches)
            for (int i = 0; i < patch.size; ++i)
            {
                const auto at = patch.offset + i - position;
                if (at >= 0 && at < got)
                    bytes[at] = patch.bytes[(size_t) i];
            }

        position += got;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    juce::int64 length;
    std::vector<Patch> patches;
    juce::int64 position = 0;
};

/** Reads raw bytes at a place; false when the stream holds fewer. */
bool readAt (juce::InputStream& stream, juce::int64 offset, void* destination, int size)
{
    return stream.setPosition (offset) && stream.read (destination, size) == size;
}

/** A chunk's four-character name as text for a message, anything unprintable shown as '?'. */
juce::String chunkName (const juce::uint8* p)
{
    juce::String name;
    for (int i = 0; i < 4; ++i)
        name += (p[i] >= 32 && p[i] < 127) ? (juce::juce_wchar) p[i] : (juce::juce_wchar) '?';
    return name;
}

bool isName (const juce::uint8* p, const char* name)
{
    return std::memcmp (p, name, 4) == 0;
}

/** What our own reading of a WAV or AIFF header found: where the view a format reader gets ends,
    which length fields it gets corrected, and how many frames the audio really holds. */
struct Layout
{
    juce::int64 viewLength = 0;
    std::vector<Patch> patches;
    std::optional<juce::int64> declaredFrames; // empty when the file leaves its length unfilled
    std::optional<juce::int64> heldFrames;     // empty when the frame size is not one we know
    juce::int64 dataBytes = 0;                 // the audio bytes the file holds
    juce::String error;
};

/** The channel count is a 16-bit field; JUCE's readers take it as signed, so a count from 32768 up
    would reach them as a negative number and make them copy channels that do not exist. */
bool isChannelCountReadable (int channels)
{
    return channels >= 1 && channels <= 32767;
}

juce::String damaged (const juce::String& why)
{
    return "the file's header is damaged (" + why + ")";
}

juce::String runsPastTheEnd (const juce::uint8* name)
{
    return damaged ("its \"" + chunkName (name) + "\" chunk runs past the end of the file");
}

/** RIFF WAV and RF64: chunks of little-endian sizes, each padded to an even length. */
std::optional<Layout> inspectWav (juce::InputStream& stream, juce::int64 fileLength)
{
    juce::uint8 header[12];
    if (! readAt (stream, 0, header, 12) || ! isName (header + 8, "WAVE"))
        return {};
    const auto isRf64 = isName (header, "RF64");
    if (! isRf64 && ! isName (header, "RIFF"))
        return {};

    Layout layout;
    juce::int64 position = 12;
    juce::uint64 rf64DataSize = 0;
    if (isRf64)
    {
        juce::uint8 ds64[36];
        if (! readAt (stream, 12, ds64, 36) || ! isName (ds64, "ds64") || juce::ByteOrder::littleEndianInt (ds64 + 4) < 28)
        {
            layout.error = damaged ("an RF64 file without its size chunk");
            return layout;
        }
        rf64DataSize = juce::ByteOrder::littleEndianInt64 (ds64 + 16);
        position = 20 + (juce::int64) juce::ByteOrder::littleEndianInt (ds64 + 4);
    }

    int bytesPerFrame = 0;
    std::optional<juce::int64> dataStart;
    juce::int64 dataBytes = 0;
    bool lengthUnfilled = false;
    juce::int64 declaredBytes = 0;
    layout.viewLength = fileLength;

    while (position + 8 <= fileLength)
    {
        juce::uint8 chunk[8];
        if (! readAt (stream, position, chunk, 8))
            break;
        const auto size = juce::ByteOrder::littleEndianInt (chunk + 4);
        const auto body = position + 8;
        const auto remaining = fileLength - body;

        if (isName (chunk, "data"))
        {
            if (dataStart)
            {
                layout.error = damaged ("two data chunks");
                return layout;
            }
            dataStart = body;
            declaredBytes = (isRf64 && size == unfinishedSize) ? (juce::int64) juce::jmin<juce::uint64> (rf64DataSize, (juce::uint64) INT64_MAX)
                                                               : (juce::int64) size;
            lengthUnfilled = declaredBytes == 0 || (! isRf64 && size == unfinishedSize);

            if (lengthUnfilled || declaredBytes >= remaining)
            {
                // The audio runs to the end of the file: nothing after it is read.
                dataBytes = isRf64 ? remaining : juce::jmin (remaining, largest32BitSize);
                layout.viewLength = body + dataBytes;
                if (isRf64)
                    layout.patches.push_back (littleEndian64 (28, (juce::uint64) dataBytes));
                else
                    layout.patches.push_back (littleEndian32 (position + 4, (juce::uint32) dataBytes));
                break;
            }
            dataBytes = declaredBytes;
            position = body + declaredBytes + (declaredBytes & 1);
            continue;
        }

        if ((juce::int64) size > remaining)
        {
            // A damaged chunk after the audio costs nothing: the view ends before it.
            if (dataStart)
            {
                layout.viewLength = position;
                break;
            }
            layout.error = runsPastTheEnd (chunk);
            return layout;
        }

        if (isName (chunk, "fmt "))
        {
            juce::uint8 format[16];
            if (size < 16 || ! readAt (stream, body, format, 16))
            {
                layout.error = damaged ("its format chunk is too short");
                return layout;
            }
            const auto channels = (int) juce::ByteOrder::littleEndianShort (format + 2);
            if (! isChannelCountReadable (channels))
            {
                layout.error = damaged ("its format chunk says " + juce::String (channels) + " channels");
                return layout;
            }
            const auto bits = (int) juce::ByteOrder::littleEndianShort (format + 14);
            bytesPerFrame = (bits > 0 && bits <= 64) ? channels * bits / 8 : 0;
        }
        position = body + (juce::int64) size + (size & 1);
    }

    if (! dataStart)
    {
        layout.error = "it holds no audio data";
        return layout;
    }

    if (isRf64)
        layout.patches.push_back (littleEndian64 (20, (juce::uint64) (layout.viewLength - 8)));
    else if (layout.viewLength - 8 <= largest32BitSize)
        layout.patches.push_back (littleEndian32 (4, (juce::uint32) (layout.viewLength - 8)));

    layout.dataBytes = dataBytes;
    if (bytesPerFrame > 0)
    {
        layout.heldFrames = dataBytes / bytesPerFrame;
        if (! lengthUnfilled)
            layout.declaredFrames = declaredBytes / bytesPerFrame;
    }
    return layout;
}

/** AIFF and AIFC: chunks of big-endian sizes; the frame count is in COMM, the audio in SSND after
    an offset of its own. */
std::optional<Layout> inspectAiff (juce::InputStream& stream, juce::int64 fileLength)
{
    juce::uint8 header[12];
    if (! readAt (stream, 0, header, 12) || ! isName (header, "FORM")
        || ! (isName (header + 8, "AIFF") || isName (header + 8, "AIFC")))
        return {};

    Layout layout;
    layout.viewLength = fileLength;
    juce::int64 position = 12;
    std::optional<juce::int64> commAt, ssndAt, dataStart;
    juce::uint32 commFrames = 0;
    int bytesPerFrame = 0;
    juce::int64 dataBytes = 0;
    bool dataUnfilled = false;

    while (position + 8 <= fileLength)
    {
        juce::uint8 chunk[8];
        if (! readAt (stream, position, chunk, 8))
            break;
        const auto size = juce::ByteOrder::bigEndianInt (chunk + 4);
        const auto body = position + 8;
        const auto remaining = fileLength - body;

        if (isName (chunk, "SSND"))
        {
            juce::uint8 offsets[8];
            if (ssndAt || ! readAt (stream, body, offsets, 8))
            {
                layout.error = damaged (ssndAt ? "two sound data chunks" : "its sound data chunk is cut short");
                return layout;
            }
            ssndAt = position;
            const auto offset = (juce::int64) juce::ByteOrder::bigEndianInt (offsets);
            if (offset > remaining - 8)
            {
                layout.error = damaged ("its sound data starts past the end of the file");
                return layout;
            }
            dataStart = body + 8 + offset;
            dataUnfilled = size == 0 || size == unfinishedSize;
            const auto declaredBytes = (juce::int64) size - 8 - offset;

            if (dataUnfilled || declaredBytes >= fileLength - *dataStart)
            {
                dataBytes = juce::jmin (fileLength - *dataStart, largest32BitSize - 8 - offset);
                layout.viewLength = *dataStart + dataBytes;
                layout.patches.push_back (bigEndian32 (position + 4, (juce::uint32) (8 + offset + dataBytes)));
                break;
            }
            if (declaredBytes < 0)
            {
                layout.error = damaged ("its sound data chunk is shorter than its own offset");
                return layout;
            }
            dataBytes = declaredBytes;
            position = body + (juce::int64) size + (size & 1);
            continue;
        }

        if ((juce::int64) size > remaining)
        {
            if (ssndAt && commAt)
            {
                layout.viewLength = position;
                break;
            }
            layout.error = runsPastTheEnd (chunk);
            return layout;
        }

        if (isName (chunk, "COMM"))
        {
            juce::uint8 common[8];
            if (commAt || size < 18 || ! readAt (stream, body, common, 8))
            {
                layout.error = damaged (commAt ? "two common chunks" : "its common chunk is too short");
                return layout;
            }
            commAt = body;
            const auto channels = (int) juce::ByteOrder::bigEndianShort (common);
            if (! isChannelCountReadable (channels))
            {
                layout.error = damaged ("its common chunk says " + juce::String (channels) + " channels");
                return layout;
            }
            commFrames = juce::ByteOrder::bigEndianInt (common + 2);
            const auto bits = (int) juce::ByteOrder::bigEndianShort (common + 6);
            bytesPerFrame = (bits > 0 && bits <= 64) ? channels * bits / 8 : 0;
        }
        position = body + (juce::int64) size + (size & 1);
    }

    if (! dataStart || ! commAt)
    {
        layout.error = dataStart ? damaged ("it has no common chunk") : "it holds no audio data";
        return layout;
    }

    layout.patches.push_back (bigEndian32 (4, (juce::uint32) juce::jmin (layout.viewLength - 8, largest32BitSize)));

    layout.dataBytes = dataBytes;
    if (bytesPerFrame > 0)
    {
        auto held = dataBytes / bytesPerFrame;
        const auto frameCountUnfilled = commFrames == 0 || commFrames == unfinishedSize;
        if (! frameCountUnfilled)
        {
            layout.declaredFrames = (juce::int64) commFrames;
            held = juce::jmin (held, (juce::int64) commFrames);
        }
        else if (! dataUnfilled)
            layout.declaredFrames = held; // the sound chunk's size says it
        layout.heldFrames = held;
        // The reader takes the smaller of the two counts; both say what is held.
        layout.patches.push_back (bigEndian32 (*commAt + 2, (juce::uint32) held));
    }
    return layout;
}

std::unique_ptr<juce::AudioFormatReader> createReader (const juce::Array<juce::AudioFormat*>& formats,
                                                       std::unique_ptr<juce::InputStream> stream,
                                                       juce::AudioFormat** usedFormat = nullptr)
{
    for (auto* format : formats)
    {
        stream->setPosition (0);
        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release(); // the reader owns it now
            if (usedFormat != nullptr)
                *usedFormat = format;
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
    }
    return nullptr;
}

/** Decodes a FLAC stream to its end to count the frames it really holds: its header's total is
    read as "unknown", which makes the reader count them. Empty when the header is not where a
    plain FLAC file has it. */
std::optional<juce::int64> countFlacFrames (const std::function<std::unique_ptr<juce::InputStream>()>& openStream)
{
    auto stream = openStream();
    if (stream == nullptr)
        return {};
    juce::uint8 magic[4];
    if (! readAt (*stream, 0, magic, 4) || ! isName (magic, "fLaC"))
        return {};

    juce::uint8 lengthBytes[flacTotalSamplesBytes];
    if (! readAt (*stream, flacTotalSamplesOffset, lengthBytes, flacTotalSamplesBytes))
        return {};
    Patch unknownLength { flacTotalSamplesOffset, {}, flacTotalSamplesBytes };
    unknownLength.bytes[0] = (juce::uint8) (lengthBytes[0] & 0xf0); // the upper half is the sample size
    const auto length = stream->getTotalLength();

    juce::FlacAudioFormat flac;
    auto counter = createReader ({ &flac }, std::make_unique<PatchedStream> (std::move (stream), length,
                                                                            std::vector<Patch> { unknownLength }));
    if (counter == nullptr)
        return {};
    return counter->lengthInSamples;
}

juce::String lengthNote (std::optional<juce::int64> declared, juce::int64 held)
{
    if (! declared)
        return "the file does not say how long it is (its length was never filled in); rendering the "
               + juce::String (held) + " frames it holds";
    return "the file says " + juce::String (*declared) + " frames but holds " + juce::String (held) + "; rendering "
           + juce::String (held);
}
} // namespace

AudioInput openAudioInput (const juce::Array<juce::AudioFormat*>& formats,
                           const std::function<std::unique_ptr<juce::InputStream>()>& openStream)
{
    AudioInput input;
    auto stream = openStream();
    if (stream == nullptr)
    {
        input.error = "it cannot be opened";
        return input;
    }

    const auto fileLength = stream->getTotalLength();
    auto layout = inspectWav (*stream, fileLength);
    if (! layout)
        layout = inspectAiff (*stream, fileLength);
    if (layout && layout->error.isNotEmpty())
    {
        input.error = layout->error;
        return input;
    }

    juce::AudioFormat* format = nullptr;
    if (layout)
        input.reader = createReader (
            formats, std::make_unique<PatchedStream> (std::move (stream), layout->viewLength, layout->patches), &format);
    else
        input.reader = createReader (formats, std::move (stream), &format);

    if (input.reader == nullptr)
    {
        input.error = "not a readable WAV, AIFF or FLAC file";
        return input;
    }

    auto& reader = *input.reader;
    if (layout)
    {
        // Whatever else the header says, the reader never reads past the audio bytes that exist.
        const auto frameBytes = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
        reader.lengthInSamples = frameBytes > 0 ? juce::jmin (reader.lengthInSamples, layout->dataBytes / frameBytes) : 0;

        // The patched header already says what is held; the reader must never read further.
        if (layout->heldFrames)
        {
            reader.lengthInSamples = juce::jmin (reader.lengthInSamples, *layout->heldFrames);
            if (! layout->declaredFrames || *layout->declaredFrames > *layout->heldFrames)
                input.note = lengthNote (layout->declaredFrames, reader.lengthInSamples);
        }
    }
    else if (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr)
    {
        // A stream whose header this cannot patch (e.g. one behind an ID3 tag) is read as it says.
        const auto decoded = countFlacFrames (openStream);
        if (decoded && *decoded < reader.lengthInSamples)
        {
            input.note = "the file says " + juce::String (reader.lengthInSamples) + " frames but its FLAC stream decodes to "
                         + juce::String (*decoded) + "; rendering " + juce::String (*decoded);
            reader.lengthInSamples = *decoded;
        }
    }

    if (reader.lengthInSamples <= 0)
    {
        input.reader.reset();
        input.note = {};
        input.error = "it holds no audio frames";
    }
    return input;
}
} // namespace orvane::render
