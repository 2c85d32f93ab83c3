#include "media/gst/GstDeviceError.h"

namespace vidora::media {

std::string DefaultErrorText(DeviceResult code) {
    switch (code) {
    case kErrNotOpen:
        return "No media is open.";
    case kErrNoSuchFile:
        return "The file does not exist.";
    case kErrNotAFile:
        return "The name does not refer to a regular file.";
    case kErrOpenFailed:
        return "GStreamer could not play the file.";
    case kErrOpenTimeout:
        return "The file did not become ready to play in time.";
    case kErrStateChange:
        return "The media pipeline refused the command.";
    case kErrSeekFailed:
        return "The media cannot seek to that position.";
    case kErrStepFailed:
        return "The media cannot step.";
    case kErrNoPicture:
        return "The media has no picture.";
    case kErrBadArgument:
        return "The value is out of range.";
    case kErrPlaybackFailed:
        return "Playback failed.";
    default:
        return {};
    }
}

std::string FailureKind(DeviceResult code) {
    switch (code) {
    case kErrNoSuchFile:
    case kErrNotAFile:
    case kErrOpenFailed:
    case kErrOpenTimeout:
        return "cannot open";
    case kErrStateChange:
        return "state change failed";
    case kErrSeekFailed:
        return "seek failed";
    case kErrStepFailed:
        return "step failed";
    case kErrPlaybackFailed:
        return "playback failed";
    default:
        return {};
    }
}

} // namespace vidora::media
