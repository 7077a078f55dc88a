#include "HarmonicsDisplay.h"

#include "EnhancerChain.h"
#include "JuceCompat.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour white = juce::Colours::white;
const juce::Colour clipColour { 0xffe8413c };

// The decibel lines, labelled, and the frequency lines with their labels.
constexpr float decibelLines[] = { -30.0f, -60.0f };
struct FrequencyLine
{
    float frequency;
    const char* label;
};
constexpr FrequencyLine frequencyLines[] = { { 100.0f, "100" }, { 1000.0f, "1k" }, { 10000.0f, "10k" } };

// Each band's range, warmth to air, as the chain splits them; the open ends reach the scale's ends.
struct BandRange
{
    float low, high;
};
constexpr BandRange bandRanges[] = {
    { HarmonicsAnalyser::lowestFrequency, EnhancerChain::warmthCutoff },
    { EnhancerChain::presenceLow, EnhancerChain::presenceHigh },
    { EnhancerChain::edgeLow, EnhancerChain::edgeHigh },
    { EnhancerChain::airCutoff, HarmonicsAnalyser::highestFrequency },
};

// How much of its colour a powered LED shows with its band silent.
constexpr float ledRestingShare = 0.3f;

// How far a curve's pixels reach past its points: the outline's half width and the antialiasing.
constexpr float curveMargin = 2.0f;

// The longest step the display takes at once, after the message thread stalled.
constexpr double longestStepSeconds = 1.0;

juce::Colour withAlpha (juce::Colour colour, int alpha) noexcept
{
    return colour.withAlpha ((juce::uint8) alpha);
}
} // namespace

//==============================================================================
HarmonicsDisplay::HarmonicsDisplay (DisplayFeed& feedToRead, const Palette& colours)
    : feed (feedToRead), palette (colours)
{
    setInterceptsMouseClicks (false, false);
}

HarmonicsDisplay::~HarmonicsDisplay()
{
    stopReading();
}

void HarmonicsDisplay::visibilityChanged()
{
    if (isVisible())
        startReading();
    else
        stopReading();
}

void HarmonicsDisplay::startReading()
{
    if (isReading())
        return;

    reader.reset();
    reader.emplace (feed);
    analyser.reset();
    lastRefreshTime = juce::Time::getMillisecondCounterHiRes();
    repaintChanges();
}

void HarmonicsDisplay::stopReading()
{
    reader.reset();
    analyser.reset();
}

//==============================================================================
void HarmonicsDisplay::setScreenArea (juce::Rectangle<float> screenInParent, const std::array<Led, 4>& ledsInParent)
{
    const auto bounds = screenInParent.getSmallestIntegerContainer();
    setBounds (bounds);

    const auto origin = bounds.getPosition().toFloat();
    const auto screen = screenInParent - origin;
    const auto dx = screen.getX(), dy = screen.getY(), dw = screen.getWidth(), dh = screen.getHeight();

    // The meters stand at the two edges, the spectra between them; the LEDs keep their places below.
    const auto top = dy + 0.12f * dh;
    const auto height = 0.64f * dh;
    const auto meterWidth = 0.022f * dw;

    layout.screen = screen;
    layout.inputMeter = { dx + 0.045f * dw, top, meterWidth, height };
    layout.outputMeter = { dx + dw - 0.045f * dw - meterWidth, top, meterWidth, height };
    layout.plot = { dx + 0.09f * dw, top, 0.82f * dw, height };
    layout.labelHeight = juce::jmax (9.0f, 0.09f * dh);

    for (size_t i = 0; i < ledsInParent.size(); ++i)
        layout.leds[i] = { ledsInParent[i].light - origin, ledsInParent[i].glow - origin };

    analyser.setNumPoints (juce::jmax (2, (int) std::lround (layout.plot.getWidth() / 2.0f)));
    painted = {};
    repaintChanges();
    repaint();
}

void HarmonicsDisplay::setControls (bool shouldBePowered, const std::array<float, 4>& settings)
{
    if (shouldBePowered == powerOn && settings == bandSettings)
        return;

    powerOn = shouldBePowered;
    bandSettings = settings;
    repaintChanges();
}

void HarmonicsDisplay::refresh()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto elapsed = juce::jlimit (0.0, longestStepSeconds, 0.001 * (now - lastRefreshTime));
    lastRefreshTime = now;
    refresh (elapsed);
}

void HarmonicsDisplay::refresh (double elapsedSeconds)
{
    // A display that found the feed taken (by an editor on its way out) tries again.
    if (isVisible() && ! isReading())
        startReading();

    if (! isReading())
        return;

    reader->readAll ([this] (const DisplayFeed::Packet& packet) { analyser.addPacket (packet); });

    if (analyser.advance (elapsedSeconds))
        repaintChanges();
}

HarmonicsDisplay::Painted HarmonicsDisplay::whatToPaint() const
{
    // Levels in steps of a quarter decibel and the LEDs in 64 steps: finer changes would cost
    // repaints that nobody sees, and a steady tone would repaint its whole skirt at every refresh.
    const auto quantised = [] (float decibels) { return std::round (decibels * 4.0f) / 4.0f; };
    const auto quantisedMeter = [&] (HarmonicsAnalyser::Meter meter) {
        meter.peak = quantised (meter.peak);
        meter.hold = quantised (meter.hold);
        meter.rms = quantised (meter.rms);
        return meter;
    };

    Painted next;
    for (const auto level : analyser.getInputLevels())
        next.input.push_back (quantised (level));
    for (const auto level : analyser.getAddedLevels())
        next.added.push_back (quantised (level));
    next.inputMeter = quantisedMeter (analyser.getInputMeter());
    next.outputMeter = quantisedMeter (analyser.getOutputMeter());
    for (size_t band = 0; band < next.leds.size(); ++band)
        next.leds[band] = std::round (getLedIntensity ((int) band) * 64.0f) / 64.0f;
    next.powerOn = powerOn;
    return next;
}

void HarmonicsDisplay::repaintChanges()
{
    auto next = whatToPaint();
    const auto& input = next.input;
    const auto& added = next.added;
    const auto& plot = layout.plot;
    const auto numPoints = (int) input.size();

    // A curve that appears or goes changes all of the plot (its outline runs along the floor).
    const auto isEmpty = [] (const std::vector<float>& levels) {
        return std::all_of (levels.begin(), levels.end(), [] (float l) { return l <= HarmonicsAnalyser::floorDecibels; });
    };

    if ((int) painted.input.size() != numPoints || isEmpty (input) != isEmpty (painted.input)
        || isEmpty (added) != isEmpty (painted.added))
    {
        repaint (plot.expanded (curveMargin).getSmallestIntegerContainer());
    }
    else
    {
        // From the highest to the lowest place where a curve was or is, across the points that
        // changed and their neighbours, whose segments reach over to them. One rectangle: the
        // renderer clips every path to each rectangle of the area it paints, so a few tall strips
        // would cost more than the pixels they save.
        auto first = numPoints, last = -1;
        for (int i = 0; i < numPoints; ++i)
        {
            if (input[(size_t) i] != painted.input[(size_t) i] || added[(size_t) i] != painted.added[(size_t) i])
            {
                first = std::min (first, i);
                last = i;
            }
        }

        if (last >= 0)
        {
            first = std::max (0, first - 1);
            last = std::min (numPoints - 1, last + 1);
            auto top = plot.getBottom(), bottom = plot.getY();
            for (int i = first; i <= last; ++i)
            {
                for (const auto level : { input[(size_t) i], painted.input[(size_t) i], added[(size_t) i],
                                          painted.added[(size_t) i] })
                {
                    top = std::min (top, yOfDecibels (level));
                    bottom = std::max (bottom, yOfDecibels (level));
                }
            }

            const auto step = plot.getWidth() / (float) (numPoints - 1);
            repaint (juce::Rectangle<float>::leftTopRightBottom (plot.getX() + step * (float) first, top,
                                                                 plot.getX() + step * (float) last, bottom)
                         .expanded (curveMargin)
                         .getSmallestIntegerContainer());
        }
    }

    const auto meterChanged = [] (const HarmonicsAnalyser::Meter& a, const HarmonicsAnalyser::Meter& b) {
        return a.peak != b.peak || a.hold != b.hold || a.rms != b.rms;
    };
    if (meterChanged (next.inputMeter, painted.inputMeter))
        repaint (layout.inputMeter.expanded (2.0f).getSmallestIntegerContainer());
    if (meterChanged (next.outputMeter, painted.outputMeter))
        repaint (layout.outputMeter.expanded (2.0f).getSmallestIntegerContainer());

    if (next.leds != painted.leds || next.powerOn != painted.powerOn)
    {
        juce::Rectangle<float> area;
        for (const auto& led : layout.leds)
            area = area.getUnion (led.glow).getUnion (led.light);
        repaint (area.expanded (1.0f).getSmallestIntegerContainer());
    }

    painted = std::move (next);
}

//==============================================================================
float HarmonicsDisplay::xOfFrequency (float frequency) const noexcept
{
    return layout.plot.getX() + layout.plot.getWidth() * HarmonicsAnalyser::positionOfFrequency (frequency);
}

float HarmonicsDisplay::yOfDecibels (float decibels) const noexcept
{
    const auto clamped = juce::jlimit (HarmonicsAnalyser::floorDecibels, topDecibels, decibels);
    const auto share = (topDecibels - clamped) / (topDecibels - HarmonicsAnalyser::floorDecibels);
    return layout.plot.getY() + layout.plot.getHeight() * share;
}

float HarmonicsDisplay::yOfMeterDecibels (float decibels) const noexcept
{
    const auto clamped = juce::jlimit (HarmonicsAnalyser::meterFloorDecibels, topDecibels, decibels);
    const auto share = (topDecibels - clamped) / (topDecibels - HarmonicsAnalyser::meterFloorDecibels);
    return layout.inputMeter.getY() + layout.inputMeter.getHeight() * share;
}

float HarmonicsDisplay::getLedIntensity (int band) const noexcept
{
    if (! powerOn)
        return 0.0f;

    // How loud the band is, from dark at envelopeFloorDecibels to fully lit at full scale, times how
    // hard its control drives it; the square root lets a knob at a quarter still show a clear half.
    const auto floor = HarmonicsAnalyser::envelopeFloorDecibels;
    const auto level = (analyser.getBandEnvelopeDecibels (band) - floor) / -floor;
    const auto drive = std::sqrt (juce::jlimit (0.0f, 1.0f, bandSettings[(size_t) band]));
    return juce::jlimit (0.0f, 1.0f, level) * drive;
}

//==============================================================================
void HarmonicsDisplay::paintStillParts (juce::Graphics& g) const
{
    if (layout.plot.isEmpty())
        return;

    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::translation (getPosition().toFloat()));

    paintBandRegions (g);
    paintScales (g);
    paintMeterTrack (g, layout.inputMeter, "IN");
    paintMeterTrack (g, layout.outputMeter, "OUT");
}

void HarmonicsDisplay::paint (juce::Graphics& g)
{
    if (layout.plot.isEmpty())
        return;

    paintSpectrum (g, painted.input, false);
    paintSpectrum (g, painted.added, true);
    paintMeterLevels (g, layout.inputMeter, painted.inputMeter);
    paintMeterLevels (g, layout.outputMeter, painted.outputMeter);
    paintBandLeds (g);
}

void HarmonicsDisplay::paintBandRegions (juce::Graphics& g) const
{
    const auto& plot = layout.plot;

    for (size_t band = 0; band < 4; ++band)
    {
        const auto left = xOfFrequency (bandRanges[band].low);
        const auto right = xOfFrequency (bandRanges[band].high);
        g.setColour (withAlpha (palette.bands[band], 0x14));
        g.fillRect (juce::Rectangle<float> (left, plot.getY(), right - left, plot.getHeight()));
    }
}

void HarmonicsDisplay::paintScales (juce::Graphics& g) const
{
    const auto& plot = layout.plot;
    const auto labelHeight = layout.labelHeight;
    g.setFont (orvane::makeFont (labelHeight));

    // Hairlines as the title grid has them, with their labels beside them.
    for (const auto decibels : decibelLines)
    {
        const auto y = yOfDecibels (decibels);
        g.setColour (withAlpha (white, 0x0f));
        g.fillRect (juce::Rectangle<float> (plot.getX(), std::round (y), plot.getWidth(), 1.0f));

        g.setColour (withAlpha (palette.text, 0x73));
        g.drawText (juce::String ((int) decibels), juce::Rectangle<float> (plot.getX() + 2.0f, y - labelHeight,
                                                                           3.0f * labelHeight, labelHeight),
                    juce::Justification::bottomLeft, false);
    }

    // The floor.
    g.setColour (withAlpha (white, 0x1a));
    g.fillRect (juce::Rectangle<float> (plot.getX(), std::round (plot.getBottom()) - 1.0f, plot.getWidth(), 1.0f));

    for (const auto& line : frequencyLines)
    {
        const auto x = xOfFrequency (line.frequency);
        g.setColour (withAlpha (white, 0x0f));
        g.fillRect (juce::Rectangle<float> (std::round (x), plot.getY(), 1.0f, plot.getHeight()));

        g.setColour (withAlpha (palette.text, 0x73));
        g.drawText (line.label, juce::Rectangle<float> (x + 2.0f, plot.getBottom() - labelHeight - 1.0f,
                                                        3.0f * labelHeight, labelHeight),
                    juce::Justification::bottomLeft, false);
    }
}

void HarmonicsDisplay::paintSpectrum (juce::Graphics& g, const std::vector<float>& levels, bool isAdded) const
{
    const auto numPoints = (int) levels.size();
    if (numPoints < 2 || std::all_of (levels.begin(), levels.end(),
                                      [] (float level) { return level <= HarmonicsAnalyser::floorDecibels; }))
        return;

    const auto& plot = layout.plot;
    const auto step = plot.getWidth() / (float) (numPoints - 1);

    // Outlines only: a filled area under a moving curve would have to be blended anew over most of
    // the plot at every refresh, several times the cost of the lines.
    juce::Path outline;
    for (int i = 0; i < numPoints; ++i)
    {
        const juce::Point<float> point (plot.getX() + step * (float) i, yOfDecibels (levels[(size_t) i]));
        if (i == 0)
            outline.startNewSubPath (point);
        else
            outline.lineTo (point);
    }

    if (! isAdded)
    {
        g.setColour (withAlpha (palette.text, 0x73));
        g.strokePath (outline, juce::PathStrokeType (1.0f));
        return;
    }

    // What is added takes the colour of the band it falls in, blending between them.
    const auto bandGradient = [&] (int alpha) {
        juce::ColourGradient gradient (withAlpha (palette.bands[0], alpha), plot.getX(), 0.0f,
                                       withAlpha (palette.bands[3], alpha), plot.getRight(), 0.0f, false);
        for (size_t band = 0; band < 4; ++band)
        {
            const auto centre = std::sqrt (bandRanges[band].low * bandRanges[band].high);
            gradient.addColour (juce::jlimit (0.0, 1.0, (double) HarmonicsAnalyser::positionOfFrequency (centre)),
                                withAlpha (palette.bands[band], alpha));
        }
        return gradient;
    };

    g.setGradientFill (bandGradient (0xff));
    g.strokePath (outline, juce::PathStrokeType (1.5f));
}

void HarmonicsDisplay::paintMeterTrack (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption) const
{
    g.setColour (withAlpha (white, 0x0d));
    g.fillRect (area);

    const auto labelHeight = layout.labelHeight;
    g.setColour (withAlpha (palette.text, 0x73));
    g.setFont (orvane::makeFont (labelHeight));
    g.drawText (caption, juce::Rectangle<float> (area.getCentreX() - 1.5f * labelHeight,
                                                 area.getBottom() + 0.15f * labelHeight, 3.0f * labelHeight,
                                                 labelHeight),
                juce::Justification::centredTop, false);
}

void HarmonicsDisplay::paintMeterLevels (juce::Graphics& g, juce::Rectangle<float> area,
                                         const HarmonicsAnalyser::Meter& meter) const
{
    const auto bottom = area.getBottom();
    const auto barFrom = [&] (float decibels) { return area.withTop (yOfMeterDecibels (decibels)); };

    if (meter.peak > HarmonicsAnalyser::meterFloorDecibels)
    {
        g.setColour (withAlpha (palette.text, 0x38));
        g.fillRect (barFrom (meter.peak).withBottom (bottom));
    }

    if (meter.rms > HarmonicsAnalyser::meterFloorDecibels)
    {
        g.setColour (withAlpha (palette.text, 0xa6));
        g.fillRect (barFrom (meter.rms).withBottom (bottom));
    }

    // The hold, in red once it reaches full scale.
    if (meter.hold > HarmonicsAnalyser::meterFloorDecibels)
    {
        const auto y = yOfMeterDecibels (meter.hold);
        g.setColour (meter.hold >= topDecibels ? clipColour : withAlpha (palette.text, 0xe6));
        g.fillRect (juce::Rectangle<float> (area.getX(), y - 1.0f, area.getWidth(), 2.0f));
    }
}

void HarmonicsDisplay::paintBandLeds (juce::Graphics& g) const
{
    for (size_t band = 0; band < 4; ++band)
    {
        const auto& led = layout.leds[band];
        const auto intensity = painted.leds[band];

        // Powered, an LED at rest keeps a little of its colour, so that it still reads as on.
        if (painted.powerOn)
        {
            g.setColour (withAlpha (palette.bands[band], juce::roundToInt (0x48 * intensity)));
            g.fillEllipse (led.glow);
            g.setColour (palette.ledOff.interpolatedWith (palette.bands[band], ledRestingShare + (1.0f - ledRestingShare) * intensity));
        }
        else
        {
            g.setColour (palette.ledOff);
        }

        g.fillEllipse (led.light);
    }
}
