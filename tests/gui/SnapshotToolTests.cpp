/*
 * Runs the snapshot program as a child process and checks what it writes: picture sizes, parameter
 * state read from one LED pixel, the editor's size, a harmonics display confined to the header
 * area, and the refusal of bad arguments. runSnapshotTool gathers the program's output and exit
 * code, and readPng loads the written file for the checks. Each test works inside a TemporaryHome
 * folder of its own.
 */
#include "PanelFixture.h"

namespace orvane::test
{
namespace
{
struct ToolResult
{
    // Stays -1 when the program could not start or did not finish within 60 seconds, so a check
    // for 0 or 2 then fails and prints whatever output was gathered.
    int exitCode = -1;
    juce::String output;
};

ToolResult runSnapshotTool (const juce::StringArray& arguments)
{
    juce::StringArray command { ORVANE_SNAPSHOT_PROGRAM };
    command.addArray (arguments);

    juce::ChildProcess process;
    ToolResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    // Both stdout and stderr are read before waiting, so the whole output can go with any failed
    // assertion.
    result.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (60000))
        result.exitCode = (int) process.getExitCode();
    return result;
}

// A file that cannot be opened gives a null image, which the isValid checks report.
juce::Image readPng (const juce::File& file)
{
    juce::FileInputStream stream (file);
    return stream.openedOk() ? juce::PNGImageFormat().decodeImage (stream) : juce::Image();
}

TEST (SnapshotTool, WritesThePanelAtTheGivenSizeAndParameterState)
{
    TemporaryHome home;
    const auto picture = home.getFolder().getChildFile ("shots/panel.png");

    struct Case
    {
        juce::StringArray arguments;
        int width, height;
        bool powerOn;
    };
    // The first case passes no size, so 765x541 is the size used when none is given; all three
    // cases write to the same path.
    const Case cases[] = {
        { { "--out", picture.getFullPathName() }, 765, 541, true },
        { { "--size", "1111x786", "--set", "power=0", "--out", picture.getFullPathName() },
          1111,
          786,
          false },
        { { "--preset", "Bass Focus", "--set", "mix=70", "--size", "555x392", "--out",
            picture.getFullPathName() },
          555,
          392,
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = runSnapshotTool (c.arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto image = readPng (picture);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);

        // The warmth LED tells whether the parameter state reached the picture.
        const auto led = pixelAt (image, bandLedCentres ((float) c.width, (float) c.height)[0]);
        // The LED shows a different colour with power on and off, so it is matched within
        // pixelTolerance against the colour for the expected state.
        const auto expected = c.powerOn ? juce::Colour (0xffff8a40) : juce::Colour (0xff767f8b);
        EXPECT_LE (colourDistance (led, expected), pixelTolerance) << describe (led);
    }
}

TEST (SnapshotTool, RendersTheEditor)
{
    TemporaryHome home;
    const auto picture = home.getFolder().getChildFile ("editor.png");

    const auto result = runSnapshotTool ({ "--editor", "--out", picture.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto image = readPng (picture);
    ASSERT_TRUE (image.isValid());

    // A separate home and a newly made processor give the editor at its default size, which the
    // tool's picture must match exactly.
    TemporaryHome ownHome;
    OrvaneAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (image.getWidth(), editor->getWidth());
    EXPECT_EQ (image.getHeight(), editor->getHeight());
}

TEST (SnapshotTool, DrawsTheHarmonicsOfAToneAtTheGivenScale)
{
    TemporaryHome home;
    const auto title = home.getFolder().getChildFile ("title.png");
    const auto harmonics = home.getFolder().getChildFile ("harmonics.png");

    // The title picture is the same panel at the same scale without the harmonics display, so each
    // pixel difference must come from that display; at scale 2 the default 765x541 becomes
    // 1530x1082.
    auto result = runSnapshotTool ({ "--scale", "2", "--out", title.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    result = runSnapshotTool (
        { "--display", "harmonics", "--tone", "1000", "--scale", "2", "--out", harmonics.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto a = readPng (title);
    const auto b = readPng (harmonics);
    ASSERT_TRUE (a.isValid() && b.isValid());
    EXPECT_EQ (b.getWidth(), 1530);
    EXPECT_EQ (b.getHeight(), 1082);

    // Only the header display differs, and much of it does.
    const auto header = (headerDisplayArea (765.0f, 541.0f) * 2.0f).getSmallestIntegerContainer().expanded (2);
    // Differing pixels are counted inside the header area, scaled by 2 and grown by 2 pixels on
    // each side, and outside it; the last check needs more than a tenth of that rectangle to have
    // changed.
    int inside = 0, outside = 0;
    for (int y = 0; y < b.getHeight(); ++y)
        for (int x = 0; x < b.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++(header.contains (x, y) ? inside : outside);
    EXPECT_EQ (outside, 0);
    EXPECT_GT (inside, header.getWidth() * header.getHeight() / 10);
}

TEST (SnapshotTool, RefusesBadArgumentsWithoutWritingAnything)
{
    TemporaryHome home;
    const auto picture = home.getFolder().getChildFile ("never.png");

    // Each command must be refused with exit code 2 and "usage:" in the output, and the picture
    // must still not exist afterwards; the command with no --out names no file at all.
    const juce::StringArray badCommands[] = {
        { "--set", "loudness=3", "--out", picture.getFullPathName() },
        { "--set", "mix=lots", "--out", picture.getFullPathName() },
        { "--preset", "No Such Preset", "--out", picture.getFullPathName() },
        { "--size", "0x541", "--out", picture.getFullPathName() },
        { "--size", "765", "--out", picture.getFullPathName() },
        { "--set", "mix=50" },
        { "--display", "spectrum", "--out", picture.getFullPathName() },
        { "--tone", "0", "--out", picture.getFullPathName() },
        { "--scale", "9", "--out", picture.getFullPathName() },
    };

    for (const auto& arguments : badCommands)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto result = runSnapshotTool (arguments);
        EXPECT_EQ (result.exitCode, 2) << result.output;
        EXPECT_TRUE (result.output.contains ("usage:"));
        EXPECT_FALSE (picture.exists());
    }
}
} // namespace
} // namespace orvane::test
