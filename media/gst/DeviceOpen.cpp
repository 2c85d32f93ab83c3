// Opening a file: its check, handing it to the pipeline, the preroll that
// makes it ready to play (a second one for a file with subtitles) and
// taking up what the stream holds; and closing it again.

#include "media/DecoderProcess.h"
#include "media/gst/DecoderSource.h"
#include "media/gst/GstMediaDeviceImpl.h"
#include "media/gst/Playbin.h"
#include "media/gst/ProgressWatch.h"
#include "media/gst/StreamInfo.h"

namespace vidora::media {

namespace {

// How long Open waits for the first picture / first audio to be ready. A file
// that never prerolls must fail the open, not hang the UI; a file that a busy
// machine prerolls slowly must not fail. So the wait gives up after this long
// without progress (a message, or CPU spent: see ProgressWatch), and at the
// limit whatever happens.
constexpr auto kPrerollQuiet = std::chrono::seconds(5);
constexpr auto kPrerollLimit = std::chrono::seconds(30);

} // namespace

DeviceResult GstMediaDevice::Impl::Open(const std::string& file) {
    Close();
    currentFile = file;
    firstError.Clear();
    texts.erase(kErrOpenFailed);
    CheckedFile checked;
    std::string why;
    if (DeviceResult r = CheckFile(file, checked, why); r != kOk) {
        return Fail(r, std::move(why));
    }
    if (DeviceResult r = LoadFile(checked); r != kOk) {
        return r;
    }
    if (DeviceResult r = Preroll(); r != kOk) {
        return r;
    }
    // The sound sink made its clock as the file prerolled, a moment ago
    // unless the length kept the open waiting: a Play in the same handler
    // then finds no lag to undo, and starts without a seek.
    if (AdoptStream()) {
        MarkSoundFresh();
    }
    // The next file's decoder gets ready once this one's picture is on the
    // screen: from the event loop, after the load has shown it and the
    // handler that loaded it has filled the playlist.
    dispatcher.Post([weak = weak_from_this()] {
        if (const std::shared_ptr<Impl> self = weak.lock()) {
            self->KeepNextDecoderReady();
        }
    });
    return kOk;
}

void GstMediaDevice::Impl::KeepNextDecoderReady() {
    if (!nextFileInSight || nextFileInSight()) {
        DecoderProcess::StartNext();
    }
}

// Hands the checked file to the pipeline, made at the first open, with
// the picture path and the counters set for it.
DeviceResult GstMediaDevice::Impl::LoadFile(const CheckedFile& file) {
    if (!pipeline.EnsurePipeline(Drainer())) {
        return Fail(kErrOpenFailed, "GStreamer's playbin element is not installed.");
    }
    if (pipeline.Output()->TakesDecoderFormat()) {
        SetNativeVideo(true);
    }
    pipeline.Output()->BeginOpen();
    firstError.Clear();
    pipeline.SetSourcePath(currentFile);
    g_object_set(pipeline.Element(), "uri", DecoderSourceUri(file.uri.get()).c_str(), nullptr);
    return kOk;
}

// Waits until the loaded file is ready to play, its first picture and
// sound decoded. On failure the pipeline goes down and nothing is open.
DeviceResult GstMediaDevice::Impl::Preroll() {
    bool timedOut = false;
    bool ok = AwaitPreroll(gst_element_set_state(pipeline.Element(), GST_STATE_PAUSED), timedOut);
    if (ok) {
        // Errors may still be queued behind the preroll.
        DrainBus();
        ok = firstError.Empty();
    } else {
        DrainBus();
    }
    // A demuxer that finds its streams in the header prerolls on its
    // end of stream even when not one of them had anything to decode:
    // such a file holds nothing to play. A stream counts once its decoded
    // format is known, so an empty sound (length 0) still opens.
    const bool nothingDecodes = ok && !AnyStreamDecodes(pipeline.Element());
    if (nothingDecodes) {
        ok = false;
    }
    if (!ok) {
        pipeline.DownToNull(timedOut, currentFile);
        ResetMediaState();
        if (nothingDecodes) {
            return Fail(kErrOpenFailed, "No stream of the file could be decoded.");
        }
        if (timedOut) {
            return Fail(kErrOpenTimeout, "The file did not become ready to play within " +
                                             Lasting(prerollWaited) + Waiting(prerollHeld) + ".");
        }
        return Fail(kErrOpenFailed, firstError.Empty()
                                        ? std::string("GStreamer could not play the file.")
                                        : firstError.message);
    }
    return kOk;
}

// UI thread: waits for the preroll that the change to PAUSED returning
// `ret` started. False when it failed or did not end in time; `timedOut`
// tells the second apart when no error was posted.
bool GstMediaDevice::Impl::AwaitPreroll(GstStateChangeReturn ret, bool& timedOut) {
    timedOut = false;
    if (ret == GST_STATE_CHANGE_FAILURE) {
        return false;
    }
    if (ret != GST_STATE_CHANGE_ASYNC) {
        return true;
    }
    ProgressWatch progress(kPrerollQuiet, kPrerollLimit);
    MessagePtr msg;
    while (!msg && pipeline.Bus() != nullptr) {
        const uint64_t seen = messagesSeen;
        msg = WaitFor(
            static_cast<GstClockTime>(progress.Slice().count()) * GST_MSECOND,
            [](GstMessage* m, void* pb) {
                return GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR ||
                       (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ASYNC_DONE &&
                        GST_MESSAGE_SRC(m) == GST_OBJECT(pb));
            },
            pipeline.Element());
        if (messagesSeen != seen) {
            progress.Note();
        }
        if (!msg && !progress.Going()) {
            break;
        }
    }
    if (!msg) {
        timedOut = firstError.Empty();
        prerollWaited = progress.Elapsed();
        prerollHeld = PendingSinks(pipeline.Element());
        return false;
    }
    return GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ASYNC_DONE;
}

// The prerolled stream is the open media: what it holds, its sizes and
// its length. False when the length was waited for.
bool GstMediaDevice::Impl::AdoptStream() {
    open = true;
    ReadPicture();
    const bool atOnce = ReadLength();
    state.Opened(hasVideo);
    pipeline.Output()->DropsFromNow();
    ShowOpenedPicture();
    return atOnce;
}

// Whether the stream has a picture, its natural size and its rate.
void GstMediaDevice::Impl::ReadPicture() {
    GstVideoInfo info;
    hasVideo = ReadPictureFormat(pipeline.Element(), info);
    if (hasVideo) {
        natural = ShownSize(info);
        state.SetFrameRate(info.fps_n, info.fps_d);
    }
}

// The length as the decoding process tells it: the demuxer's, a scan of
// MPEG audio, or an estimate from the file's size (see StreamLength).
// False when it did not come at once.
bool GstMediaDevice::Impl::ReadLength() {
    QueryLength();
    if (state.LengthNs() > 0) {
        return true;
    }
    // Some streams answer the duration only after a moment.
    for (int i = 0; i < 10 && state.LengthNs() <= 0; ++i) {
        g_usleep(20 * 1000);
        DrainBus();
        QueryLength();
    }
    return false;
}

bool GstMediaDevice::Impl::NativeVideo() const {
    return media::NativeVideo(pipeline.Element());
}

void GstMediaDevice::Impl::SetNativeVideo(bool on) {
    media::SetNativeVideo(pipeline.Element(), on);
}

DeviceResult GstMediaDevice::Impl::Close() {
    if (!open) {
        return kOk;
    }
    AbortNotify(NotifyResult::Aborted);
    TakePictureAway();
    pipeline.DownToNull(false, currentFile);
    ResetMediaState();
    // Handing the heaps back is for the files still to come.
    if (options.afterClose && !pipeline.Ending()) {
        options.afterClose();
    }
    return kOk;
}

void GstMediaDevice::Impl::ResetMediaState() {
    open = false;
    state.Reset();
    hasVideo = false;
    natural = display = {};
    stallTimer.reset();
    if (pipeline.Output() != nullptr) {
        pipeline.Output()->Forget();
    }
}

} // namespace vidora::media
