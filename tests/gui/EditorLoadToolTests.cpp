/*
 * Runs the editor-load program as a child process and checks its exit code and printed report.
 * runEditorLoad starts it with the given arguments and collects its standard output and error
 * together with its exit code. printedShare takes the message-thread percentage out of that text.
 * One test runs three argument sets and expects exit code 0, a share from 0 to 100 and a line
 * naming what was measured. The other expects exit code 2 and a usage text for each bad argument
 * set.
 */
#include "PanelFixture.h"

namespace orvane::test
{
namespace
{
struct ToolRun
{
    // Stays -1 when the program fails to start or is still running after the wait, so the
    // exit-code assertions fail instead of passing by default.
    int exitCode = -1;
    juce::String output;
};

ToolRun runEditorLoad (const juce::StringArray& arguments)
{
    juce::StringArray command { ORVANE_EDITOR_LOAD_PROGRAM };
    command.addArray (arguments);

    juce::ChildProcess process;
    ToolRun run;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    run.output = process.readAllProcessOutput();
    // Waits at most 60000 ms, so a program that never ends cannot hang the test; it then keeps
    // exit code -1.
    if (process.waitForProcessToFinish (60000))
        run.exitCode = (int) process.getExitCode();
    return run;
}

/** The share printed in "message thread: 0.52 % of one core ...", or -1. */
double printedShare (const juce::String& output)
{
    const auto line = output.fromFirstOccurrenceOf ("message thread: ", false, false);
    if (line.isEmpty() || ! line.contains (" % of one core"))
        return -1.0;
    // Example: "message thread: 0.52 % of one core" leaves "0.52 % of one core" after the prefix,
    // and the text before " %" reads as 0.52.
    return line.upToFirstOccurrenceOf (" %", false, false).getDoubleValue();
}

TEST (EditorLoadTool, MeasuresTheMessageThreadIdleAndWithAutomation)
{
    TemporaryHome home;

    const juce::StringArray runs[] = { { "--seconds", "1" },
                                       { "--seconds", "1", "--automate", "warmth", "--block", "256" },
                                       { "--seconds", "1", "--signal", "tone", "--display", "harmonics" } };

    for (const auto& arguments : runs)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = runEditorLoad (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto share = printedShare (run.output);
        EXPECT_GE (share, 0.0) << run.output;
        EXPECT_LE (share, 100.0) << run.output;
        // Each argument set must print its own description: the automation run, the
        // tone-and-Harmonics run, or "(idle)" for the plain run.
        const auto* what = arguments.contains ("warmth")    ? "\"warmth\" automated every block of 256"
                           : arguments.contains ("harmonics") ? "(a 1 kHz tone at -12 dBFS playing, Harmonics shown)"
                                                              : "(idle)";
        EXPECT_TRUE (run.output.contains (what)) << run.output;
    }
}

TEST (EditorLoadTool, RefusesBadArguments)
{
    const juce::StringArray badCommands[] = {
        { "--automate", "loudness" }, { "--seconds", "0" },          { "--seconds", "soon" },
        { "--block", "7" },           { "--pid", "12", "--automate", "mix" }, { "--frobnicate" },
        { "--signal", "music" },      { "--display", "spectrum" },            { "--scale", "9" },
        { "--pid", "12", "--signal", "tone" },
    };

    for (const auto& arguments : badCommands)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = runEditorLoad (arguments);
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains ("usage:")) << run.output;
    }
}
} // namespace
} // namespace orvane::test
