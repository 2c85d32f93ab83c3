#pragma once

#include "media/MediaDevice.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vidora::toolkit {
class HeadlessBinding;
}

namespace vidora::testing {

// What the fake finds in a file it is asked to open.
struct FakeMedia {
    int32_t lengthMs = 0;
    // Pictures per second; 0 means sound only (no picture, no frames).
    double frameRate = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool canPlay = true;
    bool canRecord = false;
    bool canEject = false;
    // Only counts for media with a picture.
    bool canStep = true;
    // Non-zero: the file cannot be opened, with this code and text.
    media::DeviceResult openError = media::kOk;
    std::string openErrorText;

    static FakeMedia Video(int32_t lengthMs, double frameRate = 25, int32_t width = 320,
                           int32_t height = 240);
    static FakeMedia Sound(int32_t lengthMs);
    static FakeMedia Broken(media::DeviceResult code, std::string text);

    bool HasVideo() const { return frameRate > 0; }
};

// A media device whose clock moves only when the test says so.
//
// - Positions are kept in milliseconds; in the frame format they are reported
//   as ms x fps / 1000 (truncated), and Seek/Step convert frames back.
// - Right after Open the format is frames for media with a picture and
//   milliseconds for sound only, as a real device starts in its own unit.
// - Play and Resume only set the mode; Advance(ms) moves a playing device on.
//   When the position reaches the length, the device stops there (mode
//   Stopped, position == length) and calls the notify handler with Successful
//   synchronously, from inside Advance. Play at the very end ends on the next
//   Advance, Advance(0) included.
// - Every call is logged in order ("Open /a.avi", "Play", "Seek 5000",
//   "Step -2", "GetMode", ...), so tests can assert whole call sequences.
class FakeMediaDevice : public media::MediaDevice {
public:
    // Codes the fake answers with; texts come from SetErrorText.
    static constexpr media::DeviceResult kNotOpen = 101;
    static constexpr media::DeviceResult kNotFound = 102;
    static constexpr media::DeviceResult kNoPicture = 103;
    static constexpr media::DeviceResult kNotPaused = 104;
    static constexpr media::DeviceResult kRefused = 105;
    static constexpr media::DeviceResult kPlaybackFailed = 106;

    FakeMediaDevice();

    // --- Knobs --------------------------------------------------------------

    // Files the device can open; any other path fails with kNotFound.
    void AddMedia(const std::string& path, const FakeMedia& media);
    void SetErrorText(media::DeviceResult code, std::string text);
    // The command (the log's first word: "Play", "SetWindow", "Close", ...)
    // returns `code` and does nothing, until Accept.
    void Refuse(const std::string& command, media::DeviceResult code = kRefused);
    void Accept(const std::string& command);
    // The next Open fails with this code (its text set as for SetErrorText).
    void FailNextOpen(media::DeviceResult code, std::string text = {});
    // GetMode reports this mode instead of the real one while set (Recording,
    // Seeking, or Playing right after open); the device itself is unchanged.
    void ForceMode(std::optional<media::MediaMode> mode) { forcedMode_ = mode; }
    // Moves a playing device on by `ms`; see the class comment.
    void Advance(int32_t ms);
    // Calls the notify handler as a device would.
    void Notify(media::NotifyResult result);
    // A playing device fails where it stands, as a real one does when its
    // sound output goes away: stopped there with the media's own length,
    // `text` kept under kPlaybackFailed, and a Failure notification.
    void FailPlaying(std::string text);
    void SetPositionMs(int32_t ms);
    // The length changes under a playing device (a length refined late).
    void SetLengthMs(int32_t ms);

    // --- Observations -------------------------------------------------------

    const std::vector<std::string>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }
    int Count(const std::string& entry) const;
    const std::string& OpenPath() const { return path_; }
    media::MediaMode RealMode() const { return mode_; }
    int32_t PositionMs() const { return positionMs_; }
    media::TimeFormat Format() const { return format_; }
    const std::optional<media::DisplayRect>& LastDisplayRect() const { return lastRect_; }
    toolkit::PictureSurface* Window() const { return window_; }
    bool HasNotifyHandler() const { return static_cast<bool>(notify_); }
    // The volume last set, and how often it was set; kept out of the log,
    // since it is not a command of the media control.
    const media::Volume& AppliedVolume() const { return volume_; }
    int VolumeCalls() const { return volumeCalls_; }

    // --- MediaDevice --------------------------------------------------------

    media::DeviceResult Open(const std::string& path) override;
    media::DeviceResult Close() override;
    bool IsOpen() const override { return open_; }
    media::DeviceResult Play() override;
    media::DeviceResult Pause() override;
    media::DeviceResult Resume() override;
    media::DeviceResult Stop() override;
    media::DeviceResult Seek(int32_t position) override;
    media::DeviceResult SeekToStart() override;
    media::DeviceResult SeekToEnd() override;
    media::DeviceResult Step(int32_t frames) override;
    media::DeviceResult GetMode(media::MediaMode& mode) override;
    media::DeviceResult GetPosition(int32_t& position) override;
    media::DeviceResult GetLength(int32_t& length) override;
    media::DeviceResult SetTimeFormat(media::TimeFormat format) override;
    media::DeviceCaps Capabilities() override;
    media::DeviceResult SetWindow(toolkit::PictureSurface* surface) override;
    media::DeviceResult GetDisplayRect(media::DisplayRect& rect) override;
    media::DeviceResult SetDisplayRect(const media::DisplayRect& rect) override;
    std::string ErrorText(media::DeviceResult code) override;
    void SetNotifyHandler(std::function<void(media::NotifyResult)> handler) override;
    void SetVolume(const media::Volume& volume) override {
        volume_ = volume;
        ++volumeCalls_;
    }

private:
    // Logs the call and answers with the refusal code set for its first word.
    media::DeviceResult Enter(const std::string& entry);
    int32_t ToUnit(int32_t ms) const;
    int32_t FromUnit(int32_t value) const;

    std::map<std::string, FakeMedia> files_;
    std::map<media::DeviceResult, std::string> texts_;
    std::map<std::string, media::DeviceResult> refused_;
    std::optional<media::DeviceResult> failNextOpen_;
    std::optional<media::MediaMode> forcedMode_;
    media::Volume volume_;
    int volumeCalls_ = 0;
    std::function<void(media::NotifyResult)> notify_;
    std::vector<std::string> log_;

    bool open_ = false;
    std::string path_;
    FakeMedia media_;
    media::MediaMode mode_ = media::MediaMode::NotReady;
    int32_t positionMs_ = 0;
    media::TimeFormat format_ = media::TimeFormat::Milliseconds;
    std::optional<media::DisplayRect> lastRect_;
    media::DisplayRect rect_;
    toolkit::PictureSurface* window_ = nullptr;
};

// Moves the binding's clock and the device's together, one millisecond at a
// time and the device first, so that a timer tick sees the position the
// device has reached at that moment.
void AdvanceTogether(toolkit::HeadlessBinding& binding, FakeMediaDevice& device, int64_t ms);

} // namespace vidora::testing
