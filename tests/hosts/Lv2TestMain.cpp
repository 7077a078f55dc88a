#include "HostTestSupport.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    // Every instance creates the plug-in's storage folders under HOME: keep them out of the real one.
    orvane::hosttest::ScopedTemporaryHome home;

    // lilv looks for bundles on LV2_PATH: only this build's bundle folder, so an installed copy of
    // the plug-in can never stand in for the one under test.
    ::setenv ("LV2_PATH", ORVANE_LV2_PATH, 1);

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
