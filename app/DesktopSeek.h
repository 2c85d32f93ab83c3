#pragma once

#include "toolkit/Control.h"

#include <cstdint>
#include <functional>

namespace vidora::ui {
class TVidora;
}

namespace vidora::app {

class PlaybackWatch;

// Seeking asked for by the desktop's media controls, made as the user makes
// it: the seek bar's thumb is moved as one notification of a drag moves it,
// so the window's own seek handler decides, with the bar's range and its
// tolerance, whether and where the media goes. It also tells when the
// position has jumped there, whoever moved the bar.
class DesktopSeek {
public:
    DesktopSeek(ui::TVidora& window, PlaybackWatch& watch);
    // Gives the bar back its own handler.
    ~DesktopSeek();
    DesktopSeek(const DesktopSeek&) = delete;
    DesktopSeek& operator=(const DesktopSeek&) = delete;

    // While a file is open.
    bool CanSeek() const;
    // By `offsetMs` from where the playback stands; the bar holds the result
    // within its range, so a seek before the start goes to the start.
    void SeekBy(int64_t offsetMs);
    // To `positionMs`; a position outside the file is ignored.
    void SeekTo(int64_t positionMs);

    // The position in milliseconds after a move of the bar that made it jump.
    std::function<void(int32_t)> OnSeeked;

private:
    void Drag(int64_t positionMs);
    void BarChanged(toolkit::Control* sender);

    ui::TVidora& window_;
    PlaybackWatch& watch_;
    toolkit::NotifyEvent handler_;
};

} // namespace vidora::app
