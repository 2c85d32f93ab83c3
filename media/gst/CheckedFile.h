#pragma once

// Which names an open hands to the pipeline: only a regular file that
// exists, and only once its name makes a URI.

#include "media/MediaDevice.h"
#include "media/gst/GstHandles.h"

#include <cstdint>
#include <string>

namespace vidora::media {

// What the check found out about the file an open is given.
struct CheckedFile {
    GCharPtr uri;
    int64_t size = 0;
};

// kOk with `file` filled in; otherwise a GstDeviceError code, and `why`
// says what is wrong with `path`.
DeviceResult CheckFile(const std::string& path, CheckedFile& file, std::string& why);

} // namespace vidora::media
