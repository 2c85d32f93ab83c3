#pragma once

#include "media/Volume.h"
#include "toolkit/PictureSurface.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vidora::media {

// Result of a device command: 0 is success, anything else a failure whose
// text ErrorText() gives.
using DeviceResult = uint32_t;
constexpr DeviceResult kOk = 0;

enum class MediaMode : int32_t {
    NotReady = 0,
    Stopped = 1,
    Playing = 2,
    Recording = 3,
    Seeking = 4,
    Paused = 5,
    Open = 6,
};

// The unit of positions and lengths. Right after Open a device counts in its
// own unit: frames for media with a picture, milliseconds for sound only.
enum class TimeFormat { Milliseconds, Frames };

struct DisplayRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    bool operator==(const DisplayRect&) const = default;
};

struct DeviceCaps {
    bool CanPlay = false;
    bool CanRecord = false;
    bool CanEject = false;
    bool HasVideo = false;
    bool CanStep = false;
};

// How a Play or Resume ended.
enum class NotifyResult { Successful, Superseded, Aborted, Failure };

// A multimedia device that opens one file at a time. Every call comes from the
// UI thread. Open, Close, Pause, Stop, the seeks and Step return only once the
// device has carried them out; Play and Resume return at once, and the end of
// the media (or a failure while playing) is reported later through the notify
// handler, also on the UI thread, from the event loop.
class MediaDevice {
public:
    virtual ~MediaDevice() = default;

    // Opens `path` (a local file; no device kind is named, the device picks a
    // decoder). On failure nothing is open afterwards.
    virtual DeviceResult Open(const std::string& path) = 0;
    virtual DeviceResult Close() = 0;
    virtual bool IsOpen() const = 0;

    virtual DeviceResult Play() = 0;
    virtual DeviceResult Pause() = 0;
    virtual DeviceResult Resume() = 0;
    virtual DeviceResult Stop() = 0;
    // In the current time format; afterwards the device is stopped there.
    virtual DeviceResult Seek(int32_t position) = 0;
    virtual DeviceResult SeekToStart() = 0;
    virtual DeviceResult SeekToEnd() = 0;
    // Moves by `frames` pictures, backwards when negative; stopped afterwards.
    virtual DeviceResult Step(int32_t frames) = 0;

    virtual DeviceResult GetMode(MediaMode& mode) = 0;
    virtual DeviceResult GetPosition(int32_t& position) = 0;
    virtual DeviceResult GetLength(int32_t& length) = 0;
    virtual DeviceResult SetTimeFormat(TimeFormat format) = 0;
    virtual DeviceCaps Capabilities() = 0;

    // Binds the picture to a surface (nullptr unbinds). A device refuses for
    // media without a picture.
    virtual DeviceResult SetWindow(toolkit::PictureSurface* surface) = 0;
    // The surface that pictures will most likely be bound to, told before
    // any file is opened, so that a device can build its picture path for it
    // ahead of the first picture. Binds nothing; a device may ignore it.
    virtual void PrepareWindow(toolkit::PictureSurface* surface) { (void)surface; }
    // Right after Open: 0, 0 and the natural size of the picture.
    virtual DeviceResult GetDisplayRect(DisplayRect& rect) = 0;
    virtual DeviceResult SetDisplayRect(const DisplayRect& rect) = 0;

    // The sound's volume, for the file open now and every one opened later,
    // whether or not one is open. A device without sound ignores it.
    virtual void SetVolume(const Volume& volume) { (void)volume; }

    // The device's own description of a failure code; empty when it has none.
    virtual std::string ErrorText(DeviceResult code) = 0;

    virtual void SetNotifyHandler(std::function<void(NotifyResult)> handler) = 0;
};

} // namespace vidora::media
