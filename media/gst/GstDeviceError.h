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

// What failed, in a few words, for the line a failure writes to stderr;
// empty for the codes that answer a question about the media rather than
// report a failure (no media open, no picture, a value out of range).
std::string FailureKind(DeviceResult code);

} // namespace vidora::media
