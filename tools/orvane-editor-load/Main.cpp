// orvane-editor-load: how much CPU the plug-in's editor costs on the message thread, the thread that
// runs its timers and paints it.
//
//   orvane-editor-load [--seconds N] [--automate ID] [--block SAMPLES] [--rate HZ]
//                      [--signal silence|tone|noise] [--display title|harmonics] [--scale S]
//   orvane-editor-load --pid PID [--seconds N]
//
// The first form opens the editor in a window of its own, as a host or the Standalone program does,
// at the size the editor gives itself on the primary display (and fails if that size changes), and
// plays a signal through the processor on an audio thread of its own, one block every SAMPLES / HZ
// seconds (512 at 48000 Hz unless told): silence unless told, a 1 kHz tone at -12 dBFS, or noise at
// about -18 dBFS RMS. With --automate, that thread also moves the parameter ID before every block,
// as a host plays automation: a sweep from bottom to top and back every 4 seconds, so it changes on
// every block.
// --display chooses what the header display shows (as the instance's setting says unless told),
// --scale draws the whole desktop with that many pixels per unit (1 unless told), as on a display
// with that scale. After one second to settle, it reads the message thread's CPU time from /proc
// over N seconds (10 unless told) and prints it as a share of one core.
//
// The second form measures the main thread of another process over N seconds, which for a JUCE
// program such as the Standalone build is its message thread.
//
// Both need an X server; run them under tests/gui/run-under-xvfb.sh where there is none.

#include "PluginProcessor.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace
{
struct Options
{
    double seconds = 10.0;
    juce::String automatedID;
    int blockSize = 512;
    double sampleRate = 48000.0;
    int pid = 0;
    juce::String signal { "silence" };
    juce::String display;
    float scale = 1.0f;
};

int usage (const juce::String& problem)
{
    if (problem.isNotEmpty())
        std::cerr << "orvane-editor-load: " << problem << "\n";

    std::cerr << "usage: orvane-editor-load [--seconds N] [--automate ID] [--block SAMPLES] [--rate HZ]\n"
                 "                          [--signal silence|tone|noise] [--display title|harmonics] [--scale S]\n"
                 "       orvane-editor-load --pid PID [--seconds N]\n"
                 "  parameter IDs: "
              << OrvaneAudioProcessor::getParameterIDs().joinIntoString (", ") << "\n";
    return 2;
}

bool isPositiveNumber (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789.") && text.getDoubleValue() > 0.0;
}

juce::String parse (const juce::StringArray& args, Options& options)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto next = [&]() -> juce::String { return i + 1 < args.size() ? args[++i] : juce::String(); };

        if (arg == "--seconds")
        {
            const auto text = next();
            if (! isPositiveNumber (text) || text.getDoubleValue() > 3600.0)
                return "--seconds needs a time from 0 to 3600";
            options.seconds = text.getDoubleValue();
        }
        else if (arg == "--automate")
        {
            options.automatedID = next();
            if (! OrvaneAudioProcessor::getParameterIDs().contains (options.automatedID))
                return "no parameter \"" + options.automatedID + "\"";
        }
        else if (arg == "--block")
        {
            const auto text = next();
            if (! text.containsOnly ("0123456789") || text.getIntValue() < 16 || text.getIntValue() > 8192)
                return "--block needs a whole number of samples from 16 to 8192";
            options.blockSize = text.getIntValue();
        }
        else if (arg == "--rate")
        {
            const auto text = next();
            const auto rate = text.getDoubleValue();
            if (! isPositiveNumber (text) || rate < 8000.0 || rate > 384000.0)
                return "--rate needs a sample rate from 8000 to 384000";
            options.sampleRate = text.getDoubleValue();
        }
        else if (arg == "--signal")
        {
            options.signal = next();
            if (options.signal != "silence" && options.signal != "tone" && options.signal != "noise")
                return "--signal needs silence, tone or noise";
        }
        else if (arg == "--display")
        {
            options.display = next();
            if (options.display != "title" && options.display != "harmonics")
                return "--display needs title or harmonics";
        }
        else if (arg == "--scale")
        {
            const auto text = next();
            if (! isPositiveNumber (text) || text.getFloatValue() < 0.5f || text.getFloatValue() > 4.0f)
                return "--scale needs a number from 0.5 to 4";
            options.scale = text.getFloatValue();
        }
        else if (arg == "--pid")
        {
            const auto text = next();
            if (! text.containsOnly ("0123456789") || text.getIntValue() <= 0)
                return "--pid needs a process number";
            options.pid = text.getIntValue();
        }
        else
        {
            return "unknown argument \"" + arg + "\"";
        }
    }

    if (options.pid != 0
        && (options.automatedID.isNotEmpty() || options.signal != "silence" || options.display.isNotEmpty()
            || options.scale != 1.0f))
        return "--automate, --signal, --display and --scale work only on the editor this program opens, not with --pid";

    return {};
}

/** Nanoseconds that one thread has spent on a CPU: the first field of its schedstat file. Negative
    when the thread cannot be read. */
juce::int64 threadCpuNanoseconds (int pid, int tid)
{
    const juce::File file ("/proc/" + juce::String (pid) + "/task/" + juce::String (tid) + "/schedstat");
    const auto text = file.loadFileAsString().trim();

    if (text.isEmpty())
        return -1;

    return text.upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
}

/** One reading of a thread's CPU time and of the clock. */
struct Reading
{
    juce::int64 cpuNanoseconds = -1;
    std::chrono::steady_clock::time_point time;

    static Reading take (int pid, int tid)
    {
        return { threadCpuNanoseconds (pid, tid), std::chrono::steady_clock::now() };
    }
};

/** The thread's CPU time between two readings as a share of one core, in percent; negative when
    the thread could not be read. */
double shareOfOneCore (const Reading& start, const Reading& end)
{
    const auto elapsed = std::chrono::duration<double> (end.time - start.time).count();

    if (start.cpuNanoseconds < 0 || end.cpuNanoseconds < 0 || elapsed <= 0.0)
        return -1.0;

    return 100.0 * ((double) (end.cpuNanoseconds - start.cpuNanoseconds) * 1.0e-9) / elapsed;
}

void printShare (double share, double seconds, const juce::String& what)
{
    std::cout << "message thread: " << juce::String (share, 2) << " % of one core over "
              << juce::String (seconds, 1) << " s (" << what << ")\n";
}

int measureOtherProcess (const Options& options)
{
    const auto start = Reading::take (options.pid, options.pid);
    std::this_thread::sleep_for (std::chrono::duration<double> (options.seconds));
    const auto share = shareOfOneCore (start, Reading::take (options.pid, options.pid));

    if (share < 0.0)
    {
        std::cerr << "orvane-editor-load: cannot read the threads of process " << options.pid << "\n";
        return 1;
    }

    printShare (share, options.seconds, "main thread of process " + juce::String (options.pid));
    return 0;
}

/** Plays the signal through the processor in real time, one block per period, and moves one
    parameter before every block when asked to, as a host playing automation does. */
class AudioThread
{
public:
    AudioThread (OrvaneAudioProcessor& p, const Options& o) : processor (p), options (o)
    {
        if (options.automatedID.isNotEmpty())
            parameter = processor.apvts.getParameter (options.automatedID);

        processor.setPlayConfigDetails (2, 2, options.sampleRate, options.blockSize);
        processor.prepareToPlay (options.sampleRate, options.blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        keepRunning = false;
        thread.join();
        processor.releaseResources();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, options.blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> ((double) options.blockSize / options.sampleRate);
        const auto blocksPerSweep = juce::jmax (2.0, 4.0 / period.count());
        auto due = std::chrono::steady_clock::now();
        const auto toneStep = juce::MathConstants<double>::twoPi * 1000.0 / options.sampleRate;
        const auto toneAmplitude = juce::Decibels::decibelsToGain (-12.0);
        juce::Random random (1);
        double tonePhase = 0.0;

        for (juce::int64 block = 0; keepRunning; ++block)
        {
            if (parameter != nullptr)
            {
                // A triangle from 0 to 1 and back.
                const auto phase = std::fmod ((double) block / blocksPerSweep, 1.0);
                parameter->setValueNotifyingHost ((float) (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase));
            }

            buffer.clear();
            for (int i = 0; i < options.blockSize; ++i)
            {
                float value = 0.0f;
                if (options.signal == "tone")
                {
                    value = (float) (toneAmplitude * std::sin (tonePhase));
                    tonePhase = std::fmod (tonePhase + toneStep, juce::MathConstants<double>::twoPi);
                }
                else if (options.signal == "noise")
                {
                    // White noise with a flat spread of +-0.22: about -18 dBFS RMS.
                    value = 0.22f * (2.0f * random.nextFloat() - 1.0f);
                }
                buffer.setSample (0, i, value);
                buffer.setSample (1, i, value);
            }
            processor.processBlock (buffer, midi);

            due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (due);
        }
    }

    OrvaneAudioProcessor& processor;
    const Options& options;
    juce::RangedAudioParameter* parameter = nullptr;
    std::atomic<bool> keepRunning { true };
    std::thread thread;
};

int measureOwnEditor (const Options& options)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto* messageManager = juce::MessageManager::getInstance();

    juce::Desktop::getInstance().setGlobalScaleFactor (options.scale);

    auto processor = std::make_unique<OrvaneAudioProcessor>();
    if (options.display.isNotEmpty())
        processor->setHeaderDisplay (options.display == "harmonics" ? OrvaneAudioProcessor::HeaderDisplay::harmonics
                                                                    : OrvaneAudioProcessor::HeaderDisplay::title);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    if (editor == nullptr)
    {
        std::cerr << "orvane-editor-load: the plug-in made no editor\n";
        return 1;
    }

    // The editor in a window of its own that the window manager leaves alone: a window manager
    // that maximises ordinary windows (the one the test display runs does) would otherwise measure
    // the editor at the screen's size rather than its own.
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    const auto openBy = juce::Time::getMillisecondCounter() + 10000;
    while (! editor->isShowing() && juce::Time::getMillisecondCounter() < openBy)
        messageManager->runDispatchLoopUntil (10);

    if (! editor->isShowing())
    {
        std::cerr << "orvane-editor-load: the window did not open (is there an X server?)\n";
        return 1;
    }

    const auto editorSize = editor->getBounds();
    // The message loop runs as a program's main loop does, sleeping until there is something to do
    // (a loop that polls would itself cost CPU time on this thread). The readings are taken from
    // inside it: one after a second to settle, one the given time later.
    const auto pid = (int) ::getpid();
    const auto tid = (int) ::gettid();
    Reading start, end;
    {
        AudioThread audio (*processor, options);
        const auto settleMs = 1000;
        juce::Timer::callAfterDelay (settleMs, [&] { start = Reading::take (pid, tid); });
        juce::Timer::callAfterDelay (settleMs + (int) (options.seconds * 1000.0),
                                     [&]
                                     {
                                         end = Reading::take (pid, tid);
                                         messageManager->stopDispatchLoop();
                                     });
        messageManager->runDispatchLoop();
    }
    const auto share = shareOfOneCore (start, end);

    if (editor->getBounds() != editorSize)
    {
        std::cerr << "orvane-editor-load: the editor changed size while measured, from "
                  << editorSize.toString() << " to " << editor->getBounds().toString() << "\n";
        return 1;
    }

    editor.reset();
    processor.reset();

    if (share < 0.0)
    {
        std::cerr << "orvane-editor-load: cannot read this thread's CPU time from /proc\n";
        return 1;
    }

    std::cout << "editor: " << editorSize.getWidth() << " x " << editorSize.getHeight() << " at scale "
              << juce::String (options.scale) << "\n";

    juce::StringArray what;
    if (options.automatedID.isNotEmpty())
        what.add ("\"" + options.automatedID + "\" automated every block of " + juce::String (options.blockSize)
                  + " samples at " + juce::String (options.sampleRate, 0) + " Hz");
    if (options.signal == "tone")
        what.add ("a 1 kHz tone at -12 dBFS playing");
    else if (options.signal == "noise")
        what.add ("noise at -18 dBFS playing");
    if (options.display.isNotEmpty())
        what.add (options.display == "harmonics" ? "Harmonics shown" : "Title shown");
    printShare (share, options.seconds, what.isEmpty() ? juce::String ("idle") : what.joinIntoString (", "));
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--help") || args.contains ("-h"))
        return usage ({});

    Options options;
    if (const auto problem = parse (args, options); problem.isNotEmpty())
        return usage (problem);

    return options.pid != 0 ? measureOtherProcess (options) : measureOwnEditor (options);
}
