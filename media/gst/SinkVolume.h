#pragma once

// The sound's volume inside the pipeline: a volume element of the device's
// own right in front of the sound sink. There, behind playsink's queue, a
// change is heard as soon as the sink plays what follows it, not a second's
// worth of queued sound later. The level is applied to the samples, so the
// sound server's own stream volume for the program stays as the desktop's
// mixer set it.

#include "media/Volume.h"
#include "media/gst/GstHandles.h"

#include <gst/gst.h>

namespace vidora::media {

// `sink` (floating; may be none) behind a volume element set to `volume`, in a bin of
// their own, floating; `element` gets a reference to the volume element.
// Without the element installed, `sink` itself and no element.
GstElement* WithVolume(GstElement* sink, const Volume& volume, ElementPtr& element);

// Sets the element; any thread may be streaming through it meanwhile.
void ApplyVolume(GstElement* element, const Volume& volume);

} // namespace vidora::media
