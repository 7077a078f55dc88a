#include "GUI.h"

#include "JuceCompat.h"
#include "PluginProcessor.h"

#include <cmath>
#include <limits>
#include <utility>

namespace
{
struct ControlDescription
{
    const char* parameterID;
    const char* sliderName;
    const char* caption;
};

// Left to right. The slider name picks the knob's accent and the unit of its value text.
const ControlDescription controlDescriptions[OrvaneGUI::numControls] = {
    { "warmth", "Warmth", "WARMTH" }, { "presence", "Presence", "PRESENCE" }, { "edge", "Edge", "EDGE" },
    { "air", "Air", "AIR" },          { "amount", "Amount", "AMOUNT" },       { "mix", "Mix", "MIX" },
    { "output", "Output", "OUTPUT" },
};

const juce::String makerTitle { "Morlund Audio" };
const juce::String productTitle { "Orvane Harmonic Enhancer" };

// Grey of the control-window emblems while the plug-in is switched off.
const juce::Colour unpoweredInkColour { 0xff78808a };

constexpr float pi = juce::MathConstants<float>::pi;

/** Conversion to int by truncation towards zero. */
int truncated (float value) noexcept
{
    return (int) value;
}

/** Nearest integer, halves away from zero (juce::roundToInt rounds halves to even). */
int nearest (float value) noexcept
{
    return (int) std::lround (value);
}

juce::Rectangle<int> nearest (juce::Rectangle<float> r) noexcept
{
    return { nearest (r.getX()), nearest (r.getY()), nearest (r.getWidth()), nearest (r.getHeight()) };
}

juce::Colour withAlpha (juce::Colour colour, int alpha) noexcept
{
    return colour.withAlpha ((juce::uint8) alpha);
}

const juce::Colour white = juce::Colours::white;
const juce::Colour black = juce::Colours::black;

/** Every stroke of the panel uses curved joints and rounded ends. */
juce::PathStrokeType stroke (float width)
{
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

/** Fills a rounded rectangle with a vertical gradient from `from` (top colour) straight down to toY. */
void fillVerticalGradient (juce::Graphics& g, juce::Rectangle<float> area, juce::Point<float> from,
                           juce::Colour top, float toY, juce::Colour bottom, float cornerSize)
{
    g.setGradientFill (juce::ColourGradient (top, from.x, from.y, bottom, from.x, toY, false));
    g.fillRoundedRectangle (area, cornerSize);
}

/** Dark display bezel shared by the header display and the control windows: gradient face,
    light outline, a dark inner rim and a faint light rim inside that. */
void paintDisplayBezel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour topColour,
                        juce::Colour bottomColour, juce::Colour outlineColour)
{
    fillVerticalGradient (g, area, area.getTopLeft(), topColour, area.getBottom(), bottomColour, 20.0f);

    g.setColour (outlineColour);
    g.drawRoundedRectangle (area, 20.0f, 1.0f);

    g.setColour (withAlpha (black, 0x38));
    g.drawRoundedRectangle (area.reduced (0.8f), 20.0f, 1.6f);

    g.setColour (withAlpha (white, 0x0a));
    g.drawRoundedRectangle (area.reduced (1.8f), 19.0f, 1.0f);
}

/** One band LED of the header display and the glow around it. */
struct BandLed
{
    juce::Rectangle<float> light, glow;
};

/** The four band LEDs of a header display, warmth to air, in a strip near its bottom. */
std::array<BandLed, 4> layOutBandLeds (juce::Rectangle<float> display)
{
    const auto dx = display.getX();
    const auto dy = display.getY();
    const auto dw = display.getWidth();
    const auto dh = display.getHeight();

    const juce::Rectangle<float> strip (dx + 0.5f * dw - 0.16f * dw, dy + dh - 0.16f * dh, 0.32f * dw,
                                        0.05f * dh);
    const auto cellWidth = strip.getWidth() / 4.0f;
    const auto diameter = 0.85f * strip.getHeight();

    std::array<BandLed, 4> leds;
    for (int i = 0; i < 4; ++i)
    {
        const juce::Rectangle<float> cell (strip.getX() + (float) i * cellWidth, strip.getY(), cellWidth,
                                           strip.getHeight());
        auto& led = leds[(size_t) i];
        led.light = juce::Rectangle<float> (diameter, diameter).withCentre (cell.getCentre());
        led.glow = { led.light.getX() - 0.9f * diameter, led.light.getY() - 0.8f * diameter, 2.8f * diameter,
                     2.6f * diameter };
    }
    return leds;
}

/** The parts of one control window: the screen inside the bezel, the emblem's area and the five
    value dots under it. */
struct ControlWindowLayout
{
    juce::Rectangle<float> screen;
    juce::Rectangle<float> emblemArea;
    std::array<juce::Rectangle<float>, 5> dots;
};

ControlWindowLayout layOutControlWindow (juce::Rectangle<float> window)
{
    ControlWindowLayout layout;
    layout.screen = window.reduced (0.06f * window.getWidth(), 0.1f * window.getHeight());

    // Emblem above, value dots below.
    auto inner = layout.screen.reduced (0.08f * layout.screen.getWidth(), 0.1f * layout.screen.getHeight());
    const auto innerWidth = inner.getWidth();
    const auto emblemPart = inner.removeFromTop (0.7f * inner.getHeight());
    const auto dotPart = inner;
    layout.emblemArea = emblemPart.reduced (0.1f * innerWidth, 0.15f * dotPart.getHeight());

    const auto& emblemArea = layout.emblemArea;
    const auto stripHeight = 0.42f * dotPart.getHeight();
    const auto dotStrip = dotPart.withTop (dotPart.getBottom() - stripHeight);
    const auto dotRow = dotStrip.withTrimmedTop (0.1f * stripHeight).withTrimmedBottom (0.12f * stripHeight);
    const auto d = juce::jmin (emblemArea.getWidth() / 11.0f, dotRow.getHeight());

    for (int i = 0; i < 5; ++i)
    {
        const auto dotX = emblemArea.getX() + 0.5f * emblemArea.getWidth() - 4.1f * d + 1.8f * d * (float) i;
        const auto dotY = dotRow.getCentreY() - 0.5f * d;
        layout.dots[(size_t) i] = { dotX, dotY, d, d };
    }
    return layout;
}

/** The glow drawn around a lit value dot. */
juce::Rectangle<float> dotGlow (juce::Rectangle<float> dot)
{
    const auto d = dot.getWidth();
    return { dot.getX() - 0.9f * d, dot.getY() - 0.7f * d, 2.8f * d, 2.4f * d };
}

//==============================================================================
// The seven emblems of the control windows. Each draws into the emblem area p, with positions and
// sizes given as fractions of p's width and height.
class EmblemPainter
{
public:
    EmblemPainter (juce::Graphics& graphics, juce::Rectangle<float> emblemArea, juce::Colour inkColour)
        : g (graphics), p (emblemArea), ink (inkColour)
    {
    }

    void paint (int index)
    {
        switch (index)
        {
            case 0: paintValve(); break;
            case 1: paintPresenceCurve(); break;
            case 2: paintLightningBolt(); break;
            case 3: paintWind(); break;
            case 4: paintRisingBars(); break;
            case 5: paintOverlappingCircles(); break;
            case 6: paintArrow(); break;
            default: break;
        }
    }

private:
    juce::Graphics& g;
    juce::Rectangle<float> p;
    juce::Colour ink;

    juce::Point<float> at (float a, float b) const
    {
        return { p.getX() + a * p.getWidth(), p.getY() + b * p.getHeight() };
    }

    juce::Rectangle<float> box (float a, float b, float width, float height) const
    {
        return { p.getX() + a * p.getWidth(), p.getY() + b * p.getHeight(), width * p.getWidth(),
                 height * p.getHeight() };
    }

    juce::Path polyline (std::initializer_list<juce::Point<float>> fractions) const
    {
        juce::Path path;
        bool first = true;
        for (auto f : fractions)
        {
            if (first)
                path.startNewSubPath (at (f.x, f.y));
            else
                path.lineTo (at (f.x, f.y));
            first = false;
        }
        return path;
    }

    /** A faint wide stroke under a bright narrow one. */
    void strokeWithGlow (const juce::Path& path, int glowAlpha, float glowWidth, float lineWidth)
    {
        g.setColour (withAlpha (ink, glowAlpha));
        g.strokePath (path, stroke (glowWidth));
        g.setColour (ink);
        g.strokePath (path, stroke (lineWidth));
    }

    void paintValve()
    {
        const auto envelopeBox = box (0.34f, 0.02f, 0.37f, 0.85f);
        juce::Path envelope;
        envelope.addRoundedRectangle (envelopeBox, 0.18f * envelopeBox.getWidth());

        const auto filament = polyline (
            { { 0.40f, 0.46f }, { 0.46f, 0.38f }, { 0.52f, 0.46f }, { 0.58f, 0.38f }, { 0.64f, 0.46f } });
        const auto stem = polyline ({ { 0.52f, 0.24f }, { 0.52f, 0.36f } });

        const auto base = box (0.34f, 0.85f, 0.37f, 0.10f);
        const auto baseCorner = 0.35f * base.getHeight();
        const auto leftPin = box (0.40f, 0.95f, 0.03f, 0.10f);
        const auto rightPin = box (0.59f, 0.95f, 0.03f, 0.10f);
        const auto pinCorner = 0.4f * leftPin.getWidth();

        g.setColour (withAlpha (ink, 0x2e));
        g.strokePath (envelope, stroke (6.0f));
        g.strokePath (filament, stroke (4.8f));
        g.fillRoundedRectangle (base.expanded (1.5f), baseCorner);

        // Reflection along the left of the glass.
        g.setColour (withAlpha (ink, 0x40));
        const auto reflectionX = envelopeBox.getX() + 0.24f * envelopeBox.getWidth();
        g.drawLine (reflectionX, envelopeBox.getY() + 0.16f * envelopeBox.getHeight(), reflectionX,
                    envelopeBox.getY() + 0.78f * envelopeBox.getHeight(), 1.0f);

        g.setColour (withAlpha (ink, 0x8c));
        g.strokePath (stem, stroke (1.4f));

        g.setColour (ink);
        g.strokePath (envelope, stroke (2.0f));
        g.fillRoundedRectangle (base, baseCorner);
        g.fillRoundedRectangle (leftPin, pinCorner);
        g.fillRoundedRectangle (rightPin, pinCorner);

        g.setColour (ink.brighter (0.3f));
        g.strokePath (filament, stroke (2.0f));
    }

    void paintPresenceCurve()
    {
        const auto curve = polyline ({ { 0.10f, 0.80f },
                                       { 0.28f, 0.64f },
                                       { 0.44f, 0.78f },
                                       { 0.58f, 0.42f },
                                       { 0.74f, 0.66f },
                                       { 0.90f, 0.32f } });
        strokeWithGlow (curve, 0x38, 7.0f, 2.3f);
    }

    void paintLightningBolt()
    {
        auto bolt = polyline ({ { 0.36f, 0.04f },
                                { 0.58f, 0.04f },
                                { 0.49f, 0.36f },
                                { 0.72f, 0.36f },
                                { 0.28f, 0.96f },
                                { 0.42f, 0.56f },
                                { 0.20f, 0.56f } });
        bolt.closeSubPath();

        g.setColour (withAlpha (ink, 0x2e));
        g.fillPath (bolt, juce::AffineTransform::translation (0.0f, 2.0f));
        g.setColour (ink);
        g.fillPath (bolt);
    }

    void paintWind()
    {
        auto gust = [this] (float dy)
        {
            juce::Path path;
            path.startNewSubPath (at (0.32f, 0.53f + dy));
            path.cubicTo (at (0.46f, 0.17f + dy), at (0.60f, 0.73f + dy), at (0.74f, 0.39f + dy));
            return path;
        };
        const auto upper = gust (0.0f);
        const auto lower = gust (0.25f);

        g.setColour (withAlpha (ink, 0x38));
        g.strokePath (upper, stroke (6.0f));
        g.strokePath (lower, stroke (6.0f));
        g.setColour (ink);
        g.strokePath (upper, stroke (2.1f));
        g.strokePath (lower, stroke (2.1f));
    }

    void paintRisingBars()
    {
        struct Bar
        {
            float x, top, height;
        };
        const Bar bars[] = {
            { 0.18f, 0.76f, 0.20f }, { 0.36f, 0.56f, 0.40f }, { 0.54f, 0.34f, 0.62f }, { 0.72f, 0.16f, 0.80f }
        };

        for (const auto& bar : bars)
        {
            const auto r = box (bar.x, bar.top, 0.10f, bar.height);
            g.setColour (withAlpha (ink, 0x2e));
            g.fillRoundedRectangle (r.expanded (2.0f), 3.0f);
            g.setColour (ink);
            g.fillRoundedRectangle (r, 2.2f);
        }
    }

    void paintOverlappingCircles()
    {
        // Sized from the width alone, so the circles stay round in a stretched window.
        const auto diameter = 0.30f * p.getWidth();
        const juce::Rectangle<float> left (at (0.20f, 0.24f).x, at (0.20f, 0.24f).y, diameter, diameter);
        const juce::Rectangle<float> right (at (0.48f, 0.24f).x, at (0.48f, 0.24f).y, diameter, diameter);

        g.setColour (withAlpha (ink, 0x29));
        g.fillEllipse (left.expanded (2.0f));
        g.fillEllipse (right.expanded (2.0f));
        g.setColour (ink);
        g.drawEllipse (left, 2.0f);
        g.drawEllipse (right, 2.0f);
    }

    void paintArrow()
    {
        juce::Path arrow;
        arrow.startNewSubPath (at (0.12f, 0.50f));
        arrow.lineTo (at (0.72f, 0.50f));
        arrow.lineTo (at (0.58f, 0.32f));
        arrow.startNewSubPath (at (0.72f, 0.50f));
        arrow.lineTo (at (0.58f, 0.68f));
        strokeWithGlow (arrow, 0x33, 6.0f, 2.2f);
    }
};
} // namespace

//==============================================================================
juce::Font OrvaneGUI::OrvaneLookAndFeel::getLabelFont (juce::Label&)
{
    return orvane::makeFont (14.0f);
}

void OrvaneGUI::OrvaneLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                     float sliderPos, float rotaryStartAngle,
                                                     float rotaryEndAngle, juce::Slider& slider)
{
    if (! owner.knobBodiesUnderKnobs)
        drawKnobBody (g, x, y, width, height, rotaryStartAngle, rotaryEndAngle);

    const auto accent = owner.getAccentForKnobName (slider.getName());

    const auto size = (float) juce::jmin (width, height);
    const juce::Point<float> centre ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f);

    // The value arc over the track, on the radius of drawKnobBody's track.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto radius = juce::jmax (0.0f, (0.9f * size - 0.12f * size) / 2.0f);

    juce::Path value;
    value.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, rotaryStartAngle, angle, true);

    if (owner.powerOn)
    {
        g.setColour (withAlpha (accent, 0x2b));
        g.strokePath (value, stroke (9.0f));
        g.setColour (accent);
        g.strokePath (value, stroke (2.8f));
    }
    else
    {
        g.setColour (juce::Colour (0xff7c848e));
        g.strokePath (value, stroke (2.6f));
    }

    // Pointer from the centre outwards, then the centre dot over its root.
    const auto pointerWidth = juce::jmax (2.0f, 0.028f * size);
    const auto pointerLength = 0.28f * size;
    juce::Path pointer;
    pointer.addRoundedRectangle (-pointerWidth / 2.0f, -pointerLength, pointerWidth, pointerLength,
                                 pointerWidth / 2.0f);
    g.setColour (withAlpha (white, 0xf5));
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (centre));

    const auto dot = juce::jmax (7.0f, 0.08f * size);
    g.setColour (juce::Colour (0xff0a0d11));
    g.fillEllipse (juce::Rectangle<float> (dot, dot).withCentre (centre));
}

void OrvaneGUI::OrvaneLookAndFeel::drawKnobBody (juce::Graphics& g, int x, int y, int width, int height,
                                                 float rotaryStartAngle, float rotaryEndAngle) const
{
    const auto size = (float) juce::jmin (width, height);
    const juce::Point<float> centre ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f);
    const auto square = juce::Rectangle<float> (size, size).withCentre (centre);
    const auto body = square.reduced (0.05f * size);
    const auto cap = square.reduced (0.18f * size);

    // Brushed metal body.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff4f7fa), body.getTopLeft(),
                                             juce::Colour (0xff9ea4ae), body.getBottomRight(), false));
    g.fillEllipse (body);
    g.setColour (juce::Colour (0xff646c76));
    g.drawEllipse (body, juce::jmax (1.0f, 0.01f * size));

    // Dark cap with a soft highlight across its upper part.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3c434d), cap.getTopLeft(),
                                             juce::Colour (0xff14181e), cap.getBottomRight(), false));
    g.fillEllipse (cap);

    const auto highlight =
        cap.withHeight (0.6f * cap.getHeight()).reduced (0.14f * cap.getWidth(), 0.1f * cap.getHeight());
    g.setGradientFill (juce::ColourGradient (withAlpha (white, 0x1f), highlight.getCentreX(),
                                             highlight.getY(), withAlpha (white, 0x00),
                                             highlight.getCentreX(), highlight.getBottom(), false));
    g.fillEllipse (highlight);

    // Track around the cap.
    const auto radius = juce::jmax (0.0f, (0.9f * size - 0.12f * size) / 2.0f);
    juce::Path track;
    track.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);

    g.setColour (juce::Colour (0xff9da5af));
    g.strokePath (track, stroke (2.0f));
}

//==============================================================================
void OrvaneGUI::ModeButtonLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                         bool shouldDrawButtonAsHighlighted,
                                                         bool shouldDrawButtonAsDown)
{
    const auto face = button.getLocalBounds().toFloat().reduced (0.5f);
    const auto isOn = button.getToggleState();

    auto base = isOn ? juce::Colour (shouldDrawButtonAsHighlighted ? 0xff555a63 : 0xff343a44)
                     : juce::Colour (shouldDrawButtonAsHighlighted ? 0xffd1d6dd : 0xffd8dde4);
    if (shouldDrawButtonAsDown)
        base = isOn ? base.brighter (0.08f) : base.darker (0.08f);

    const auto top = isOn ? base.brighter (0.08f) : base.brighter (0.02f);
    const auto bottom = isOn ? base.darker (0.18f) : base.darker (0.08f);
    g.setGradientFill (
        juce::ColourGradient (top, face.getX(), face.getY(), bottom, face.getX(), face.getBottom(), false));
    g.fillRoundedRectangle (face, 8.0f);

    g.setColour (juce::Colour (isOn ? 0xff626e7c : 0xff9199a5));
    g.drawRoundedRectangle (face, 8.0f, 1.0f);

    g.setColour (juce::Colour (isOn ? 0xfff2f6fa : 0xff383f49));
    g.setFont (orvane::makeFont (13.5f, juce::Font::bold));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1, 0.0f);
}

//==============================================================================
void OrvaneGUI::IconButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                         bool shouldDrawButtonAsDown)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const juce::Rectangle<float> face (1.0f, 1.0f, juce::jmax (0.0f, width - 2.0f),
                                       juce::jmax (0.0f, height - 2.0f));

    const auto base = shouldDrawButtonAsDown          ? juce::Colour (0xffcdd2d7)
                      : shouldDrawButtonAsHighlighted ? juce::Colour (0xffe3e7ec)
                                                      : juce::Colour (0xffdee3e9);
    g.setGradientFill (juce::ColourGradient (base.brighter (0.04f), 1.0f, 1.0f, base.darker (0.1f), 1.0f,
                                             height - 1.0f, false));
    g.fillRoundedRectangle (face, 9.0f);
    g.setColour (juce::Colour (0xff767e88));
    g.drawRoundedRectangle (face, 9.0f, 1.0f);

    if (! showsPowerIcon)
        return;

    // Power symbol: a ring open at the top with a bar through the gap.
    const auto iconArea = face.reduced (0.28f * face.getWidth(), 0.28f * face.getHeight());
    const auto cx = iconArea.getCentreX();
    const auto cy = iconArea.getCentreY();
    const auto r = 0.48f * juce::jmin (iconArea.getWidth(), iconArea.getHeight());

    juce::Path ring;
    ring.addCentredArc (cx, cy, r, r, 0.0f, 0.22f * pi, 1.78f * pi, true);
    juce::Path bar;
    bar.startNewSubPath (cx, cy - 1.18f * r);
    bar.lineTo (cx, cy - 0.15f * r);

    if (isLit)
    {
        g.setColour (withAlpha (white, 0x33));
        g.strokePath (ring, stroke (4.6f));
        g.strokePath (bar, stroke (4.6f));
        g.setColour (juce::Colour (0xff3b48ff));
    }
    else
    {
        g.setColour (juce::Colour (0xff737b84));
    }

    g.strokePath (ring, stroke (2.2f));
    g.strokePath (bar, stroke (2.2f));
}

bool OrvaneGUI::IconButton::takeUserClick() noexcept
{
    return std::exchange (userClickPending, false);
}

void OrvaneGUI::IconButton::internalClickCallback (const juce::ModifierKeys& modifiers)
{
    // Every click by the user comes through here; a toggle state set with notification does not.
    juce::Component::SafePointer<IconButton> safeThis (this);
    userClickPending = true;
    juce::Button::internalClickCallback (modifiers);

    if (safeThis != nullptr)
        userClickPending = false;
}

//==============================================================================
OrvaneGUI::OrvaneGUI (OrvaneAudioProcessor& p)
    : processor (p),
      harmonicsDisplay (p.getDisplayFeed(),
                        { { warmthColour, presenceColour, edgeColour, airColour }, ledOffColour, titleTextColour })
{
    valuesFormatted.fill (std::numeric_limits<double>::quiet_NaN());

    juce::Slider* sliders[] = { &warmthSlider, &presenceSlider, &edgeSlider,  &airSlider,
                                &amountSlider, &mixSlider,      &outputSlider };
    juce::Label* captions[] = { &warmthLabel, &presenceLabel, &edgeLabel,  &airLabel,
                                &amountLabel, &mixLabel,      &outputLabel };
    juce::Label* valueLabels[] = { &warmthValueLabel, &presenceValueLabel, &edgeValueLabel,  &airValueLabel,
                                   &amountValueLabel, &mixValueLabel,      &outputValueLabel };
    const juce::Colour accents[] = { warmthColour, presenceColour, edgeColour,  airColour,
                                     amountColour, mixColour,      outputColour };

    for (int i = 0; i < numControls; ++i)
    {
        auto& knob = *sliders[i];
        knob.setName (controlDescriptions[i].sliderName);
        knob.setLookAndFeel (&knobLookAndFeel);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setNumDecimalPlacesToDisplay (1);
    }

    for (int i = 0; i < numControls; ++i)
    {
        auto& caption = *captions[i];
        caption.setText (controlDescriptions[i].caption, juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centred);
        caption.setColour (juce::Label::textColourId, captionTextColour);
        caption.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        caption.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
        caption.setInterceptsMouseClicks (false, false);
    }

    for (auto* label : valueLabels)
        configureValueLabel (*label);

    for (int i = 0; i < numControls; ++i)
        bindValueLabelToSlider (*valueLabels[i], *sliders[i]);

    // The mode buttons only light up from the "mode" parameter; a click never flips them itself.
    smoothButton.setButtonText ("SMOOTH");
    focusedButton.setButtonText ("FOCUSED");
    smoothButton.setLookAndFeel (&modeButtonLookAndFeel);
    focusedButton.setLookAndFeel (&modeButtonLookAndFeel);
    smoothButton.setClickingTogglesState (false);
    focusedButton.setClickingTogglesState (false);

    for (auto* knob : sliders)
        addAndMakeVisible (*knob);
    for (auto* caption : captions)
        addAndMakeVisible (*caption);
    for (auto* label : valueLabels)
        addAndMakeVisible (*label);
    addAndMakeVisible (smoothButton);
    addAndMakeVisible (focusedButton);
    powerButton.showsPowerIcon = true;
    powerButton.repaint();
    addAndMakeVisible (powerButton);

    // Over the header display when chosen; the Delta badge lies over it in turn.
    addChildComponent (harmonicsDisplay);
    harmonicsDisplay.setVisible (processor.getHeaderDisplay() == OrvaneAudioProcessor::HeaderDisplay::harmonics);

    // Shown by the refresh while Delta is on.
    deltaBadge.setJustificationType (juce::Justification::centred);
    deltaBadge.setColour (juce::Label::textColourId, titleTextColour);
    deltaBadge.setColour (juce::Label::backgroundColourId, deltaBadgeColour);
    deltaBadge.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    deltaBadge.setInterceptsMouseClicks (false, false);
    deltaBadge.setBorderSize ({});
    addChildComponent (deltaBadge);
    deltaBadge.setVisible (processor.isDeltaOn());

    for (int i = 0; i < numControls; ++i)
        knobFollowers[(size_t) i] = std::make_unique<SliderParameterFollower> (
            *processor.apvts.getParameter (controlDescriptions[i].parameterID), *sliders[i]);
    powerFollower = std::make_unique<ButtonParameterFollower> (*processor.apvts.getParameter ("power"), powerButton);

    smoothButton.onClick = [this] { processor.setParamValue ("mode", 0.0f); };
    focusedButton.onClick = [this] { processor.setParamValue ("mode", 1.0f); };

    // The follower mirrors "power" into the button's toggle state with a click notification, so
    // the click callbacks also run whenever "power" changes elsewhere: host automation, a preset,
    // this handler's own change. Flipping "power" on those calls would turn host automation of
    // "power" straight back, so only a click by the user flips it.
    powerButton.onClick = [this]
    {
        if (! powerButton.takeUserClick())
            return;

        processor.setParamValue ("power", readPlainValue ("power") >= 0.5f ? 0.0f : 1.0f);
    };

    for (int i = 0; i < numControls; ++i)
    {
        auto& visual = controlVisuals[(size_t) i];
        visual.slider = sliders[i];
        visual.nameLabel = captions[i];
        visual.valueLabel = valueLabels[i];
        visual.accent = accents[i];
        visual.index = i;
    }

    powerOn = readPlainValue ("power") >= 0.5f;
    powerButton.isLit = powerOn;
    powerButton.repaint();

    // The surround fills every pixel with an opaque colour, so whatever lies under the panel (the
    // editor, the host's window) need not be painted when a part of the panel is repainted.
    setOpaque (true);

    // Nothing is on screen yet; the first refresh asks for every window.
    windowDotsShown.fill (-1);
    for (const auto& visual : controlVisuals)
        knobValuesSeen[(size_t) visual.index] = visual.slider->getValue();

    startTimer (refreshIntervalMs);
}

OrvaneGUI::~OrvaneGUI()
{
    for (auto& visual : controlVisuals)
        visual.slider->setLookAndFeel (nullptr);
    smoothButton.setLookAndFeel (nullptr);
    focusedButton.setLookAndFeel (nullptr);

    powerFollower.reset();
    for (auto& follower : knobFollowers)
        follower.reset();
}

//==============================================================================
float OrvaneGUI::readPlainValue (const juce::String& parameterID) const
{
    if (auto* value = processor.apvts.getRawParameterValue (parameterID))
        return value->load();

    return 0.0f;
}

juce::Colour OrvaneGUI::getAccentForKnobName (const juce::String& name) const
{
    const auto key = name.toLowerCase();

    if (key == "warmth")
        return warmthColour;
    if (key == "presence")
        return presenceColour;
    if (key == "edge")
        return edgeColour;
    if (key == "air")
        return airColour;
    if (key == "amount")
        return amountColour;
    if (key == "mix")
        return mixColour;
    if (key == "output")
        return outputColour;

    return juce::Colours::white;
}

juce::String OrvaneGUI::formatSliderValue (const juce::Slider& slider) const
{
    const auto value = slider.getValue();

    if (slider.getName().toLowerCase() == "output")
        return (value > 0.0 ? "+" : "") + juce::String (value, 1) + " dB";

    return juce::String (value, 1) + " %";
}

void OrvaneGUI::configureValueLabel (juce::Label& label)
{
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, valueTextColour);
    label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);

    // A click opens the editor; clicking elsewhere commits what was typed.
    label.setEditable (true, true, false);

    label.setColour (juce::Label::textWhenEditingColourId, valueTextColour);
    label.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xf0ebf0f6));
    label.setColour (juce::Label::outlineWhenEditingColourId, juce::Colour (0xff828c96));
}

void OrvaneGUI::bindValueLabelToSlider (juce::Label& label, juce::Slider& slider)
{
    label.onEditorShow = [this, &label]
    {
        auto* editor = label.getCurrentTextEditor();
        if (editor == nullptr)
            return;

        editor->setJustification (juce::Justification::centred);
        editor->applyColourToAllText (valueTextColour, true);
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xf0ebf0f6));
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor->setColour (juce::CaretComponent::caretColourId, juce::Colour (0xff5a646e));
        editor->applyFontToAllText (label.getFont());
        editor->selectAll();
    };

    // Units, signs and stray letters are dropped: "-3.5 dB" reads -3.5 and "+4" reads 4.
    label.onTextChange = [this, &label, &slider]
    {
        const auto typed = label.getText().toLowerCase().retainCharacters ("0123456789.-").getDoubleValue();

        slider.setValue (juce::jlimit (slider.getMinimum(), slider.getMaximum(), typed),
                         juce::sendNotificationSync);
        label.setText (formatSliderValue (slider), juce::dontSendNotification);
        slider.repaint();
    };
}

//==============================================================================
void OrvaneGUI::resized()
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    // The buttons are sized from the width only, so they keep their shape at any aspect ratio.
    powerButton.setBounds (truncated (0.075f * width), truncated (0.15f * height), truncated (0.08f * width),
                           truncated (0.08f * width));
    smoothButton.setBounds (truncated (0.82f * width), truncated (0.15f * height), truncated (0.13f * width),
                            truncated (0.05f * width));
    focusedButton.setBounds (truncated (0.82f * width), truncated (0.23f * height), truncated (0.13f * width),
                             truncated (0.05f * width));

    juce::Rectangle<float> knobRow (0.045f * width, 0.36f * height, 0.91f * width, 0.58f * height);
    knobRow = knobRow.reduced (0.01f * knobRow.getWidth(), 0.02f * knobRow.getHeight());

    const auto ax = knobRow.getX();
    const auto ay = knobRow.getY();
    const auto aw = knobRow.getWidth();
    const auto ah = knobRow.getHeight();

    const auto gap = 0.012f * aw;
    const auto columnWidth = (aw - 6.0f * gap) / 7.0f;
    const auto knobSize = juce::jmin (0.36f * ah, 0.92f * columnWidth);

    for (auto& visual : controlVisuals)
    {
        const auto x = ax + (float) visual.index * (columnWidth + gap);

        visual.columnArea = { x, ay, columnWidth, ah };
        visual.windowArea = { x, ay + 0.02f * ah, columnWidth, 0.3f * ah };
        visual.knobArea = { x + 0.5f * columnWidth - 0.5f * knobSize, ay + 0.38f * ah, knobSize, knobSize };
        visual.nameArea = { x + 0.06f * columnWidth, ay + 0.38f * ah + knobSize + 0.015f * ah,
                            0.88f * columnWidth, 0.06f * ah };
        visual.valueArea = { x + 0.06f * columnWidth, visual.nameArea.getY() + 0.06f * ah + 0.006f * ah,
                             0.88f * columnWidth, 0.06f * ah };

        if (visual.slider != nullptr && visual.nameLabel != nullptr && visual.valueLabel != nullptr)
        {
            visual.slider->setBounds (nearest (visual.knobArea));
            visual.nameLabel->setBounds (nearest (visual.nameArea));
            visual.valueLabel->setBounds (nearest (visual.valueArea));
        }
    }

    // In the header display's top left corner, clear of the titles and the LEDs.
    const auto display = getHeaderDisplayArea();
    const juce::Rectangle<float> badge (display.getX() + 0.035f * display.getWidth(),
                                        display.getY() + 0.12f * display.getHeight(), 0.15f * display.getWidth(),
                                        0.22f * display.getHeight());
    deltaBadge.setBounds (nearest (badge));
    deltaBadge.setFont (orvane::makeFont (0.72f * badge.getHeight(), juce::Font::bold));

    std::array<HarmonicsDisplay::Led, 4> leds;
    const auto bandLeds = layOutBandLeds (display);
    for (size_t i = 0; i < leds.size(); ++i)
        leds[i] = { bandLeds[i].light, bandLeds[i].glow };
    harmonicsDisplay.setScreenArea (display, leds);

    // The parts that repaint on their own: the children, the control windows and the LEDs. The live
    // view is left out: it repaints only inside the header display's screen, over a still picture.
    juce::Array<juce::Rectangle<int>> parts;
    for (auto* child : getChildren())
        if (child->isVisible() && child != &harmonicsDisplay)
            parts.add (child->getBounds());
    for (const auto& visual : controlVisuals)
        parts.add (getControlWindowPaintBounds (visual));
    parts.add (getBandLedPaintBounds());

    layoutHasOverlaps = false;
    for (int i = 0; i < parts.size() && ! layoutHasOverlaps; ++i)
        for (int j = i + 1; j < parts.size() && ! layoutHasOverlaps; ++j)
            layoutHasOverlaps = parts.getReference (i).intersects (parts.getReference (j));
}

void OrvaneGUI::timerCallback()
{
    refresh();
}

void OrvaneGUI::refresh()
{
    // Each element below repaints only when its look changes: the panel sits idle in most
    // sessions, and a repaint of the whole panel 30 times a second costs a large share of a core.
    bool anythingChanged = false;

    // The controls first take the parameters' values, which the host may have moved from its own
    // thread since the last refresh; the controls repaint themselves as they move.
    for (auto& follower : knobFollowers)
        follower->pull();
    powerFollower->pull();

    const auto power = readPlainValue ("power") >= 0.5f;
    if (power != powerOn || powerButton.isLit != power)
    {
        powerOn = power;
        powerButton.isLit = power;
        repaintPoweredElements();
        anythingChanged = true;
    }

    anythingChanged |= refreshHeaderDisplay();

    // A child repaints its area when it is shown or hidden.
    const auto delta = processor.isDeltaOn();
    if (deltaBadge.isVisible() != delta)
    {
        deltaBadge.setVisible (delta);
        anythingChanged = true;
    }

    // Buttons repaint themselves when their toggle state changes.
    const auto focused = std::lround (readPlainValue ("mode")) == 1;
    anythingChanged |= focusedButton.getToggleState() != focused || smoothButton.getToggleState() == focused;
    smoothButton.setToggleState (! focused, juce::dontSendNotification);
    focusedButton.setToggleState (focused, juce::dontSendNotification);

    // A label that the user is typing into keeps the typed text. Labels repaint themselves when
    // their text changes. A text is formatted again only when its knob moved: formatting a number
    // costs more than all the rest of a refresh in which nothing changes.
    for (auto& visual : controlVisuals)
    {
        const auto index = (size_t) visual.index;
        const auto value = visual.slider->getValue();
        if (value != valuesFormatted[index])
        {
            valueTexts[index] = formatSliderValue (*visual.slider);
            valuesFormatted[index] = value;
        }
        const auto& text = valueTexts[index];

        if (! visual.valueLabel->isBeingEdited() && visual.valueLabel->getText() != text)
        {
            visual.valueLabel->setText (text, juce::dontSendNotification);
            anythingChanged = true;
        }
    }

    // The knobs repaint themselves as their values move; their windows change only when the
    // number of lit dots does.
    for (const auto& visual : controlVisuals)
    {
        const auto index = (size_t) visual.index;
        anythingChanged |= visual.slider->getValue() != knobValuesSeen[index];
        knobValuesSeen[index] = visual.slider->getValue();

        const auto dots = countLitDots (*visual.slider);
        if (dots != windowDotsShown[index])
        {
            windowDotsShown[index] = dots;
            repaint (getControlWindowPaintBounds (visual));
            anythingChanged = true;
        }
    }

    // Where parts of the picture overlap, a repaint of one part cuts through the antialiased edges
    // of another, and the rasteriser may blend those edge pixels a level differently from a whole
    // repaint. So at such shapes the whole panel is repainted after any change, and every part is
    // again painted in one piece.
    if (anythingChanged && layoutHasOverlaps)
        repaint();
}

bool OrvaneGUI::refreshHeaderDisplay()
{
    const auto harmonics = processor.getHeaderDisplay() == OrvaneAudioProcessor::HeaderDisplay::harmonics;
    const auto changed = harmonicsDisplay.isVisible() != harmonics;

    // The titles and LEDs come and go with the picture under the live view.
    if (changed)
    {
        harmonicsDisplay.setVisible (harmonics);
        repaint (getHeaderDisplayArea().getSmallestIntegerContainer().expanded (1).getUnion (getBandLedPaintBounds()));
    }

    if (harmonics)
    {
        const auto amount = readPlainValue ("amount") / 100.0f;
        harmonicsDisplay.setControls (powerOn, { readPlainValue ("warmth") / 100.0f * amount,
                                                 readPlainValue ("presence") / 100.0f * amount,
                                                 readPlainValue ("edge") / 100.0f * amount,
                                                 readPlainValue ("air") / 100.0f * amount });
        harmonicsDisplay.refresh();
    }

    return changed;
}

void OrvaneGUI::repaintPoweredElements()
{
    repaint (getBandLedPaintBounds());

    for (const auto& visual : controlVisuals)
    {
        repaint (getControlWindowPaintBounds (visual));
        visual.slider->repaint();
    }

    powerButton.repaint();
}

void OrvaneGUI::setBackgroundCacheEnabled (bool shouldUseCache) noexcept
{
    backgroundCacheEnabled = shouldUseCache;

    if (! shouldUseCache)
        backgroundCache = {};
}

bool OrvaneGUI::BackgroundCacheKey::operator== (const BackgroundCacheKey& other) const noexcept
{
    return width == other.width && height == other.height && powerOn == other.powerOn && scale == other.scale
           && origin == other.origin && withWindowFaces == other.withWindowFaces && withTitles == other.withTitles;
}

//==============================================================================
void OrvaneGUI::paint (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    auto facesPainted = false;

    // The cache holds pixels from the top-level component's origin on, so a panel reaching above or
    // left of it (scrolled out of a viewport) paints directly.
    const auto origin = getTopLevelComponent()->getLocalPoint (this, juce::Point<int>());

    if (backgroundCacheEnabled && ! g.isVectorDevice() && ! getLocalBounds().isEmpty() && scale > 0.0f
        && origin.x >= 0 && origin.y >= 0)
    {
        drawCachedBackground (g, scale);
        facesPainted = backgroundCacheKey.withWindowFaces;
    }
    else
    {
        paintBackground (g);
    }

    // Until paintOverChildren, the knobs painted now lie over their bodies in the cached picture.
    knobBodiesUnderKnobs = facesPainted;

    // A window outside the area being painted would draw nothing; a window that is painted with a
    // number of dots other than the refresh last asked for is painted again on the next refresh, so
    // that no part of it keeps a stale look.
    for (const auto& visual : controlVisuals)
    {
        if (visual.slider == nullptr || visual.nameLabel == nullptr || visual.valueLabel == nullptr
            || ! g.clipRegionIntersects (getControlWindowPaintBounds (visual)))
            continue;

        if (facesPainted)
            paintValueDots (g, visual);
        else
            drawControlWindow (g, visual);

        auto& shown = windowDotsShown[(size_t) visual.index];
        if (countLitDots (*visual.slider) != shown)
            shown = -1;
    }
}

void OrvaneGUI::paintOverChildren (juce::Graphics&)
{
    knobBodiesUnderKnobs = false;
}

void OrvaneGUI::drawCachedBackground (juce::Graphics& g, float scale)
{
    const auto* top = getTopLevelComponent();
    const auto origin = top->getLocalPoint (this, juce::Point<int>());

    // The windows' faces (bezel, screen and emblem) change only with the power state too, and are
    // painted into the image after the background, as a whole paint would. That gives the same
    // pixels only while no window overlaps another, whose dots would then come between the two.
    const BackgroundCacheKey key { getWidth(), getHeight(), powerOn, scale, origin, ! layoutHasOverlaps, showsTitles() };

    if (! backgroundCache.isValid() || ! (key == backgroundCacheKey))
    {
        // The image has the device pixels of the top-level component, from its origin to the
        // panel's far corner, and the panel is painted into it by the same steps as a window
        // paints it: scaled, then clipped and moved level by level down to the panel. Positions
        // then come out of the same float arithmetic as in the window, and the rasteriser, which
        // rounds them, gives the same pixels as painting directly, at any scale.
        const auto imageWidth = (int) std::ceil (scale * (float) (origin.x + getWidth()));
        const auto imageHeight = (int) std::ceil (scale * (float) (origin.y + getHeight()));

        backgroundCache = juce::Image (juce::Image::RGB, imageWidth, imageHeight, true);
        juce::Graphics cacheGraphics (backgroundCache);
        cacheGraphics.addTransform (juce::AffineTransform::scale (scale));

        juce::Array<juce::Component*> path;
        for (auto* c = static_cast<juce::Component*> (this); c != top; c = c->getParentComponent())
            path.insert (0, c);

        for (auto* c : path)
        {
            cacheGraphics.reduceClipRegion (c->getBounds());
            cacheGraphics.setOrigin (c->getPosition());
        }

        paintBackground (cacheGraphics);

        if (key.withWindowFaces)
        {
            for (const auto& visual : controlVisuals)
                if (visual.slider != nullptr && visual.nameLabel != nullptr && visual.valueLabel != nullptr)
                    paintControlWindowFace (cacheGraphics, visual);

            // The knobs' bodies, as each knob would paint them: clipped to it, from its origin.
            for (const auto& visual : controlVisuals)
            {
                if (visual.slider == nullptr)
                    continue;

                auto& knob = *visual.slider;
                juce::Graphics::ScopedSaveState knobState (cacheGraphics);

                if (cacheGraphics.reduceClipRegion (knob.getBounds()))
                {
                    cacheGraphics.setOrigin (knob.getPosition());
                    const auto area = knobLookAndFeel.getSliderLayout (knob).sliderBounds;
                    const auto rotary = knob.getRotaryParameters();
                    knobLookAndFeel.drawKnobBody (cacheGraphics, area.getX(), area.getY(), area.getWidth(),
                                                  area.getHeight(), rotary.startAngleRadians,
                                                  rotary.endAngleRadians);
                }
            }
        }

        backgroundCacheKey = key;
    }

    // One image pixel onto one device pixel. The product of the two scales may miss 1 by a rounding
    // error; the low resampling quality makes that an exact copy at the nearest whole pixel instead
    // of a resampled one.
    juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (backgroundCache,
                            juce::AffineTransform::scale (1.0f / scale).translated (-origin.toFloat()));
}

void OrvaneGUI::paintBackground (juce::Graphics& g) const
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    g.fillAll (backgroundColour);

    // The margin comes from the width on all four sides.
    const auto margin = 0.03f * width;
    const juce::Rectangle<float> body (margin, margin, juce::jmax (0.0f, width - 2.0f * margin),
                                       juce::jmax (0.0f, height - 2.0f * margin));
    paintBody (g, body);
    paintTexture (g);

    g.setColour (withAlpha (white, 0x2e));
    g.drawLine (0.07f * width, 0.1f * height, width - 0.07f * width, 0.1f * height, 1.0f);

    paintHeaderDisplay (g);
    paintKnobBackdrop (g);
}

void OrvaneGUI::paintBody (juce::Graphics& g, juce::Rectangle<float> body) const
{
    const auto m = body.getX();

    g.setColour (panelShadowColour);
    g.fillRoundedRectangle (body.translated (0.0f, 6.0f), 28.0f);

    juce::ColourGradient metal (panelTopColour, m, m, panelBottomColour, m, m + body.getHeight(), false);
    metal.addColour (0.48, panelMidColour);
    g.setGradientFill (metal);
    g.fillRoundedRectangle (body, 28.0f);

    g.setColour (panelOutlineColour);
    g.drawRoundedRectangle (body, 28.0f, 1.2f);

    g.setColour (withAlpha (white, 0x66));
    g.drawRoundedRectangle (body.reduced (2.0f), 26.0f, 1.0f);
    g.setColour (withAlpha (black, 0x1a));
    g.drawRoundedRectangle (body.reduced (4.0f), 24.0f, 1.0f);

    // Sheen across the top of the body.
    const auto sheenHeight = juce::jmin (body.getHeight(), 0.22f * body.getHeight());
    const juce::Point<float> sheenTop (m + 0.5f * body.getWidth(), m);
    fillVerticalGradient (g, body.withHeight (sheenHeight), sheenTop, withAlpha (white, 0x26),
                          m + sheenHeight, withAlpha (white, 0x00), 24.0f);
}

void OrvaneGUI::paintTexture (juce::Graphics& g) const
{
    // Fine vertical brushing over the whole panel, a little stronger every 20 pixels.
    const auto height = (float) getHeight();

    for (int x = 0; x < getWidth(); x += 5)
    {
        g.setColour (withAlpha (white, x % 20 == 0 ? 0x06 : 0x02));

        if (height > 0.0f)
            g.fillRect (juce::Rectangle<float> ((float) x, 0.0f, 1.0f, height));
    }
}

juce::Rectangle<float> OrvaneGUI::getHeaderDisplayArea() const
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    // Between the power button on the left and the mode switch on the right.
    juce::Rectangle<float> strip (0.05f * width, 0.12f * height, 0.9f * width, 0.24f * height);
    strip.removeFromLeft (0.16f * strip.getWidth());
    strip.removeFromRight (0.16f * strip.getWidth());
    return strip.reduced (0.02f * strip.getWidth(), 0.0f).reduced (8.0f, 2.0f);
}

void OrvaneGUI::paintHeaderDisplay (juce::Graphics& g) const
{
    const auto height = (float) getHeight();
    const auto display = getHeaderDisplayArea();

    paintDisplayBezel (g, display, displayTopColour, displayBottomColour, displayOutlineColour);

    // The live view's still parts belong to the still picture; it draws the rest itself.
    if (! showsTitles())
    {
        harmonicsDisplay.paintStillParts (g);
        return;
    }

    // Eight-column grid behind the titles.
    const auto grid = display.reduced (0.05f * display.getWidth(), 0.12f * display.getHeight());
    const auto gx = grid.getX();
    const auto gy = grid.getY();
    const auto gw = grid.getWidth();
    const auto gh = grid.getHeight();

    g.setColour (withAlpha (white, 0x0f));
    if (gh > 0.0f)
        for (int i = 0; i <= 8; ++i)
            g.fillRect (juce::Rectangle<float> ((float) nearest (gx + (float) i * gw / 8.0f), gy, 1.0f, gh));

    const auto makerHeight = juce::jmin (gh, 0.52f * gh);
    g.setColour (withAlpha (titleTextColour, 0xf2));
    g.setFont (orvane::makeFont (0.7f * makerHeight, juce::Font::bold));
    g.drawFittedText (makerTitle, { nearest (gx), nearest (gy), nearest (gw), nearest (makerHeight) },
                      juce::Justification::centredTop, 1, 0.0f);

    // The product line sits close under the maker's name.
    const auto productHeight = gh - makerHeight;
    g.setColour (withAlpha (titleTextColour, 0xcc));
    g.setFont (orvane::makeFont (0.28f * productHeight, juce::Font::bold));
    g.drawFittedText (
        productTitle,
        { nearest (gx), nearest (gy + makerHeight - 0.025f * height), nearest (gw), nearest (productHeight) },
        juce::Justification::centredTop, 1, 0.0f);

    paintBandLeds (g, display);
}

void OrvaneGUI::paintBandLeds (juce::Graphics& g, juce::Rectangle<float> display) const
{
    const juce::Colour bandColours[] = { warmthColour, presenceColour, edgeColour, airColour };
    const auto leds = layOutBandLeds (display);

    for (int i = 0; i < 4; ++i)
    {
        const auto& led = leds[(size_t) i];

        if (powerOn)
        {
            g.setColour (withAlpha (bandColours[i], 0x24));
            g.fillEllipse (led.glow);
            g.setColour (bandColours[i]);
        }
        else
        {
            g.setColour (ledOffColour);
        }

        g.fillEllipse (led.light);
    }
}

juce::Rectangle<int> OrvaneGUI::getBandLedPaintBounds() const
{
    juce::Rectangle<float> area;
    for (const auto& led : layOutBandLeds (getHeaderDisplayArea()))
        area = area.getUnion (led.glow).getUnion (led.light);

    // Antialiasing touches the pixels around the edges.
    return area.getSmallestIntegerContainer().expanded (1);
}

void OrvaneGUI::paintKnobBackdrop (juce::Graphics& g) const
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    fillVerticalGradient (g, { 0.06f * width, 0.35f * height, 0.88f * width, 0.58f * height },
                          { 0.5f * width, 0.35f * height }, withAlpha (white, 0x1a), 0.93f * height,
                          withAlpha (white, 0x00), 26.0f);
}

//==============================================================================
void OrvaneGUI::drawControlWindow (juce::Graphics& g, const ControlVisual& visual)
{
    if (visual.slider == nullptr || visual.nameLabel == nullptr || visual.valueLabel == nullptr)
        return;

    paintControlWindowFace (g, visual);
    paintValueDots (g, visual);
}

void OrvaneGUI::paintControlWindowFace (juce::Graphics& g, const ControlVisual& visual) const
{
    const auto ink = powerOn ? visual.accent : unpoweredInkColour;
    const auto window = visual.windowArea;
    const auto x = window.getX();
    const auto y = window.getY();
    const auto w = window.getWidth();
    const auto h = window.getHeight();

    // Bezel with a sheen along its top.
    paintDisplayBezel (g, window, displayTopColour, displayBottomColour, displayOutlineColour);
    const auto sheenHeight = juce::jmin (h, 0.16f * h);
    fillVerticalGradient (g, { x, y, w, sheenHeight }, { x + 0.5f * w, y }, withAlpha (white, 0x1a),
                          y + sheenHeight, withAlpha (white, 0x00), 18.0f);

    // Screen, with a faint tint over it.
    const auto layout = layOutControlWindow (window);
    const auto screen = layout.screen;
    fillVerticalGradient (g, screen, screen.getTopLeft(), juce::Colour (0xff0e1218), screen.getBottom(),
                          juce::Colour (0xff181e26), 14.0f);
    g.setColour (withAlpha (black, 0x59));
    g.drawRoundedRectangle (screen, 14.0f, 1.4f);
    g.setColour (withAlpha (white, 0x0f));
    g.drawRoundedRectangle (screen.reduced (1.2f), 12.8f, 1.0f);
    g.fillRect (screen);

    EmblemPainter (g, layout.emblemArea, ink).paint (visual.index);
}

void OrvaneGUI::paintValueDots (juce::Graphics& g, const ControlVisual& visual) const
{
    const auto layout = layOutControlWindow (visual.windowArea);
    const auto lit = countLitDots (*visual.slider);

    for (int i = 0; i < 5; ++i)
    {
        const auto& dot = layout.dots[(size_t) i];

        if (i < lit && powerOn)
        {
            g.setColour (withAlpha (visual.accent, 0x33));
            g.fillEllipse (dotGlow (dot));
            g.setColour (visual.accent);
            g.fillEllipse (dot);
        }
        else
        {
            g.setColour (withAlpha (white, 0x29));
            g.fillEllipse (dot);
            g.setColour (withAlpha (black, 0x2e));
            g.drawEllipse (dot, 0.8f);
        }
    }
}

int OrvaneGUI::countLitDots (const juce::Slider& slider)
{
    const auto range = slider.getMaximum() - slider.getMinimum();
    const auto norm =
        range > 0.0 ? juce::jlimit (0.0, 1.0, (slider.getValue() - slider.getMinimum()) / range) : 0.0;
    return juce::jlimit (0, 5, (int) std::lround (norm * 5.0));
}

juce::Rectangle<int> OrvaneGUI::getControlWindowPaintBounds (const ControlVisual& visual) const
{
    const auto window = visual.windowArea;
    const auto layout = layOutControlWindow (window);
    const auto& emblem = layout.emblemArea;

    // The emblems stay inside their area but for the valve's pins (to 1.05 of its height) and the
    // mix circles, which are sized from the width; strokes and glows reach 3 units past a shape.
    const auto inkHeight =
        juce::jmax (1.05f * emblem.getHeight(), 0.24f * emblem.getHeight() + 0.3f * emblem.getWidth());
    auto area = window.getUnion (emblem.withHeight (inkHeight).expanded (3.0f));

    for (const auto& dot : layout.dots)
        area = area.getUnion (dotGlow (dot)).getUnion (dot.expanded (0.5f));

    // Half the bezel's outline lies outside the window, and antialiasing touches one pixel more.
    return area.getSmallestIntegerContainer().expanded (2);
}
