#pragma once

// The device's pipeline and the changes of its state that must stay
// bounded: made at the first open, with a source that has each file decoded
// in a process of its own (DecoderSource.h), kept for every file after it,
// and taken down, or given up, when a sound server stops answering.
//
// Threads: UI thread only, like the device that holds it. The state worker's
// thread holds references of its own to the pipeline while a change runs,
// and for good once the pipeline is given up to it (see StateWorker.h); the
// output shares with the streaming threads only what it says it does (see
// PictureOutput.h).

#include "media/Volume.h"
#include "media/gst/BusWatch.h"
#include "media/gst/GstDeviceOptions.h"
#include "media/gst/GstHandles.h"
#include "media/gst/PictureOutput.h"
#include "media/gst/StateWorker.h"
#include "toolkit/Dispatcher.h"
#include "toolkit/PictureSurface.h"

#include <gst/gst.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vidora::media {

// Bound for every synchronous state change, seek and step that does not run
// on the state worker.
constexpr GstClockTime kCommandTimeout = 5 * GST_SECOND;
// Bound for taking a pipeline down, and for the sound sink's own state
// changes, without progress; past it the pipeline is abandoned. A busy
// machine gets up to the limit.
constexpr auto kTeardownTimeout = std::chrono::seconds(3);
constexpr auto kTeardownLimit = std::chrono::seconds(15);

struct SourceSetup;

class DevicePipeline {
public:
    DevicePipeline(toolkit::Dispatcher& d, const GstDeviceOptions& o);

    DevicePipeline(const DevicePipeline&) = delete;
    DevicePipeline& operator=(const DevicePipeline&) = delete;

    // None until the first open, and again once the pipeline is abandoned.
    GstElement* Element() const { return playbin.get(); }
    GstBus* Bus() const { return bus.get(); }
    // Where the pictures go: made with the pipeline, released with it.
    PictureOutput* Output() const { return output.get(); }

    // Makes the pipeline unless there is one; false when playbin is missing.
    // `drain` runs on the UI thread whenever the bus has messages queued.
    bool EnsurePipeline(std::function<void()> drain);

    // Takes the pipeline to NULL on the state worker, so that a sound server
    // fault that hangs the change cannot hang the UI. When it does not finish
    // in time, or `discard`, the pipeline is abandoned to that worker; `file`
    // names the media in the failure line.
    void DownToNull(bool discard, const std::string& file);

    // Runs a state change on the state worker and waits for it at most the
    // teardown bound; false when it did not finish in time. A pipeline given
    // up that way is taken to NULL by that worker once it gets free, so that
    // it is never destroyed while running. `element`, when given, is the
    // pipeline's element to change instead of the whole.
    bool StateOnHelper(GstState state, GstElement* element = nullptr,
                       std::chrono::milliseconds bound = kTeardownTimeout);

    // Leaves the pipeline to whichever thread is stuck in it; the next open
    // makes a new one.
    void Abandon();

    // A state change on the UI thread, waited for within the command bound.
    bool SetPipelineState(GstState state);

    // The program is ending: nothing will use the pipeline again, so it is
    // given only a short bound to stop.
    void EndingProgram() { ending = true; }
    bool Ending() const { return ending; }

    // The surface whose native window the picture can go to; the output is
    // chosen by it when the pipeline is made, so it counts only before then.
    void Prepare(toolkit::PictureSurface* surface);

    // The file that the source made for the next "uri" decodes.
    void SetSourcePath(const std::string& path);

    // The volume, kept for the pipeline that the next open makes; its
    // element is in front of the sound sink of the pipeline there is.
    void SetVolume(const Volume& volume);

private:
    toolkit::Dispatcher& dispatcher;
    const GstDeviceOptions& options;
    bool ending = false;

    // The order is that of teardown, backwards: the watch goes before the bus
    // it watches, and both before the pipeline.
    ElementPtr playbin;
    BusPtr bus;
    // Lives as long as `bus`; see BusWatch.h for what runs on which thread.
    std::unique_ptr<BusWatch> busWatch;
    StateWorker stateWorker;
    std::unique_ptr<PictureOutput> output;
    Volume volume;
    ElementPtr volumeFilter;
    toolkit::PictureSurface* prepared = nullptr;
    // The file the next source is made for, and how its decoder starts;
    // read on the thread that changes the pipeline's state.
    std::shared_ptr<SourceSetup> sourceSetup;
};

} // namespace vidora::media
