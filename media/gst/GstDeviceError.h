#pragma once

#include "media/MediaDevice.h"

#include <string>

namespace vidora::media {

// Failure codes of GstMediaDevice. Its ErrorText() describes each; for the open
// and playback failures the text is GStreamer's own message for the file.
enum GstDeviceError : DeviceResult {
    kErrNotOpen = 1,
    kErrNoSuchFile,
    kErrNotAFile,
    kErrOpenFailed,
    kErrOpenTimeout,
    kErrStateChange,
    kErrSeekFailed,
    kErrStepFailed,
    kErrNoPicture,
    kErrBadArgument,
    kErrPlaybackFailed,
};

// The text a code stands for when no failure has told a better one; empty
// for a code that is none of these.
std::string DefaultErrorText(DeviceResult code);

} // namespace vidora::media
