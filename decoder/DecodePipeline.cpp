#include "decoder/DecodePipeline.h"

#include "decoder/DecoderThreads.h"
#include "decoder/FdSource.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace vidora::decoder {
namespace {

// Pictures in the planar format most decoders make, a third of the bytes of
// a packed one in the slots. The window converts them, into its sink's own
// buffers: raw planes whose layout it has checked against their slot, and
// which no parser reads.
constexpr const char* kVideoCaps = "video/x-raw,format=I420";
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

// The picture's branch, by its parts' names.
constexpr const char* kDeinterlaceName = "deinterlace";
constexpr const char* kConvertName = "convert";
constexpr const char* kSubtitlePadName = "subtitles";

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

namespace {

// The turn the stream's orientation tag asks for, set before the pictures
// after it pass.
GstPadProbeReturn OnTurnTag(GstPad*, GstPadProbeInfo* info, gpointer flip) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
        GstTagList* tags = nullptr;
        gst_event_parse_tag(event, &tags);
        GstVideoOrientationMethod method = GST_VIDEO_ORIENTATION_IDENTITY;
        if (tags != nullptr && gst_video_orientation_from_tag(tags, &method) &&
            method != GST_VIDEO_ORIENTATION_CUSTOM) {
            g_object_set(flip, "video-direction", method, nullptr);
        }
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

bool DecodePipeline::MakeBranch(Branch& branch, bool video, std::string& error) {
    // Pictures go through the deinterlacer first, which takes what decoders
    // give: interlaced ones are deinterlaced, picture by picture where the
    // stream mixes them, and progressive ones pass untouched. A picture the
    // file says is turned is turned upright from the stream's own
    // orientation tag, so that the window gets it as it is to be shown. The
    // sound is converted before it is resampled.
    const std::vector<const char*> names =
        video ? std::vector<const char*>{"queue", "deinterlace", "videoconvert", "videoflip",
                                         "appsink"}
              : std::vector<const char*>{"queue", "audioconvert", "audioresample", "appsink"};
    std::vector<GstElement*> chain;
    for (const char* name : names) {
        chain.push_back(Make(name, error));
    }
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
        for (GstElement* e : chain) {
            if (e != nullptr) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        return false;
    }
    GstElement* queue = chain.front();
    GstElement* sink = chain.back();
    if (video) {
        g_object_set(queue, "max-size-buffers", kQueuedPictures, "max-size-bytes", 0u,
                     "max-size-time", guint64{0}, nullptr);
        gst_util_set_object_arg(G_OBJECT(chain[1]), "mode", "auto");
        gst_util_set_object_arg(G_OBJECT(chain[1]), "method", "linear");
        // Identity until the stream's tag says otherwise: in its own
        // automatic mode the element copies every picture, turned or not.
        // Its identity copies too, as it starts out not passing pictures
        // through and only a change of direction sets that again; set here,
        // an upright picture passes untouched, and a turn from the tag
        // still clears it.
        g_object_set(chain[3], "video-direction", GST_VIDEO_ORIENTATION_IDENTITY, nullptr);
        gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(chain[3]), TRUE);
        GstPad* turnPad = gst_element_get_static_pad(chain[3], "sink");
        gst_pad_add_probe(turnPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnTurnTag, chain[3],
                          nullptr);
        gst_object_unref(turnPad);
        // Found again by name if subtitles come between them.
        gst_object_set_name(GST_OBJECT(chain[1]), kDeinterlaceName);
        gst_object_set_name(GST_OBJECT(chain[2]), kConvertName);
    }
    GstCaps* caps = gst_caps_from_string(video ? kVideoCaps : kAudioCaps);
    // No clock here; a few samples held at most, then the streaming thread
    // waits until the channel's side takes one.
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", video ? kSinkPictures : 4u,
                 "drop", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = OnEos;
    callbacks.new_preroll = OnSample;
    callbacks.new_sample = OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, GINT_TO_POINTER(wakeFd_), nullptr);
    GstElement* bin = gst_bin_new(video ? "video" : "audio");
    bool linked = true;
    for (size_t i = 0; i < chain.size(); ++i) {
        gst_bin_add(GST_BIN(bin), chain[i]);
        linked = linked && (i == 0 || gst_element_link(chain[i - 1], chain[i]));
    }
    if (!linked) {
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
                                                       std::shared_ptr<SlotTable> slots,
                                                       std::string& error) {
    std::unique_ptr<DecodePipeline> self(new DecodePipeline());
    self->wakeFd_ = wakeFd;
    if (!self->MakeBranch(self->video_, true, error) ||
        !self->MakeBranch(self->audio_, false, error)) {
        return nullptr;
    }
    if (slots) {
        OfferSlots(self->video_.sink, std::move(slots));
    }
    GstElement* source = MakeFdSource(mediaFd);
    GstElement* decodebin = Make("decodebin", error);
    if (source == nullptr || decodebin == nullptr) {
        error = source == nullptr ? "could not make the file's source" : error;
        return nullptr;
    }
    self->pipeline_ = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("decoder")));
    FitDecoderThreads(self->pipeline_);
    gst_bin_add_many(GST_BIN(self->pipeline_), source, decodebin, nullptr);
    if (!gst_element_link(source, decodebin)) {
        error = "could not link the source";
        return nullptr;
    }
    g_signal_connect(decodebin, "pad-added", G_CALLBACK(OnPadAdded), self.get());
    g_signal_connect(decodebin, "no-more-pads", G_CALLBACK(OnNoMorePads), self.get());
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
    for (GstPad* pad : found_) {
        if (pad != nullptr) {
            gst_object_unref(pad);
        }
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
    static_cast<DecodePipeline*>(self)->Found(pad);
}

void DecodePipeline::OnNoMorePads(GstElement*, gpointer self) {
    static_cast<DecodePipeline*>(self)->LinkFound();
}

// On a streaming thread: the first picture, sound and subtitle stream are
// kept for LinkFound; any other stream is left unlinked, which decodebin's
// demuxers accept while one of their streams flows.
void DecodePipeline::Found(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    const gchar* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    // Text as decodebin hands it out, or pictures of text (DVD, Blu-ray and
    // broadcast subtitles).
    const Kind kind = g_str_has_prefix(name, "video/")        ? kVideo
                      : g_str_has_prefix(name, "audio/")      ? kAudio
                      : g_str_has_prefix(name, "text/")       ? kText
                      : g_str_has_prefix(name, "subpicture/") ? kText
                                                              : kKinds;
    gst_caps_unref(caps);
    std::lock_guard<std::mutex> guard(foundLock_);
    if (kind != kKinds && found_[kind] == nullptr) {
        found_[kind] = GST_PAD(gst_object_ref(pad));
    }
}

// On the streaming thread that found the streams, before decodebin lets
// their data through.
void DecodePipeline::LinkFound() {
    std::array<GstPad*, kKinds> found{};
    {
        std::lock_guard<std::mutex> guard(foundLock_);
        found.swap(found_);
    }
    // A file without subtitles has no overlay in its way.
    const bool subtitles = found[kVideo] != nullptr && found[kText] != nullptr &&
                           (video_.linked ? HasSubtitlePad() : AddSubtitles());
    Link(video_, found[kVideo], subtitles ? found[kText] : nullptr);
    Link(audio_, found[kAudio], nullptr);
    for (GstPad* pad : found) {
        if (pad != nullptr) {
            gst_object_unref(pad);
        }
    }
}

// The first stream of its kind puts `branch` in the pipeline; `text`, where
// given, goes to the branch's subtitle pad.
void DecodePipeline::Link(Branch& branch, GstPad* pad, GstPad* text) {
    if (pad == nullptr) {
        return;
    }
    if (!branch.linked.exchange(true)) {
        gst_bin_add(GST_BIN(pipeline_), GST_ELEMENT(gst_object_ref(branch.bin)));
        gst_element_sync_state_with_parent(branch.bin);
    } else {
        // decodebin builds its chains anew after READY (a seek retried from
        // a fresh preroll), and the branch takes the new pads of its kind.
        GstPad* sinkPad = gst_element_get_static_pad(branch.bin, "sink");
        const bool taken = gst_pad_is_linked(sinkPad);
        gst_object_unref(sinkPad);
        if (taken) {
            return;
        }
    }
    const std::pair<GstPad*, const char*> links[] = {{pad, "sink"}, {text, kSubtitlePadName}};
    for (const auto& [from, to] : links) {
        if (from == nullptr) {
            continue;
        }
        GstPad* sinkPad = gst_element_get_static_pad(branch.bin, to);
        if (gst_pad_link(from, sinkPad) != GST_PAD_LINK_OK) {
            GST_ELEMENT_ERROR(pipeline_, CORE, NEGOTIATION, ("Could not link a decoded stream."),
                              (nullptr));
        }
        gst_object_unref(sinkPad);
    }
}

bool DecodePipeline::HasSubtitlePad() const {
    GstPad* pad = gst_element_get_static_pad(video_.bin, kSubtitlePadName);
    if (pad == nullptr) {
        return false;
    }
    gst_object_unref(pad);
    return true;
}

// The subtitles are drawn after the deinterlacer, so that the text is
// neither combed nor halved with the fields, and before the conversion,
// which then converts text and picture together. The picture's branch gains
// a pad for the subtitle stream; false, and the branch as it was, when the
// overlay cannot be had.
bool DecodePipeline::AddSubtitles() {
    std::string error;
    GstElement* overlay = Make("subtitleoverlay", error);
    GstElement* queue = Make("queue", error);
    if (overlay == nullptr || queue == nullptr) {
        for (GstElement* e : {overlay, queue}) {
            if (e != nullptr) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        return false;
    }
    GstBin* bin = GST_BIN(video_.bin);
    GstElement* deinterlace = gst_bin_get_by_name(bin, kDeinterlaceName);
    GstElement* convert = gst_bin_get_by_name(bin, kConvertName);
    gst_element_unlink(deinterlace, convert);
    gst_bin_add_many(bin, overlay, queue, nullptr);
    const bool linked = gst_element_link_pads(deinterlace, "src", overlay, "video_sink") &&
                        gst_element_link_pads(overlay, "src", convert, "sink") &&
                        gst_element_link_pads(queue, "src", overlay, "subtitle_sink");
    if (linked) {
        GstPad* pad = gst_element_get_static_pad(queue, "sink");
        gst_element_add_pad(GST_ELEMENT(bin), gst_ghost_pad_new(kSubtitlePadName, pad));
        gst_object_unref(pad);
    } else {
        gst_bin_remove_many(bin, overlay, queue, nullptr);
        gst_element_link(deinterlace, convert);
    }
    gst_object_unref(deinterlace);
    gst_object_unref(convert);
    return linked;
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
