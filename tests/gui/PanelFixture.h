#pragma once

#include "GUI.h"
#include "TestHelpers.h"

#include <cmath>
#include <functional>

namespace orvane::test
{
/** Drives the message loop until the condition holds or the time runs out; true if it held. */
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    return true;
}

/** Waits for the panel's next refresh tick, detected by a value label that is given a stale text
    and rewritten by the tick. Every change made before the call is visible to that tick. */
inline bool waitForNextRefresh (OrvaneGUI& panel)
{
    auto& label = *panel.getControlVisuals()[0].valueLabel;
    label.setText ("stale", juce::dontSendNotification);
    return runMessageLoopUntil ([&label] { return label.getText() != "stale"; });
}

/** A processor and a control panel of a given size, not on screen. */
struct PanelFixture : public ProcessorFixture
{
    std::unique_ptr<OrvaneGUI> panel = std::make_unique<OrvaneGUI> (*processor);

    void SetUp() override
    {
        panel->setSize (765, 541);
        panel->setVisible (true);
    }

    void TearDown() override { panel.reset(); }

    /** Sets a parameter as a host would, then lets the panel refresh. */
    void setAndRefresh (const juce::String& id, float value)
    {
        processor->setParamValue (id, value);
        ASSERT_TRUE (waitForNextRefresh (*panel));
    }

    juce::Image render() const
    {
        return panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
    }
};

/** The panel in a window of its own on the virtual display, as in a host, with the mouse and the
    keyboard driven through the window as the windowing system would. */
struct PanelOnScreen : public PanelFixture
{
    void SetUp() override
    {
        PanelFixture::SetUp();
        panel->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        panel->toFront (true);
        ASSERT_TRUE (
            runMessageLoopUntil ([this] { return panel->isShowing() && panel->getPeer()->isFocused(); }))
            << "the window never got the keyboard focus";
        ASSERT_TRUE (waitForNextRefresh (*panel));
    }

    /** Presses and releases the left mouse button over the middle of a component. The button
        reacts at once; the message loop does not run, so no refresh happens in between. */
    void click (juce::Component& target)
    {
        auto* peer = panel->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto position =
            peer->getComponent().getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();

        auto send = [peer, position] (juce::ModifierKeys buttons)
        {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                                    juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        };
        send (juce::ModifierKeys());
        send (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (juce::ModifierKeys());
    }

    /** Types text into whatever has the keyboard focus. */
    void type (const juce::String& text)
    {
        for (auto character : text)
            panel->getPeer()->handleKeyPress (
                juce::KeyPress ((int) character, juce::ModifierKeys(), character));
    }

    void pressReturn() { panel->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)); }
};

//==============================================================================
/** Largest difference of the four channels. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()),
                       std::abs ((int) a.getAlpha() - (int) b.getAlpha()) });
}

/** Smallest distance to the colour among the pixels within `radius` of a point. Shapes that are
    only a couple of pixels wide cover at least one pixel near their centre line completely, and
    that pixel shows the shape's own colour; its neighbours are blends. */
inline int bestMatchNear (const juce::Image& image, juce::Point<float> point, juce::Colour colour,
                          int radius = 2)
{
    const auto cx = (int) std::floor (point.x);
    const auto cy = (int) std::floor (point.y);
    auto best = 255;

    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x)
            if (juce::isPositiveAndBelow (x, image.getWidth()) &&
                juce::isPositiveAndBelow (y, image.getHeight()))
                best = std::min (best, colourDistance (image.getPixelAt (x, y), colour));

    return best;
}

/** The pixel that contains a point. */
inline juce::Colour pixelAt (const juce::Image& image, juce::Point<float> point)
{
    return image.getPixelAt ((int) std::floor (point.x), (int) std::floor (point.y));
}

inline juce::String describe (juce::Colour c)
{
    return "0x" + c.toDisplayString (true).toLowerCase();
}

// Antialiasing rounds coverage to 1/256; a pixel completely inside a shape may be off by one or two.
constexpr int pixelTolerance = 3;

//==============================================================================
// Geometry of the painted picture, worked out from the panel's drawing rules, for probing pixels.

/** The header display rectangle of a panel of the given size. */
inline juce::Rectangle<float> headerDisplayArea (float width, float height)
{
    const auto stripX = 0.05f * width;
    const auto stripW = 0.9f * width;
    const auto leftCut = 0.16f * stripW;
    const auto rightCut = 0.16f * (stripW - leftCut);
    const juce::Rectangle<float> part (stripX + leftCut, 0.12f * height, stripW - leftCut - rightCut,
                                       0.24f * height);
    return part.reduced (0.02f * part.getWidth(), 0.0f).reduced (8.0f, 2.0f);
}

/** Centres of the four band LEDs, warmth to air. */
inline std::array<juce::Point<float>, 4> bandLedCentres (float width, float height)
{
    const auto d = headerDisplayArea (width, height);
    const auto stripX = d.getX() + 0.5f * d.getWidth() - 0.16f * d.getWidth();
    const auto stripY = d.getY() + d.getHeight() - 0.16f * d.getHeight();
    const auto cell = 0.32f * d.getWidth() / 4.0f;
    const auto stripH = 0.05f * d.getHeight();

    std::array<juce::Point<float>, 4> centres;
    for (int i = 0; i < 4; ++i)
        centres[(size_t) i] = { stripX + ((float) i + 0.5f) * cell, stripY + 0.5f * stripH };
    return centres;
}

/** The emblem area and the dot row of one control window. */
struct WindowGeometry
{
    juce::Rectangle<float> emblem;
    std::array<juce::Point<float>, 5> dotCentres;
};

inline WindowGeometry controlWindowGeometry (juce::Rectangle<float> window)
{
    const auto screen = window.reduced (0.06f * window.getWidth(), 0.1f * window.getHeight());
    const auto inner = screen.reduced (0.08f * screen.getWidth(), 0.1f * screen.getHeight());
    const auto emblemPartHeight = 0.7f * inner.getHeight();
    const auto dotPartHeight = inner.getHeight() - emblemPartHeight;

    WindowGeometry geometry;
    geometry.emblem = juce::Rectangle<float> (inner.getX(), inner.getY(), inner.getWidth(), emblemPartHeight)
                          .reduced (0.1f * inner.getWidth(), 0.15f * dotPartHeight);

    const auto stripHeight = 0.42f * dotPartHeight;
    const auto stripTop = inner.getBottom() - stripHeight;
    const auto rowTop = stripTop + 0.1f * stripHeight;
    const auto rowHeight = 0.78f * stripHeight;
    const auto d = std::min (geometry.emblem.getWidth() / 11.0f, rowHeight);

    for (int i = 0; i < 5; ++i)
        geometry.dotCentres[(size_t) i] = { geometry.emblem.getCentreX() - 4.1f * d + 1.8f * d * (float) i +
                                                0.5f * d,
                                            rowTop + 0.5f * rowHeight };
    return geometry;
}
} // namespace orvane::test
