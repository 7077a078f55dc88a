// Cost of painting the control panel into an image: one full repaint (the panel's own painting of
// body, header display and seven control windows, and the whole component with its knobs, labels
// and buttons), the same into a window's picture at display scales 1 and 2 with and without the
// background cache, one refresh tick of the panel (every 33 ms) followed by the repaint that it
// asks a window for, and one frame of the header display's live view of the harmonics while a
// signal plays.
//
//   orvane-panel-bench [--benchmark_filter=...]
//
// Needs no X server.

#include "GUI.h"
#include "PluginProcessor.h"
#include "RepaintingWindow.h"

#include <benchmark/benchmark.h>

namespace
{
/** A processor and a panel at a given size, with the value texts and lights refreshed. */
struct PanelUnderTest
{
    PanelUnderTest (int width, int height)
    {
        panel.setSize (width, height);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    OrvaneAudioProcessor processor;
    OrvaneGUI panel { processor };
};

void setSizeCounters (benchmark::State& state)
{
    state.counters["width"] = (double) state.range (0);
    state.counters["height"] = (double) state.range (1);
}

void BM_PanelFullPaint (benchmark::State& state)
{
    PanelUnderTest p ((int) state.range (0), (int) state.range (1));
    juce::Image image (juce::Image::ARGB, p.panel.getWidth(), p.panel.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        p.panel.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }

    setSizeCounters (state);
}

void BM_PanelOwnPaint (benchmark::State& state)
{
    PanelUnderTest p ((int) state.range (0), (int) state.range (1));
    juce::Image image (juce::Image::ARGB, p.panel.getWidth(), p.panel.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        p.panel.paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }

    setSizeCounters (state);
}

/** One control window alone, to see the share of the seven windows in the panel's painting. */
void BM_ControlWindowPaint (benchmark::State& state)
{
    PanelUnderTest p ((int) state.range (0), (int) state.range (1));
    juce::Image image (juce::Image::ARGB, p.panel.getWidth(), p.panel.getHeight(), true);
    const auto& visual = p.panel.getControlVisuals()[0];

    for (auto _ : state)
    {
        juce::Graphics g (image);
        p.panel.drawControlWindow (g, visual);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }

    setSizeCounters (state);
}

/** One knob alone, as the framework paints it. */
void BM_KnobPaint (benchmark::State& state)
{
    PanelUnderTest p ((int) state.range (0), (int) state.range (1));
    auto& knob = p.panel.warmthSlider;
    juce::Image image (juce::Image::ARGB, knob.getWidth(), knob.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        knob.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }

    setSizeCounters (state);
}

/** A whole repaint into an opaque window's picture (an RGB image, as an X11 window of JUCE's keeps),
    at a display scale given in percent as the third argument: at 200 the image has four device
    pixels per unit. The fourth argument is 1 with the background cache and 0 without. */
void BM_PanelWindowPaint (benchmark::State& state)
{
    PanelUnderTest p ((int) state.range (0), (int) state.range (1));
    const auto scale = (float) state.range (2) / 100.0f;
    p.panel.setBackgroundCacheEnabled (state.range (3) != 0);

    const auto device = orvane::test::makeDeviceImage (p.panel, scale).getBounds();
    juce::Image image (juce::Image::RGB, device.getWidth(), device.getHeight(), true);

    for (auto _ : state)
    {
        orvane::test::paintAtScale (p.panel, image, scale);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }

    setSizeCounters (state);
    state.counters["scale"] = scale;
    state.counters["cache"] = (double) state.range (3);
}

/** One refresh tick while nothing changes, and the repaint it asks for (none). */
void BM_RefreshTickIdle (benchmark::State& state)
{
    PanelUnderTest p ((int) state.range (0), (int) state.range (1));
    orvane::test::RepaintingWindow window (p.panel, 1.0f);
    window.setSize (p.panel.getWidth(), p.panel.getHeight());
    p.panel.refresh();
    window.paintPending();

    for (auto _ : state)
    {
        p.panel.refresh();
        benchmark::DoNotOptimize (window.paintPending());
    }

    setSizeCounters (state);
}

/** One knob moved by the host between two ticks, so that its window gains or loses dots, then the
    tick and the repaint of what it asks for: the knob, its value text and its control window. */
void BM_RefreshTickOneKnobChanged (benchmark::State& state)
{
    PanelUnderTest p ((int) state.range (0), (int) state.range (1));
    orvane::test::RepaintingWindow window (p.panel, 1.0f);
    window.setSize (p.panel.getWidth(), p.panel.getHeight());
    p.panel.refresh();
    window.paintPending();
    bool high = false;

    for (auto _ : state)
    {
        high = ! high;
        p.processor.setParamValue ("warmth", high ? 80.0f : 20.0f);
        p.panel.refresh();
        benchmark::DoNotOptimize (window.paintPending());
    }

    setSizeCounters (state);
}

/** One frame of the live view of the harmonics, at a display scale in percent (first argument) with
    a 1 kHz tone at -12 dBFS (second argument 0) or noise at -18 dBFS RMS (1) playing: a refresh
    period's audio through the processor (not timed), then the view's refresh (the analysis) and
    the repaint it asks a window for. */
void BM_HarmonicsFrame (benchmark::State& state)
{
    PanelUnderTest p (765, 541);
    const auto scale = (float) state.range (0) / 100.0f;
    const auto noise = state.range (1) != 0;
    p.processor.setHeaderDisplay (OrvaneAudioProcessor::HeaderDisplay::harmonics);
    p.panel.refresh();
    p.processor.prepareToPlay (48000.0, 528);
    orvane::test::RepaintingWindow window (p.panel, scale);
    window.paintPending();

    juce::AudioBuffer<float> block (2, 528);
    juce::MidiBuffer midi;
    juce::Random random (1);
    juce::int64 frame = 0;
    const auto play = [&] {
        for (int b = 0; b < 3; ++b)
        {
            for (int i = 0; i < 528; ++i, ++frame)
            {
                const auto value = noise ? 0.22f * (2.0f * random.nextFloat() - 1.0f)
                                         : 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0
                                                                     * (double) frame / 48000.0);
                block.setSample (0, i, value);
                block.setSample (1, i, value);
            }
            p.processor.processBlock (block, midi);
        }
    };

    // Past the start, where the analysis waits to fill.
    for (int i = 0; i < 10; ++i)
    {
        play();
        p.panel.harmonicsDisplay.refresh (0.033);
        window.paintPending();
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        play();
        state.ResumeTiming();
        p.panel.harmonicsDisplay.refresh (0.033);
        benchmark::DoNotOptimize (window.paintPending());
    }

    // The share of one core that 30 of these a second take: the time of one, times 30, in percent.
    state.counters["scale"] = scale;
    state.counters["percent_at_30fps"] =
        benchmark::Counter (1.0 / 3000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void panelSizes (benchmark::internal::Benchmark* b)
{
    b->Args ({ 765, 541 })->Args ({ 1200, 849 })->Unit (benchmark::kMillisecond);
}

void windowPaintCases (benchmark::internal::Benchmark* b)
{
    for (const auto cache : { 1, 0 })
        for (const auto scalePercent : { 100, 200 })
            b->Args ({ 765, 541, scalePercent, cache })->Args ({ 1200, 849, scalePercent, cache });
    b->Unit (benchmark::kMillisecond);
}

void tickSizes (benchmark::internal::Benchmark* b)
{
    b->Args ({ 765, 541 })->Args ({ 1200, 849 })->Unit (benchmark::kMicrosecond);
}

BENCHMARK (BM_PanelFullPaint)->Apply (panelSizes);
BENCHMARK (BM_PanelOwnPaint)->Apply (panelSizes);
BENCHMARK (BM_ControlWindowPaint)->Apply (panelSizes);
BENCHMARK (BM_KnobPaint)->Apply (panelSizes);
BENCHMARK (BM_PanelWindowPaint)->Apply (windowPaintCases);
BENCHMARK (BM_RefreshTickIdle)->Apply (tickSizes);
BENCHMARK (BM_RefreshTickOneKnobChanged)->Apply (tickSizes);
BENCHMARK (BM_HarmonicsFrame)
    ->ArgNames ({ "scale%", "noise" })
    ->ArgsProduct ({ { 100, 200 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
} // namespace
