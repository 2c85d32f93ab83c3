#include "media/gst/DecoderSource.h"

#include "media/gst/RemoteSource.h"

#include <gst/app/gstappsrc.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr const char* kScheme = "vidora-decoder";
} // namespace

namespace vidora::media {
namespace {

// What one element does, in C++; the GObject below only forwards to it.
class DecoderSourceImpl {
public:
    explicit DecoderSourceImpl(GstElement* self) : self_(self) {}
    // By now GStreamer has taken the pads and the children.
    ~DecoderSourceImpl() { EndDecoder(); }
    DecoderSourceImpl(const DecoderSourceImpl&) = delete;
    DecoderSourceImpl& operator=(const DecoderSourceImpl&) = delete;

    void Configure(const std::string& path, const DecoderClientOptions& options) {
        path_ = path;
        options_ = options;
    }

    bool Start();
    void Finish();
    void EndDecoder();
    gboolean Event(GstPad* pad, GstObject* parent, GstEvent* event);
    gboolean Query(GstPad* pad, GstObject* parent, GstQuery* query);

private:
    void Serve();
    void OnOpened(const ipc::Opened& opened);
    void Expose(GstElement* appsrc, const char* name);
    void OnFailed(const DecoderFailure& failure);

    GstElement* self_;
    std::string path_;
    DecoderClientOptions options_;

    // The client and the remote source are driven under this lock, by the
    // channel's thread and by the thread that seeks; their handlers run
    // under it and never take it again.
    std::mutex lock_;
    std::unique_ptr<DecoderClient> client_;
    std::unique_ptr<RemoteSource> source_;
    std::thread thread_;
    int stop_ = -1;

    // What the pads' queries answer, read on any thread without the lock,
    // which a caps query while the pads are added would otherwise take twice.
    std::atomic<int64_t> durationNs_{-1};
    std::atomic<bool> seekable_{false};
    std::vector<GstPad*> pads_;
    std::vector<GstElement*> added_;
    // The seek event that reached one pad reaches the other too.
    std::atomic<guint32> lastSeek_{GST_SEQNUM_INVALID};
};

} // namespace
} // namespace vidora::media

// ---- the GObject ------------------------------------------------------------

struct VidoraDecoderSrc {
    GstBin parent;
    vidora::media::DecoderSourceImpl* impl;
};

struct VidoraDecoderSrcClass {
    GstBinClass parent_class;
};

namespace {

GstStaticPadTemplate videoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS("video/x-raw"));
GstStaticPadTemplate audioTemplate = GST_STATIC_PAD_TEMPLATE(
    "audio", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS("audio/x-raw"));

GType DecoderSrcType();
GstBinClass* parentClass = nullptr;

VidoraDecoderSrc* Self(gpointer object) {
    return reinterpret_cast<VidoraDecoderSrc*>(object);
}

void Finalize(GObject* object) {
    delete Self(object)->impl;
    Self(object)->impl = nullptr;
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    vidora::media::DecoderSourceImpl* impl = Self(element)->impl;
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && !impl->Start()) {
        return GST_STATE_CHANGE_FAILURE;
    }
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(parentClass)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        impl->Finish();
    }
    return result;
}

void ClassInit(gpointer klass, gpointer) {
    parentClass = static_cast<GstBinClass*>(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    element->change_state = ChangeState;
    gst_element_class_add_static_pad_template(element, &videoTemplate);
    gst_element_class_add_static_pad_template(element, &audioTemplate);
    gst_element_class_set_static_metadata(
        element, "Decoding process source", "Source/Video/Audio",
        "Raw pictures and sound from a file decoded in a locked process of its own", "Vidora");
}

void InstanceInit(GTypeInstance* instance, gpointer) {
    Self(instance)->impl = new vidora::media::DecoderSourceImpl(GST_ELEMENT(instance));
}

GstURIType UriType(GType) {
    return GST_URI_SRC;
}

const gchar* const* UriProtocols(GType) {
    static const gchar* const protocols[] = {kScheme, nullptr};
    return protocols;
}

gchar* GetUri(GstURIHandler*) {
    return g_strdup("vidora-decoder://");
}

// The file comes through ConfigureDecoderSource; the URI only picks the
// element.
gboolean SetUri(GstURIHandler*, const gchar* uri, GError** error) {
    if (uri != nullptr && gst_uri_has_protocol(uri, kScheme)) {
        return TRUE;
    }
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "not a %s URI", kScheme);
    return FALSE;
}

void UriInit(gpointer iface, gpointer) {
    auto* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = UriType;
    handler->get_protocols = UriProtocols;
    handler->get_uri = GetUri;
    handler->set_uri = SetUri;
}

GType DecoderSrcType() {
    static const GType type = [] {
        const GTypeInfo info = {
            sizeof(VidoraDecoderSrcClass), nullptr, nullptr,      ClassInit, nullptr, nullptr,
            sizeof(VidoraDecoderSrc),      0,       InstanceInit, nullptr};
        const GType made = g_type_register_static(GST_TYPE_BIN, "VidoraDecoderSrc", &info,
                                                  static_cast<GTypeFlags>(0));
        const GInterfaceInfo uri = {UriInit, nullptr, nullptr};
        g_type_add_interface_static(made, GST_TYPE_URI_HANDLER, &uri);
        return made;
    }();
    return type;
}

gboolean PadEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    return Self(parent)->impl->Event(pad, parent, event);
}

gboolean PadQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
    return Self(parent)->impl->Query(pad, parent, query);
}

} // namespace

// ---- the element's work -------------------------------------------------------

namespace vidora::media {
namespace {

bool DecoderSourceImpl::Start() {
    Finish();
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0) {
        return false;
    }
    durationNs_ = -1;
    seekable_ = false;
    lastSeek_ = GST_SEQNUM_INVALID;
    DecoderClient::Handlers h;
    h.opened = [this](const ipc::Opened& opened) { OnOpened(opened); };
    h.frame = [this](const ipc::FrameView& view) { source_->OnFrame(view); };
    h.sound = [this](const ipc::AudioChunk& chunk) { source_->OnSound(chunk); };
    h.state = [this](const ipc::StateReached& state) { source_->OnState(state); };
    h.end = [this] { source_->OnEnd(); };
    h.position = [this](int64_t, int64_t durationNs) {
        // Some demuxers learn the length only as they read on.
        if (durationNs >= 0 && durationNs_.exchange(durationNs) != durationNs) {
            gst_element_post_message(self_, gst_message_new_duration_changed(GST_OBJECT(self_)));
        }
    };
    h.failed = [this](const DecoderFailure& failure) { OnFailed(failure); };
    std::lock_guard<std::mutex> guard(lock_);
    client_ = std::make_unique<DecoderClient>(options_, h);
    source_ = std::make_unique<RemoteSource>(
        RemoteSource::Returns{[this](uint32_t slot) { client_->ReleaseFrame(slot); },
                              [this](uint32_t bytes) { client_->AudioPlayed(bytes); }});
    if (!client_->Open(path_)) {
        return false;
    }
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void DecoderSourceImpl::EndDecoder() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!write(stop_, &one, sizeof(one));
        thread_.join();
    }
    if (stop_ >= 0) {
        close(stop_);
        stop_ = -1;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (client_ != nullptr) {
            client_->Close();
        }
    }
}

void DecoderSourceImpl::Finish() {
    EndDecoder();
    for (GstPad* pad : pads_) {
        gst_pad_set_active(pad, FALSE);
        gst_element_remove_pad(self_, pad);
    }
    pads_.clear();
    for (GstElement* element : added_) {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(self_), element);
    }
    added_.clear();
    // The sinks are down by now, so no buffer of the old decoder is held.
    source_.reset();
    client_.reset();
}

void DecoderSourceImpl::Serve() {
    while (true) {
        pollfd fds[3] = {
            {client_->Fd(), POLLIN, 0}, {source_->Fd(), POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[2].revents & POLLIN) != 0) {
            return;
        }
        std::lock_guard<std::mutex> guard(lock_);
        client_->Dispatch();
        source_->Dispatch();
    }
}

void DecoderSourceImpl::OnOpened(const ipc::Opened& opened) {
    durationNs_ = opened.durationNs;
    seekable_ = opened.seekable;
    source_->OnOpened(opened);
    if (opened.hasVideo) {
        Expose(source_->Video(), "video");
    }
    if (opened.hasAudio) {
        // playbin links a pad as it is only when its caps are raw; the
        // sound's own come with its first chunk.
        GstCaps* caps = gst_caps_from_string("audio/x-raw, layout=(string)interleaved");
        gst_app_src_set_caps(GST_APP_SRC(source_->Audio()), caps);
        gst_caps_unref(caps);
        Expose(source_->Audio(), "audio");
    }
    gst_element_no_more_pads(self_);
    // The sinks keep the clock: the decoder runs ahead only as far as the
    // pool and the room for sound let it, paused or playing here.
    client_->Play();
}

void DecoderSourceImpl::Expose(GstElement* appsrc, const char* name) {
    // The bin takes a reference of its own: the source is not floating.
    gst_bin_add(GST_BIN(self_), appsrc);
    added_.push_back(appsrc);
    GstPad* target = gst_element_get_static_pad(appsrc, "src");
    GstPad* pad = gst_ghost_pad_new_from_template(
        name, target, gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self_), name));
    gst_object_unref(target);
    gst_pad_set_event_function(pad, PadEvent);
    gst_pad_set_query_function(pad, PadQuery);
    gst_pad_set_active(pad, TRUE);
    // The element itself may still be on its way to PAUSED, where this comes
    // first, so its state is no guide.
    gst_element_set_state(appsrc, GST_STATE_PAUSED);
    gst_element_add_pad(self_, pad);
    pads_.push_back(pad);
}

void DecoderSourceImpl::OnFailed(const DecoderFailure& failure) {
    std::string text;
    switch (failure.kind) {
    case DecoderFailure::Kind::kStart:
        text = "The decoding process could not be started: " + failure.text;
        break;
    case DecoderFailure::Kind::kError:
        text = failure.text;
        break;
    case DecoderFailure::Kind::kEnded:
        text = "The decoding process ended" +
               (failure.end ? " (" + failure.end->Describe() + ")." : std::string("."));
        break;
    case DecoderFailure::Kind::kMalformed:
        text = "The decoding process sent what cannot be played: " + failure.text;
        break;
    case DecoderFailure::Kind::kSilent:
        text = "The decoding process stopped answering.";
        break;
    }
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, text.c_str());
    std::string debug = failure.debug;
    if (failure.end && failure.kind != DecoderFailure::Kind::kEnded) {
        debug += (debug.empty() ? "" : "; ") + std::string("decoder ") + failure.end->Describe();
    }
    gst_element_post_message(self_, gst_message_new_error(GST_OBJECT(self_), error, debug.c_str()));
    g_error_free(error);
}

gboolean DecoderSourceImpl::Event(GstPad* pad, GstObject* parent, GstEvent* event) {
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEEK) {
        return gst_pad_event_default(pad, parent, event);
    }
    gdouble rate = 1.0;
    GstFormat format = GST_FORMAT_UNDEFINED;
    GstSeekFlags flags = GST_SEEK_FLAG_NONE;
    GstSeekType startType = GST_SEEK_TYPE_NONE;
    gint64 start = 0;
    gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, nullptr, nullptr);
    const guint32 seqnum = gst_event_get_seqnum(event);
    gst_event_unref(event);
    if (format != GST_FORMAT_TIME || startType != GST_SEEK_TYPE_SET || start < 0 ||
        !seekable_.load()) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // A decoder that has failed takes no seek, on either pad, and says so
    // again: the device then prerolls afresh from READY, with a new one,
    // instead of waiting for this one to answer.
    if (client_ == nullptr || !client_->Running()) {
        GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED,
                                            "The decoding process has ended.");
        gst_element_post_message(self_, gst_message_new_error(GST_OBJECT(self_), error, nullptr));
        g_error_free(error);
        return FALSE;
    }
    if (lastSeek_.exchange(seqnum) == seqnum) {
        return TRUE;
    }
    source_->Seek(start);
    client_->Seek(start, (flags & GST_SEEK_FLAG_KEY_UNIT) != 0);
    return TRUE;
}

gboolean DecoderSourceImpl::Query(GstPad* pad, GstObject* parent, GstQuery* query) {
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
        GstFormat format = GST_FORMAT_UNDEFINED;
        gst_query_parse_duration(query, &format, nullptr);
        const int64_t duration = durationNs_.load();
        if (format != GST_FORMAT_TIME || duration < 0) {
            return FALSE;
        }
        gst_query_set_duration(query, GST_FORMAT_TIME, duration);
        return TRUE;
    }
    case GST_QUERY_SEEKING: {
        GstFormat format = GST_FORMAT_UNDEFINED;
        gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
        if (format != GST_FORMAT_TIME) {
            return FALSE;
        }
        gst_query_set_seeking(query, GST_FORMAT_TIME, seekable_.load(), 0, durationNs_.load());
        return TRUE;
    }
    default:
        return gst_pad_query_default(pad, parent, query);
    }
}

} // namespace

bool RegisterDecoderSource() {
    static const bool registered =
        gst_element_register(nullptr, "vidoradecodersrc", GST_RANK_PRIMARY, DecoderSrcType());
    return registered;
}

std::string DecoderSourceUri(const char* fileUri) {
    const std::string uri = fileUri != nullptr ? fileUri : "";
    const size_t colon = uri.find(':');
    return std::string(kScheme) + (colon == std::string::npos ? ":" + uri : uri.substr(colon));
}

namespace {

// The options as a decoder of this process is started with: an empty
// registry is this process's own.
DecoderClientOptions WithRegistry(DecoderClientOptions options) {
    if (options.registry.empty()) {
        options.registry = ProcessRegistryPath();
    }
    return options;
}

} // namespace

bool ConfigureDecoderSource(GstElement* element, const std::string& path,
                            const DecoderClientOptions& options) {
    if (element == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(element, DecoderSrcType())) {
        return false;
    }
    Self(element)->impl->Configure(path, WithRegistry(options));
    return true;
}

void PrestartDecoder(const DecoderClientOptions& options) {
    DecoderProcess::Prestart(DecoderClient::StartOf(WithRegistry(options), {}));
}

std::string ProcessRegistryPath() {
    for (const char* variable : {"GST_REGISTRY_1_0", "GST_REGISTRY"}) {
        if (const char* named = std::getenv(variable); named != nullptr && named[0] != '\0') {
            return named;
        }
    }
    // GStreamer's own default, named after the processor it was built for.
    gchar* path = g_build_filename(g_get_user_cache_dir(), "gstreamer-1.0",
                                   "registry." VIDORA_GST_CPU ".bin", nullptr);
    std::string result = path;
    g_free(path);
    return result;
}

} // namespace vidora::media
