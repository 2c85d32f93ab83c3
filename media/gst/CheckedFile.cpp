#include "media/gst/CheckedFile.h"

#include "media/gst/GstDeviceError.h"

#include <sys/stat.h>

namespace vidora::media {

DeviceResult CheckFile(const std::string& path, CheckedFile& file, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = "The file \"" + path + "\" does not exist.";
        return kErrNoSuchFile;
    }
    if (S_ISDIR(st.st_mode)) {
        why = "\"" + path + "\" is a folder, not a media file.";
        return kErrNotAFile;
    }
    if (!S_ISREG(st.st_mode)) {
        // A FIFO without a writer would block inside the file source
        // where no timeout reaches.
        why = "\"" + path + "\" is not a regular file.";
        return kErrNotAFile;
    }
    GError* failed = nullptr;
    file.uri.reset(gst_filename_to_uri(path.c_str(), &failed));
    const ErrorPtr uriError(failed);
    if (!file.uri) {
        why = uriError ? uriError->message : "Invalid file name.";
        return kErrNoSuchFile;
    }
    file.size = st.st_size;
    return kOk;
}

} // namespace vidora::media
