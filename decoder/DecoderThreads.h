#pragma once

#include <gst/gst.h>

namespace vidora::decoder {

// Gives each libav video decoder that `pipeline` makes a thread count that
// fits its stream's size and rate: one for most files, a few for large ones.
void FitDecoderThreads(GstElement* pipeline);

} // namespace vidora::decoder
