#include "TestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    // No test may touch the real home folder, not even the ones that forget to ask for their own.
    orvane::test::TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juceInit;

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
