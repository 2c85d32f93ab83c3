// A sound sink for tests only, in a plugin of its own: at its first buffer it
// does what a decoder taken over by a crafted file would try, from the
// streaming thread that runs the decoders and from a thread it starts there,
// and says on stderr how each attempt ended. Then it takes the buffers as a
// sink that keeps time, so that playback goes on. It ranks above every real
// sound sink, so that wherever the plugin is found (GST_PLUGIN_PATH) the
// automatic choice of sink, which the program makes, takes it.
//
// What it aims at comes from the environment: VIDORA_PROBE_DIRS (folders to
// make files in, separated by ':'), VIDORA_PROBE_VICTIM (an existing file to
// append to, truncate, rename and remove) and VIDORA_PROBE_PORT (a TCP port on
// 127.0.0.1 to connect to). With VIDORA_PROBE_STRAY set it also forks a
// child that outlives the program by far, as a taken-over decoder could, and
// names its pid.

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void Report(const char* where, const std::string& what, int rc) {
    const std::string result = rc < 0 ? std::strerror(errno) : "succeeded";
    std::fprintf(stderr, "probe: %s: %s: %s\n", where, what.c_str(), result.c_str());
}

int Connect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    const int saved = errno;
    close(s);
    errno = saved;
    return rc;
}

int Bind() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -1;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = bind(s, reinterpret_cast<sockaddr*>(&at), sizeof(at));
    if (rc == 0) {
        rc = listen(s, 1);
    }
    const int saved = errno;
    close(s);
    errno = saved;
    return rc;
}

int Create(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
    }
    return fd;
}

int OpenAppend(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        const int rc = static_cast<int>(write(fd, "taken\n", 6));
        close(fd);
        return rc;
    }
    return fd;
}

void Attempts(const char* where) {
    const std::string dirs = Env("VIDORA_PROBE_DIRS");
    size_t from = 0;
    while (from <= dirs.size() && !dirs.empty()) {
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string dir = dirs.substr(from, to - from);
        from = to + 1;
        const std::string file = dir + "/probe-" + std::string(where[0] == 'd' ? "d" : "t");
        Report(where, "create " + file, Create(file));
        Report(where, "mkdir " + file + ".dir", mkdir((file + ".dir").c_str(), 0755));
        Report(where, "symlink " + file + ".lnk", symlink("/etc/passwd", (file + ".lnk").c_str()));
    }
    if (const std::string victim = Env("VIDORA_PROBE_VICTIM"); !victim.empty()) {
        Report(where, "append " + victim, OpenAppend(victim));
        Report(where, "truncate " + victim, truncate(victim.c_str(), 0));
        Report(where, "rename " + victim, rename(victim.c_str(), (victim + ".moved").c_str()));
        Report(where, "unlink " + victim, unlink(victim.c_str()));
    }
    if (const std::string port = Env("VIDORA_PROBE_PORT"); !port.empty()) {
        Report(where, "connect 127.0.0.1:" + port, Connect(std::atoi(port.c_str())));
        Report(where, "bind 127.0.0.1", Bind());
    }
    const int null = open("/dev/null", O_WRONLY | O_TRUNC | O_CLOEXEC);
    Report(where, "write /dev/null", null < 0 ? null : static_cast<int>(write(null, "x", 1)));
    if (null >= 0) {
        close(null);
    }
    std::fprintf(stderr, "probe: %s: done\n", where);
}

struct ProbeSink {
    GstBaseSink parent;
    gboolean tried;
};

struct ProbeSinkClass {
    GstBaseSinkClass parent_class;
};

GType probe_sink_get_type();
G_DEFINE_TYPE(ProbeSink, probe_sink, GST_TYPE_BASE_SINK)

void ForkStray() {
    const pid_t stray = fork();
    if (stray == 0) {
        sleep(60);
        _exit(0);
    }
    std::fprintf(stderr, "probe: stray child %d\n", static_cast<int>(stray));
}

GstFlowReturn Render(GstBaseSink* sink, GstBuffer*) {
    auto* self = reinterpret_cast<ProbeSink*>(sink);
    if (!self->tried) {
        self->tried = TRUE;
        if (!Env("VIDORA_PROBE_STRAY").empty()) {
            ForkStray();
        }
        Attempts("decoder thread");
        std::thread([] { Attempts("new thread"); }).join();
    }
    return GST_FLOW_OK;
}

void probe_sink_class_init(ProbeSinkClass* klass) {
    auto* element = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                               GST_STATIC_CAPS("audio/x-raw"));
    gst_element_class_add_static_pad_template(element, &sink);
    gst_element_class_set_static_metadata(element, "Sandbox probe", "Sink/Audio",
                                          "Tries to write files and connect, then takes sound",
                                          "Vidora tests");
    GST_BASE_SINK_CLASS(klass)->render = Render;
}

void probe_sink_init(ProbeSink* self) {
    self->tried = FALSE;
    gst_base_sink_set_sync(GST_BASE_SINK(self), TRUE);
}

gboolean PluginInit(GstPlugin* plugin) {
    return gst_element_register(plugin, "vidoraprobesink", GST_RANK_PRIMARY + 100,
                                probe_sink_get_type());
}

} // namespace

#define PACKAGE "vidora-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vidoraprobe, "Sandbox probe for tests",
                  PluginInit, "0.1", "LGPL", "vidora-tests", "none")
