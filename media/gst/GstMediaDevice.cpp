// The device's commands, each carried out by the part of the inside that it
// concerns (see GstMediaDeviceImpl.h), and how a failed one is reported.

#include "media/gst/GstMediaDevice.h"

#include "media/DecoderProcess.h"
#include "media/gst/GstMediaDeviceImpl.h"

namespace vidora::media {

// Every failure of a command comes through here: the text the user may
// see, and one line on stderr with what GStreamer said.
DeviceResult GstMediaDevice::Impl::Fail(DeviceResult code, std::string text) {
    if (const std::string kind = FailureKind(code); !kind.empty()) {
        LogFailure(currentFile, kind, text, firstError);
    }
    return Refuse(code, std::move(text));
}

// A command refused for a failure that has been reported already.
DeviceResult GstMediaDevice::Impl::Refuse(DeviceResult code, std::string text) {
    texts[code] = std::move(text);
    return code;
}

GstMediaDevice::GstMediaDevice(toolkit::Dispatcher& dispatcher, GstDeviceOptions options)
    : impl_(std::make_shared<Impl>(dispatcher, std::move(options))) {}

GstMediaDevice::~GstMediaDevice() {
    impl_->stallTimer.reset();
    impl_->notify = nullptr;
    impl_->Close();
    if (impl_->pipeline.Output() != nullptr) {
        impl_->pipeline.Output()->Unbind();
    }
    impl_->pipeline.DownToNull(true, impl_->currentFile);
    // The open file's decoder was let go by the close above, after
    // EndingProgram had waited for those before it: the program must not
    // end before it is reaped, or it would be left to whoever inherits it.
    if (impl_->pipeline.Ending()) {
        DecoderProcess::EndSpare();
    }
}

DeviceResult GstMediaDevice::Open(const std::string& path) {
    return impl_->Open(path);
}
DeviceResult GstMediaDevice::Close() {
    return impl_->Close();
}
bool GstMediaDevice::IsOpen() const {
    return impl_->open;
}
DeviceResult GstMediaDevice::Play() {
    return impl_->Play(false);
}
DeviceResult GstMediaDevice::Pause() {
    return impl_->Halt(MediaMode::Paused);
}

DeviceResult GstMediaDevice::Resume() {
    return impl_->Play(impl_->state.Mode() == MediaMode::Paused);
}

DeviceResult GstMediaDevice::Stop() {
    return impl_->Halt(MediaMode::Stopped);
}

DeviceResult GstMediaDevice::Seek(int32_t position) {
    return impl_->DoSeek(impl_->state.FromUnit(position), true);
}

DeviceResult GstMediaDevice::SeekToStart() {
    return impl_->DoSeek(0, false);
}
DeviceResult GstMediaDevice::SeekToEnd() {
    return impl_->SeekToEnd();
}
DeviceResult GstMediaDevice::Step(int32_t frames) {
    return impl_->Step(frames);
}
DeviceResult GstMediaDevice::GetMode(MediaMode& mode) {
    return impl_->GetMode(mode);
}
DeviceResult GstMediaDevice::GetPosition(int32_t& position) {
    return impl_->GetPosition(position);
}
DeviceResult GstMediaDevice::GetLength(int32_t& length) {
    return impl_->GetLength(length);
}

DeviceResult GstMediaDevice::SetTimeFormat(TimeFormat format) {
    if (!impl_->open) {
        return kErrNotOpen;
    }
    if (format == TimeFormat::Frames && !impl_->hasVideo) {
        return impl_->Fail(kErrBadArgument, "Only media with a picture can count in frames.");
    }
    impl_->state.SetFormat(format);
    return kOk;
}

DeviceCaps GstMediaDevice::Capabilities() {
    DeviceCaps caps;
    caps.CanPlay = true;
    caps.HasVideo = impl_->open && impl_->hasVideo;
    caps.CanStep = caps.HasVideo;
    return caps;
}

void GstMediaDevice::PrepareWindow(toolkit::PictureSurface* surface) {
    // The picture path is chosen when the pipeline is made, at the first open.
    impl_->pipeline.Prepare(surface);
}

DeviceResult GstMediaDevice::SetWindow(toolkit::PictureSurface* surface) {
    return impl_->SetWindow(surface);
}

DeviceResult GstMediaDevice::GetDisplayRect(DisplayRect& rect) {
    return impl_->GetDisplayRect(rect);
}

DeviceResult GstMediaDevice::SetDisplayRect(const DisplayRect& rect) {
    return impl_->SetDisplayRect(rect);
}

std::string GstMediaDevice::ErrorText(DeviceResult code) {
    if (auto it = impl_->texts.find(code); it != impl_->texts.end() && !it->second.empty()) {
        return it->second;
    }
    return DefaultErrorText(code);
}

void GstMediaDevice::SetVolume(const Volume& volume) {
    impl_->pipeline.SetVolume(volume);
}

void GstMediaDevice::SetNotifyHandler(std::function<void(NotifyResult)> handler) {
    impl_->notify = std::move(handler);
}

void GstMediaDevice::EndingProgram() {
    impl_->pipeline.EndingProgram();
    // The decoder kept ready for a next file ends with the program, not
    // after it.
    DecoderProcess::EndSpare();
}

void GstMediaDevice::KeepDecoderReadyWhile(std::function<bool()> nextFileInSight) {
    impl_->nextFileInSight = std::move(nextFileInSight);
}

void GstMediaDevice::ExpectFile() {
    // After EndingProgram none is started: EndSpare has stopped keeping one.
    DecoderProcess::StartNext();
}

PlaybackStats GstMediaDevice::Stats() const {
    return impl_->pipeline.Output() != nullptr ? impl_->pipeline.Output()->Stats()
                                               : PlaybackStats{};
}

} // namespace vidora::media
