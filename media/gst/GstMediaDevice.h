#pragma once

#include "media/MediaDevice.h"
#include "media/gst/GstDeviceError.h"
#include "media/gst/GstDeviceOptions.h"
#include "media/gst/PlaybackStats.h"
#include "toolkit/Dispatcher.h"

#include <cstdint>
#include <memory>

namespace vidora::media {

// GStreamer is started (gst_init) once for the whole process, before the
// first device is made; a device never starts it itself.
//
// A MediaDevice on one reusable GStreamer playbin. Where the surface offers a
// native window, ximagesink draws into it, the picture scaled to the display
// rectangle on its way; otherwise pictures are decoded into BGRx and handed to
// the bound PictureSurface without a copy. Bus messages reach the UI thread
// only through the Dispatcher.
class GstMediaDevice : public MediaDevice {
public:
    explicit GstMediaDevice(toolkit::Dispatcher& dispatcher, GstDeviceOptions options = {});
    ~GstMediaDevice() override;

    GstMediaDevice(const GstMediaDevice&) = delete;
    GstMediaDevice& operator=(const GstMediaDevice&) = delete;

    DeviceResult Open(const std::string& path) override;
    DeviceResult Close() override;
    bool IsOpen() const override;

    DeviceResult Play() override;
    DeviceResult Pause() override;
    DeviceResult Resume() override;
    DeviceResult Stop() override;
    DeviceResult Seek(int32_t position) override;
    DeviceResult SeekToStart() override;
    DeviceResult SeekToEnd() override;
    DeviceResult Step(int32_t frames) override;

    DeviceResult GetMode(MediaMode& mode) override;
    DeviceResult GetPosition(int32_t& position) override;
    DeviceResult GetLength(int32_t& length) override;
    DeviceResult SetTimeFormat(TimeFormat format) override;
    DeviceCaps Capabilities() override;

    DeviceResult SetWindow(toolkit::PictureSurface* surface) override;
    void PrepareWindow(toolkit::PictureSurface* surface) override;
    DeviceResult GetDisplayRect(DisplayRect& rect) override;
    DeviceResult SetDisplayRect(const DisplayRect& rect) override;

    std::string ErrorText(DeviceResult code) override;
    void SetNotifyHandler(std::function<void(NotifyResult)> handler) override;
    void SetVolume(const Volume& volume) override;

    // The program is ending: from now on a close takes the pipeline down
    // within a short bound and leaves it to its state worker past that, and
    // skips the tidying that only serves a next file.
    void EndingProgram();

    // A decoder for the next file is started once a file shows, and again at
    // each look at the position while one plays, only while
    // `nextFileInSight` says a next file is coming: then the next open takes
    // one that is ready, and otherwise no idle process is kept beside the
    // playing one. Unset, one is always kept ready. UI thread only.
    void KeepDecoderReadyWhile(std::function<bool()> nextFileInSight);
    // A file may be chosen at any moment now (a dialog for one is showing):
    // a decoder gets ready for it unless one is.
    void ExpectFile();

    // Counters for benchmarks, since the last Open.
    PlaybackStats Stats() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace vidora::media
