#include "PluginProcessor.h"

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    OrvaneAudioProcessor processor;
    return processor.getName().isEmpty() ? 1 : 0;
}
