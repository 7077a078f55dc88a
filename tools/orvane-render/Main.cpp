// orvane-render: runs the plug-in's processor over an audio file the way a host does, block by block,
// and writes the result. Without an input file it renders a built-in demo clip.
#include "AudioInput.h"
#include "DemoClip.h"
#include "PluginProcessor.h"
#include "StrictNumber.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace
{
constexpr int defaultBlockSize = 512;
constexpr int maxBlockSize = 65536;
constexpr double demoSampleRate = 48000.0;
constexpr double demoSeconds = 8.0;
constexpr int demoBitDepth = 24;

// Files shorter than this render too fast for a progress bar to be worth drawing.
constexpr juce::int64 progressBarMinimumSamples = 20 * 48000;

std::atomic<bool> interrupted { false };

/** A failure the user caused or can fix: printed as one line, then the program exits non-zero. */
struct RenderError
{
    juce::String message;
    int exitCode = 1;
};

[[noreturn]] void fail (const juce::String& message, int exitCode = 1)
{
    throw RenderError { message, exitCode };
}

const char* const usage =
    "usage: orvane-render [--preset NAME] [--set ID=VALUE]... [--quality Q] [--channels C]\n"
    "                     [--delta] [--match-level] [--block-size N] INPUT OUTPUT\n"
    "       orvane-render [--preset NAME] [--set ID=VALUE]... [--quality Q] [--channels C]\n"
    "                     [--delta] [--match-level] [--block-size N] --out-dir DIR INPUT...\n"
    "       orvane-render [--preset NAME] [--set ID=VALUE]... [--quality Q] [--channels C]\n"
    "                     [--delta] [--match-level] [--block-size N] [--demo-dir DIR]\n"
    "       orvane-render --list-presets\n"
    "\n"
    "Runs the Orvane Harmonic Enhancer over INPUT (WAV, AIFF or FLAC, mono or stereo) and writes\n"
    "OUTPUT with the same sample rate, channel count and bit depth; the output format follows\n"
    "OUTPUT's extension (.wav, .aif, .aiff, .flac). With --out-dir it renders every INPUT with the\n"
    "same settings into DIR under the input's own name; a bad input is reported and the others\n"
    "still render. Without INPUT and OUTPUT it renders a built-in demo clip and writes\n"
    "orvane-demo-dry.wav and orvane-demo-enhanced.wav side by side into DIR (the current folder by\n"
    "default).\n"
    "\n"
    "  --preset NAME     start from a factory preset (exact name) or a user preset of that name\n"
    "  --set ID=VALUE    set one parameter in its own units, after the preset; repeatable.\n"
    "                    IDs: power (0/1), mode (0 Smooth, 1 Focus), amount, warmth, presence,\n"
    "                    edge, air, mix (0 to 100), output (-18 to 18 dB)\n"
    "  --quality Q       processing quality: standard (default) or high (the saturation\n"
    "                    oversampled, alias-free; its latency is removed from OUTPUT, which stays\n"
    "                    aligned with INPUT)\n"
    "  --channels C      where the harmonics go: stereo (default: left and right), mid-side (the\n"
    "                    mid and the side each), mid (the mid only; the side passes untouched)\n"
    "                    or side (the side only; the mid passes untouched)\n"
    "  --delta           write only what the enhancer changes: the output minus the input\n"
    "  --match-level     keep the output as loud as the input (BS.1770 loudness over about 3 s;\n"
    "                    the gain follows slowly, so the first seconds are not matched yet)\n"
    "  --block-size N    frames per processing block (default 512)\n"
    "  --out-dir DIR     render each INPUT into DIR under its own name (created if missing)\n"
    "  --list-presets    print the factory presets and the user presets found, then exit\n";

struct Options
{
    std::vector<std::pair<juce::String, juce::String>> settings;
    int blockSize = defaultBlockSize;
    OrvaneAudioProcessor::ProcessingQuality quality = OrvaneAudioProcessor::ProcessingQuality::standard;
    OrvaneAudioProcessor::ChannelMode channels = OrvaneAudioProcessor::ChannelMode::stereo;
    juce::String presetName;
    bool delta = false;
    bool matchLevel = false;
    bool listPresets = false;
    bool help = false;
    juce::File demoFolder = juce::File::getCurrentWorkingDirectory();
    std::optional<juce::File> outputFolder;
    juce::StringArray files;
};

std::optional<double> parseNumber (const juce::String& text)
{
    return orvane::readStrictNumber ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });
}

Options parseArguments (const juce::StringArray& args)
{
    Options options;

    auto takeValue = [&] (int& i) -> juce::String
    {
        if (i + 1 >= args.size())
            fail (args[i] + " needs a value", 2);
        return args[++i];
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--delta")
            options.delta = true;
        else if (arg == "--match-level")
            options.matchLevel = true;
        else if (arg == "--preset")
            options.presetName = takeValue (i);
        else if (arg == "--demo-dir")
            options.demoFolder = juce::File::getCurrentWorkingDirectory().getChildFile (takeValue (i));
        else if (arg == "--out-dir")
            options.outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (takeValue (i));
        else if (arg == "--block-size")
        {
            const auto text = takeValue (i);
            const auto value = parseNumber (text);
            if (! value || *value != std::floor (*value) || *value < 1 || *value > maxBlockSize)
                fail ("block size must be a whole number from 1 to " + juce::String (maxBlockSize) + ", not \""
                          + text + "\"",
                      2);
            options.blockSize = (int) *value;
        }
        else if (arg == "--quality")
        {
            const auto text = takeValue (i);
            if (text == "standard")
                options.quality = OrvaneAudioProcessor::ProcessingQuality::standard;
            else if (text == "high")
                options.quality = OrvaneAudioProcessor::ProcessingQuality::high;
            else
                fail ("quality must be standard or high, not \"" + text + "\"", 2);
        }
        else if (arg == "--channels")
        {
            const auto text = takeValue (i);
            const auto mode = OrvaneAudioProcessor::channelModeForKey (text);
            if (! mode)
                fail ("channels must be stereo, mid-side, mid or side, not \"" + text + "\"", 2);
            options.channels = *mode;
        }
        else if (arg == "--set")
        {
            const auto assignment = takeValue (i);
            if (! assignment.containsChar ('='))
                fail ("--set expects ID=VALUE, not \"" + assignment + "\"", 2);
            options.settings.emplace_back (assignment.upToFirstOccurrenceOf ("=", false, false).trim(),
                                           assignment.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (arg.startsWith ("--") && arg.length() > 2)
            fail ("unknown option " + arg, 2);
        else
            options.files.add (arg);
    }

    if (options.outputFolder)
    {
        if (options.files.isEmpty())
            fail ("--out-dir needs at least one INPUT", 2);
        return options;
    }
    if (options.files.size() == 1)
        fail ("expected both INPUT and OUTPUT (or neither, for the demo clip)", 2);
    if (options.files.size() > 2)
        fail ("too many file arguments: expected INPUT OUTPUT", 2);

    return options;
}

/** Checks one --set pair against the processor's parameter and returns the value to apply. */
float checkedValue (OrvaneAudioProcessor& processor, const juce::String& id, const juce::String& text)
{
    auto* parameter = processor.apvts.getParameter (id);
    if (parameter == nullptr)
        fail ("unknown parameter ID \"" + id + "\" (known: "
              + OrvaneAudioProcessor::getParameterIDs().joinIntoString (", ") + ")");

    const auto value = parseNumber (text);
    if (! value)
        fail ("value for " + id + " is not a number: \"" + text + "\"");

    const auto& range = parameter->getNormalisableRange();
    const auto isSwitch = dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr
                          || dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;

    if (isSwitch && (*value != 0.0 && *value != 1.0))
        fail ("value for " + id + " must be 0 or 1, not " + text.trim());

    if (*value < range.start || *value > range.end)
        fail ("value for " + id + " must be from " + juce::String (range.start) + " to " + juce::String (range.end)
              + ", not " + text.trim());

    return (float) *value;
}

void applyPreset (OrvaneAudioProcessor& processor, const juce::String& name)
{
    // Factory presets win over a user preset of the same name; an unknown name is an error here,
    // not the fallback values that the plug-in applies for a name it does not know.
    if (OrvaneAudioProcessor::getFactoryPresetNames().contains (name))
    {
        processor.applyFactoryPreset (name);
        return;
    }

    if (! processor.getUserPresetNames().contains (name, true))
        fail ("unknown preset \"" + name + "\" (see --list-presets)");

    if (! processor.loadUserPreset (name))
        fail ("cannot load user preset \"" + name + "\" from "
              + processor.presetManager.getPresetFile (name).getFullPathName());
}

void listPresets (OrvaneAudioProcessor& processor)
{
    std::cout << "Factory presets:\n";
    for (auto& name : OrvaneAudioProcessor::getFactoryPresetNames())
        std::cout << "  " << name << "\n";

    const auto userNames = processor.getUserPresetNames();
    std::cout << "User presets (" << processor.presetManager.getPresetDirectory().getFullPathName() << "):\n";
    if (userNames.isEmpty())
        std::cout << "  (none)\n";
    for (auto& name : userNames)
        std::cout << "  " << name << "\n";
}

juce::String decibels (float gain)
{
    if (gain <= 0.0f)
        return "-inf";
    return juce::String (juce::Decibels::gainToDecibels (gain, -1000.0f), 1);
}

/** Peak and RMS over every channel of everything passed through it. */
struct LevelMeter
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 count = 0;

    void add (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto* data = buffer.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
            {
                peak = std::max (peak, std::abs (data[i]));
                sumOfSquares += (double) data[i] * data[i];
            }
        }
        count += (juce::int64) numSamples * buffer.getNumChannels();
    }

    float rms() const { return count > 0 ? (float) std::sqrt (sumOfSquares / (double) count) : 0.0f; }
};

class ProgressBar
{
public:
    /** `label` stands before the bar, e.g. "3/12 vocals.wav" when many files render in turn. */
    ProgressBar (juce::int64 totalSamples, juce::String labelText)
        : total (totalSamples),
          label (std::move (labelText)),
          enabled (isatty (STDERR_FILENO) && totalSamples >= progressBarMinimumSamples)
    {
    }

    void update (juce::int64 done)
    {
        if (! enabled)
            return;
        const auto percent = (int) (100 * done / std::max<juce::int64> (1, total));
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        constexpr int width = 40;
        const auto filled = width * percent / 100;
        std::fprintf (stderr, "\r%s%s[%s%s] %3d%%", label.toRawUTF8(), label.isEmpty() ? "" : " ",
                      std::string ((size_t) filled, '#').c_str(), std::string ((size_t) (width - filled), ' ').c_str(),
                      percent);
        std::fflush (stderr);
    }

    void finish()
    {
        if (enabled && lastPercent >= 0)
            std::fprintf (stderr, "\r%*s\r", 48 + label.length() + 1, "");
    }

private:
    juce::int64 total;
    juce::String label;
    bool enabled;
    int lastPercent = -1;
};

/** A file stream that remembers whether any write failed, even after the writer that owns it has
    deleted it: not every format's writer reports a failed write, and a full disk must not pass
    for a finished file. */
class CheckedFileStream : public juce::OutputStream
{
public:
    CheckedFileStream (const juce::File& file, bool& failedFlag) : inner (file), failed (failedFlag)
    {
        failed = inner.failedToOpen() || ! inner.setPosition (0) || ! inner.truncate().wasOk();
    }

    ~CheckedFileStream() override
    {
        inner.flush();
        if (inner.getStatus().failed())
            failed = true;
    }

    void flush() override { inner.flush(); }
    bool setPosition (juce::int64 position) override { return check (inner.setPosition (position)); }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return check (inner.write (data, numBytes)); }

private:
    bool check (bool ok)
    {
        if (! ok)
            failed = true;
        return ok;
    }

    juce::FileOutputStream inner;
    bool& failed;
};

/** Writes audio through a format's writer into a temporary file that replaces the target only once
    everything was written, so a failure never leaves a partial or damaged file under the target's name. */
class SafeAudioFileWriter
{
public:
    SafeAudioFileWriter (juce::AudioFormat& format, const juce::File& target, double sampleRate, int channels,
                         int bitDepth)
        : file (target), temporary (target)
    {
        auto stream = std::make_unique<CheckedFileStream> (temporary.getFile(), failed);
        if (failed)
            fail ("cannot write " + target.getFullPathName() + ": the folder is not writable");

        writer.reset (format.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bitDepth, {}, 0));
        if (writer == nullptr)
            fail ("cannot write " + format.getFormatName() + " at " + juce::String (sampleRate) + " Hz, "
                  + juce::String (bitDepth) + " bit");
        stream.release(); // the writer owns the stream now
    }

    void write (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        if (! (writer->isFloatingPoint() ? writer->writeFromAudioSampleBuffer (buffer, 0, numSamples)
                                         : writeRoundedIntegers (buffer, numSamples))
            || failed)
            fail ("cannot write " + file.getFullPathName() + ": the disk may be full");
    }

    /** Finishes the file (the writer completes its header when destroyed) and moves it into place. */
    void commit()
    {
        writer.reset();
        if (failed)
            fail ("cannot write " + file.getFullPathName() + ": the disk may be full");
        if (! temporary.overwriteTargetFileWithTemporary())
            fail ("cannot replace " + file.getFullPathName());
    }

private:
    /** Integer files get each sample rounded to the nearest step of their bit depth, on the scale
        that JUCE's readers use (full scale = 2^(bits-1)). JUCE's own float-to-integer path scales by
        2^31 - 1 and truncates, which moves many samples by one step: a file rendered with the
        processor switched off would then no longer match its input. */
    bool writeRoundedIntegers (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        const auto bits = writer->getBitsPerSample();
        const auto scale = std::ldexp (1.0, bits - 1);
        const auto shift = 32 - bits;
        const auto channels = buffer.getNumChannels();

        integers.resize ((size_t) (channels * numSamples));
        std::vector<const int*> pointers ((size_t) channels + 1, nullptr);

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* in = buffer.getReadPointer (ch);
            auto* out = integers.data() + (size_t) ch * (size_t) numSamples;
            for (int i = 0; i < numSamples; ++i)
            {
                // A non-finite sample has no integer form; it is written as silence.
                const auto value = std::isfinite (in[i]) ? std::round ((double) in[i] * scale) : 0.0;
                const auto step = juce::jlimit (-scale, scale - 1.0, value);
                out[i] = (int) ((juce::uint32) (juce::int32) step << shift);
            }
            pointers[(size_t) ch] = out;
        }

        return writer->write (pointers.data(), numSamples);
    }

    juce::File file;
    juce::TemporaryFile temporary;
    std::vector<int> integers;
    bool failed = false;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

/** Opens the input with the formats its extension names, its length taken from the frames it
    holds; a corrected length is said in one line on the error stream. */
std::unique_ptr<juce::AudioFormatReader> openInput (juce::AudioFormatManager& formats, const juce::File& input)
{
    if (! input.exists())
        fail ("input file not found: " + input.getFullPathName());
    if (input.isDirectory())
        fail ("input is a folder, not an audio file: " + input.getFullPathName());

    juce::Array<juce::AudioFormat*> candidates;
    for (auto* format : formats)
        if (format->canHandleFile (input))
            candidates.add (format);

    auto opened = orvane::render::openAudioInput (candidates, [&] { return input.createInputStream(); });
    if (opened.reader == nullptr)
        fail ("cannot read " + input.getFullPathName() + ": "
              + (opened.error.isNotEmpty() ? opened.error : juce::String ("not a readable WAV, AIFF or FLAC file")));
    if (opened.note.isNotEmpty())
        std::cerr << "note: " << input.getFileName() << ": " << opened.note << "\n";
    auto reader = std::move (opened.reader);

    if (reader->numChannels < 1 || reader->numChannels > 2)
        fail (input.getFileName() + " has " + juce::String (reader->numChannels)
              + " channels; only mono and stereo files can be rendered");
    if (reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        fail ("cannot read " + input.getFullPathName() + ": the file's header is damaged");

    return reader;
}

juce::AudioFormat& outputFormatFor (juce::AudioFormatManager& formats, const juce::File& output)
{
    const auto extension = output.getFileExtension().toLowerCase();
    if (extension == ".wav" || extension == ".aif" || extension == ".aiff" || extension == ".flac")
        if (auto* format = formats.findFormatForFileExtension (extension))
            return *format;

    fail ("cannot write " + output.getFileName() + ": the output name must end in .wav, .aif, .aiff or .flac");
}

/** The input's bit depth if the output format can store it, else the nearest depth it can. */
int outputBitDepth (juce::AudioFormat& format, int inputBits)
{
    const auto possible = format.getPossibleBitDepths();
    if (possible.contains (inputBits))
        return inputBits;

    int best = possible.getLast();
    for (auto bits : possible)
        if (bits > inputBits)
        {
            best = bits;
            break;
        }

    std::cerr << "note: " << format.getFormatName() << " cannot store " << inputBits << "-bit samples; writing "
              << best << "-bit\n";
    return best;
}

void checkNotSameFile (const juce::File& input, const juce::File& output)
{
    std::error_code error;
    if (input == output
        || (output.exists()
            && std::filesystem::equivalent (input.getFullPathName().toStdString(),
                                            output.getFullPathName().toStdString(), error)))
        fail ("the output file must not be the input file: " + output.getFullPathName());
}

/** Fails, naming the first place, when a block holds a NaN or an infinity. */
void failOnNonFinite (const juce::AudioBuffer<float>& block, juce::int64 position, double sampleRate,
                      const juce::String& what)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            if (! std::isfinite (block.getSample (ch, i)))
            {
                const auto frame = position + i;
                fail (what + " at " + juce::String ((double) frame / sampleRate, 3) + " s (frame "
                      + juce::String (frame) + ", channel " + juce::String (ch + 1) + "); no output written");
            }
}

struct RenderResult
{
    double seconds = 0.0;
    int channels = 0;
    double sampleRate = 0.0;
    int bitDepth = 0;
    LevelMeter in, out;
};

/** Renders input into output through the processor. The output appears only when it is complete:
    it is written to a temporary file next to it that replaces it at the end. A latency the
    processor reports is compensated as a host would: the output starts that many frames into the
    processed stream, which runs on over silence after the input, so OUTPUT lines up with INPUT and
    has its length. */
RenderResult render (OrvaneAudioProcessor& processor, juce::AudioFormatManager& formats, const juce::File& input,
                     const juce::File& output, int blockSize, const juce::String& progressLabel = {})
{
    checkNotSameFile (input, output);
    auto reader = openInput (formats, input);
    auto& format = outputFormatFor (formats, output);

    if (output.isDirectory())
        fail ("cannot write " + output.getFullPathName() + ": it is a folder");
    if (! output.getParentDirectory().isDirectory())
        fail ("cannot write " + output.getFullPathName() + ": the folder does not exist");

    RenderResult result;
    result.channels = (int) reader->numChannels;
    result.sampleRate = reader->sampleRate;
    result.bitDepth = outputBitDepth (format, (int) reader->bitsPerSample);
    result.seconds = (double) reader->lengthInSamples / reader->sampleRate;

    const auto channelSet = result.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor.setBusesLayout (layout))
        fail ("the processor refused a " + juce::String (result.channels) + "-channel layout");

    processor.setRateAndBufferSizeDetails (result.sampleRate, blockSize);
    processor.prepareToPlay (result.sampleRate, blockSize);

    SafeAudioFileWriter writer (format, output, result.sampleRate, result.channels, result.bitDepth);
    juce::AudioBuffer<float> block (result.channels, blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress (reader->lengthInSamples, progressLabel);

    const auto length = reader->lengthInSamples;
    const auto latency = (juce::int64) processor.getLatencySamples();

    for (juce::int64 position = 0; position < length + latency; position += blockSize)
    {
        if (interrupted.load())
            fail ("interrupted; no output written", 130);

        const auto count = (int) std::min<juce::int64> (blockSize, length + latency - position);
        const auto fromInput = (int) juce::jlimit<juce::int64> (0, count, length - position);
        block.clear();
        if (fromInput > 0 && ! reader->read (&block, 0, fromInput, position, true, true))
            fail ("cannot read " + input.getFullPathName() + " past " + juce::String (position) + " samples");

        // The host hands over exactly the frames of this block.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), result.channels, count);
        failOnNonFinite (view, position, result.sampleRate, "the input has a sample that is not a finite number");
        result.in.add (view, fromInput);
        processor.processBlock (view, midi);
        // Defence in depth: whatever went wrong in the chain, a file of NaN is never written.
        failOnNonFinite (view, position, result.sampleRate, "the processed audio is not a finite number");

        // The first frames of the stream are the latency's: they are not written.
        const auto skip = (int) juce::jlimit<juce::int64> (0, count, latency - position);
        if (skip < count)
        {
            juce::AudioBuffer<float> written (view.getArrayOfWritePointers(), result.channels, skip, count - skip);
            result.out.add (written, count - skip);
            writer.write (written, count - skip);
        }
        progress.update (std::min (position + count, length));
    }

    progress.finish();
    processor.releaseResources();
    writer.commit();
    return result;
}

void printSummary (const RenderResult& r, const juce::File& output)
{
    std::cout << juce::String (r.seconds, 2) << " s, " << r.channels << " ch, " << juce::String (r.sampleRate, 0)
              << " Hz, " << r.bitDepth << " bit: peak " << decibels (r.in.peak) << " -> " << decibels (r.out.peak)
              << " dBFS, RMS " << decibels (r.in.rms()) << " -> " << decibels (r.out.rms()) << " dBFS; wrote "
              << output.getFullPathName() << "\n";
}

void writeDemoClip (const juce::File& file)
{
    const auto clip = makeDemoClip (demoSampleRate, demoSeconds);
    juce::WavAudioFormat wav;
    SafeAudioFileWriter writer (wav, file, demoSampleRate, 2, demoBitDepth);
    writer.write (clip, clip.getNumSamples());
    writer.commit();
}

/** Sets the processor up as the options say: quality, channels and listening aids, then the preset, then
    single parameters. */
void configure (OrvaneAudioProcessor& processor, const Options& options)
{
    processor.setProcessingQuality (options.quality);
    processor.setChannelMode (options.channels);
    processor.setDeltaOn (options.delta);
    processor.setMatchLevelOn (options.matchLevel);

    if (options.presetName.isNotEmpty())
        applyPreset (processor, options.presetName);

    for (auto& [id, text] : options.settings)
        processor.setParamValue (id, checkedValue (processor, id, text));
}

/** Renders every input into the output folder under its own name, each through a processor of its
    own set up the same way, so every file renders as it would alone. A file that fails is reported
    in one line and the rest still render; the exit status says whether any failed. */
int renderMany (const Options& options, juce::AudioFormatManager& formats)
{
    const auto& folder = *options.outputFolder;
    if (folder.existsAsFile())
        fail ("cannot write into " + folder.getFullPathName() + ": it is a file, not a folder");
    if (! folder.isDirectory() && ! folder.createDirectory())
        fail ("cannot create " + folder.getFullPathName());

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto count = options.files.size();
    juce::StringArray outputNames;
    int failures = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto input = cwd.getChildFile (options.files[i]);
        const auto output = folder.getChildFile (input.getFileName());
        try
        {
            // Two inputs of the same name would write one output; the later one is refused, so
            // the earlier one's output is never replaced.
            if (outputNames.contains (input.getFileName(), ! juce::File::areFileNamesCaseSensitive()))
                fail ("cannot write " + output.getFullPathName() + ": an earlier input has the same name");
            outputNames.add (input.getFileName());

            OrvaneAudioProcessor processor;
            configure (processor, options);
            const auto label = juce::String (i + 1) + "/" + juce::String (count) + " " + input.getFileName();
            printSummary (render (processor, formats, input, output, options.blockSize, label), output);
        }
        catch (const RenderError& error)
        {
            if (error.exitCode == 130)
                throw; // interrupted: the files not yet rendered are not started
            std::cerr << "orvane-render: " << error.message << "\n";
            ++failures;
        }
    }

    if (failures > 0)
    {
        std::cerr << "orvane-render: " << failures << " of " << count << " files failed\n";
        return 1;
    }
    return 0;
}

int run (const juce::StringArray& args)
{
    const auto options = parseArguments (args);
    if (options.help)
    {
        std::cout << usage;
        return 0;
    }

    OrvaneAudioProcessor processor;

    if (options.listPresets)
    {
        listPresets (processor);
        return 0;
    }

    // Settings are checked before any file is touched, also when many files render in turn.
    configure (processor, options);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    if (options.outputFolder)
        return renderMany (options, formats);

    if (options.files.isEmpty())
    {
        if (! options.demoFolder.isDirectory() && ! options.demoFolder.createDirectory())
            fail ("cannot create " + options.demoFolder.getFullPathName());

        const auto dry = options.demoFolder.getChildFile ("orvane-demo-dry.wav");
        const auto enhanced = options.demoFolder.getChildFile ("orvane-demo-enhanced.wav");
        writeDemoClip (dry);
        printSummary (render (processor, formats, dry, enhanced, options.blockSize), enhanced);
        std::cout << "dry clip: " << dry.getFullPathName() << "\n";
        return 0;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto output = cwd.getChildFile (options.files[1]);
    printSummary (render (processor, formats, cwd.getChildFile (options.files[0]), output, options.blockSize), output);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    std::signal (SIGINT, [] (int) { interrupted.store (true); });
    std::signal (SIGTERM, [] (int) { interrupted.store (true); });

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Timers and listeners of the parameter tree need a message manager; no window is ever made.
    juce::ScopedJuceInitialiser_GUI juce;

    try
    {
        return run (args);
    }
    catch (const RenderError& error)
    {
        std::cerr << "orvane-render: " << error.message << "\n";
        if (error.exitCode == 2)
            std::cerr << "Try 'orvane-render --help'.\n";
        return error.exitCode;
    }
}
