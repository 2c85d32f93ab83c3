// The program's start: the command line, the binding to the desktop, the
// multimedia device and the main window, then the event loop until the
// window is closed.

#include "app/CommandLine.h"
#include "app/DesktopIdentity.h"
#include "app/DesktopSession.h"
#include "app/ExitDeadline.h"
#include "app/MediaRuntime.h"
#include "app/QuitOnSignal.h"
#include "app/Sandbox.h"
#include "media/gst/DecoderSource.h"
#include "media/gst/GstMediaDevice.h"
#include "toolkit/Application.h"
#include "toolkit/qt/QtBinding.h"
#include "ui/OpenFiles.h"
#include "ui/Unit1.h"

#include <unistd.h>

#include <utility>

int main(int argc, char** argv) {
    // Read before the toolkit starts: --help and --version need no display.
    const vidora::app::CommandLine options =
        vidora::app::ParseCommandLine(argc, argv, VIDORA_VERSION);
    if (options.exitNow)
        return vidora::app::Report(options);

    vidora::app::PrepareDesktop(VIDORA_VERSION);
    // The toolkit sees the program's name only: the arguments are ours, and a
    // file named like one of its own options must stay a file.
    int toolkitArgc = 1;
    // The lock comes before Qt and GStreamer start their threads, which
    // would otherwise keep every right.
    vidora::toolkit::QtBinding binding(
        toolkitArgc, argv, [sandbox = !options.noSandbox](const std::string& runFolder) {
            return sandbox && vidora::app::LockDownProgram(runFolder);
        });
    vidora::app::ApplyWindowIcon();
    vidora::toolkit::Application app(binding, argv[0]);
    // GStreamer starts inside the lock, and with it the plugin warm-up.
    vidora::app::MediaRuntime mediaRuntime;
    vidora::media::GstDeviceOptions deviceOptions = mediaRuntime.DeviceOptions();
    // Without the lock here, none in the decoding process either.
    deviceOptions.decoder.sandbox = !options.noSandbox;
    // What the decoder says goes where the program's own failure lines go,
    // but never to a terminal, where its bytes could be the terminal's
    // commands.
    if (isatty(STDERR_FILENO) == 0)
        deviceOptions.decoder.errorFd = STDERR_FILENO;
    // The first file's decoder gets ready while the user looks for a file.
    vidora::media::PrestartDecoder(deviceOptions.decoder);
    vidora::media::GstMediaDevice device(binding.UiDispatcher(), std::move(deviceOptions));
    vidora::ui::TVidora vidora(app, device);
    vidora::app::DesktopSession session(binding, vidora, device);
    vidora::app::QuitOnSignal quitOnSignal(app);
    // Opened once the window is shown and the event loop runs.
    if (!options.files.empty())
        binding.Post([&] { vidora::ui::OpenFiles(vidora, options.files); });
    const int code = app.Run(vidora);
    // The user has closed the program: what is left is tidying up, and it
    // must not keep the process for long.
    vidora::app::ArmExitDeadline(code);
    device.EndingProgram();
    return code;
}
