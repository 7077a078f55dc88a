// The offline renderer, run as the user runs it: a separate process over real audio files.
#include "LoudnessMeter.h"
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace orvane::test;

namespace
{
struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

// Runs the renderer binary, whose path is compiled in as ORVANE_RENDER_PATH, as a child process
// with the given arguments. Relative paths in the arguments resolve against workingFolder. It
// returns everything the child printed and its exit code.
RunResult runRenderer (const juce::StringArray& arguments, const juce::File& workingFolder)
{
    // The executable path goes first, so ChildProcess launches it and passes the remaining strings
    // as its arguments.
    juce::StringArray command { ORVANE_RENDER_PATH };
    command.addArray (arguments);

    // The child inherits the environment, so it sees the test's temporary HOME. ChildProcess has no
    // working-folder argument, so relative paths are made absolute here.
    juce::ChildProcess child;
    // The process-wide working directory is switched only around start(), because the child takes
    // its working directory at launch. Restoring it right afterwards keeps relative paths in the
    // test process unchanged for the rest of the test.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    workingFolder.setAsCurrentWorkingDirectory();
    const auto started = child.start (command);
    previous.setAsCurrentWorkingDirectory();

    RunResult result;
    // If the launch failed, exitCode stays -1 and output stays empty, so a missing binary can
    // never look like a successful render.
    if (! started)
        return result;
    // ChildProcess::start collects standard output and standard error by default, so error lines
    // and the summary end up in one string. Reading before waiting keeps the child from stalling
    // on a full pipe while the test waits for it to exit.
    result.output = child.readAllProcessOutput();
    // The wait is limited to 60 seconds, so a renderer that hangs cannot stall the whole test run.
    child.waitForProcessToFinish (60000);
    result.exitCode = (int) child.getExitCode();
    return result;
}

// Describes a file to write: the extension selects the JUCE format, and bitDepth, channels and
// sampleRate go to its writer. The tests later compare these values with what the reader reports.
struct AudioFileKind
{
    const char* extension;
    int bitDepth;
    int channels;
    double sampleRate;
};

// Writes the buffer to the file in the given format. The ASSERT_ macros in this void helper end
// only the helper on failure; the calling test goes on, and its own checks on the file then fail.
void writeAudioFile (const juce::File& file, const AudioFileKind& kind, const juce::AudioBuffer<float>& audio)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (kind.extension);
    ASSERT_NE (format, nullptr);

    // JUCE's deleteFile also returns true when the file did not exist, so this fails only when an
    // existing file cannot be removed.
    ASSERT_TRUE (file.deleteFile()); // an output stream would append to an existing file
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    // The last two arguments are empty metadata and quality option 0. If createWriterFor succeeds,
    // the writer takes ownership of the stream.
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), kind.sampleRate, (unsigned int) kind.channels, kind.bitDepth, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The stream is released only after the writer is known to exist. If creation had failed, the
    // unique_ptr would still own the stream and free it.
    stream.release();
    // The writer is destroyed at the end of this function, which completes the file. Any reads
    // must therefore come after the call returns.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

// Holds what readAudioFile found. If no reader could be made, every field keeps its default: an
// empty buffer, rate 0, depth 0, not float.
struct LoadedFile
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int bitDepth = 0;
    bool isFloat = false;
};

// Reads the whole file into a float buffer, taking the channel count and length from the reader.
// Integer formats come back converted to floats, so different bit depths can be compared sample by
// sample.
LoadedFile readAudioFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    LoadedFile loaded;
    if (reader == nullptr)
        return loaded;
    // The length is cast to int; the files in these tests are at most a few seconds long.
    loaded.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Both trailing true arguments ask for the left and the right channel, and reading starts at
    // frame 0 of both the file and the buffer.
    reader->read (&loaded.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    loaded.sampleRate = reader->sampleRate;
    loaded.bitDepth = (int) reader->bitsPerSample;
    loaded.isFloat = reader->usesFloatingPointData;
    return loaded;
}

// Builds seconds * sampleRate frames of the shared test signal, spread over the given number of
// channels. For example, 0.5 s at 48000 Hz gives 24000 frames.
juce::AudioBuffer<float> makeMaterial (int channels, double sampleRate, double seconds)
{
    const auto signal = makeTestSignal ((int) (sampleRate * seconds), sampleRate, 7);
    return makeBuffer (channels, signal);
}

// Returns the largest absolute difference between matching samples, over a's channels and length.
// b must have at least as many channels and samples as a. A result of exactly 0.0f is how the
// tests demand bit-exact output.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

// Every test gets a fresh TemporaryHome with an "audio" folder inside it. All renders run with
// that folder as their working directory, so inputs, outputs and user presets stay inside the
// temporary home.
struct Renderer : public ::testing::Test
{
    // home is declared before folder, so it is constructed first; folder's initializer depends on
    // home.getFolder().
    TemporaryHome home;
    juce::File folder = home.getFolder().getChildFile ("audio");

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }

    // Resolves a name, or a relative path such as "many/in.wav", inside the test folder.
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
};
} // namespace

// With power off, every supported format, bit depth, channel count and rate must come back
// unchanged in format and bit for bit in audio.
TEST_F (Renderer, KeepsRateChannelsAndBitDepthAndPassesAudioWithPowerOff)
{
    // The six kinds cover WAV, AIFF and FLAC; mono and stereo; 16, 24 and 32 bits; and 44.1, 48
    // and 96 kHz.
    const AudioFileKind cases[] = {
        { ".wav", 16, 1, 44100.0 },  { ".wav", 24, 2, 48000.0 },  { ".wav", 32, 2, 96000.0 },
        { ".aiff", 24, 2, 44100.0 }, { ".flac", 16, 1, 48000.0 }, { ".flac", 24, 2, 96000.0 },
    };

    for (const auto& kind : cases)
    {
        SCOPED_TRACE (juce::String (kind.extension) + " " + juce::String (kind.bitDepth) + " bit, "
                      + juce::String (kind.channels) + " ch, " + juce::String (kind.sampleRate));
        const auto input = file (juce::String ("in") + kind.extension);
        const auto output = file (juce::String ("out") + kind.extension);
        // Half a second at 96000 Hz is 48000 frames. With blocks of 97 that makes 494 full blocks
        // and a last block of 82 frames.
        writeAudioFile (input, kind, makeMaterial (kind.channels, kind.sampleRate, 0.5));

        // An odd block size leaves a short last block.
        const auto run = runRenderer ({ "--set", "power=0", "--block-size", "97", input.getFullPathName(),
                                        output.getFullPathName() },
                                      folder);
        // The renderer's own output is printed with the failure, so its error message shows in the
        // test log.
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // The input is compared as it is re-read from disk, not as the float material, because
        // writing at 16 or 24 bits already quantised it.
        const auto in = readAudioFile (input);
        const auto out = readAudioFile (output);
        EXPECT_EQ (out.sampleRate, kind.sampleRate);
        EXPECT_EQ (out.bitDepth, kind.bitDepth);
        // Comparing with the input rather than a fixed value means the renderer must keep
        // whichever sample type the input was written in.
        EXPECT_EQ (out.isFloat, in.isFloat);
        ASSERT_EQ (out.audio.getNumChannels(), kind.channels);
        ASSERT_EQ (out.audio.getNumSamples(), in.audio.getNumSamples());
        // Both files are decoded through the same reader, so any bit the renderer changed shows up
        // as a nonzero difference.
        EXPECT_EQ (maxDifference (in.audio, out.audio), 0.0f);
    }
}

// The renderer must produce exactly what the processor produces in process, with the same
// parameters and the same block size of 100.
TEST_F (Renderer, ProducesWhatTheProcessorProducesInAHost)
{
    constexpr double rate = 48000.0;
    const auto input = file ("in.wav");
    const auto output = file ("out.wav");
    const auto material = makeMaterial (2, rate, 1.0);
    writeAudioFile (input, { ".wav", 32, 2, rate }, material);

    // The bare names "in.wav" and "out.wav" work because runRenderer makes the folder the child's
    // working directory.
    const auto run = runRenderer ({ "--set", "amount=80", "--set", "mode=1", "--set", "output=-2.5", "--block-size",
                                    "100", "in.wav", "out.wav" },
                                  folder);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // This configuration mirrors the command line: the same three parameter values, then
    // prepareToPlay with the same block size of 100.
    OrvaneAudioProcessor processor;
    processor.setParamValue ("amount", 80.0f);
    processor.setParamValue ("mode", 1.0f);
    processor.setParamValue ("output", -2.5f);
    processor.prepareToPlay (rate, 100);
    // The expected audio starts from the input as re-read from disk and is processed in 100-sample
    // blocks, as the renderer was told to do.
    auto expected = readAudioFile (input).audio;
    processInBlocks (processor, expected, 100);

    const auto rendered = readAudioFile (output).audio;
    ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());
    EXPECT_EQ (maxDifference (rendered, expected), 0.0f);
    // This catches a renderer and processor that both pass the audio through untouched: the result
    // must differ from the dry material by more than 1e-3.
    EXPECT_GT (maxDifference (rendered, material), 1.0e-3f) << "the enhancer did nothing";

    // The summary line names the duration and levels in and out.
    EXPECT_TRUE (run.output.contains ("1.00 s, 2 ch, 48000 Hz, 32 bit")) << run.output;
    // The summary must mention both peak and RMS levels.
    EXPECT_TRUE (run.output.contains ("peak") && run.output.contains ("RMS")) << run.output;
}

// High quality adds latency. The renderer must remove that latency so the output lines up with the
// input and has the input's length.
TEST_F (Renderer, HighQualityOutputIsAlignedWithTheInputAndHasItsLength)
{
    constexpr double rate = 44100.0;
    const auto input = file ("in.wav");
    const auto material = makeMaterial (2, rate, 0.5);
    writeAudioFile (input, { ".wav", 32, 2, rate }, material);

    // With power off, High quality passes the input through late by its latency; the renderer
    // takes that latency out again, so the file comes back bit for bit, whatever the block size.
    for (const char* blockSize : { "1", "37", "4096" })
    {
        // The block sizes span one frame at a time, an odd size, and a size larger than most of
        // the file. The 22050 frames of half a second at 44100 Hz make five full blocks of 4096
        // and a last block of 1570.
        SCOPED_TRACE (blockSize);
        const auto run = runRenderer ({ "--quality", "high", "--set", "power=0", "--block-size", blockSize, "in.wav",
                                        "bypassed.wav" },
                                      folder);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto out = readAudioFile (file ("bypassed.wav")).audio;
        // The length must equal the input's: the latency is trimmed from the start, not added to
        // the end.
        ASSERT_EQ (out.getNumSamples(), material.getNumSamples());
        EXPECT_EQ (maxDifference (out, material), 0.0f);
    }

    // Processing, what the processor makes in a host from the latency on; Standard is the default.
    const auto runHigh = runRenderer ({ "--quality", "high", "--set", "mix=100", "in.wav", "high.wav" }, folder);
    const auto runStandard = runRenderer ({ "--set", "mix=100", "in.wav", "standard.wav" }, folder);
    ASSERT_EQ (runHigh.exitCode, 0) << runHigh.output;
    ASSERT_EQ (runStandard.exitCode, 0) << runStandard.output;

    OrvaneAudioProcessor processor;
    processor.setParamValue ("mix", 100.0f);
    processor.setProcessingQuality (OrvaneAudioProcessor::ProcessingQuality::high);
    // getLatencySamples is read after prepareToPlay, once High quality has been set. The test
    // requires it to be above zero so the alignment check below means something.
    processor.prepareToPlay (rate, 512);
    const auto latency = processor.getLatencySamples();
    ASSERT_GT (latency, 0);
    // The buffer is padded with latency frames of silence after the material, so the delayed
    // output still covers every input frame. For example, a latency of 64 would make 22050 + 64
    // frames.
    juce::AudioBuffer<float> expected (2, material.getNumSamples() + latency);
    expected.clear();
    for (int c = 0; c < 2; ++c)
        expected.copyFrom (c, 0, material, c, 0, material.getNumSamples());
    processInBlocks (processor, expected, 512);

    const auto high = readAudioFile (file ("high.wav")).audio;
    ASSERT_EQ (high.getNumSamples(), material.getNumSamples());
    // Frame i of the rendered file must equal frame i + latency of the in-process output. That is
    // what trimming the first latency frames produces.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < high.getNumSamples(); ++i)
            ASSERT_EQ (high.getSample (c, i), expected.getSample (c, i + latency)) << c << " " << i;

    // Standard and High must differ by more than 1e-4, which shows that --quality actually changed
    // the processing.
    EXPECT_GT (maxDifference (high, readAudioFile (file ("standard.wav")).audio), 1.0e-4f)
        << "both files were rendered in the same quality";
}

// Each --channels mode must change only the part of the signal it processes, in both qualities.
// Leaving --channels out must be the same as stereo.
TEST_F (Renderer, ChannelsLeaveWhatTheModeDoesNotProcessAloneAndStereoIsTheDefault)
{
    // A 32-bit float file with something in the mid and in the side (right = -0.7 left).
    const auto rate = 48000.0;
    const auto material = makeMaterial (2, rate, 0.5);
    writeAudioFile (file ("in.wav"), { ".wav", 32, 2, rate }, material);

    // mid is (L + R) / 2 and side is (L - R) / 2, computed in double. For L = 1 and R = -0.7, mid
    // is 0.15 and side is 0.85.
    const auto midOf = [] (const juce::AudioBuffer<float>& a, int i) {
        return 0.5 * ((double) a.getSample (0, i) + (double) a.getSample (1, i));
    };
    const auto sideOf = [] (const juce::AudioBuffer<float>& a, int i) {
        return 0.5 * ((double) a.getSample (0, i) - (double) a.getSample (1, i));
    };

    for (const char* quality : { "standard", "high" })
    {
        SCOPED_TRACE (quality);
        const juce::StringArray common { "--quality", quality, "--set", "amount=90", "--set", "mix=100" };
        // Renders with the common arguments plus the extra ones. It uses EXPECT rather than ASSERT
        // because gtest's fatal assertions cannot be used in a lambda that returns a value.
        auto withOption = [&] (juce::StringArray extra, const juce::String& output) {
            auto arguments = common;
            arguments.addArray (extra);
            arguments.add ("in.wav");
            arguments.add (output);
            const auto run = runRenderer (arguments, folder);
            EXPECT_EQ (run.exitCode, 0) << run.output;
            return readAudioFile (file (output)).audio;
        };

        const auto plain = withOption ({}, "plain.wav");
        const auto stereo = withOption ({ "--channels", "stereo" }, "stereo.wav");
        // The whole files are compared, not only their decoded audio, so the default must write
        // the same bytes as an explicit --channels stereo.
        EXPECT_EQ (file ("plain.wav").loadFileAsString(), file ("stereo.wav").loadFileAsString());
        EXPECT_EQ (maxDifference (plain, stereo), 0.0f);

        for (const char* mode : { "mid-side", "mid", "side" })
        {
            SCOPED_TRACE (mode);
            const auto rendered = withOption ({ "--channels", mode }, juce::String (mode) + ".wav");
            ASSERT_EQ (rendered.getNumSamples(), material.getNumSamples());

            // These hold the largest change in mid and in side across all frames, between the
            // rendered file and the dry material.
            double midChange = 0.0, sideChange = 0.0;
            for (int i = 0; i < rendered.getNumSamples(); ++i)
            {
                midChange = std::max (midChange, std::abs (midOf (rendered, i) - midOf (material, i)));
                sideChange = std::max (sideChange, std::abs (sideOf (rendered, i) - sideOf (material, i)));
            }
            const juce::String key (mode);
            // "mid" must leave side within 1e-6, and every other mode must move side by more than
            // 1e-3. The check on mid below is the same with "side" as the mode that must leave it
            // alone.
            if (key == "mid")
                EXPECT_LE (sideChange, 1.0e-6);
            else
                EXPECT_GT (sideChange, 1.0e-3);
            if (key == "side")
                EXPECT_LE (midChange, 1.0e-6);
            else
                EXPECT_GT (midChange, 1.0e-3);

            // Many files at once render each as it would alone.
            auto arguments = common;
            // With --out-dir, the output is written under "many" and named after the input, so it
            // lands in many/in.wav. It must match the single-file render exactly.
            arguments.addArray ({ "--channels", mode, "--out-dir", "many", "in.wav" });
            const auto run = runRenderer (arguments, folder);
            ASSERT_EQ (run.exitCode, 0) << run.output;
            EXPECT_EQ (maxDifference (readAudioFile (file ("many/in.wav")).audio, rendered), 0.0f);
        }
    }
}

TEST_F (Renderer, BadInputFailsClearlyAndLeavesNoOutput)
{
    // These four files are the only ones the folder may hold once all cases have run. The final
    // count checks that no failed render left an output or a temporary file behind.
    writeAudioFile (file ("stereo.wav"), { ".wav", 24, 2, 44100.0 }, makeMaterial (2, 44100.0, 0.2));
    writeAudioFile (file ("three.wav"), { ".wav", 24, 3, 44100.0 }, makeMaterial (3, 44100.0, 0.2));
    file ("text.wav").replaceWithText ("this is not audio");
    auto withNan = makeMaterial (2, 44100.0, 0.2);
    // Channel index 1 at frame 5000 is reported as channel 2, counting from one, at 5000 / 44100 =
    // 0.1134 s, printed as 0.113 s.
    withNan.setSample (1, 5000, std::numeric_limits<float>::quiet_NaN());
    writeAudioFile (file ("nan.wav"), { ".wav", 32, 2, 44100.0 }, withNan);

    // Each case gives the command line, a fragment its message must contain, and the output path
    // that must not exist afterwards.
    struct Case
    {
        juce::StringArray arguments;
        const char* expectedMessage;
        const char* output;
    };

    // The cases cover a missing or unreadable input, a bad channel count, bad --set names, numbers
    // and ranges, an unknown preset, a bad output path, wrong argument counts, and bad option
    // values. Values such as "50%", an overflowing exponent or "nan" all count as not a number.
    const Case cases[] = {
        { { "missing.wav", "out.wav" }, "input file not found", "out.wav" },
        { { "text.wav", "out.wav" }, "not a readable WAV, AIFF or FLAC file", "out.wav" },
        { { "three.wav", "out.wav" }, "has 3 channels", "out.wav" },
        { { "--set", "sparkle=3", "stereo.wav", "out.wav" }, "unknown parameter ID \"sparkle\"", "out.wav" },
        { { "--set", "amount=lots", "stereo.wav", "out.wav" }, "is not a number", "out.wav" },
        { { "--set", "amount=50%", "stereo.wav", "out.wav" }, "is not a number", "out.wav" },
        { { "--set", "amount=1e99999999999", "stereo.wav", "out.wav" }, "is not a number", "out.wav" },
        { { "--set", "amount=nan", "stereo.wav", "out.wav" }, "is not a number", "out.wav" },
        { { "nan.wav", "out.wav" }, "input has a sample that is not a finite number at 0.113 s (frame 5000, channel 2)",
          "out.wav" },
        { { "--set", "output=30", "stereo.wav", "out.wav" }, "must be from -18 to 18", "out.wav" },
        { { "--set", "power=0.5", "stereo.wav", "out.wav" }, "must be 0 or 1", "out.wav" },
        { { "--preset", "No Such Preset", "stereo.wav", "out.wav" }, "unknown preset", "out.wav" },
        { { "stereo.wav", "out.mp3" }, "must end in .wav", "out.mp3" },
        { { "stereo.wav", "missing-folder/out.wav" }, "folder does not exist", "missing-folder/out.wav" },
        { { "stereo.wav" }, "expected both INPUT and OUTPUT", "out.wav" },
        { { "--block-size", "0", "stereo.wav", "out.wav" }, "block size must be", "out.wav" },
        { { "--quality", "ultra", "stereo.wav", "out.wav" }, "quality must be standard or high", "out.wav" },
        { { "--channels", "left", "stereo.wav", "out.wav" }, "channels must be stereo, mid-side, mid or side, not \"left\"",
          "out.wav" },
        { { "--channels", "Mid", "stereo.wav", "out.wav" }, "channels must be stereo, mid-side, mid or side", "out.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runRenderer (c.arguments, folder);
        // Every bad input must give a nonzero exit code.
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.contains (c.expectedMessage)) << run.output;
        // One line of error, and for a mistyped command line a pointer to the help.
        EXPECT_TRUE (run.output.startsWith ("orvane-render: ")) << run.output;
        // After trimming, the output may be one error line plus, at most, a second line.
        EXPECT_LE (juce::StringArray::fromLines (run.output.trim()).size(), 2) << run.output;
        // No output file may exist after a failed render.
        EXPECT_FALSE (file (c.output).exists());
    }

    // Nothing was left behind: no temporary files either.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 4);
}

// Renders one second at each low rate with every factory preset. The output must be finite,
// bounded and not silent.
TEST_F (Renderer, LowSampleRatesRenderFiniteAudioWithEveryPreset)
{
    // A telephone recording and the other rates where band cut-offs reach half the sample rate.
    for (auto rate : { 8000.0, 11025.0, 12000.0 })
    {
        // The same low.wav is rewritten for each rate, and out.wav is overwritten for each preset.
        const auto input = file ("low.wav");
        writeAudioFile (input, { ".wav", 32, 2, rate }, makeMaterial (2, rate, 1.0));

        for (auto& preset : OrvaneAudioProcessor::getFactoryPresetNames())
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + preset);
            const auto run = runRenderer ({ "--preset", preset, "low.wav", "out.wav" }, folder);
            ASSERT_EQ (run.exitCode, 0) << run.output;

            const auto rendered = readAudioFile (file ("out.wav"));
            // One second of material holds exactly rate frames, for example 11025 frames at 11025
            // Hz.
            ASSERT_EQ (rendered.audio.getNumSamples(), (int) rate);
            EXPECT_EQ (rendered.sampleRate, rate);
            // The min and max are taken from channel 0 only; finiteness is checked on both
            // channels below.
            const auto range = rendered.audio.findMinMax (0, 0, rendered.audio.getNumSamples());
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < rendered.audio.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (rendered.audio.getSample (ch, i))) << ch << ", " << i;
            // A peak under 4.0 is about +12 dBFS. An RMS above 0.05 shows that the preset did not
            // silence the signal.
            EXPECT_LT (std::max (std::abs (range.getStart()), std::abs (range.getEnd())), 4.0f);
            EXPECT_GT (rendered.audio.getRMSLevel (0, 0, rendered.audio.getNumSamples()), 0.05f);
        }
    }
}

// A render that fails must not touch an existing output file, and the input file must never be
// used as the output.
TEST_F (Renderer, AFailedRenderKeepsAnExistingOutputAndTheInputIsNeverOverwritten)
{
    const auto input = file ("take.wav");
    writeAudioFile (input, { ".wav", 24, 2, 44100.0 }, makeMaterial (2, 44100.0, 0.2));
    writeAudioFile (file ("three.wav"), { ".wav", 24, 3, 44100.0 }, makeMaterial (3, 44100.0, 0.2));
    const auto inputBytes = input.loadFileAsString();
    // previous.wav is plain text. If it is unchanged after the failed render, the renderer never
    // replaced it before failing.
    file ("previous.wav").replaceWithText ("an earlier render");

    // three.wav has three channels, which the renderer rejects, as the bad-input cases show.
    auto run = runRenderer ({ "three.wav", "previous.wav" }, folder);
    EXPECT_NE (run.exitCode, 0);
    EXPECT_EQ (file ("previous.wav").loadFileAsString(), "an earlier render");

    // The same file under another spelling, and through a symbolic link.
    ASSERT_TRUE (input.createSymbolicLink (file ("link.wav"), true));
    // The three names all point to the input: its own name, a path that leaves the folder and
    // comes back through "audio", and a symbolic link to it.
    for (const auto& outputName : { juce::String ("take.wav"), juce::String ("./../audio/take.wav"),
                                    juce::String ("link.wav") })
    {
        run = runRenderer ({ "take.wav", outputName }, folder);
        EXPECT_NE (run.exitCode, 0) << outputName;
        EXPECT_TRUE (run.output.contains ("must not be the input file")) << run.output;
        // The input's bytes must be exactly as they were before every attempt.
        EXPECT_EQ (input.loadFileAsString(), inputBytes);
    }
}

// --demo-dir with no input writes a dry and an enhanced demo clip. The two must match in channels
// and length and differ in sound.
TEST_F (Renderer, DemoWritesTheDryAndTheEnhancedClipSideBySide)
{
    const auto run = runRenderer ({ "--demo-dir", "demo" }, folder);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto dry = readAudioFile (file ("demo/orvane-demo-dry.wav"));
    const auto enhanced = readAudioFile (file ("demo/orvane-demo-enhanced.wav"));
    ASSERT_EQ (dry.audio.getNumChannels(), 2);
    ASSERT_EQ (enhanced.audio.getNumChannels(), 2);
    EXPECT_EQ (dry.audio.getNumSamples(), enhanced.audio.getNumSamples());
    // The dry clip must last at least three seconds, measured as frames divided by its sample
    // rate.
    EXPECT_GE (dry.audio.getNumSamples() / dry.sampleRate, 3.0);

    // Every band has material: the clip has energy low (bass), in the middle (chord) and high (hats).
    EXPECT_GT (dry.audio.getMagnitude (0, dry.audio.getNumSamples()), 0.1f);
    // The enhanced clip must differ from the dry one, while both of its channels stay below full
    // scale.
    EXPECT_GT (maxDifference (dry.audio, enhanced.audio), 1.0e-3f);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (enhanced.audio.getMagnitude (ch, 0, enhanced.audio.getNumSamples()), 1.0f);
    // The output must name the enhanced file, so the user knows what was written.
    EXPECT_TRUE (run.output.contains ("orvane-demo-enhanced.wav")) << run.output;
}

// --preset must find factory presets and user presets by name, prefer the factory preset when a
// user preset has the same name, and apply --set values on top of the preset.
TEST_F (Renderer, PresetsByNameWithFactoryNamesFirstAndSettingsOnTop)
{
    constexpr double rate = 44100.0;
    writeAudioFile (file ("in.wav"), { ".wav", 32, 2, rate }, makeMaterial (2, rate, 0.3));

    // A user preset that shares a factory preset's name, and one of its own.
    {
        // This processor saves user presets into the temporary HOME before any render. The child
        // renderer inherits that HOME and finds them there.
        OrvaneAudioProcessor author;
        author.setParamValue ("amount", 3.0f);
        // This user preset reuses a factory name but has amount 3. The first case expects the
        // factory preset, so the user copy must lose.
        ASSERT_TRUE (author.saveUserPreset ("Bass Focus"));
        author.setParamValue ("amount", 97.0f);
        author.setParamValue ("air", 71.0f);
        ASSERT_TRUE (author.saveUserPreset ("My Air"));
    }

    // Each case gives the preset name, the --set pairs to add, and how to bring a reference
    // processor into the state the renderer should reach.
    struct Case
    {
        const char* preset;
        std::vector<std::pair<const char*, float>> settings; // --set on top of the preset
        std::function<void (OrvaneAudioProcessor&)> expected;
    };

    const Case cases[] = {
        { "Bass Focus", {}, [] (auto& p) { p.applyFactoryPreset ("Bass Focus"); } },
        { "Bass Focus", { { "mix", 75.0f } }, [] (auto& p) {
             p.applyFactoryPreset ("Bass Focus");
             p.setParamValue ("mix", 75.0f);
         } },
        { "My Air", {}, [] (auto& p) { p.loadUserPreset ("My Air"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preset);
        // The command line is built in order: the preset, then each --set, then the block size and
        // the files.
        juce::StringArray arguments { "--preset", c.preset };
        for (auto& [id, value] : c.settings)
            arguments.addArray (juce::StringArray { "--set", juce::String (id) + "=" + juce::String (value) });
        arguments.addArray (juce::StringArray { "--block-size", "256", "in.wav", "out.wav" });

        const auto run = runRenderer (arguments, folder);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        OrvaneAudioProcessor reference;
        // The reference gets its state before prepareToPlay, then processes the re-read input in
        // blocks of 256, as the renderer was told to do.
        c.expected (reference);
        reference.prepareToPlay (rate, 256);
        auto expected = readAudioFile (file ("in.wav")).audio;
        processInBlocks (reference, expected, 256);
        EXPECT_EQ (maxDifference (readAudioFile (file ("out.wav")).audio, expected), 0.0f);
    }

    // --list-presets must print each factory name on its own line, indented two spaces, followed
    // by a "User presets" section.
    const auto list = runRenderer ({ "--list-presets" }, folder);
    ASSERT_EQ (list.exitCode, 0);
    for (auto& name : OrvaneAudioProcessor::getFactoryPresetNames())
        EXPECT_TRUE (list.output.contains ("  " + name + "\n")) << name;
    EXPECT_TRUE (list.output.contains ("User presets"));
    // "My Air" must appear after the "User presets" heading, not merely somewhere in the output.
    EXPECT_TRUE (list.output.fromFirstOccurrenceOf ("User presets", false, false).contains ("  My Air\n"))
        << list.output;
}

namespace
{
/** Where a chunk's header starts in a WAV (little-endian sizes) or AIFF (big-endian) file, or -1. */
int findChunk (const juce::MemoryBlock& bytes, const char* name, bool bigEndian)
{
    // Scanning starts at byte 12, after the RIFF or FORM id, its size and the form type. Each
    // chunk takes 8 header bytes, then its size in bytes, then a pad byte when the size is odd. A
    // chunk at 12 with size 16 puts the next one at 36.
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    for (size_t position = 12; position + 8 <= bytes.getSize();)
    {
        if (std::memcmp (data + position, name, 4) == 0)
            return (int) position;
        const auto* s = data + position + 4;
        // The size is read in the file's own byte order: big-endian for AIFF, little-endian for
        // WAV.
        const auto size = bigEndian ? ((juce::uint32) s[0] << 24 | (juce::uint32) s[1] << 16 | (juce::uint32) s[2] << 8 | s[3])
                                    : ((juce::uint32) s[3] << 24 | (juce::uint32) s[2] << 16 | (juce::uint32) s[1] << 8 | s[0]);
        // The odd-size pad is included: a size of 17 advances by 8 + 17 + 1 = 26 bytes. A size
        // that runs past the end stops the loop, and the function returns -1.
        position += 8 + size + (size & 1);
    }
    return -1;
}

// Writes value into four bytes at offset. 0x01020304 becomes 04 03 02 01 in little-endian order
// and 01 02 03 04 in big-endian order.
void putSize (juce::MemoryBlock& bytes, int offset, juce::uint32 value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        bytes[(size_t) offset + (size_t) i] = (char) (juce::uint8) (value >> (8 * (bigEndian ? 3 - i : i)));
}

/** Byte surgery on a file that a real writer made, as tools and recorders leave files behind. */
struct Damage
{
    /** Sets the size of the named chunk (nullptr: the RIFF or FORM size). */
    static std::function<void (juce::MemoryBlock&)> size (const char* chunk, juce::uint32 value, bool bigEndian = false)
    {
        return [=] (juce::MemoryBlock& bytes)
        {
            // Offset 0 is the RIFF or FORM header, so its size field at byte 4 is what gets
            // overwritten when no chunk is named.
            const auto at = chunk == nullptr ? 0 : findChunk (bytes, chunk, bigEndian);
            ASSERT_GE (at, 0) << chunk;
            putSize (bytes, at + 4, value, bigEndian);
        };
    }

    /** Cuts the file `audioBytes` bytes into the audio of its data (or SSND) chunk. */
    static std::function<void (juce::MemoryBlock&)> cutInAudio (int audioBytes, bool aiff = false)
    {
        return [=] (juce::MemoryBlock& bytes)
        {
            const auto at = findChunk (bytes, aiff ? "SSND" : "data", aiff);
            ASSERT_GE (at, 0);
            // The file keeps the chunk header (8 bytes), AIFF's offset and block-size fields (8
            // more), and audioBytes of audio. On a mono float WAV at 4 bytes a frame, 6 bytes
            // leaves one whole frame.
            bytes.setSize ((size_t) (at + 8 + (aiff ? 8 : 0) + audioBytes));
        };
    }

    static std::function<void (juce::MemoryBlock&)> cutAtShare (double share)
    {
        // Truncates to a share of the total size; 0.5 keeps the first half, header included.
        return [=] (juce::MemoryBlock& bytes) { bytes.setSize ((size_t) ((double) bytes.getSize() * share)); };
    }

    // Applies first and then second. Nesting calls to both chains three changes.
    static std::function<void (juce::MemoryBlock&)> both (std::function<void (juce::MemoryBlock&)> first,
                                                          std::function<void (juce::MemoryBlock&)> second)
    {
        return [=] (juce::MemoryBlock& bytes)
        {
            first (bytes);
            second (bytes);
        };
    }
};
} // namespace

// Files as recorders and tools leave them: length fields never filled in, lengths beyond the end,
// files cut short. The renderer renders the frames that exist, says so in one line, and refuses a
// file with no frames or an unsound header.
TEST_F (Renderer, RendersTheFramesAFileHoldsWhateverItsHeaderSays)
{
    const AudioFileKind floatWav { ".wav", 32, 1, 48000.0 };   // 4 bytes a frame
    const AudioFileKind stereoAiff { ".aiff", 16, 2, 44100.0 }; // 4 bytes a frame
    const AudioFileKind stereoFlac { ".flac", 16, 2, 44100.0 };
    // 0.1 s at 48000 Hz is 4800 frames, and at 44100 Hz it is 4410 frames.
    constexpr int wavFrames = 4800, aiffFrames = 4410;
    constexpr bool be = true;
    // These sentinels are negative, so they can never be mistaken for a real frame count.
    constexpr int fails = -1, someFlacFrames = -2;

    struct Case
    {
        const char* name;
        AudioFileKind kind;
        double seconds;
        std::function<void (juce::MemoryBlock&)> damage;
        int expectedFrames; // or fails, or someFlacFrames: between 40 and 60 % of the file
        const char* expectedMessage; // nullptr: no message at all
    };

    // A data size of 0xfffffff0 is 4294967280 bytes, which at 4 bytes a frame is the 1073741820
    // frames in the message. 2400 * 4 + 3 bytes hold 2400 whole frames. In the AIFF case, 1000 * 4
    // + 1 bytes hold 1000 frames.
    const Case cases[] = {
        { "intact WAV", floatWav, 0.1, {}, wavFrames, nullptr },
        { "streamed WAV, sizes 0xFFFFFFFF", floatWav, 0.1,
          Damage::both (Damage::size (nullptr, 0xffffffffu), Damage::size ("data", 0xffffffffu)), wavFrames,
          "the file does not say how long it is (its length was never filled in); rendering the 4800 frames it holds" },
        { "streamed WAV, sizes 0", floatWav, 0.1, Damage::both (Damage::size (nullptr, 0), Damage::size ("data", 0)),
          wavFrames, "rendering the 4800 frames it holds" },
        { "WAV whose data chunk says 4 GB", floatWav, 0.1, Damage::size ("data", 0xfffffff0u), wavFrames,
          "the file says 1073741820 frames but holds 4800; rendering 4800" },
        { "WAV cut after one and a half samples", floatWav, 0.1, Damage::cutInAudio (6), 1,
          "the file says 4800 frames but holds 1; rendering 1" },
        { "WAV cut in the middle of a sample", floatWav, 0.1, Damage::cutInAudio (2400 * 4 + 3), 2400,
          "the file says 4800 frames but holds 2400; rendering 2400" },
        { "WAV with the header alone", floatWav, 0.1, Damage::cutInAudio (0), fails, "it holds no audio frames" },
        { "WAV whose fmt chunk says 2 GB", floatWav, 0.1, Damage::size ("fmt ", 0x80000000u), fails,
          "the file's header is damaged (its \"fmt \" chunk runs past the end of the file)" },
        { "WAV whose format chunk says 46337 channels", floatWav, 0.1,
          [] (juce::MemoryBlock& bytes)
          {
              // The channel count sits 10 bytes into the chunk: after the 8-byte header and the
              // 2-byte format tag.
              const auto fmt = findChunk (bytes, "fmt ", false);
              ASSERT_GE (fmt, 0);
              bytes[(size_t) fmt + 10] = (char) 0x01; // the channel count, little-endian 0xb501
              bytes[(size_t) fmt + 11] = (char) 0xb5;
          },
          fails, "the file's header is damaged (its format chunk says 46337 channels)" },
        { "WAV with a chunk cut short after the audio", floatWav, 0.1,
          [] (juce::MemoryBlock& bytes)
          {
              // This appends a LIST chunk that claims 100 bytes but carries only its 4-byte type.
              // All the audio is still present, so no note is expected.
              const char list[] = { 'L', 'I', 'S', 'T', 100, 0, 0, 0, 'I', 'N', 'F', 'O' };
              bytes.append (list, sizeof (list));
              // The RIFF size is the file length minus its own 8-byte header, updated here to
              // cover the appended bytes.
              putSize (bytes, 4, (juce::uint32) bytes.getSize() - 8, false);
          },
          wavFrames, nullptr },
        { "intact AIFF", stereoAiff, 0.1, {}, aiffFrames, nullptr },
        { "AIFF cut in the middle", stereoAiff, 0.1, Damage::cutInAudio (1000 * 4 + 1, be), 1000,
          "the file says 4410 frames but holds 1000; rendering 1000" },
        { "streamed AIFF, lengths 0", stereoAiff, 0.1,
          Damage::both (Damage::size (nullptr, 0, be),
                        Damage::both (Damage::size ("SSND", 0, be),
                                      [] (juce::MemoryBlock& bytes)
                                      {
                                          // The frame count sits 10 bytes into COMM: after the
                                          // 8-byte header and the 2-byte channel count.
                                          const auto comm = findChunk (bytes, "COMM", true);
                                          ASSERT_GE (comm, 0);
                                          putSize (bytes, comm + 10, 0, true); // its frame count
                                      })),
          aiffFrames, "rendering the 4410 frames it holds" },
        { "AIFF with the header alone", stereoAiff, 0.1, Damage::cutInAudio (0, be), fails, "it holds no audio frames" },
        { "AIFF with two common chunks", stereoAiff, 0.1,
          [] (juce::MemoryBlock& bytes)
          {
              const auto comm = findChunk (bytes, "COMM", true);
              ASSERT_GE (comm, 0);
              // This copies COMM's 8-byte header and 18-byte body. Byte 9 is the low byte of the
              // big-endian channel count, and the copy is inserted before the original.
              juce::MemoryBlock second (bytes.begin() + comm, 8 + 18);
              second[9] = (char) 64; // another channel count
              bytes.insert (second.getData(), second.getSize(), (size_t) comm);
              // The FORM size is updated to the new length, so the only fault left in the file is
              // the duplicate COMM chunk.
              putSize (bytes, 4, (juce::uint32) bytes.getSize() - 8, true);
          },
          fails, "the file's header is damaged (two common chunks)" },
        { "intact FLAC", stereoFlac, 2.0, {}, 88200, nullptr },
        { "FLAC cut in the middle", stereoFlac, 2.0, Damage::cutAtShare (0.5), someFlacFrames,
          "the file says 88200 frames but its FLAC stream decodes to" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case writes an intact file, copies it as "field" with the damage applied, and
        // renders the damaged copy.
        const auto intact = file (juce::String ("intact") + c.kind.extension);
        const auto damaged = file (juce::String ("field") + c.kind.extension);
        const auto output = file (juce::String ("out") + c.kind.extension);
        writeAudioFile (intact, c.kind, makeMaterial (c.kind.channels, c.kind.sampleRate, c.seconds));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (intact.loadFileAsData (bytes));
        if (c.damage)
            c.damage (bytes);
        ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));

        // Any output left by the previous case is removed first, so a failure cannot be hidden by
        // an old file.
        ASSERT_TRUE (output.deleteFile());
        const auto run = runRenderer ({ "--preset", "Vocal Lift", damaged.getFullPathName(), output.getFullPathName() },
                                      folder);

        if (c.expectedFrames == fails)
        {
            EXPECT_NE (run.exitCode, 0) << run.output;
            // A refused file must print exactly one line: the prefix, "cannot read", the damaged
            // file's full path and the reason.
            EXPECT_EQ (run.output.trim(), "orvane-render: cannot read " + damaged.getFullPathName() + ": "
                                              + c.expectedMessage);
            EXPECT_FALSE (output.exists());
            continue;
        }

        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto lines = juce::StringArray::fromLines (run.output.trim());
        if (c.expectedMessage == nullptr)
            EXPECT_EQ (lines.size(), 1) << run.output; // the summary alone
        else
        {
            ASSERT_EQ (lines.size(), 2) << run.output;
            // The note names the file by its file name alone, while the "cannot read" errors give
            // the full path.
            EXPECT_TRUE (lines[0].startsWith ("note: field" + juce::String (c.kind.extension) + ": ")) << lines[0];
            EXPECT_TRUE (lines[0].contains (c.expectedMessage)) << lines[0];
        }

        // What it wrote is what the intact file renders to, as far as the damaged one reaches.
        const auto rendered = readAudioFile (output).audio;
        // The intact file rendered with the same preset is the reference. Every frame the damaged
        // file did render must match it.
        ASSERT_TRUE (runRenderer ({ "--preset", "Vocal Lift", intact.getFullPathName(), "reference" + juce::String (c.kind.extension) },
                                  folder)
                         .exitCode
                     == 0);
        const auto reference = readAudioFile (file ("reference" + juce::String (c.kind.extension))).audio;
        if (c.expectedFrames == someFlacFrames)
        {
            // With integer arithmetic, 88200 * 4 / 10 = 35280 and 88200 * 6 / 10 = 52920 are the
            // bounds.
            EXPECT_GT (rendered.getNumSamples(), reference.getNumSamples() * 4 / 10);
            EXPECT_LT (rendered.getNumSamples(), reference.getNumSamples() * 6 / 10);
            // The note must end with the frame count that was actually written.
            EXPECT_TRUE (lines[0].endsWith ("; rendering " + juce::String (rendered.getNumSamples()))) << lines[0];
        }
        else
            ASSERT_EQ (rendered.getNumSamples(), c.expectedFrames);
        ASSERT_EQ (rendered.getNumChannels(), c.kind.channels);
        for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
            for (int i = 0; i < rendered.getNumSamples(); ++i)
                ASSERT_EQ (rendered.getSample (ch, i), reference.getSample (ch, i)) << ch << ", " << i;
    }
}

TEST_F (Renderer, ManyFilesRenderIntoAFolderAndABadOneDoesNotStopTheOthers)
{
    // Two subfolders are made. other/one.wav shares its file name with one.wav, so both would map
    // to rendered/one.wav.
    ASSERT_TRUE (file ("sub").createDirectory());
    ASSERT_TRUE (file ("other").createDirectory());
    writeAudioFile (file ("one.wav"), { ".wav", 24, 2, 48000.0 }, makeMaterial (2, 48000.0, 0.3));
    writeAudioFile (file ("sub/two.aiff"), { ".aiff", 16, 1, 44100.0 }, makeMaterial (1, 44100.0, 0.3));
    writeAudioFile (file ("other/one.wav"), { ".wav", 16, 1, 44100.0 }, makeMaterial (1, 44100.0, 0.2));
    file ("bad.wav").replaceWithText ("not audio at all");

    // Of the four inputs, bad.wav cannot be read and other/one.wav clashes with the earlier
    // one.wav. The other two must still render.
    const auto run = runRenderer ({ "--set", "amount=70", "--out-dir", "rendered", "one.wav", "bad.wav", "sub/two.aiff",
                                    "other/one.wav" },
                                  folder);
    // Exit code 1 means some of the files failed.
    EXPECT_EQ (run.exitCode, 1) << run.output;

    // Each failure is one line naming the file; the good files rendered as they do alone.
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    EXPECT_TRUE (lines.contains ("orvane-render: cannot read " + file ("bad.wav").getFullPathName()
                                 + ": not a readable WAV, AIFF or FLAC file"))
        << run.output;
    EXPECT_TRUE (lines.contains ("orvane-render: cannot write " + file ("rendered/one.wav").getFullPathName()
                                 + ": an earlier input has the same name"))
        << run.output;
    // The count is two: bad.wav and other/one.wav.
    EXPECT_TRUE (lines.contains ("orvane-render: 2 of 4 files failed")) << run.output;

    for (const char* name : { "one.wav", "sub/two.aiff" })
    {
        SCOPED_TRACE (name);
        // Each good input is rendered alone, keeping its extension, as the reference for the batch
        // output.
        const auto alone = runRenderer ({ "--set", "amount=70", name, "alone" + file (name).getFileExtension() }, folder);
        ASSERT_EQ (alone.exitCode, 0) << alone.output;
        const auto expected = readAudioFile (file ("alone" + file (name).getFileExtension())).audio;
        // The batch output is named after the input's file name, with its subfolder dropped, so
        // sub/two.aiff becomes rendered/two.aiff.
        const auto rendered = readAudioFile (file ("rendered").getChildFile (file (name).getFileName())).audio;
        ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());
        ASSERT_GT (rendered.getNumSamples(), 0);
        EXPECT_EQ (maxDifference (rendered, expected), 0.0f);
    }

    // The first one.wav was kept, nothing else was written: no output for the bad file, no temporaries.
    juce::StringArray written;
    for (auto& entry : file ("rendered").findChildFiles (juce::File::findFilesAndDirectories, false))
        written.add (entry.getFileName());
    // After sorting, the folder must hold exactly these two names and nothing else.
    written.sort (false);
    EXPECT_EQ (written.joinIntoString (","), "one.wav,two.aiff");
    // Two channels means the kept file came from the stereo one.wav, not from the mono
    // other/one.wav.
    EXPECT_EQ (readAudioFile (file ("rendered/one.wav")).audio.getNumChannels(), 2);

    const auto noInputs = runRenderer ({ "--out-dir", "rendered" }, folder);
    // Exit code 2 is a command-line error, distinct from the 1 returned for files that fail.
    EXPECT_EQ (noInputs.exitCode, 2);
    EXPECT_TRUE (noInputs.output.contains ("--out-dir needs at least one INPUT")) << noInputs.output;
}

//==============================================================================
TEST_F (Renderer, DeltaPlusTheInputIsTheNormalRenderInBothQualities)
{
    // --delta must render only what the processing adds. Adding the dry input back must give the
    // normal render, in both qualities.
    constexpr double rate = 48000.0;
    const auto material = makeMaterial (2, rate, 1.0);
    writeAudioFile (file ("in.wav"), { ".wav", 32, 2, rate }, material);

    for (const char* quality : { "standard", "high" })
    {
        SCOPED_TRACE (quality);
        const auto normal = runRenderer ({ "--preset", "Classic Exciter", "--quality", quality, "in.wav", "normal.wav" },
                                         folder);
        const auto delta = runRenderer (
            { "--preset", "Classic Exciter", "--quality", quality, "--delta", "in.wav", "delta.wav" }, folder);
        ASSERT_EQ (normal.exitCode, 0) << normal.output;
        ASSERT_EQ (delta.exitCode, 0) << delta.output;

        // The renderer takes High quality's latency out, so the input itself lines up.
        auto sum = readAudioFile (file ("delta.wav")).audio;
        // The delta has the input's length because High quality's latency is trimmed, so it lines
        // up with the dry material.
        ASSERT_EQ (sum.getNumSamples(), material.getNumSamples());
        // The delta must not be silent; otherwise the sum below would prove nothing.
        EXPECT_GT (sum.getMagnitude (0, sum.getNumSamples()), 1.0e-3f);
        for (int c = 0; c < 2; ++c)
            sum.addFrom (c, 0, material, c, 0, material.getNumSamples());
        // A tolerance of 1e-6 rather than exact equality allows for float rounding in the
        // subtraction and the addition.
        EXPECT_LE (maxDifference (sum, readAudioFile (file ("normal.wav")).audio), 1.0e-6f);
    }
}

TEST_F (Renderer, MatchLevelRendersAsLoudAsTheInputAfterTheFirstThreeSeconds)
{
    // This makes ten seconds of pink noise at loudnessRate. from is the frame at three seconds.
    const auto noise = makePinkNoise (10.0);
    writeAudioFile (file ("noise.wav"), { ".wav", 32, 2, loudnessRate }, noise);
    const auto from = (int) (3 * loudnessRate);
    // Only the part from three seconds on is measured, for the input and for both renders alike.
    const auto inputLoudness = integratedLoudness (noise, from, noise.getNumSamples());

    // Every enhancement parameter is set to its top, so the normal render ends up clearly louder
    // than the input.
    const juce::StringArray loudest { "--set", "mode=1",       "--set", "amount=100", "--set", "warmth=100", "--set",
                                      "presence=100", "--set", "edge=100", "--set", "air=100", "--set", "mix=100" };
    auto matchedArguments = loudest;
    matchedArguments.addArray ({ "--match-level", "noise.wav", "matched.wav" });
    auto normalArguments = loudest;
    normalArguments.addArray ({ "noise.wav", "normal.wav" });

    const auto matched = runRenderer (matchedArguments, folder);
    const auto normal = runRenderer (normalArguments, folder);
    ASSERT_EQ (matched.exitCode, 0) << matched.output;
    ASSERT_EQ (normal.exitCode, 0) << normal.output;

    const auto matchedAudio = readAudioFile (file ("matched.wav")).audio;
    const auto normalAudio = readAudioFile (file ("normal.wav")).audio;
    // With --match-level, the render must measure within 0.5 of the input's integrated loudness.
    EXPECT_NEAR (integratedLoudness (matchedAudio, from, matchedAudio.getNumSamples()), inputLoudness, 0.5);
    // Without --match-level, the same settings must be more than 2 louder, which shows the
    // matching actually changed the level.
    EXPECT_GT (integratedLoudness (normalAudio, from, normalAudio.getNumSamples()) - inputLoudness, 2.0);
}

TEST_F (Renderer, UsageNamesTheListeningFlags)
{
    // --help must exit 0 and name both listening flags.
    const auto run = runRenderer ({ "--help" }, folder);
    ASSERT_EQ (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("--delta")) << run.output;
    EXPECT_TRUE (run.output.contains ("--match-level")) << run.output;
}
