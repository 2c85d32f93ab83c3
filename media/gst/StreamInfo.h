#pragma once

// What the prerolled stream holds, as playbin tells it: which streams it has
// and the format its picture was decoded to. The device decides what to make
// of it. UI thread, like every other call on the pipeline's properties.

#include <gst/gst.h>
#include <gst/video/video.h>

namespace vidora::media {

// After the preroll: whether any picture or sound stream has reached the
// sinks with a decoded format.
bool AnyStreamDecodes(GstElement* playbin);

// False as well when there is no pipeline.
bool HasSound(GstElement* playbin);

// The decoded format of the first picture stream; false when there is none,
// or its format is not known yet or has no size.
bool ReadPictureFormat(GstElement* playbin, GstVideoInfo& info);

} // namespace vidora::media
