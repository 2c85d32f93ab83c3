#pragma once

#include <gst/gst.h>

namespace vidora::test {

// The program starts GStreamer before it makes its device; a test that
// makes one without the program's start does the same.
inline void StartGStreamer() {
    gst_init(nullptr, nullptr);
}

} // namespace vidora::test
