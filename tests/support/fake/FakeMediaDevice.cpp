#include "tests/support/fake/FakeMediaDevice.h"

#include "toolkit/headless/HeadlessBinding.h"

#include <algorithm>
#include <cmath>

namespace vidora::testing {

using media::DeviceResult;
using media::kOk;
using media::MediaMode;
using media::TimeFormat;

FakeMedia FakeMedia::Video(int32_t lengthMs, double frameRate, int32_t width, int32_t height) {
    FakeMedia m;
    m.lengthMs = lengthMs;
    m.frameRate = frameRate;
    m.width = width;
    m.height = height;
    return m;
}

FakeMedia FakeMedia::Sound(int32_t lengthMs) {
    FakeMedia m;
    m.lengthMs = lengthMs;
    return m;
}

FakeMedia FakeMedia::Broken(DeviceResult code, std::string text) {
    FakeMedia m;
    m.openError = code;
    m.openErrorText = std::move(text);
    return m;
}

FakeMediaDevice::FakeMediaDevice() {
    texts_[kNotOpen] = "The device is not open";
    texts_[kNotFound] = "The file was not found";
    texts_[kNoPicture] = "The media has no picture";
    texts_[kNotPaused] = "The device is not paused";
    texts_[kRefused] = "The device refused the command";
}

void FakeMediaDevice::AddMedia(const std::string& path, const FakeMedia& media) {
    files_[path] = media;
}

void FakeMediaDevice::SetErrorText(DeviceResult code, std::string text) {
    texts_[code] = std::move(text);
}

void FakeMediaDevice::Refuse(const std::string& command, DeviceResult code) {
    refused_[command] = code;
}

void FakeMediaDevice::Accept(const std::string& command) {
    refused_.erase(command);
}

void FakeMediaDevice::FailNextOpen(DeviceResult code, std::string text) {
    failNextOpen_ = code;
    texts_[code] = std::move(text);
}

void FakeMediaDevice::Advance(int32_t ms) {
    if (!open_ || mode_ != MediaMode::Playing)
        return;
    positionMs_ = std::min(positionMs_ + std::max(ms, 0), media_.lengthMs);
    if (positionMs_ < media_.lengthMs)
        return;
    mode_ = MediaMode::Stopped;
    Notify(media::NotifyResult::Successful);
}

void FakeMediaDevice::Notify(media::NotifyResult result) {
    // A copy: the handler may replace itself (a control destroyed in it).
    auto handler = notify_;
    if (handler)
        handler(result);
}

void FakeMediaDevice::FailPlaying(std::string text) {
    if (!open_ || mode_ != MediaMode::Playing)
        return;
    mode_ = MediaMode::Stopped;
    SetErrorText(kPlaybackFailed, std::move(text));
    Notify(media::NotifyResult::Failure);
}

void FakeMediaDevice::SetPositionMs(int32_t ms) {
    positionMs_ = std::clamp(ms, 0, media_.lengthMs);
}

void FakeMediaDevice::SetLengthMs(int32_t ms) {
    media_.lengthMs = std::max(ms, 0);
    positionMs_ = std::min(positionMs_, media_.lengthMs);
}

int FakeMediaDevice::Count(const std::string& entry) const {
    return static_cast<int>(std::count(log_.begin(), log_.end(), entry));
}

DeviceResult FakeMediaDevice::Enter(const std::string& entry) {
    log_.push_back(entry);
    const auto found = refused_.find(entry.substr(0, entry.find(' ')));
    return found == refused_.end() ? kOk : found->second;
}

int32_t FakeMediaDevice::ToUnit(int32_t ms) const {
    if (format_ == TimeFormat::Milliseconds || !media_.HasVideo())
        return ms;
    return static_cast<int32_t>(static_cast<double>(ms) * media_.frameRate / 1000.0);
}

int32_t FakeMediaDevice::FromUnit(int32_t value) const {
    if (format_ == TimeFormat::Milliseconds || !media_.HasVideo())
        return value;
    return static_cast<int32_t>(
        std::lround(static_cast<double>(value) * 1000.0 / media_.frameRate));
}

DeviceResult FakeMediaDevice::Open(const std::string& path) {
    const DeviceResult refused = Enter("Open " + path);
    // Like a real device, an open replaces whatever was open before, and a
    // failed one leaves nothing open.
    open_ = false;
    path_.clear();
    window_ = nullptr;
    mode_ = MediaMode::NotReady;
    if (refused != kOk)
        return refused;
    if (failNextOpen_) {
        const DeviceResult code = *failNextOpen_;
        failNextOpen_.reset();
        return code;
    }
    const auto found = files_.find(path);
    if (found == files_.end())
        return kNotFound;
    if (found->second.openError != kOk) {
        texts_[found->second.openError] = found->second.openErrorText;
        return found->second.openError;
    }
    media_ = found->second;
    open_ = true;
    path_ = path;
    mode_ = MediaMode::Stopped;
    positionMs_ = 0;
    format_ = media_.HasVideo() ? TimeFormat::Frames : TimeFormat::Milliseconds;
    rect_ = media::DisplayRect{0, 0, media_.width, media_.height};
    lastRect_.reset();
    return kOk;
}

DeviceResult FakeMediaDevice::Close() {
    if (DeviceResult r = Enter("Close"); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    open_ = false;
    path_.clear();
    window_ = nullptr;
    mode_ = MediaMode::NotReady;
    return kOk;
}

DeviceResult FakeMediaDevice::Play() {
    if (DeviceResult r = Enter("Play"); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    mode_ = MediaMode::Playing;
    return kOk;
}

DeviceResult FakeMediaDevice::Pause() {
    if (DeviceResult r = Enter("Pause"); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    if (mode_ == MediaMode::Playing)
        mode_ = MediaMode::Paused;
    return kOk;
}

DeviceResult FakeMediaDevice::Resume() {
    if (DeviceResult r = Enter("Resume"); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    if (mode_ != MediaMode::Paused)
        return kNotPaused;
    mode_ = MediaMode::Playing;
    return kOk;
}

DeviceResult FakeMediaDevice::Stop() {
    if (DeviceResult r = Enter("Stop"); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    mode_ = MediaMode::Stopped;
    return kOk;
}

DeviceResult FakeMediaDevice::Seek(int32_t position) {
    if (DeviceResult r = Enter("Seek " + std::to_string(position)); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    positionMs_ = std::clamp(FromUnit(position), 0, media_.lengthMs);
    mode_ = MediaMode::Stopped;
    return kOk;
}

DeviceResult FakeMediaDevice::SeekToStart() {
    if (DeviceResult r = Enter("SeekToStart"); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    positionMs_ = 0;
    mode_ = MediaMode::Stopped;
    return kOk;
}

DeviceResult FakeMediaDevice::SeekToEnd() {
    if (DeviceResult r = Enter("SeekToEnd"); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    positionMs_ = media_.lengthMs;
    mode_ = MediaMode::Stopped;
    return kOk;
}

DeviceResult FakeMediaDevice::Step(int32_t frames) {
    if (DeviceResult r = Enter("Step " + std::to_string(frames)); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    if (!media_.HasVideo())
        return kNoPicture;
    const auto deltaMs =
        static_cast<int32_t>(std::lround(static_cast<double>(frames) * 1000.0 / media_.frameRate));
    positionMs_ = std::clamp(positionMs_ + deltaMs, 0, media_.lengthMs);
    mode_ = MediaMode::Stopped;
    return kOk;
}

DeviceResult FakeMediaDevice::GetMode(MediaMode& mode) {
    if (DeviceResult r = Enter("GetMode"); r != kOk)
        return r;
    mode = forcedMode_.value_or(mode_);
    return open_ || forcedMode_ ? kOk : kNotOpen;
}

DeviceResult FakeMediaDevice::GetPosition(int32_t& position) {
    if (DeviceResult r = Enter("GetPosition"); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    position = ToUnit(positionMs_);
    return kOk;
}

DeviceResult FakeMediaDevice::GetLength(int32_t& length) {
    if (DeviceResult r = Enter("GetLength"); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    length = ToUnit(media_.lengthMs);
    return kOk;
}

DeviceResult FakeMediaDevice::SetTimeFormat(TimeFormat format) {
    if (DeviceResult r = Enter(format == TimeFormat::Milliseconds ? "SetTimeFormat Milliseconds"
                                                                  : "SetTimeFormat Frames");
        r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    format_ = format;
    return kOk;
}

media::DeviceCaps FakeMediaDevice::Capabilities() {
    Enter("Capabilities");
    if (!open_)
        return {};
    media::DeviceCaps caps;
    caps.CanPlay = media_.canPlay;
    caps.CanRecord = media_.canRecord;
    caps.CanEject = media_.canEject;
    caps.HasVideo = media_.HasVideo();
    caps.CanStep = media_.HasVideo() && media_.canStep;
    return caps;
}

DeviceResult FakeMediaDevice::SetWindow(toolkit::PictureSurface* surface) {
    if (DeviceResult r = Enter(surface != nullptr ? "SetWindow" : "SetWindow null"); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    if (!media_.HasVideo())
        return kNoPicture;
    window_ = surface;
    return kOk;
}

DeviceResult FakeMediaDevice::GetDisplayRect(media::DisplayRect& rect) {
    if (DeviceResult r = Enter("GetDisplayRect"); r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    if (!media_.HasVideo())
        return kNoPicture;
    rect = rect_;
    return kOk;
}

DeviceResult FakeMediaDevice::SetDisplayRect(const media::DisplayRect& rect) {
    if (DeviceResult r =
            Enter("SetDisplayRect " + std::to_string(rect.Left) + " " + std::to_string(rect.Top) +
                  " " + std::to_string(rect.Width) + " " + std::to_string(rect.Height));
        r != kOk)
        return r;
    if (!open_)
        return kNotOpen;
    if (!media_.HasVideo())
        return kNoPicture;
    rect_ = rect;
    lastRect_ = rect;
    if (window_ != nullptr)
        window_->SetPictureRect(rect.Left, rect.Top, rect.Width, rect.Height);
    return kOk;
}

std::string FakeMediaDevice::ErrorText(DeviceResult code) {
    log_.push_back("ErrorText " + std::to_string(code));
    const auto found = texts_.find(code);
    return found == texts_.end() ? std::string() : found->second;
}

void FakeMediaDevice::SetNotifyHandler(std::function<void(media::NotifyResult)> handler) {
    notify_ = std::move(handler);
}

void AdvanceTogether(toolkit::HeadlessBinding& binding, FakeMediaDevice& device, int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
        device.Advance(1);
        binding.Advance(1);
    }
}

} // namespace vidora::testing
