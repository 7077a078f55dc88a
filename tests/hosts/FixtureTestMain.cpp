/*
 * Runs the Google Test suite or, given exactly "--write-fixtures <folder>", writes the fixtures
 * into that folder under the working directory, returning 1 with a message if that fails.
 */
#include "../TestHelpers.h"

#include <iostream>

bool writeFixtures (const juce::File& folder);

int main (int argc, char** argv)
{
    orvane::test::TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juceInit;

    if (argc == 3 && juce::String (argv[1]) == "--write-fixtures")
    {
        const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        if (folder.createDirectory() && writeFixtures (folder))
            return 0;

        std::cerr << "could not write the fixtures into " << folder.getFullPathName() << "\n";
        return 1;
    }

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
