// orvane-snapshot: renders the control panel, or the plug-in's whole editor, to a PNG file without
// opening a window.
//
//   orvane-snapshot [--editor] [--size WIDTHxHEIGHT] [--scale S] [--preset NAME] [--set ID=VALUE]...
//                   [--display title|harmonics] [--tone HZ] --out FILE.png
//
// Values are in the parameters' own units: percent for the six knobs, decibels for "output",
// 0 or 1 for "power" and "mode". A factory preset is applied before the --set values. Without
// --size the panel is drawn at 765 x 541 and the editor at the size it gives itself; --scale draws
// it with that many pixels per unit (1 unless told, up to 4).
//
// --display chooses what the header display shows. With --tone, a sine of that frequency at
// -12 dBFS plays through the processor (48 kHz, blocks of 512) for 1.5 s while the panel refreshes,
// so that a live display shows it.
//
// The panel needs no X server. The editor may ask for the screen's size, so run it under
// tests/gui/run-under-xvfb.sh where there is no display.

#include "GUI.h"
#include "PluginProcessor.h"

#include <iostream>

namespace
{
struct Options
{
    bool editor = false;
    int width = 0;
    int height = 0;
    juce::String preset;
    juce::StringPairArray values;
    juce::StringArray valueOrder;
    juce::File output;
    float scale = 1.0f;
    bool harmonics = false;
    double toneFrequency = 0.0;
};

int usage (const juce::String& problem)
{
    if (problem.isNotEmpty())
        std::cerr << "orvane-snapshot: " << problem << "\n";

    std::cerr << "usage: orvane-snapshot [--editor] [--size WIDTHxHEIGHT] [--scale S] [--preset NAME] [--set "
                 "ID=VALUE]...\n"
                 "                       [--display title|harmonics] [--tone HZ] --out FILE.png\n"
                 "  parameter IDs: "
              << OrvaneAudioProcessor::getParameterIDs().joinIntoString (", ")
              << "\n"
                 "  factory presets: "
              << OrvaneAudioProcessor::getFactoryPresetNames().joinIntoString (", ") << "\n";
    return 2;
}

bool parseSize (const juce::String& text, int& width, int& height)
{
    const auto w = text.upToFirstOccurrenceOf ("x", false, true);
    const auto h = text.fromFirstOccurrenceOf ("x", false, true);

    if (! w.containsOnly ("0123456789") || ! h.containsOnly ("0123456789") || w.isEmpty() || h.isEmpty())
        return false;

    width = w.getIntValue();
    height = h.getIntValue();
    return width > 0 && height > 0 && width <= 8192 && height <= 8192;
}

/** Parses the command line; returns an empty string or the problem found. */
juce::String parse (const juce::StringArray& args, Options& options)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto next = [&]() -> juce::String { return i + 1 < args.size() ? args[++i] : juce::String(); };

        if (arg == "--editor")
        {
            options.editor = true;
        }
        else if (arg == "--size")
        {
            if (! parseSize (next(), options.width, options.height))
                return "--size needs WIDTHxHEIGHT, for example 765x541";
        }
        else if (arg == "--preset")
        {
            options.preset = next();
            if (! OrvaneAudioProcessor::getFactoryPresetNames().contains (options.preset))
                return "no factory preset named \"" + options.preset + "\"";
        }
        else if (arg == "--set")
        {
            const auto assignment = next();
            const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto value = assignment.fromFirstOccurrenceOf ("=", false, false).trim();

            if (! OrvaneAudioProcessor::getParameterIDs().contains (id))
                return "no parameter \"" + id + "\"";
            if (value.isEmpty() || ! value.containsOnly ("0123456789.-+"))
                return "--set " + id + " needs a number";

            options.values.set (id, value);
            options.valueOrder.addIfNotAlreadyThere (id);
        }
        else if (arg == "--scale")
        {
            const auto text = next();
            options.scale = text.getFloatValue();
            if (text.isEmpty() || ! text.containsOnly ("0123456789.") || options.scale < 0.25f || options.scale > 4.0f)
                return "--scale needs a number from 0.25 to 4";
        }
        else if (arg == "--display")
        {
            const auto choice = next();
            if (choice != "title" && choice != "harmonics")
                return "--display needs title or harmonics";
            options.harmonics = choice == "harmonics";
        }
        else if (arg == "--tone")
        {
            const auto text = next();
            options.toneFrequency = text.getDoubleValue();
            if (text.isEmpty() || ! text.containsOnly ("0123456789.") || options.toneFrequency < 1.0
                || options.toneFrequency > 24000.0)
                return "--tone needs a frequency from 1 to 24000 Hz";
        }
        else if (arg == "--out")
        {
            const auto path = next();
            if (path.isEmpty())
                return "--out needs a file name";
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        }
        else
        {
            return "unknown argument \"" + arg + "\"";
        }
    }

    if (options.output == juce::File())
        return "--out is required";

    return {};
}

/** Plays a sine at -12 dBFS through the processor for 1.5 s in blocks of 512 at 48 kHz, one refresh
    period's worth of blocks between two turns of the message loop, as a host would feed it. */
void playTone (OrvaneAudioProcessor& processor, double frequency)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto amplitude = juce::Decibels::decibelsToGain (-12.0);
    juce::int64 frame = 0;

    for (int tick = 0; tick < 45; ++tick)
    {
        for (int block = 0; block < 3; ++block)
        {
            for (int i = 0; i < blockSize; ++i, ++frame)
            {
                const auto value = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency
                                                                  * (double) frame / sampleRate));
                buffer.setSample (0, i, value);
                buffer.setSample (1, i, value);
            }
            processor.processBlock (buffer, midi);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (33);
    }
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    if (! file.getParentDirectory().createDirectory())
        return false;

    // Written next to the target and moved over it, so a failed write never leaves half a picture.
    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream stream (temporary.getFile());
        if (! stream.openedOk())
            return false;

        juce::PNGImageFormat png;
        if (! png.writeImageToStream (image, stream))
            return false;

        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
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

    juce::ScopedJuceInitialiser_GUI juceInit;

    auto processor = std::make_unique<OrvaneAudioProcessor>();

    if (options.preset.isNotEmpty())
        processor->applyFactoryPreset (options.preset);

    for (const auto& id : options.valueOrder)
        processor->setParamValue (id, options.values[id].getFloatValue());

    if (options.harmonics)
        processor->setHeaderDisplay (OrvaneAudioProcessor::HeaderDisplay::harmonics);

    std::unique_ptr<juce::Component> view;
    if (options.editor)
        view.reset (processor->createEditorIfNeeded());
    else
        view = std::make_unique<OrvaneGUI> (*processor);

    if (view == nullptr)
    {
        std::cerr << "orvane-snapshot: the plug-in made no editor\n";
        return 1;
    }

    if (options.width > 0)
        view->setSize (options.width, options.height);
    else if (! options.editor)
        view->setSize (765, 541);

    // Let every refresh timer run a few times, so that value texts, switches and lights show the
    // parameters (the panel refreshes every 33 ms, slower pollers up to a few times a second).
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);

    if (options.toneFrequency > 0.0)
        playTone (*processor, options.toneFrequency);

    const auto image = view->createComponentSnapshot (view->getLocalBounds(), true, options.scale);
    view.reset();
    processor.reset();

    if (! image.isValid())
    {
        std::cerr << "orvane-snapshot: nothing to draw at that size\n";
        return 1;
    }

    if (! writePng (image, options.output))
    {
        std::cerr << "orvane-snapshot: could not write " << options.output.getFullPathName() << "\n";
        return 1;
    }

    std::cout << options.output.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight()
              << ")\n";
    return 0;
}
