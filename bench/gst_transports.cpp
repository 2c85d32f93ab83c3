// CPU per 1080p frame of GStreamer's own ways of moving pictures between two
// processes, for comparison with ipc_frames: shmsink/shmsrc, the ipcpipeline
// pair, and fdsink/fdsrc over a socket pair (the bytes-through-a-socket way
// that appsink/appsrc over a socket would take too). The producer, a
// videotestsrc, runs in a child; its own cost is measured alone first and
// taken off. A measurement tool, not a test.
//
//   gst_transports [FRAMES] [shm|ipcpipeline|socket]...
#include <gst/gst.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* kCaps = "video/x-raw,format=I420,width=1920,height=1080,framerate=0/1";
const std::string kSource = "videotestsrc pattern=solid-color num-buffers=";

double Cpu(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

std::atomic<int> g_frames{0};

void OnHandoff(GstElement*, GstBuffer*, GstPad*, gpointer) {
    ++g_frames;
}

// Runs `pipeline` until `frames` buffers reached the sink named "out", or
// EOS or an error; false on an error before that.
bool RunUntil(GstElement* pipeline, int frames, bool setState = true) {
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    if (out) {
        g_object_set(out, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
        g_signal_connect(out, "handoff", G_CALLBACK(OnHandoff), nullptr);
        gst_object_unref(out);
    }
    if (setState) {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    bool ok = true;
    while (g_frames < frames) {
        GstMessage* m = gst_bus_timed_pop_filtered(
            bus, 100 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        if (m) {
            ok = GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS || g_frames >= frames;
            if (!ok) {
                GError* e = nullptr;
                gst_message_parse_error(m, &e, nullptr);
                std::fprintf(stderr, "error: %s\n", e->message);
                g_error_free(e);
            }
            gst_message_unref(m);
            break;
        }
    }
    gst_object_unref(bus);
    if (setState) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
    }
    return ok;
}

GstElement* Parse(const std::string& description) {
    GError* error = nullptr;
    GstElement* p = gst_parse_launch(description.c_str(), &error);
    if (!p) {
        std::fprintf(stderr, "%s: %s\n", description.c_str(), error->message);
        std::exit(1);
    }
    return p;
}

struct Cost {
    double wall, consumer, producer;
};

// Forks the producer (`produce` runs in the child after gst_init), runs the
// consumer here.
template <typename Produce, typename Consume> Cost Measure(Produce produce, Consume consume) {
    rusage before{}, after{}, child{};
    static double childBefore = 0;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        gst_init(nullptr, nullptr);
        _exit(produce() ? 0 : 1);
    }
    getrusage(RUSAGE_SELF, &before);
    bool ok = consume();
    getrusage(RUSAGE_SELF, &after);
    int status = 0;
    waitpid(pid, &status, 0);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &child);
    if (!ok) {
        std::fprintf(stderr, "consumer failed\n");
    }
    Cost c{wall, Cpu(after) - Cpu(before), Cpu(child) - childBefore};
    childBefore = Cpu(child);
    return c;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    std::string n = std::to_string(frames);
    auto report = [&](const char* name, const Cost& c, double producerAlone) {
        double per = 1e6 / frames;
        std::printf("%-28s %6.0f fps  CPU per frame: consumer %5.0f us, producer %5.0f us "
                    "(%5.0f us over videotestsrc alone), transport total %5.0f us\n",
                    name, frames / c.wall, c.consumer * per, c.producer * per,
                    (c.producer - producerAlone) * per,
                    (c.consumer + c.producer - producerAlone) * per);
    };

    // The producer alone, in a child like the others.
    Cost alone = Measure(
        [&] {
            GstElement* p = Parse(kSource + n + " ! " + kCaps + " ! fakesink sync=false");
            bool ok = RunUntil(p, 1 << 30);
            gst_object_unref(p);
            return ok;
        },
        [] { return true; });
    std::printf("videotestsrc alone: %.0f us per frame\n", alone.producer * 1e6 / frames);

    gst_init(&argc, &argv);
    for (int i = 2; i < argc || i == 2; ++i) {
        std::string what = argc > 2 ? argv[i] : "all";
        if (what == "shm" || what == "all") {
            std::string path = "/tmp/vidora-bench-shm-" + std::to_string(getpid());
            unlink(path.c_str());
            Cost c = Measure(
                [&] {
                    GstElement* p = Parse(kSource + n + " ! " + kCaps +
                                          " ! shmsink sync=false wait-for-connection=true "
                                          "shm-size=67108864 socket-path=" +
                                          path);
                    bool ok = RunUntil(p, 1 << 30);
                    gst_object_unref(p);
                    return ok;
                },
                [&] {
                    usleep(300000);
                    g_frames = 0;
                    GstElement* p = Parse("shmsrc socket-path=" + path + " ! " + kCaps +
                                          " ! fakesink name=out");
                    bool ok = RunUntil(p, frames);
                    gst_object_unref(p);
                    return ok;
                });
            report("shmsink/shmsrc", c, alone.producer);
        }
        if (what == "socket" || what == "all") {
            int fds[2];
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
            Cost c = Measure(
                [&] {
                    close(fds[0]);
                    GstElement* p = Parse(kSource + n + " ! " + kCaps +
                                          " ! fdsink sync=false fd=" + std::to_string(fds[1]));
                    bool ok = RunUntil(p, 1 << 30);
                    gst_object_unref(p);
                    return ok;
                },
                [&] {
                    close(fds[1]);
                    g_frames = 0;
                    GstElement* p = Parse("fdsrc blocksize=3110400 fd=" + std::to_string(fds[0]) +
                                          " ! rawvideoparse format=i420 width=1920 height=1080 "
                                          "framerate=0/1 ! fakesink name=out");
                    bool ok = RunUntil(p, frames);
                    gst_object_unref(p);
                    return ok;
                });
            close(fds[0]);
            report("fdsink/fdsrc (socket)", c, alone.producer);
        }
        if (what == "ipcpipeline" || what == "all") {
            int fds[2];
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
            Cost c = Measure(
                [&] {
                    close(fds[1]);
                    GstElement* p =
                        Parse(kSource + n + " ! " + kCaps + " ! ipcpipelinesink name=ipc");
                    GstElement* ipc = gst_bin_get_by_name(GST_BIN(p), "ipc");
                    g_object_set(ipc, "fdin", fds[0], "fdout", fds[0], nullptr);
                    gst_object_unref(ipc);
                    bool ok = RunUntil(p, 1 << 30);
                    gst_object_unref(p);
                    return ok;
                },
                [&] {
                    close(fds[0]);
                    g_frames = 0;
                    // The slave's state follows the master's; it is never set here.
                    GstElement* slave = gst_element_factory_make("ipcslavepipeline", nullptr);
                    GstElement* src = gst_element_factory_make("ipcpipelinesrc", nullptr);
                    GstElement* out = gst_element_factory_make("fakesink", "out");
                    g_object_set(src, "fdin", fds[1], "fdout", fds[1], nullptr);
                    gst_bin_add_many(GST_BIN(slave), src, out, nullptr);
                    gst_element_link(src, out);
                    bool ok = RunUntil(slave, frames, false);
                    gst_element_set_state(slave, GST_STATE_NULL);
                    gst_object_unref(slave);
                    return ok;
                });
            close(fds[1]);
            report("ipcpipelinesink/src", c, alone.producer);
        }
    }
    return 0;
}
