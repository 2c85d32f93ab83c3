#pragma once

#include "media/MediaDevice.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QTimer;

namespace vidora::ui {
class TVidora;
}

namespace vidora::app {

// What the desktop is told about the playback.
struct PlaybackState {
    bool open = false;
    media::MediaMode mode = media::MediaMode::NotReady;
    bool picture = false;
    // The file the device has open (the window's playlist may name others).
    std::string file;
    int32_t lengthMs = 0;
    // Which transport buttons a click would reach.
    bool canPlay = false;
    bool canPause = false;
    bool canStop = false;
    bool canNext = false;
    bool canPrevious = false;

    bool operator==(const PlaybackState&) const = default;
};

// Follows the device from outside the window's handlers, so that the desktop
// hears of every change however it came about: a transport click, the
// playlist's advance, the end of a file, a seek, closing. It asks the device
// directly, leaving the media control's own state (its last error) alone.
class PlaybackWatch : public QObject {
public:
    PlaybackWatch(ui::TVidora& window, media::MediaDevice& device);
    ~PlaybackWatch() override;

    const PlaybackState& State() const { return state_; }
    // Runs on every change of State(), on the UI thread.
    void Subscribe(std::function<void(const PlaybackState&)> listener);
    // Looks again at once, after something the watch was told of.
    void Check();
    // The position in milliseconds, asked when a client wants it.
    int32_t PositionMs() const;

private:
    PlaybackState Read() const;

    ui::TVidora& window_;
    media::MediaDevice& device_;
    QTimer* timer_ = nullptr;
    PlaybackState state_;
    std::vector<std::function<void(const PlaybackState&)>> listeners_;
};

} // namespace vidora::app
