// Cost of one full repaint of the control panel into an image, as the panel repaints itself about
// 30 times a second: the panel's own painting (body, header display, seven control windows) and
// the whole component with its knobs, labels and buttons.
//
//   orvane-panel-bench [--benchmark_filter=...]
//
// Needs no X server.

#include "GUI.h"
#include "PluginProcessor.h"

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

void panelSizes (benchmark::internal::Benchmark* b)
{
    b->Args ({ 765, 541 })->Args ({ 1200, 849 })->Unit (benchmark::kMillisecond);
}

BENCHMARK (BM_PanelFullPaint)->Apply (panelSizes);
BENCHMARK (BM_PanelOwnPaint)->Apply (panelSizes);
BENCHMARK (BM_ControlWindowPaint)->Apply (panelSizes);
BENCHMARK (BM_KnobPaint)->Apply (panelSizes);
} // namespace
