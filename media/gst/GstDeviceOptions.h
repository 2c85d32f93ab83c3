#pragma once

#include <functional>

namespace vidora::media {

// What the one who builds a GstMediaDevice chooses for it.
struct GstDeviceOptions {
    // Called on the UI thread at the end of every Close, once the pipeline is
    // down: where the program applies its own policy for the memory the
    // closed file's threads let go of. None: nothing is called.
    std::function<void()> afterClose;
};

} // namespace vidora::media
