#pragma once

#include <memory>

namespace vidora::media {
class MediaDevice;
}
namespace vidora::toolkit {
class QtBinding;
}
namespace vidora::ui {
class TVidora;
}

namespace vidora::app {

class MprisService;
class PlaybackWatch;
class ScreenSaverInhibitor;

// The program's part in the desktop session beyond its window: no
// screensaver while a picture plays, the desktop's media controls, and files
// dropped on the window. Made once the window exists; gone before it is.
class DesktopSession {
public:
    DesktopSession(toolkit::QtBinding& binding, ui::TVidora& window, media::MediaDevice& device);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

private:
    std::unique_ptr<PlaybackWatch> watch_;
    std::unique_ptr<ScreenSaverInhibitor> inhibitor_;
    std::unique_ptr<MprisService> mpris_;
};

} // namespace vidora::app
