#include "app/DesktopSeek.h"

#include "app/PlaybackWatch.h"
#include "ui/Unit1.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

namespace vidora::app {

namespace {

// A position further than this from where the playback would stand had
// nothing moved it has jumped. The position read while playing wavers by a
// few milliseconds; a seek by less is not one a listener notices.
constexpr int64_t kJumpMs = 20;

} // namespace

DesktopSeek::DesktopSeek(ui::TVidora& window, PlaybackWatch& watch)
    : window_(window), watch_(watch), handler_(window.TrackBar.OnChange) {
    window_.TrackBar.OnChange = [this](toolkit::Control* sender) { BarChanged(sender); };
}

DesktopSeek::~DesktopSeek() {
    window_.TrackBar.OnChange = handler_;
}

bool DesktopSeek::CanSeek() const {
    return watch_.State().open;
}

void DesktopSeek::SeekBy(int64_t offsetMs) {
    if (!CanSeek())
        return;
    Drag(int64_t{watch_.PositionMs()} + offsetMs);
}

void DesktopSeek::SeekTo(int64_t positionMs) {
    if (!CanSeek() || positionMs < 0 || positionMs > watch_.State().lengthMs)
        return;
    Drag(positionMs);
}

void DesktopSeek::Drag(int64_t positionMs) {
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    window_.TrackBar.UserScroll(static_cast<int32_t>(std::clamp(positionMs, kMin, kMax)));
    // The play that follows a seek is told at once, not at the next look.
    watch_.Check();
}

void DesktopSeek::BarChanged(toolkit::Control* sender) {
    if (!handler_)
        return;
    const bool playing = watch_.State().open && watch_.State().mode == media::MediaMode::Playing;
    const int64_t before = watch_.PositionMs();
    const auto start = std::chrono::steady_clock::now();
    handler_(sender);
    const int64_t after = watch_.PositionMs();
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    const int64_t expected = before + (playing ? elapsed : 0);
    if (std::llabs(after - expected) > kJumpMs && OnSeeked)
        OnSeeked(static_cast<int32_t>(after));
}

} // namespace vidora::app
