/*
 * Keeps one playbin, built on demand, and reuses it from file to file by taking it to NULL in
 * between. A teardown that hangs, or a caller that asks for it, drops the whole pipeline instead,
 * and the next EnsurePipeline builds another. The source setup and the volume are held outside
 * playbin, so a rebuilt one starts with them.
 */
#include "media/gst/DevicePipeline.h"

#include "media/gst/DecoderSource.h"
#include "media/gst/FailureLog.h"
#include "media/gst/Playbin.h"
#include "media/gst/SinkVolume.h"

namespace vidora::media {

namespace {

// The teardown bound at the program's end, where nothing will use the
// pipeline again and the process's end takes down whatever is left: the user
// waits for the window to go, not for the sound server.
constexpr auto kEndTeardown = std::chrono::milliseconds(100);

} // namespace

// What playbin's source for a file is told as it is made: which file, and
// how to start the process that decodes it.
struct SourceSetup {
    std::string path;
    DecoderClientOptions decoder;

    // Reads the path when playbin makes its source, so SetSourcePath has to come before the state
    // change that does so.
    static void Configure(GstElement*, GstElement* source, gpointer data) {
        const SourceSetup& setup = **static_cast<std::shared_ptr<SourceSetup>*>(data);
        ConfigureDecoderSource(source, setup.path, setup.decoder);
    }
};

DevicePipeline::DevicePipeline(toolkit::Dispatcher& d, const GstDeviceOptions& o)
    : dispatcher(d), options(o), sourceSetup(std::make_shared<SourceSetup>()) {
    sourceSetup->decoder = options.decoder;
}

bool DevicePipeline::EnsurePipeline(std::function<void()> drain) {
    if (playbin != nullptr) {
        return true;
    }
    playbin.reset(gst_element_factory_make("playbin", nullptr));
    if (playbin == nullptr) {
        return false;
    }
    // A new element's reference is floating; sinking it makes it one this class owns and can
    // release.
    gst_object_ref_sink(playbin.get());
    output = MakePictureOutput(playbin.get(), prepared);
    const bool native = output->TakesDecoderFormat();
    if (GstElement* audio = WithVolume(MakeAudioSink(options.audioSink), volume, volumeFilter)) {
        g_object_set(playbin.get(), "audio-sink", audio, nullptr);
    }
    SetPlayFlags(playbin.get(), native);
    if (!RegisterDecoderSource()) {
        return false;
    }
    // The handler owns a shared_ptr of its own, so the setup outlives this object if an abandoned
    // playbin still emits the signal; the closure's end deletes it.
    g_signal_connect_data(
        playbin.get(), "source-setup", G_CALLBACK(&SourceSetup::Configure),
        new std::shared_ptr<SourceSetup>(sourceSetup),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<SourceSetup>*>(data); },
        static_cast<GConnectFlags>(0));

    bus.reset(gst_element_get_bus(playbin.get()));
    busWatch = std::make_unique<BusWatch>(bus.get(), dispatcher, std::move(drain));
    return true;
}

void DevicePipeline::DownToNull(bool discard, const std::string& file) {
    if (playbin == nullptr) {
        return;
    }
    const auto bound = ending ? kEndTeardown : kTeardownTimeout;
    const bool hung = !StateOnHelper(GST_STATE_NULL, nullptr, bound);
    if (hung && !ending) {
        LogFailure(file, "closing timed out",
                   "no progress toward stopping for " + Lasting(bound) +
                       "; the pipeline is left to itself",
                   {});
    }
    if (hung || discard) {
        Abandon();
    } else {
        // Flushing drops the closed file's queued messages; it must be switched off again or the
        // bus would refuse the next file's.
        gst_bus_set_flushing(bus.get(), TRUE);
        gst_bus_set_flushing(bus.get(), FALSE);
    }
}

bool DevicePipeline::StateOnHelper(GstState state, GstElement* element,
                                   std::chrono::milliseconds bound) {
    // A bound below kTeardownTimeout is passed for both limits, so a short wait is not stretched
    // to kTeardownLimit.
    return stateWorker.Change(playbin.get(), element != nullptr ? element : playbin.get(), state,
                              bound, bound < kTeardownTimeout ? bound : kTeardownLimit);
}

void DevicePipeline::Abandon() {
    busWatch.reset();
    bus.reset();
    output.reset();
    volumeFilter.reset();
    playbin.reset();
}

// Only a FAILURE gives false: a change still under way after kCommandTimeout comes back as ASYNC
// and counts as success.
bool DevicePipeline::SetPipelineState(GstState state) {
    if (playbin == nullptr ||
        gst_element_set_state(playbin.get(), state) == GST_STATE_CHANGE_FAILURE) {
        return false;
    }
    return gst_element_get_state(playbin.get(), nullptr, nullptr, kCommandTimeout) !=
           GST_STATE_CHANGE_FAILURE;
}

// The surface is read only while playbin is built, so a later one is ignored until Abandon clears
// it.
void DevicePipeline::Prepare(toolkit::PictureSurface* surface) {
    if (playbin == nullptr) {
        prepared = surface;
    }
}

void DevicePipeline::SetSourcePath(const std::string& path) {
    sourceSetup->path = path;
}

void DevicePipeline::SetVolume(const Volume& v) {
    volume = v;
    ApplyVolume(volumeFilter.get(), v);
}

} // namespace vidora::media
