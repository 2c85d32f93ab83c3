#include "media/gst/PictureOutput.h"

#include "media/gst/AppSinkOutput.h"
#include "media/gst/NativeWindowOutput.h"

namespace vidora::media {

std::unique_ptr<PictureOutput> MakePictureOutput(GstElement* playbin,
                                                 toolkit::PictureSurface* prepared) {
    if (auto native = NativeWindowOutput::Make(playbin, prepared)) {
        return native;
    }
    return std::make_unique<AppSinkOutput>(playbin);
}

} // namespace vidora::media
