#pragma once

#include "DisplayFeed.h"
#include "HarmonicsAnalyser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>

/** The header display's live view of the harmonics: inside the display's dark screen, the spectrum
    of the input (dim) and over it the spectrum of what the enhancer adds, in the band colours, on a
    log frequency scale from 20 Hz to 20 kHz and a decibel scale from 0 down to -90 dB; the four
    bands' ranges as faint regions; the input meter at the left edge and the output meter at the
    right (the peak, its hold, and the RMS level, from 0 down to -60 dB); and the four band LEDs
    where the titles have them, each glowing with how hard its band is driven now.

    The control panel places it over its header display, paints the bezel and the view's still
    parts (paintStillParts) into the picture under it, and calls refresh on its own refresh timer.
    While it is visible it reads the processor's display feed, and the audio thread gathers for it;
    hidden or destroyed, it stops the gathering. It repaints only the parts of itself that look
    different, and only while they do: with no audio arriving it settles to its empty state (the
    scales, empty meters and resting LEDs) and then stays still. */
class HarmonicsDisplay : public juce::Component
{
public:
    /** The colours it shares with the panel's header display. */
    struct Palette
    {
        std::array<juce::Colour, 4> bands; // warmth, presence, edge, air
        juce::Colour ledOff;
        juce::Colour text;
    };

    /** One band LED and its glow, in the panel's coordinates. */
    struct Led
    {
        juce::Rectangle<float> light, glow;
    };

    HarmonicsDisplay (DisplayFeed&, const Palette&);
    ~HarmonicsDisplay() override;

    /** The header display's screen and its LEDs, in the parent's coordinates. The component takes
        the whole pixels that cover the screen and draws in the screen's own coordinates. */
    void setScreenArea (juce::Rectangle<float> screenInParent, const std::array<Led, 4>& ledsInParent);

    /** Whether the plug-in is powered, and each band's setting (its control times "amount", 0 to
        1), as the panel last read them. Repaints the LEDs when they change. */
    void setControls (bool powerOn, const std::array<float, 4>& bandSettings);

    /** Reads what the feed holds and moves the display on by the time since the last refresh. */
    void refresh();

    /** The same, by a given time: for tests, which run the clock themselves. */
    void refresh (double elapsedSeconds);

    /** Whether this display reads the feed (another one may hold it). */
    bool isReading() const noexcept { return reader.has_value() && reader->isAttached(); }

    const HarmonicsAnalyser& getAnalyser() const noexcept { return analyser; }

    // The geometry of the picture, in this component's coordinates.
    juce::Rectangle<float> getPlotArea() const noexcept { return layout.plot; }
    juce::Rectangle<float> getInputMeterArea() const noexcept { return layout.inputMeter; }
    juce::Rectangle<float> getOutputMeterArea() const noexcept { return layout.outputMeter; }
    float xOfFrequency (float frequency) const noexcept;
    float yOfDecibels (float decibels) const noexcept;
    float yOfMeterDecibels (float decibels) const noexcept;

    /** How bright LED 0 to 3 shows, from 0 (dark) to 1. */
    float getLedIntensity (int band) const noexcept;

    /** The highest level the scales show: full scale. */
    static constexpr float topDecibels = 0.0f;

    /** The parts of the picture that never move (the bands' regions, the scales, the meters'
        tracks and captions), in the parent's coordinates: the panel paints them with the bezel into
        its still picture, so that a refresh repaints only what moves. */
    void paintStillParts (juce::Graphics&) const;

    /** What moves: the spectra, the meters' levels and the LEDs, over the still parts. */
    void paint (juce::Graphics&) override;
    void visibilityChanged() override;

private:
    struct Layout
    {
        juce::Rectangle<float> screen, plot, inputMeter, outputMeter;
        std::array<Led, 4> leds;
        float labelHeight = 9.0f;
    };

    void startReading();
    void stopReading();

    struct Painted;

    /** What the picture shows now, in the steps it draws. */
    Painted whatToPaint() const;

    /** Asks for a repaint of what looks different from what was last asked for: the part of the
        plot where a curve moved, a meter whose levels moved, the LEDs; paint then draws that. */
    void repaintChanges();

    void paintBandRegions (juce::Graphics&) const;
    void paintScales (juce::Graphics&) const;
    void paintSpectrum (juce::Graphics&, const std::vector<float>& levels, bool isAdded) const;
    void paintMeterTrack (juce::Graphics&, juce::Rectangle<float> area, const juce::String& caption) const;
    void paintMeterLevels (juce::Graphics&, juce::Rectangle<float> area, const HarmonicsAnalyser::Meter&) const;
    void paintBandLeds (juce::Graphics&) const;

    DisplayFeed& feed;
    const Palette palette;
    std::optional<DisplayFeed::Reader> reader;
    HarmonicsAnalyser analyser;
    Layout layout;

    bool powerOn = true;
    std::array<float, 4> bandSettings {};

    /** What the last repaint asked for shows, and what paint draws. */
    struct Painted
    {
        std::vector<float> input, added;
        HarmonicsAnalyser::Meter inputMeter, outputMeter;
        std::array<float, 4> leds {};
        bool powerOn = true;
    };
    Painted painted;
    double lastRefreshTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarmonicsDisplay)
};
