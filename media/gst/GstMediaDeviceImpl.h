#pragma once

// The inside of GstMediaDevice, for the files that carry out its parts:
//
//   DevicePipeline      the pipeline, its bounded state changes and teardown
//   DeviceOpen.cpp      open and close: the file's check, preroll, the stream
//   DevicePlay.cpp      play, pause and stop, and what "playing" means
//   DeviceSeek.cpp      seeks and frame steps, and the fresh sound sink
//   DeviceBus.cpp       the bus's messages, the waits on them, the notify
//   DevicePosition.cpp  position and length, and the stall watch
//   PictureTurn.cpp     where the picture goes and at what size
//
// Threads: every field here is UI thread only. Streaming threads reach the
// rest only through the bus and the dispatcher (see DevicePipeline.h).

#include "media/PlaybackState.h"
#include "media/StallWatch.h"
#include "media/gst/CheckedFile.h"
#include "media/gst/DevicePipeline.h"
#include "media/gst/FailureLog.h"
#include "media/gst/GstMediaDevice.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace vidora::media {

// A position that stays still this long while playing counts as a stall,
// once it has moved at all since Play.
constexpr int64_t kStallLimitMs = 4000;

// Messages wanted by code that waits synchronously; everything else still goes
// through HandleMessage so EOS and ERROR are never lost.
using MessagePredicate = bool (*)(GstMessage*, void*);

struct GstMediaDevice::Impl : std::enable_shared_from_this<Impl> {
    Impl(toolkit::Dispatcher& d, GstDeviceOptions o)
        : dispatcher(d), options(std::move(o)), pipeline(dispatcher, options) {}

    toolkit::Dispatcher& dispatcher;
    const GstDeviceOptions options;
    // Declared before everything that uses it, so that it goes last.
    DevicePipeline pipeline;

    bool open = false;
    // The mode, the position, the length, the end and the time unit.
    PlaybackState state;
    bool hasVideo = false;

    // The file of the current or last open, for the failure lines.
    std::string currentFile;
    // Messages the waits have taken off the bus: progress of a preroll.
    uint64_t messagesSeen = 0;
    // How long the last preroll that timed out waited, and for which sinks.
    std::chrono::milliseconds prerollWaited{};
    std::string prerollHeld;
    // First error GStreamer reported for the current operation.
    GstErrorReport firstError;
    std::map<DeviceResult, std::string> texts;

    std::function<void(NotifyResult)> notify;
    bool notifyPending = false;
    // See GstMediaDevice::KeepDecoderReadyWhile.
    std::function<bool()> nextFileInSight;

    // The picture's turn (PictureTurn.cpp).
    DisplayRect natural;
    DisplayRect display;
    toolkit::PictureSurface* surface = nullptr;
    bool redecodePosted = false;

    // The stall watch, on its own repeating call while playing; its clock
    // counts the calls (DevicePosition.cpp).
    StallWatch stallWatch{kStallLimitMs};
    std::unique_ptr<toolkit::RepeatingCall> stallTimer;
    int64_t watchMs = 0;

    // A sound sink prerolled afresh within the running handler
    // (DeviceSeek.cpp).
    bool soundFresh = false;
    uint64_t freshGeneration = 0;

    // ---- failures (GstMediaDevice.cpp) --------------------------------------

    DeviceResult Fail(DeviceResult code, std::string text);
    DeviceResult Refuse(DeviceResult code, std::string text);

    // ---- open and close (DeviceOpen.cpp) ------------------------------------

    DeviceResult Open(const std::string& file);
    DeviceResult LoadFile(const CheckedFile& file);
    DeviceResult Preroll();
    bool AwaitPreroll(GstStateChangeReturn ret, bool& timedOut);
    bool AdoptStream();
    void ReadPicture();
    bool ReadLength();
    DeviceResult Close();
    void ResetMediaState();
    void KeepNextDecoderReady();
    bool NativeVideo() const;
    void SetNativeVideo(bool on);

    // ---- play, pause and stop (DevicePlay.cpp) ------------------------------

    bool Playing() const;
    DeviceResult CheckPipeline();
    DeviceResult Play(bool fromPause);
    DeviceResult Halt(MediaMode newMode);
    bool PausePlaying();
    DeviceResult GetMode(MediaMode& out);

    // ---- seeks and steps (DeviceSeek.cpp) -----------------------------------

    DeviceResult DoSeek(int64_t target, bool correctLanding);
    GstStateChangeReturn SeekAndWait(int64_t target);
    DeviceResult SeekPaused(int64_t target);
    void CorrectLanding(int64_t target);
    DeviceResult StepForward(int32_t n);
    DeviceResult Step(int32_t n);
    DeviceResult SeekToEnd();
    void MarkSoundFresh();
    DeviceResult FreshSound();

    // ---- the bus (DeviceBus.cpp) --------------------------------------------

    std::function<void()> Drainer();
    void DrainBus();
    MessagePtr WaitFor(GstClockTime timeout, MessagePredicate want, void* arg);
    void HandleMessage(GstMessage* msg);
    void OnError(GstMessage* msg);
    void OnEndOfStream(GstMessage* msg);
    void OnDurationChanged();
    void PostNotify(NotifyResult result);
    void AbortNotify(NotifyResult why);

    // ---- position, length and the stall watch (DevicePosition.cpp) ----------

    int64_t QueryLength();
    int64_t QueryPosition();
    void EnterEnd(bool clockRanOn = false);
    DeviceResult GetPosition(int32_t& out);
    DeviceResult GetLength(int32_t& out);
    void CheckStall();
    void StartStallWatch();

    // ---- the picture's turn (PictureTurn.cpp) -------------------------------

    DeviceResult SetWindow(toolkit::PictureSurface* s);
    void ShowOpenedPicture();
    void TakePictureAway();
    DeviceResult GetDisplayRect(DisplayRect& rect);
    DeviceResult SetDisplayRect(const DisplayRect& rect);
    void ShowOn(toolkit::PictureSurface* s);
    std::function<void()> Redrawer();
    void ApplyPictureSize(bool redecode = true);
    void Redecode();
    DisplayRect ShownSize(const GstVideoInfo& decoded) const;
};

} // namespace vidora::media
