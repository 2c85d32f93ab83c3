#include "media/PlaybackState.h"

#include <algorithm>
#include <limits>

namespace vidora::media {

namespace {

constexpr uint64_t kSecondNs = 1000000000;
constexpr uint64_t kMillisecondNs = 1000000;

// Wide enough for any product of two 64-bit values.
__extension__ typedef unsigned __int128 Wide;

// `value` × `num` / `denom`, `correct` added before dividing; a result past
// the largest uint64_t is that. So no product overflows on the way, and the
// rounding is that of the pipeline's own clock arithmetic.
uint64_t Scale(uint64_t value, uint64_t num, uint64_t denom, uint64_t correct) {
    const Wide quotient = (static_cast<Wide>(value) * num + correct) / denom;
    return quotient > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                           : static_cast<uint64_t>(quotient);
}

// Rounded to the nearest; a half rounds up.
uint64_t ScaleRound(uint64_t value, uint64_t num, uint64_t denom) {
    return Scale(value, num, denom, denom / 2);
}

} // namespace

void PlaybackState::SetFrameRate(int32_t numerator, int32_t denominator) {
    if (numerator > 0 && denominator > 0) {
        fpsN_ = numerator;
        fpsD_ = denominator;
    }
}

void PlaybackState::Opened(bool hasPicture) {
    mode_ = MediaMode::Stopped;
    format_ = hasPicture ? TimeFormat::Frames : TimeFormat::Milliseconds;
    lastPosNs_ = 0;
}

void PlaybackState::HaltAs(MediaMode mode) {
    if (!atEnd_) {
        mode_ = mode;
    }
}

void PlaybackState::BeginSeek() {
    mode_ = MediaMode::Seeking;
    atEnd_ = false;
}

void PlaybackState::StopAt(int64_t positionNs) {
    lastPosNs_ = positionNs;
    mode_ = MediaMode::Stopped;
}

void PlaybackState::FailAt(int64_t positionNs) {
    lastPosNs_ = positionNs;
    atEnd_ = false;
    mode_ = MediaMode::Stopped;
}

void PlaybackState::SetScannedLength(int64_t lengthNs) {
    lengthNs_ = lengthNs;
    lengthScanned_ = true;
}

int64_t PlaybackState::NoteDuration(int64_t durationNs) {
    if (!lengthScanned_ && durationNs > 0) {
        lengthNs_ = durationNs;
    }
    return lengthNs_;
}

int64_t PlaybackState::NotePosition(int64_t positionNs) {
    if (atEnd_) {
        return endNs_;
    }
    if (positionNs >= 0) {
        lastPosNs_ = positionNs;
    }
    lastPosNs_ = ClampToLength(lastPosNs_);
    return lastPosNs_;
}

int64_t PlaybackState::ClampToLength(int64_t ns) const {
    return std::clamp<int64_t>(ns, 0, std::max<int64_t>(lengthNs_, 0));
}

void PlaybackState::EnterEnd(int64_t positionNs, int64_t durationNs, bool clockRanOn) {
    if (lengthScanned_) {
        durationNs = lengthNs_;
    }
    if (clockRanOn) {
        positionNs = std::min(positionNs, std::max(durationNs, lengthNs_));
    }
    endNs_ =
        std::max({positionNs, durationNs, lastPosNs_, durationNs > 0 ? int64_t{0} : lengthNs_});
    lengthNs_ = endNs_;
    lastPosNs_ = endNs_;
    atEnd_ = true;
    mode_ = MediaMode::Stopped;
}

void PlaybackState::PlaceAtEnd(int64_t lengthNs) {
    endNs_ = std::max(lengthNs, lastPosNs_);
    lengthNs_ = endNs_;
    lastPosNs_ = endNs_;
    atEnd_ = true;
}

int64_t PlaybackState::FrameNs() const {
    return static_cast<int64_t>(
        ScaleRound(kSecondNs, static_cast<uint64_t>(fpsD_), static_cast<uint64_t>(fpsN_)));
}

int32_t PlaybackState::ToUnit(int64_t ns) const {
    const auto from = static_cast<uint64_t>(std::max<int64_t>(ns, 0));
    const uint64_t value = format_ == TimeFormat::Frames
                               ? ScaleRound(from, static_cast<uint64_t>(fpsN_),
                                            static_cast<uint64_t>(fpsD_) * kSecondNs)
                               : ScaleRound(from, 1, kMillisecondNs);
    return static_cast<int32_t>(
        std::min<uint64_t>(value, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
}

int64_t PlaybackState::FromUnit(int32_t value) const {
    if (value <= 0) {
        return 0;
    }
    if (format_ == TimeFormat::Frames) {
        return static_cast<int64_t>(Scale(static_cast<uint64_t>(value),
                                          static_cast<uint64_t>(fpsD_) * kSecondNs,
                                          static_cast<uint64_t>(fpsN_), 0));
    }
    return static_cast<int64_t>(value) * static_cast<int64_t>(kMillisecondNs);
}

} // namespace vidora::media
