// The program's start: the command line, the binding to the desktop, the
// multimedia device and the main window, then the event loop until the
// window is closed.

#include "app/CommandLine.h"
#include "app/DecoderReadiness.h"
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
    vidora::media::DecoderClientOptions decoderOptions;
    // Without the lock here, none in the decoding process either.
    decoderOptions.sandbox = !options.noSandbox;
    // What the decoder says goes where the program's own failure lines go,
    // but never to a terminal, where its bytes could be the terminal's
    // commands.
    if (isatty(STDERR_FILENO) == 0)
        decoderOptions.errorFd = STDERR_FILENO;
    // The toolkit sees the program's name only: the arguments are ours, and a
    // file named like one of its own options must stay a file.
    int toolkitArgc = 1;
    // The lock comes before Qt and GStreamer start their threads, which
    // would otherwise keep every right. The first file's decoder starts
    // inside it, so that this process may still signal it, and at once: its
    // plugins take longer to load than the window takes to appear.
    vidora::toolkit::QtBinding binding(
        toolkitArgc, argv, [&decoderOptions](const std::string& runFolder) {
            const bool locked = decoderOptions.sandbox && vidora::app::LockDownProgram(runFolder);
            vidora::media::PrestartDecoder(decoderOptions);
            return locked;
        });
    vidora::app::ApplyWindowIcon();
    vidora::toolkit::Application app(binding, argv[0]);
    // GStreamer starts inside the lock, and with it the plugin warm-up.
    vidora::app::MediaRuntime mediaRuntime;
    vidora::media::GstDeviceOptions deviceOptions = mediaRuntime.DeviceOptions();
    deviceOptions.decoder = decoderOptions;
    // Started again only if GStreamer has just written a new registry, one
    // that the decoder started before it did not read.
    vidora::media::PrestartDecoder(deviceOptions.decoder);
    vidora::media::GstMediaDevice device(binding.UiDispatcher(), std::move(deviceOptions));
    vidora::ui::TVidora vidora(app, device);
    vidora::app::DecoderReadiness readiness(vidora, device);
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
