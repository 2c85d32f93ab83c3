// The program's start: the binding to the desktop, the multimedia device and
// the main window, then the event loop until the window is closed.

#include "app/Sandbox.h"
#include "media/gst/GstMediaDevice.h"
#include "toolkit/Application.h"
#include "toolkit/qt/QtBinding.h"
#include "ui/Unit1.h"

#include <algorithm>
#include <string_view>

int main(int argc, char** argv) {
    // The lock comes before Qt and GStreamer start their threads, which
    // would otherwise keep every right.
    const bool sandbox =
        std::find(argv + 1, argv + argc, std::string_view("--no-sandbox")) == argv + argc;
    vidora::toolkit::QtBinding binding(argc, argv, [sandbox](const std::string& runFolder) {
        return sandbox && vidora::app::LockDownProgram(runFolder);
    });
    vidora::toolkit::Application app(binding, argv[0]);
    vidora::media::GstMediaDevice device(binding.UiDispatcher());
    vidora::ui::TVidora vidora(app, device);
    return app.Run(vidora);
}
