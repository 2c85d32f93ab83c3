// What the program's start sets up for the whole process before GStreamer
// runs: GLib's small blocks come from malloc, so that what a closed file
// freed can be handed back.

#include "app/MediaRuntime.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace vidora::app {
namespace {

TEST(MediaRuntime, GLibsSmallBlocksAreMallocsFromTheStart) {
#if GLIB_CHECK_VERSION(2, 76, 0)
    GTEST_SKIP() << "GLib's slices are malloc's of their own";
#else
    if (std::getenv("G_SLICE") != nullptr) {
        GTEST_SKIP() << "G_SLICE is the user's choice";
    }
    const MediaRuntime runtime;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_TRUE(g_slice_get_config(G_SLICE_CONFIG_ALWAYS_MALLOC));
    G_GNUC_END_IGNORE_DEPRECATIONS
#endif
}

} // namespace
} // namespace vidora::app
