// What decoding in the locked decoding process costs against decoding in the
// window's own process: the same clip decoded to BGRx pictures and F32 PCM,
// as fast as it goes, once through vidora-decoder and the window's client
// (every picture copied into a pool slot and mapped by the window, every
// PCM chunk sent through the channel), once in-process by playbin into two
// appsinks. Prints CPU time (both processes together for the first) per
// picture and per second of the clip. A measurement tool, not a test.
//
//   decoder_client CLIP [RUNS]

#include "media/DecoderClient.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using vidora::media::DecoderClient;

double Cpu(int who) {
    rusage r{};
    getrusage(who, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Result {
    int frames = 0;
    double mediaSeconds = 0;
    double cpu = 0;
    double wall = 0;
    bool ok = false;
};

void Print(const char* what, const Result& r) {
    if (!r.ok || r.frames == 0) {
        std::printf("%-26s failed\n", what);
        return;
    }
    std::printf("%-26s %5d pictures %6.2f s wall  %7.3f ms CPU/picture  %6.1f %% of a core per "
                "second of the clip\n",
                what, r.frames, r.wall, 1000 * r.cpu / r.frames, 100 * r.cpu / r.mediaSeconds);
}

Result ThroughTheDecoder(const std::string& clip, const std::string& registry) {
    Result r;
    bool ended = false;
    bool failed = false;
    int64_t duration = -1;
    auto self = std::make_shared<DecoderClient*>(nullptr);
    DecoderClient::Handlers h;
    h.opened = [&](const vidora::ipc::Opened& o) { duration = o.durationNs; };
    h.frame = [&, self](const vidora::ipc::FrameView& v) {
        // The window reads the picture once, as a sink would.
        volatile uint8_t sink = v.planes[0][v.frame.size / 2];
        (void)sink;
        ++r.frames;
        (*self)->ReleaseFrame(v.frame.slot);
    };
    h.sound = [self](const vidora::ipc::AudioChunk& a) {
        (*self)->AudioPlayed(static_cast<uint32_t>(a.data.size()));
    };
    h.position = [&](int64_t, int64_t d) { duration = d > 0 ? d : duration; };
    h.end = [&] { ended = true; };
    h.failed = [&](const vidora::media::DecoderFailure& f) {
        std::fprintf(stderr, "decoder failed: %s %s\n", f.text.c_str(), f.debug.c_str());
        failed = true;
    };
    vidora::media::DecoderClientOptions options;
    options.registry = registry;
    const double cpuSelf = Cpu(RUSAGE_SELF);
    const double cpuChildren = Cpu(RUSAGE_CHILDREN);
    const double start = Now();
    {
        DecoderClient client(options, h);
        *self = &client;
        client.Open(clip);
        client.Play();
        while (!ended && !failed) {
            client.WaitAndDispatch(1000ms);
        }
        r.wall = Now() - start;
        client.Close(); // reaped: its CPU time counts among the children's
    }
    r.cpu = Cpu(RUSAGE_SELF) - cpuSelf + Cpu(RUSAGE_CHILDREN) - cpuChildren;
    r.mediaSeconds = duration / 1e9;
    r.ok = ended;
    return r;
}

GstElement* AppSink(const char* caps) {
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    GstCaps* c = gst_caps_from_string(caps);
    g_object_set(sink, "caps", c, "sync", FALSE, "max-buffers", 2u, "enable-last-sample", FALSE,
                 nullptr);
    gst_caps_unref(c);
    return sink;
}

Result InProcess(const std::string& clip) {
    Result r;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    gchar* uri = gst_filename_to_uri(clip.c_str(), nullptr);
    GstElement* video = AppSink("video/x-raw,format=BGRx");
    GstElement* audio = AppSink("audio/x-raw,format=F32LE,layout=interleaved");
    g_object_set(playbin, "uri", uri, "video-sink", video, "audio-sink", audio, nullptr);
    g_free(uri);
    const double cpu = Cpu(RUSAGE_SELF);
    const double start = Now();
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    bool videoDone = false;
    bool audioDone = false;
    while (!videoDone || !audioDone) {
        if (!videoDone) {
            if (GstSample* s =
                    gst_app_sink_try_pull_sample(GST_APP_SINK(video), 10 * GST_MSECOND)) {
                GstMapInfo map;
                GstBuffer* b = gst_sample_get_buffer(s);
                if (gst_buffer_map(b, &map, GST_MAP_READ)) {
                    volatile uint8_t sink = map.data[map.size / 2];
                    (void)sink;
                    gst_buffer_unmap(b, &map);
                }
                ++r.frames;
                gst_sample_unref(s);
            }
            videoDone = gst_app_sink_is_eos(GST_APP_SINK(video));
        }
        if (!audioDone) {
            if (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(audio), 0)) {
                gst_sample_unref(s);
            }
            audioDone = gst_app_sink_is_eos(GST_APP_SINK(audio));
        }
        GstMessage* m = gst_bus_pop_filtered(GST_ELEMENT_BUS(playbin), GST_MESSAGE_ERROR);
        if (m != nullptr) {
            gst_message_unref(m);
            break;
        }
    }
    r.wall = Now() - start;
    gint64 duration = -1;
    gst_element_query_duration(playbin, GST_FORMAT_TIME, &duration);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    r.cpu = Cpu(RUSAGE_SELF) - cpu;
    r.mediaSeconds = duration / 1e9;
    r.ok = videoDone && audioDone;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: decoder_client CLIP [RUNS]\n");
        return 2;
    }
    const std::string clip = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    char folder[] = "/tmp/vidora-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    const std::string registry = std::string(folder) + "/registry.bin";
    // The registry the decoder reads, made outside it as the window makes it.
    setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
    const pid_t maker = fork();
    if (maker == 0) {
        gst_init(nullptr, nullptr);
        _exit(0);
    }
    waitpid(maker, nullptr, 0);
    gst_init(&argc, &argv);
    for (int i = 0; i < runs; ++i) {
        Print("decoder process + client", ThroughTheDecoder(clip, registry));
        Print("in-process playbin", InProcess(clip));
    }
    unlink(registry.c_str());
    rmdir(folder);
    return 0;
}
