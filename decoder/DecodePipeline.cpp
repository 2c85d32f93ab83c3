#include "decoder/DecodePipeline.h"

#include "decoder/FdSource.h"

#include <gst/app/gstappsink.h>

#include <sys/eventfd.h>
#include <unistd.h>

namespace vidora::decoder {
namespace {

// Pictures as the window's picture output draws them today: BGRx, so that
// the window converts nothing and the conversion (of a crafted stream too)
// happens here, inside the lock.
constexpr const char* kVideoCaps = "video/x-raw,format=BGRx";
// Sound as decoders mostly make it (F32), interleaved for one copy into a
// packet, within the channel's bounds on rate and channels.
constexpr const char* kAudioCaps =
    "audio/x-raw,format=F32LE,layout=interleaved,channels=[1,8],rate=[1,384000]";

void Wake(int fd) {
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof(one));
}

GstFlowReturn OnSample(GstAppSink*, gpointer fd) {
    Wake(GPOINTER_TO_INT(fd));
    return GST_FLOW_OK;
}

void OnEos(GstAppSink*, gpointer fd) {
    Wake(GPOINTER_TO_INT(fd));
}

GstElement* Make(const char* factory, std::string& error) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element == nullptr && error.empty()) {
        error = std::string("no GStreamer element ") + factory;
    }
    return element;
}

} // namespace

std::string FitText(const char* text, size_t limit) {
    if (text == nullptr) {
        return {};
    }
    gchar* valid = g_utf8_make_valid(text, -1);
    std::string out(valid);
    g_free(valid);
    if (out.size() > limit) {
        // Back to the start of the character the limit cuts.
        size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) {
            --end;
        }
        out.resize(end);
    }
    return out;
}

bool DecodePipeline::MakeBranch(Branch& branch, bool video, std::string& error) {
    GstElement* queue = Make("queue", error);
    GstElement* convert = Make(video ? "videoconvert" : "audioconvert", error);
    // Interlaced pictures are deinterlaced, picture by picture where the
    // stream mixes them, as the window's own pipeline does; progressive ones
    // pass untouched.
    GstElement* middle = Make(video ? "deinterlace" : "audioresample", error);
    GstElement* sink = Make("appsink", error);
    if (queue == nullptr || convert == nullptr || middle == nullptr || sink == nullptr) {
        for (GstElement* e : {queue, convert, middle, sink}) {
            if (e != nullptr) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        return false;
    }
    if (video) {
        gst_util_set_object_arg(G_OBJECT(middle), "mode", "auto");
        gst_util_set_object_arg(G_OBJECT(middle), "method", "linear");
    }
    GstCaps* caps = gst_caps_from_string(video ? kVideoCaps : kAudioCaps);
    // No clock here; a few samples held at most, then the streaming thread
    // waits until the channel's side takes one.
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", video ? 2u : 4u, "drop", FALSE,
                 "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = OnEos;
    callbacks.new_preroll = OnSample;
    callbacks.new_sample = OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, GINT_TO_POINTER(wakeFd_), nullptr);
    // Pictures first through the deinterlacer, which takes what decoders
    // give; the sound is converted before it is resampled.
    GstElement* bin = gst_bin_new(video ? "video" : "audio");
    gst_bin_add_many(GST_BIN(bin), queue, video ? middle : convert, video ? convert : middle, sink,
                     nullptr);
    if (!gst_element_link_many(queue, video ? middle : convert, video ? convert : middle, sink,
                               nullptr)) {
        gst_object_unref(gst_object_ref_sink(bin));
        error = "could not link the decoder's branch";
        return false;
    }
    GstPad* pad = gst_element_get_static_pad(queue, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
    gst_object_unref(pad);
    branch.bin = GST_ELEMENT(gst_object_ref_sink(bin));
    branch.sink = GST_ELEMENT(gst_object_ref(sink));
    return true;
}

std::unique_ptr<DecodePipeline> DecodePipeline::Create(int mediaFd, int wakeFd,
                                                       std::string& error) {
    std::unique_ptr<DecodePipeline> self(new DecodePipeline());
    self->wakeFd_ = wakeFd;
    if (!self->MakeBranch(self->video_, true, error) ||
        !self->MakeBranch(self->audio_, false, error)) {
        return nullptr;
    }
    GstElement* source = MakeFdSource(mediaFd);
    GstElement* decodebin = Make("decodebin", error);
    if (source == nullptr || decodebin == nullptr) {
        error = source == nullptr ? "could not make the file's source" : error;
        return nullptr;
    }
    self->pipeline_ = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("decoder")));
    gst_bin_add_many(GST_BIN(self->pipeline_), source, decodebin, nullptr);
    if (!gst_element_link(source, decodebin)) {
        error = "could not link the source";
        return nullptr;
    }
    g_signal_connect(decodebin, "pad-added", G_CALLBACK(OnPadAdded), self.get());
    self->bus_ = gst_element_get_bus(self->pipeline_);
    return self;
}

DecodePipeline::~DecodePipeline() {
    if (pipeline_ != nullptr) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    if (bus_ != nullptr) {
        gst_object_unref(bus_);
    }
    for (Branch* b : {&video_, &audio_}) {
        if (b->sink != nullptr) {
            gst_object_unref(b->sink);
        }
        if (b->bin != nullptr) {
            gst_object_unref(b->bin);
        }
    }
}

void DecodePipeline::OnPadAdded(GstElement*, GstPad* pad, gpointer self) {
    static_cast<DecodePipeline*>(self)->Link(pad);
}

// On a streaming thread: the first picture stream and the first sound
// stream get their branch; any other stream is left unlinked, which
// decodebin's demuxers accept while one of their streams flows.
void DecodePipeline::Link(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    const gchar* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    Branch* branch = g_str_has_prefix(name, "video/")   ? &video_
                     : g_str_has_prefix(name, "audio/") ? &audio_
                                                        : nullptr;
    gst_caps_unref(caps);
    if (branch == nullptr || branch->linked.exchange(true)) {
        return;
    }
    gst_bin_add(GST_BIN(pipeline_), GST_ELEMENT(gst_object_ref(branch->bin)));
    gst_element_sync_state_with_parent(branch->bin);
    GstPad* sinkPad = gst_element_get_static_pad(branch->bin, "sink");
    if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK) {
        GST_ELEMENT_ERROR(pipeline_, CORE, NEGOTIATION, ("Could not link a decoded stream."),
                          (nullptr));
    }
    gst_object_unref(sinkPad);
}

bool DecodePipeline::SetState(GstState state) {
    return gst_element_set_state(pipeline_, state) != GST_STATE_CHANGE_FAILURE;
}

GstState DecodePipeline::SettledState() const {
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn r = gst_element_get_state(pipeline_, &current, &pending, 0);
    return r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL
               ? current
               : GST_STATE_VOID_PENDING;
}

ipc::Opened DecodePipeline::Describe() const {
    ipc::Opened info;
    info.hasVideo = video_.linked;
    info.hasAudio = audio_.linked;
    if (info.hasVideo) {
        GstPad* pad = gst_element_get_static_pad(video_.sink, "sink");
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            int w = 0, h = 0, n = 1, d = 1, fn = 0, fd = 1;
            gst_structure_get_int(s, "width", &w);
            gst_structure_get_int(s, "height", &h);
            gst_structure_get_fraction(s, "pixel-aspect-ratio", &n, &d);
            gst_structure_get_fraction(s, "framerate", &fn, &fd);
            info.width = static_cast<uint32_t>(w);
            info.height = static_cast<uint32_t>(h);
            info.pixelAspectNum = n > 0 && d > 0 ? static_cast<uint32_t>(n) : 1;
            info.pixelAspectDen = n > 0 && d > 0 ? static_cast<uint32_t>(d) : 1;
            info.frameRateNum = fn > 0 && fd > 0 ? static_cast<uint32_t>(fn) : 0;
            info.frameRateDen = fn > 0 && fd > 0 ? static_cast<uint32_t>(fd) : 1;
            gst_caps_unref(caps);
        } else {
            info.hasVideo = false;
        }
        gst_object_unref(pad);
    }
    gint64 duration = -1;
    if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) && duration >= 0) {
        info.durationNs = duration;
    }
    GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
    if (gst_element_query(pipeline_, query)) {
        gboolean seekable = FALSE;
        gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
        info.seekable = seekable;
    }
    gst_query_unref(query);
    return info;
}

int64_t DecodePipeline::PositionNs() const {
    gint64 position = 0;
    return gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position) && position >= 0
               ? position
               : 0;
}

bool DecodePipeline::Seek(int64_t positionNs, bool keyUnit) {
    const auto flags = static_cast<GstSeekFlags>(
        GST_SEEK_FLAG_FLUSH | (keyUnit ? GST_SEEK_FLAG_KEY_UNIT : GST_SEEK_FLAG_ACCURATE));
    return gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, flags, positionNs);
}

bool DecodePipeline::Step(uint32_t frames) {
    // To the picture's sink alone: a step in buffers means pictures there,
    // and would mean PCM buffers at the sound's sink.
    if (!video_.linked) {
        return false;
    }
    return gst_element_send_event(video_.sink,
                                  gst_event_new_step(GST_FORMAT_BUFFERS, frames, 1.0, TRUE, FALSE));
}

SamplePtr DecodePipeline::TakePreroll() {
    return SamplePtr(video_.linked ? gst_app_sink_try_pull_preroll(GST_APP_SINK(video_.sink), 0)
                                   : nullptr);
}

SamplePtr DecodePipeline::TakeVideo() {
    return SamplePtr(video_.linked ? gst_app_sink_try_pull_sample(GST_APP_SINK(video_.sink), 0)
                                   : nullptr);
}

SamplePtr DecodePipeline::TakeAudio() {
    return SamplePtr(audio_.linked ? gst_app_sink_try_pull_sample(GST_APP_SINK(audio_.sink), 0)
                                   : nullptr);
}

bool DecodePipeline::Ended(const Branch& branch) {
    return !branch.linked || gst_app_sink_is_eos(GST_APP_SINK(branch.sink));
}

bool DecodePipeline::VideoEnded() const {
    return Ended(video_);
}

bool DecodePipeline::AudioEnded() const {
    return Ended(audio_);
}

} // namespace vidora::decoder
