#include "app/DecoderReadiness.h"

#include "media/gst/GstMediaDevice.h"
#include "ui/NextFile.h"
#include "ui/Unit1.h"

namespace vidora::app {

DecoderReadiness::DecoderReadiness(ui::TVidora& window, media::GstMediaDevice& device)
    : window_(window), device_(device) {
    device.KeepDecoderReadyWhile([&window] { return ui::NextFileInSight(window); });
    window.OpenDialog.OnShow = [&device] { device.ExpectFile(); };
}

DecoderReadiness::~DecoderReadiness() {
    window_.OpenDialog.OnShow = nullptr;
    // The device outlives the window: it must not ask a window that is gone.
    device_.KeepDecoderReadyWhile([] { return false; });
}

} // namespace vidora::app
