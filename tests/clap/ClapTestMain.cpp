// Test main for the CLAP host tests: every run gets a private Xvfb display, since the editor
// tests embed real X11 windows and must not touch a desktop's display. The display numbers tried
// start at 200, far from :0, which JUCE programs without DISPLAY connect to by default; Xvfb
// reports on -displayfd once it listens, so test programs can run in parallel. Listing the tests
// needs no display.
#include <gtest/gtest.h>

#include "support/PrivateDisplay.h"

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    morvast::test::PrivateDisplay display;
    if (! testing::GTEST_FLAG (list_tests) && ! display.start())
        return 1;
    return RUN_ALL_TESTS();
}
