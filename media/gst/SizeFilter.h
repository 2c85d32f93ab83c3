#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace vidora::media {

// The caps filter behind the native window's scaler: its caps say the size
// the scaler scales each picture to.
//
// The size changes on the UI thread while the streaming thread may be
// negotiating through the filter. Set at once, a new size can land between
// the filter's query of the sink and its answer, which then matches neither
// size: the stream stops as not negotiated and the picture stands still.
// The filter therefore takes a new size only once it has been negotiated,
// and answers for the old and the new one until then.
GstElement* MakeSizeFilter();

// Caps of exactly `width` × `height`, or of any size when either is 0. Any
// thread; a size equal to the current one changes nothing.
void SetPictureSize(GstElement* filter, int32_t width, int32_t height);

} // namespace vidora::media
