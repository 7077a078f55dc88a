#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A stereo clip synthesized in code: a bass line, a plucked chord each bar and a noise hi-hat
    pattern, so that every band of the enhancer has something to work on. Deterministic. */
juce::AudioBuffer<float> makeDemoClip (double sampleRate, double seconds);
