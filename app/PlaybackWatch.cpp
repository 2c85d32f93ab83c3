#include "app/PlaybackWatch.h"

#include "ui/Unit1.h"

#include <QTimer>

namespace vidora::app {

namespace {

// How late the desktop may hear of a change: a screensaver inhibited or let
// go half a second late is not noticed, and the poll of the window itself
// is slower still.
constexpr int kWatchMs = 500;

} // namespace

PlaybackWatch::PlaybackWatch(ui::TVidora& window, media::MediaDevice& device)
    : window_(window), device_(device) {
    timer_ = new QTimer(this);
    timer_->setInterval(kWatchMs);
    timer_->setTimerType(Qt::CoarseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { Check(); });
    timer_->start();
    state_ = Read();
}

PlaybackWatch::~PlaybackWatch() = default;

void PlaybackWatch::Subscribe(std::function<void(const PlaybackState&)> listener) {
    listeners_.push_back(std::move(listener));
    listeners_.back()(state_);
}

void PlaybackWatch::Check() {
    PlaybackState now = Read();
    if (now == state_)
        return;
    state_ = std::move(now);
    for (const auto& listener : listeners_)
        listener(state_);
}

int32_t PlaybackWatch::PositionMs() const {
    int32_t position = 0;
    if (!device_.IsOpen() || device_.GetPosition(position) != media::kOk)
        return 0;
    return position;
}

PlaybackState PlaybackWatch::Read() const {
    PlaybackState s;
    s.open = device_.IsOpen();
    const media::TMediaPlayer& player = window_.MediaPlayer;
    s.canPlay = player.ButtonEnabled(media::btPlay);
    s.canPause = player.ButtonEnabled(media::btPause);
    s.canStop = player.ButtonEnabled(media::btStop);
    s.canNext = player.ButtonEnabled(media::btNext);
    s.canPrevious = player.ButtonEnabled(media::btPrev);
    if (!s.open)
        return s;
    if (device_.GetMode(s.mode) != media::kOk)
        s.mode = media::MediaMode::NotReady;
    s.picture = player.Caps().HasVideo;
    // The media control's file name is not always the open file ("AddFile"
    // names another); the title is set from it only once it has opened.
    const std::string& title = window_.Caption();
    const std::string suffix = "- Vidora multimedia";
    if (title.size() > suffix.size() && title.ends_with(suffix))
        s.file = title.substr(0, title.size() - suffix.size());
    int32_t length = 0;
    if (device_.GetLength(length) == media::kOk)
        s.lengthMs = length;
    return s;
}

} // namespace vidora::app
