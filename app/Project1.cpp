// The program's start: the binding to the desktop, the multimedia device and
// the main window, then the event loop until the window is closed.

#include "media/gst/GstMediaDevice.h"
#include "toolkit/Application.h"
#include "toolkit/qt/QtBinding.h"
#include "ui/Unit1.h"

int main(int argc, char** argv) {
    vidora::toolkit::QtBinding binding(argc, argv);
    vidora::toolkit::Application app(binding, argv[0]);
    vidora::media::GstMediaDevice device(binding.UiDispatcher());
    vidora::ui::TVidora vidora(app, device);
    return app.Run(vidora);
}
