#include "HostTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
#ifndef _WIN32
    // Every instance creates the plug-in's storage folders under HOME: keep them out of the real one.
    orvane::hosttest::ScopedTemporaryHome home;
#endif

    // The test's main thread is the host's message thread: plug-ins are created, their state saved
    // and restored, and their editors opened on it.
    juce::ScopedJuceInitialiser_GUI juceInit;

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
