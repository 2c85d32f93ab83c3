// The main of the test binaries that drive GStreamer: a GLib or GStreamer
// critical fails the test it happened in.

#include "tests/support/CriticalCheck.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vidora::test::InstallCriticalCheck();
    return RUN_ALL_TESTS();
}
