// How much it costs to hand decoded 1080p pictures from one process to
// another: through the shared frame pool (the decoder copies each picture
// into a slot once, or decodes into the slot and copies nothing), or copied
// through a socket as bytes. Prints frames per second and CPU time per
// frame of each side. A measurement tool, not a test: nothing here passes or
// fails.
//
//   ipc_frames [FRAMES] [i420|bgrx]
#include "ipc/Channel.h"
#include "ipc/EventParser.h"
#include "ipc/FramePool.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace vidora::ipc;

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kSlots = 4;

double CpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The decoder's picture: what a decoder element would hand its sink.
std::vector<uint8_t> Picture(const Layout& layout) {
    std::vector<uint8_t> bytes(layout.size);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13);
    }
    return bytes;
}

// Decoder side of the pool: waits for a free slot, copies the picture in
// (unless `direct`, where the decoder is taken to have written it there
// itself), sends its description.
int PoolDecoder(Channel channel, PixelFormat format, int frames, bool direct) {
    Layout layout = DefaultLayout(format, kWidth, kHeight);
    std::string error;
    auto pool = FramePool::Create(kSlots, layout.size, error);
    if (!pool || !pool->Announce(channel)) {
        std::fprintf(stderr, "pool: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> picture = Picture(layout);
    const uint8_t* planes[kMaxPlanes];
    for (uint32_t i = 0; i < kMaxPlanes; ++i) {
        planes[i] = picture.data() + layout.offset[i];
    }
    for (int n = 0; n < frames; ++n) {
        std::optional<uint32_t> slot;
        while (!(slot = pool->Acquire())) {
            Packet packet;
            if (channel.Receive(packet) != Channel::Receipt::kPacket) {
                return 1;
            }
            Decoded<Command> command = DecodeCommand(std::move(packet));
            if (!command.message) {
                return 1;
            }
            if (auto* release = std::get_if<ReleaseFrame>(&*command.message)) {
                pool->Release(release->slot);
            }
        }
        std::optional<VideoFrame> frame;
        if (direct) {
            frame =
                FrameInDefaultLayout(*slot, format, kWidth, kHeight, n * 40'000'000ll, 40'000'000);
        } else {
            frame = pool->Fill(*slot, format, kWidth, kHeight, planes, layout.stride.data(),
                               n * 40'000'000ll, 40'000'000);
        }
        if (!frame || !channel.Send(Event{*frame})) {
            return 1;
        }
    }
    return 0;
}

// Window side of the pool: checks every message, reads one byte of each
// page of the picture (as a sink's first look would fault it in), gives the
// slot back.
bool PoolWindow(Channel& channel, int frames, uint64_t& checksum) {
    EventParser parser;
    Opened stream;
    stream.serial = 1;
    stream.hasVideo = true;
    stream.width = kWidth;
    stream.height = kHeight;
    parser.NoteSent(Command{Open{1, "bench", UniqueFd()}});
    Packet packet;
    Outgoing opened = Encode(Event{stream});
    packet.bytes = opened.bytes;
    if (!parser.Parse(std::move(packet)).event) {
        return false;
    }
    int got = 0;
    while (got < frames) {
        if (channel.Receive(packet) != Channel::Receipt::kPacket) {
            return false;
        }
        EventParser::Result result = parser.Parse(std::move(packet));
        if (!result.error.empty()) {
            std::fprintf(stderr, "rejected: %s\n", result.error.c_str());
            return false;
        }
        if (!result.frame) {
            continue;
        }
        const FrameView& view = *result.frame;
        for (uint64_t at = 0; at < view.frame.size; at += 4096) {
            checksum += view.planes[0][at];
        }
        ReleaseFrame release{view.frame.slot};
        parser.NoteSent(Command{release});
        // The decoder may be gone after its last frame; a lost frame shows
        // at the next Receive.
        channel.Send(Command{release});
        ++got;
    }
    return true;
}

// The alternative: every picture's bytes written into a stream socket and
// read out again into the window's own buffer.
int SocketDecoder(int socket, PixelFormat format, int frames) {
    std::vector<uint8_t> picture = Picture(DefaultLayout(format, kWidth, kHeight));
    for (int n = 0; n < frames; ++n) {
        size_t sent = 0;
        while (sent < picture.size()) {
            ssize_t k = ::send(socket, picture.data() + sent, picture.size() - sent, MSG_NOSIGNAL);
            if (k <= 0) {
                return 1;
            }
            sent += static_cast<size_t>(k);
        }
    }
    return 0;
}

bool SocketWindow(int socket, PixelFormat format, int frames, uint64_t& checksum) {
    std::vector<uint8_t> picture(DefaultLayout(format, kWidth, kHeight).size);
    for (int n = 0; n < frames; ++n) {
        size_t got = 0;
        while (got < picture.size()) {
            ssize_t k = ::recv(socket, picture.data() + got, picture.size() - got, 0);
            if (k <= 0) {
                return false;
            }
            got += static_cast<size_t>(k);
        }
        checksum += picture[picture.size() / 2];
    }
    return true;
}

struct Figures {
    double wall = 0, window = 0, decoder = 0;
};

// Runs `decoder` in a child and `window` here; CPU is taken from rusage.
template <typename Decoder, typename Window> Figures Measure(Decoder decoder, Window window) {
    rusage selfBefore{}, selfAfter{}, child{};
    ::getrusage(RUSAGE_SELF, &selfBefore);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(decoder());
    }
    bool ok = window();
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &selfAfter);
    ::getrusage(RUSAGE_CHILDREN, &child);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "run failed\n");
        std::exit(1);
    }
    static double childBefore = 0;
    Figures f{wall, CpuSeconds(selfAfter) - CpuSeconds(selfBefore),
              CpuSeconds(child) - childBefore};
    childBefore = CpuSeconds(child);
    return f;
}

void Print(const char* name, int frames, size_t bytes, const Figures& f) {
    double perFrame = 1e6 / frames;
    std::printf("%-22s %8.0f fps %7.0f MB/s   CPU per frame: window %6.0f us, decoder %6.0f us, "
                "both %6.0f us\n",
                name, frames / f.wall, frames * static_cast<double>(bytes) / f.wall / 1e6,
                f.window * perFrame, f.decoder * perFrame, (f.window + f.decoder) * perFrame);
}

} // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    PixelFormat format =
        argc > 2 && std::string(argv[2]) == "bgrx" ? PixelFormat::kBgrx : PixelFormat::kI420;
    size_t bytes = DefaultLayout(format, kWidth, kHeight).size;
    std::printf("%d frames of 1920x1080 %s, %zu bytes each\n", frames,
                format == PixelFormat::kBgrx ? "BGRx" : "I420", bytes);
    uint64_t checksum = 0;

    for (bool direct : {false, true}) {
        auto pair = Channel::Pair();
        if (!pair) {
            return 1;
        }
        Channel decoderEnd = std::move(pair->second);
        Figures f = Measure(
            [&] {
                pair->first = Channel(UniqueFd());
                return PoolDecoder(std::move(decoderEnd), format, frames, direct);
            },
            [&] {
                decoderEnd = Channel(UniqueFd());
                return PoolWindow(pair->first, frames, checksum);
            });
        Print(direct ? "memfd pool, 0 copies" : "memfd pool, 1 copy", frames, bytes, f);
    }

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return 1;
    }
    Figures f = Measure(
        [&] {
            ::close(fds[0]);
            return SocketDecoder(fds[1], format, frames);
        },
        [&] {
            ::close(fds[1]);
            return SocketWindow(fds[0], format, frames, checksum);
        });
    ::close(fds[0]);
    Print("socket, 2 copies", frames, bytes, f);

    // For scale: one plain copy of a picture in one process.
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    rusage a{}, b{};
    ::getrusage(RUSAGE_SELF, &a);
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < frames; ++n) {
        from[static_cast<size_t>(n) % bytes] = static_cast<uint8_t>(n);
        std::memcpy(to.data(), from.data(), bytes);
        checksum += to[static_cast<size_t>(n) % bytes];
    }
    Figures copy{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0,
                 0};
    ::getrusage(RUSAGE_SELF, &b);
    copy.window = CpuSeconds(b) - CpuSeconds(a);
    Print("memcpy alone", frames, bytes, copy);
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
    return 0;
}
