#include "PanelFixture.h"
#include "RepaintingWindow.h"

#include "PluginEditor.h"

namespace orvane::test
{
namespace
{
const char* const knobIDs[] = { "warmth", "presence", "edge", "air", "amount", "mix", "output" };

/** A plain value for a knob at a position 0 to 1 of its range. */
float knobValue (int index, float position)
{
    return index == 6 ? -18.0f + 36.0f * position : 100.0f * position;
}

juce::String describe (const juce::RectangleList<int>& area)
{
    juce::StringArray parts;
    for (const auto& r : area)
        parts.add (r.toString());
    return "{ " + parts.joinIntoString (" | ") + " }";
}

/** A panel shown in a window model at a display scale, with the parameters' changes made as a host
    makes them and the panel's refresh run on demand, so each step is exact. */
struct RepaintingPanel
{
    RepaintingPanel (OrvaneAudioProcessor& processor, int width, int height, float scale)
        : panel (processor), window (panel, scale)
    {
        window.setSize (width, height);
        settle();
    }

    /** Refreshes and paints until nothing more is asked for. */
    void settle()
    {
        for (int i = 0; i < 3; ++i)
        {
            panel.refresh();
            window.paintPending();
        }
    }

    /** The picture of a complete repaint of the panel as it is now. */
    juce::Image fullRepaint()
    {
        auto image = makeDeviceImage (panel, window.getScale());
        paintAtScale (panel, image, window.getScale());
        return image;
    }

    OrvaneGUI panel;
    RepaintingWindow window;
};

struct Size
{
    int width, height;
    float scale;
};

juce::String describe (const Size& s)
{
    return juce::String (s.width) + " x " + juce::String (s.height) + " at scale " + juce::String (s.scale);
}

//==============================================================================
TEST_F (ProcessorFixture, PartialRepaintsAfterRandomChangesLeaveThePictureOfAFullRepaint)
{
    // Panels of the editor's shape from small to its largest, at one device pixel per unit and at
    // two, and a wide, low one where the mode buttons reach into the knob row.
    const Size sizes[] = { { 765, 541, 1.0f },  { 1200, 849, 1.0f }, { 300, 212, 1.0f },
                           { 765, 541, 2.0f },  { 555, 392, 2.0f },  { 300, 212, 2.0f },
                           { 640, 160, 1.0f } };

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (describe (size));
        RepaintingPanel p (*processor, size.width, size.height, size.scale);
        juce::Random random (size.width * 7 + (int) (size.scale * 3.0f));
        juce::StringArray log;

        for (int step = 0; step < 60; ++step)
        {
            // One to three changes between two refreshes, as a host may make several in 33 ms.
            const auto changes = 1 + random.nextInt (3);
            for (int c = 0; c < changes; ++c)
            {
                const auto choice = random.nextInt (10);
                const auto knob = random.nextInt (OrvaneGUI::numControls);

                if (choice < 4) // anywhere in the range
                {
                    const auto value = knobValue (knob, random.nextFloat());
                    processor->setParamValue (knobIDs[knob], value);
                    log.add (juce::String (knobIDs[knob]) + "=" + juce::String (value));
                }
                else if (choice < 6) // a small move, which mostly keeps the lit dots
                {
                    const auto position = (p.panel.getControlVisuals()[(size_t) knob].slider->getValue()
                                           - (knob == 6 ? -18.0 : 0.0))
                                          / (knob == 6 ? 36.0 : 100.0);
                    const auto moved = (float) position + 0.02f * (random.nextFloat() - 0.5f);
                    const auto value = knobValue (knob, juce::jlimit (0.0f, 1.0f, moved));
                    processor->setParamValue (knobIDs[knob], value);
                    log.add (juce::String (knobIDs[knob]) + "~" + juce::String (value));
                }
                else if (choice == 6)
                {
                    processor->setParamValue ("power", value ("power") >= 0.5f ? 0.0f : 1.0f);
                    log.add ("power=" + juce::String (value ("power")));
                }
                else if (choice == 7)
                {
                    processor->setParamValue ("mode", value ("mode") >= 0.5f ? 0.0f : 1.0f);
                    log.add ("mode=" + juce::String (value ("mode")));
                }
                else
                {
                    log.add ("nothing");
                }
            }

            p.panel.refresh();
            const auto painted = p.window.paintPending();

            const auto difference = comparePictures (p.window.getPicture(), p.fullRepaint());
            if (! difference.none())
            {
                ADD_FAILURE() << "after step " << step << " the picture differs from a full repaint: "
                              << difference.describe() << "; last repainted " << describe (painted)
                              << "; changes so far: " << log.joinIntoString (", ");
                break;
            }
        }
    }
}

TEST_F (ProcessorFixture, AWindowPaintedWithANewerValueThanTheRefreshSawIsRepaintedAgain)
{
    // The knob moves after the refresh asked for its window and before the window is painted, and
    // then back: the window was painted with the middle value, so the next refresh must ask again.
    for (const auto scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        RepaintingPanel p (*processor, 765, 541, scale);

        processor->setParamValue ("amount", 100.0f);
        p.panel.refresh();
        processor->setParamValue ("amount", 0.0f);
        p.window.paintPending();
        processor->setParamValue ("amount", 100.0f);
        p.panel.refresh();
        p.window.paintPending();

        const auto difference = comparePictures (p.window.getPicture(), p.fullRepaint());
        EXPECT_TRUE (difference.none()) << difference.describe();
    }
}

TEST_F (ProcessorFixture, NothingIsRepaintedWhileNothingChanges)
{
    processor->setParamValue ("power", 0.0f);
    processor->setParamValue ("mode", 1.0f);
    processor->setParamValue ("mix", 42.0f);
    RepaintingPanel p (*processor, 765, 541, 1.0f);

    for (int tick = 0; tick < 5; ++tick)
    {
        p.panel.refresh();
        EXPECT_TRUE (p.window.takePending().isEmpty()) << "tick " << tick;
    }

    // The panel's own timer as well, over several of its periods.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (8 * OrvaneGUI::refreshIntervalMs);
    const auto pending = p.window.takePending();
    EXPECT_TRUE (pending.isEmpty()) << describe (pending);
}

TEST_F (ProcessorFixture, AKnobChangeRepaintsOnlyItsOwnColumn)
{
    struct Case
    {
        int knob;
        float from, to;
        bool dotsChange;
    };
    const Case cases[] = {
        { 0, 50.0f, 90.0f, true },  // 3 dots to 5
        { 3, 50.0f, 55.0f, false }, // 3 dots either way
        { 4, 0.0f, 100.0f, true },
        { 6, 0.0f, -18.0f, true },  // 3 dots to none
        { 6, 0.0f, 1.0f, false },
        { 5, 42.0f, 45.0f, false }, // 2.1 and 2.25 dots both round to 2
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (knobIDs[c.knob]) + " " + juce::String (c.from) + " to "
                      + juce::String (c.to));
        processor->setParamValue (knobIDs[c.knob], c.from);
        RepaintingPanel p (*processor, 765, 541, 1.0f);

        processor->setParamValue (knobIDs[c.knob], c.to);
        p.panel.refresh();
        const auto pending = p.window.takePending();

        const auto& visuals = p.panel.getControlVisuals();
        const auto& own = visuals[(size_t) c.knob];
        const auto knobs = own.slider->getBounds();
        const auto label = own.valueLabel->getBounds();

        EXPECT_TRUE (pending.containsRectangle (knobs)) << describe (pending);
        EXPECT_EQ (pending.intersects (own.windowArea.toNearestInt().reduced (4)), c.dotsChange)
            << describe (pending);

        // Nothing outside the column: no other knob, no other window, not the header.
        for (const auto& visual : visuals)
        {
            if (visual.index != c.knob)
            {
                EXPECT_FALSE (pending.intersects (visual.columnArea.toNearestInt().reduced (4)))
                    << "column " << visual.index << " in " << describe (pending);
            }
        }

        EXPECT_FALSE (pending.intersects (headerDisplayArea (765.0f, 541.0f).toNearestInt()))
            << describe (pending);

        // The value text changed, so its label repaints itself.
        EXPECT_TRUE (pending.containsRectangle (label)) << describe (pending);
    }
}

TEST_F (ProcessorFixture, PowerAndModeRepaintWhatTheyLight)
{
    RepaintingPanel p (*processor, 765, 541, 1.0f);
    const auto& visuals = p.panel.getControlVisuals();

    processor->setParamValue ("power", 0.0f);
    p.panel.refresh();
    auto pending = p.window.paintPending();

    for (const auto& centre : bandLedCentres (765.0f, 541.0f))
        EXPECT_TRUE (pending.containsPoint (centre.toInt())) << describe (pending);
    for (const auto& visual : visuals)
    {
        EXPECT_TRUE (pending.containsRectangle (visual.windowArea.toNearestInt())) << visual.index;
        EXPECT_TRUE (pending.containsRectangle (visual.slider->getBounds())) << visual.index;
    }
    EXPECT_TRUE (pending.containsRectangle (p.panel.powerButton.getBounds()));
    EXPECT_FALSE (pending.intersects (p.panel.smoothButton.getBounds()));

    processor->setParamValue ("mode", 1.0f);
    p.panel.refresh();
    pending = p.window.paintPending();

    EXPECT_TRUE (pending.containsRectangle (p.panel.smoothButton.getBounds()));
    EXPECT_TRUE (pending.containsRectangle (p.panel.focusedButton.getBounds()));
    for (const auto& visual : visuals)
        EXPECT_FALSE (pending.intersects (visual.columnArea.toNearestInt())) << visual.index;
    EXPECT_FALSE (pending.intersects (p.panel.powerButton.getBounds()));
}

//==============================================================================
TEST_F (ProcessorFixture, CachedBackgroundGivesThePixelsOfPaintingDirectlyAtEveryScale)
{
    struct Case
    {
        bool wholeEditor; // the panel inside the editor, below the menu bar, or alone
        int width, height;
        float scale;
    };
    // Inside the editor the panel starts 61 units down, which falls inside a device pixel at 1.25
    // and 1.5: the cache must be drawn on the same pixel grid as the window, and with positions
    // summed as the window sums them, or edges round differently.
    const Case cases[] = {
        { false, 765, 541, 1.0f },  { false, 765, 541, 1.25f }, { false, 765, 541, 1.5f },
        { false, 765, 541, 2.0f },  { false, 1200, 849, 2.0f }, { true, 787, 612, 1.0f },
        { true, 787, 612, 1.25f },  { true, 787, 612, 1.5f },   { true, 787, 612, 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.wholeEditor ? "editor " : "panel ") + juce::String (c.width) + " x "
                      + juce::String (c.height) + " at " + juce::String (c.scale));

        std::unique_ptr<OrvaneAudioProcessorEditor> editor;
        std::unique_ptr<OrvaneGUI> ownPanel;
        juce::Component* view = nullptr;
        OrvaneGUI* panel = nullptr;

        if (c.wholeEditor)
        {
            editor.reset (dynamic_cast<OrvaneAudioProcessorEditor*> (processor->createEditorIfNeeded()));
            ASSERT_NE (editor, nullptr);
            view = editor.get();
            panel = &editor->getControlPanel();
        }
        else
        {
            ownPanel = std::make_unique<OrvaneGUI> (*processor);
            view = panel = ownPanel.get();
        }

        view->setSize (c.width, c.height);
        panel->refresh();

        for (const auto power : { 1.0f, 0.0f })
        {
            processor->setParamValue ("power", power);
            panel->refresh();

            panel->setBackgroundCacheEnabled (false);
            auto direct = makeDeviceImage (*view, c.scale);
            paintAtScale (*view, direct, c.scale);

            // Twice with the cache: once building it, once copying it.
            panel->setBackgroundCacheEnabled (true);
            for (int pass = 0; pass < 2; ++pass)
            {
                auto cached = makeDeviceImage (*view, c.scale);
                paintAtScale (*view, cached, c.scale);

                const auto difference = comparePictures (cached, direct);
                const auto where = "power " + juce::String (power) + ", pass " + juce::String (pass) + ": "
                                   + difference.describe();

                EXPECT_TRUE (difference.none()) << where;
            }
        }
    }
}

TEST_F (ProcessorFixture, AKnobPaintedOnItsOwnStillPaintsItsBody)
{
    // Inside the panel's paint a knob leaves its body to the cached picture under it; painted on its
    // own afterwards, it must paint all of itself again.
    OrvaneGUI panel (*processor);
    panel.setSize (765, 541);
    panel.refresh();

    const auto alone = panel.amountSlider.createComponentSnapshot (panel.amountSlider.getLocalBounds());

    auto picture = makeDeviceImage (panel, 1.0f);
    paintAtScale (panel, picture, 1.0f);

    const auto afterPanel = panel.amountSlider.createComponentSnapshot (panel.amountSlider.getLocalBounds());
    const auto difference = comparePictures (afterPanel, alone);
    EXPECT_TRUE (difference.none()) << difference.describe();

    // And the body is there: the light metal between the cap and the rim, left of the centre.
    const auto size = (float) panel.amountSlider.getWidth();
    const auto metal = afterPanel.getPixelAt ((int) (0.5f * size - 0.4f * size), (int) (0.5f * size));
    EXPECT_GT (metal.getBrightness(), 0.6f) << orvane::test::describe (metal);
}
} // namespace
} // namespace orvane::test
