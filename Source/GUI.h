#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "HarmonicsDisplay.h"
#include "ParameterFollower.h"

#include <array>
#include <memory>

class OrvaneAudioProcessor;

/** The control panel: seven rotary knobs with captions and editable value texts, the power button
    and the SMOOTH / FOCUSED switch, over a painted body with a header display and one control
    window above each knob.

    The panel reaches the processor only through its parameter tree, setParamValue and the Delta
    switch, which it shows. Everything
    it shows is read back from the parameters, on construction and every 33 ms after that, so a
    panel can be built and thrown away at any time. It never sizes itself: its owner sets the
    bounds and the layout follows proportionally. */
class OrvaneGUI : public juce::Component, private juce::Timer
{
public:
    static constexpr int numControls = 7;
    static constexpr int refreshIntervalMs = 33;

    //==============================================================================
    /** Draws the seven knobs. Reads the knob's accent from the palette by the knob's name, and
        whether the plug-in is powered from its owner. */
    class OrvaneLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        explicit OrvaneLookAndFeel (OrvaneGUI& ownerPanel) : owner (ownerPanel) {}

        juce::Font getLabelFont (juce::Label&) override;
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

        /** The parts of a knob that do not move: body, cap with its highlight, and the track. */
        void drawKnobBody (juce::Graphics&, int x, int y, int width, int height, float rotaryStartAngle,
                           float rotaryEndAngle) const;

        OrvaneGUI& owner;
    };

    /** Draws the two mode buttons: dark face with light text when on, light face with dark text when off. */
    class ModeButtonLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;
    };

    /** The power button. Its lit look comes from isLit, which the panel refreshes from the "power"
        parameter, not from the toggle state. */
    class IconButton : public juce::Button
    {
    public:
        explicit IconButton (const juce::String& buttonName) : juce::Button (buttonName) {}

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;

        /** True exactly once per click made by the user (mouse, keyboard or accessibility), when
            asked from inside the click callbacks. A parameter attachment that sets the toggle state
            with notification also fires the click callbacks; those calls answer false. */
        bool takeUserClick() noexcept;

        bool showsPowerIcon = false;
        bool isLit = true;

    protected:
        void internalClickCallback (const juce::ModifierKeys&) override;

    private:
        bool userClickPending = false;
    };

    /** Layout record of one knob column, shared by the layout, the control windows and the painting. */
    struct ControlVisual
    {
        juce::Slider* slider = nullptr;
        juce::Label* nameLabel = nullptr;
        juce::Label* valueLabel = nullptr;
        juce::Colour accent;
        int index = 0;
        juce::Rectangle<float> columnArea;
        juce::Rectangle<float> windowArea;
        juce::Rectangle<float> knobArea;
        juce::Rectangle<float> nameArea;
        juce::Rectangle<float> valueArea;
    };

    //==============================================================================
    explicit OrvaneGUI (OrvaneAudioProcessor& processor);
    ~OrvaneGUI() override;

    /** The 33 ms refresh: reads "power", "mode" and the knobs, and asks for a repaint of exactly
        the parts whose look changed since they were last painted. Nothing changed, nothing is
        repainted. Public so that benchmarks can time one tick. */
    void refresh();

    /** The still part of the picture is painted once into an image at the device's resolution and
        copied on later paints. On by default; switched off, every paint draws it afresh (the same
        pixels), which the benchmarks and tests compare against. */
    void setBackgroundCacheEnabled (bool shouldUseCache) noexcept;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** "+6.5 dB", "0.0 dB", "-18.0 dB" for the output knob; "55.0 %" for every other knob. */
    juce::String formatSliderValue (const juce::Slider&) const;

    void configureValueLabel (juce::Label&);

    /** Makes the label an editor for the knob's value: styles the text editor when it opens, and
        turns a committed text into a knob value. */
    void bindValueLabelToSlider (juce::Label& label, juce::Slider& slider);

    /** One control window: bezel, screen, the column's emblem and its five value dots. */
    void drawControlWindow (juce::Graphics&, const ControlVisual&);

    /** Whether "power" was on at the last refresh. */
    bool isPowerOn() const noexcept { return powerOn; }

    const std::array<ControlVisual, numControls>& getControlVisuals() const noexcept
    {
        return controlVisuals;
    }

private:
    OrvaneAudioProcessor& processor;

public:
    //==============================================================================
    // The palette. Constant for the life of the panel.
    const juce::Colour backgroundColour { 0xff0a0c0f };
    const juce::Colour panelTopColour { 0xffd8dbe0 };
    const juce::Colour panelMidColour { 0xffbec2c9 };
    const juce::Colour panelBottomColour { 0xffa3a8b1 };
    const juce::Colour panelOutlineColour { 0xff747d88 };
    const juce::Colour panelShadowColour { 0x46000000 };
    const juce::Colour displayTopColour { 0xff151a21 };
    const juce::Colour displayBottomColour { 0xff0d1117 };
    const juce::Colour displayOutlineColour { 0x1cffffff };
    const juce::Colour valueTextColour { 0xff383f49 };
    const juce::Colour captionTextColour { 0xff58616d };
    const juce::Colour ledOffColour { 0xff767f8b };
    const juce::Colour titleTextColour { 0xfff6fbff };
    const juce::Colour warmthColour { 0xffff8a40 };
    const juce::Colour presenceColour { 0xffffbb40 };
    const juce::Colour edgeColour { 0xff46e7b0 };
    const juce::Colour airColour { 0xff589fff };
    const juce::Colour amountColour { 0xffb582ff };
    const juce::Colour mixColour { 0xff74bfff };
    const juce::Colour outputColour { 0xffccd6e0 };
    const juce::Colour deltaBadgeColour { 0xffe8413c };

private:
    OrvaneLookAndFeel knobLookAndFeel { *this };
    ModeButtonLookAndFeel modeButtonLookAndFeel;

public:
    //==============================================================================
    // The controls. Public so that the editor and the tests can reach them; the panel alone
    // configures them.
    juce::Slider warmthSlider, presenceSlider, edgeSlider, airSlider, amountSlider, mixSlider, outputSlider;
    juce::Label warmthLabel, presenceLabel, edgeLabel, airLabel, amountLabel, mixLabel, outputLabel;
    juce::Label warmthValueLabel, presenceValueLabel, edgeValueLabel, airValueLabel, amountValueLabel,
        mixValueLabel, outputValueLabel;
    juce::ToggleButton smoothButton;
    juce::ToggleButton focusedButton;
    IconButton powerButton { "Power" };

    /** "DELTA" in the header display while the processor's Delta listening aid is on, so that
        nobody forgets it is on; hidden otherwise. */
    juce::Label deltaBadge { "Delta", "DELTA" };

    /** The live view that takes the header display's place of the titles and LEDs while the
        processor's header display is set to show the harmonics; hidden otherwise. */
    HarmonicsDisplay harmonicsDisplay;

private:
    // The knobs and the power button follow their parameters on the refresh timer; nothing that
    // the host's audio thread calls reaches the panel.
    std::array<std::unique_ptr<SliderParameterFollower>, numControls> knobFollowers;
    std::unique_ptr<ButtonParameterFollower> powerFollower;

    std::array<ControlVisual, numControls> controlVisuals;
    bool powerOn = true;

    // The still part of the picture (all but the value dots and the knobs' moving parts) changes
    // only with the size, the power state, the display's scale and the panel's place in its window.
    // Painted once into this image, at the device's resolution, and copied on the repaints after.
    struct BackgroundCacheKey
    {
        int width = 0, height = 0;
        bool powerOn = false;
        float scale = 0.0f;
        juce::Point<int> origin; // the panel's position in its top-level component
        bool withWindowFaces = false;
        bool withTitles = true; // the header display's titles and LEDs, or only its bezel

        bool operator== (const BackgroundCacheKey&) const noexcept;
    };

    bool backgroundCacheEnabled = true;

    // True from the panel's paint to its paintOverChildren when the picture just copied from the
    // cache holds the knobs' bodies, so the knobs paint only their moving parts over them.
    bool knobBodiesUnderKnobs = false;
    juce::Image backgroundCache;
    BackgroundCacheKey backgroundCacheKey;

    // How many value dots each control window shows as the refresh last asked for it to be
    // painted; -1 makes the next refresh repaint that window.
    std::array<int, numControls> windowDotsShown;

    // The knobs' values at the last refresh.
    std::array<double, numControls> knobValuesSeen;

    // Each value label's text, and the knob value it was formatted from (none yet: NaN).
    std::array<juce::String, numControls> valueTexts;
    std::array<double, numControls> valuesFormatted {};

    // Whether the control windows, the LEDs and the child components overlap one another, which
    // happens only at shapes far from the editor's. Set by the layout.
    bool layoutHasOverlaps = false;

    void timerCallback() override;

    /** The plain value of a parameter, 0 when the tree has no such parameter. */
    float readPlainValue (const juce::String& parameterID) const;

    /** The accent of a knob, by its name in any letter case; white for a name not in the panel. */
    juce::Colour getAccentForKnobName (const juce::String& name) const;

    /** The number of value dots lit by the knob's value (0 to 5), whether powered or not. */
    static int countLitDots (const juce::Slider&);

    /** Every pixel that a control window may touch: its bezel, the emblem's strokes and glows, which
        can reach past the emblem's area, and the dots' glows. */
    juce::Rectangle<int> getControlWindowPaintBounds (const ControlVisual&) const;

    /** Every pixel of the header's band LEDs and their glows. */
    juce::Rectangle<int> getBandLedPaintBounds() const;

    /** Asks for a repaint of everything that looks different with power on and off. */
    void repaintPoweredElements();

    /** Shows the titles or the live view in the header display, as the processor says, and
        passes the live view what it shows of the controls. Returns whether the choice changed. */
    bool refreshHeaderDisplay();

    /** Whether the header display shows its titles and LEDs (not the live view). */
    bool showsTitles() const noexcept { return ! harmonicsDisplay.isVisible(); }

    void drawCachedBackground (juce::Graphics&, float scale);

    // Painting, one helper per element in painting order.
    void paintBackground (juce::Graphics&) const;
    void paintBody (juce::Graphics&, juce::Rectangle<float> body) const;
    void paintTexture (juce::Graphics&) const;
    void paintHeaderDisplay (juce::Graphics&) const;
    juce::Rectangle<float> getHeaderDisplayArea() const;
    void paintBandLeds (juce::Graphics&, juce::Rectangle<float> display) const;
    void paintKnobBackdrop (juce::Graphics&) const;

    // A control window in two parts: its face (bezel, screen and emblem), which changes only with
    // the power state, and the value dots over it.
    void paintControlWindowFace (juce::Graphics&, const ControlVisual&) const;
    void paintValueDots (juce::Graphics&, const ControlVisual&) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneGUI)
};
