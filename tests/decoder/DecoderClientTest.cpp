// The window's side driving the real decoding process, locked, on clips the
// tests make: what it says of the stream, the pictures and sound it passes
// and their timing, exact seeks and steps, the end; and a decoder that dies,
// writes garbage or falls silent, each an ordinary failure after which the
// next file plays.

#include "media/DecoderClient.h"
#include "Registry.h"
#include "decoder/ChannelServer.h"
#include "decoder/SlotPool.h"
#include "ipc/VideoLayout.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/PictureClips.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vidora {
namespace {

using namespace std::chrono_literals;
using media::DecoderClient;
using media::DecoderFailure;

// What a client passed on, the window's part played at once: every picture
// and every chunk is released as it comes, unless `holdFrames`.
struct Seen {
    std::optional<ipc::Opened> opened;
    std::vector<ipc::VideoFrame> frames;
    std::vector<uint32_t> centre; // Y, U and V at each picture's centre, a byte each
    uint64_t pcmBytes = 0;
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<int64_t> soundPts;
    std::vector<ipc::StateReached> states;
    std::map<ipc::TagKind, std::string> tags;
    int64_t durationNs = -1; // as the last position told it
    int ends = 0;
    std::vector<DecoderFailure> failures;
    bool holdFrames = false;
};

class DecoderClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchDir("decoder-client");
        registry_ = scratch_->Path() + "/registry.bin";
        ASSERT_TRUE(test::MakeRegistry(registry_));
    }
    static void TearDownTestSuite() { delete scratch_; }

    std::unique_ptr<DecoderClient> Client(Seen& seen, const std::string& program,
                                          std::chrono::milliseconds bound = 20s,
                                          bool sandbox = true) {
        media::DecoderClientOptions options;
        options.program = program;
        options.sandbox = sandbox;
        options.registry = registry_;
        options.answerBound = bound;
        DecoderClient::Handlers h;
        // The handlers answer for the window through the client they serve.
        auto self = std::make_shared<DecoderClient*>(nullptr);
        h.opened = [&seen](const ipc::Opened& o) { seen.opened = o; };
        h.frame = [&seen, self](const ipc::FrameView& v) {
            seen.frames.push_back(v.frame);
            // Planar: full-size luma, then the two chroma planes at half size.
            uint32_t pixel = 0;
            for (uint32_t i = 0; i < 3; ++i) {
                const uint32_t down = i == 0 ? 1 : 2;
                const uint8_t* row =
                    v.planes[i] + uint64_t{v.frame.height / 2 / down} * v.frame.planeStride[i];
                pixel |= uint32_t{row[v.frame.width / 2 / down]} << (8 * i);
            }
            seen.centre.push_back(pixel);
            if (!seen.holdFrames) {
                (*self)->ReleaseFrame(v.frame.slot);
            }
        };
        h.sound = [&seen, self](const ipc::AudioChunk& a) {
            seen.pcmBytes += a.data.size();
            seen.rate = a.rate;
            seen.channels = a.channels;
            seen.soundPts.push_back(a.ptsNs);
            (*self)->AudioPlayed(static_cast<uint32_t>(a.data.size()));
        };
        h.position = [&seen](int64_t, int64_t duration) { seen.durationNs = duration; };
        h.tag = [&seen](ipc::TagKind kind, const std::string& text) { seen.tags[kind] = text; };
        h.state = [&seen](const ipc::StateReached& s) { seen.states.push_back(s); };
        h.end = [&seen] { ++seen.ends; };
        h.failed = [&seen](const DecoderFailure& f) { seen.failures.push_back(f); };
        auto client = std::make_unique<DecoderClient>(options, h);
        *self = client.get();
        return client;
    }

    template <typename F>
    static bool Until(DecoderClient& client, F done, std::chrono::milliseconds bound = 60s) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            client.WaitAndDispatch(100ms);
        }
        return true;
    }

    static test::ScratchDir* scratch_;
    static std::string registry_;
};

test::ScratchDir* DecoderClientTest::scratch_ = nullptr;
std::string DecoderClientTest::registry_;

// Blue as the clip's YUV holds it: dark, with the blue difference high and
// the red one below the middle.
bool NearBlue(uint32_t yuv) {
    const int y = yuv & 0xFF, u = (yuv >> 8) & 0xFF, v = (yuv >> 16) & 0xFF;
    return y < 80 && u > 200 && v < 140;
}

// Each container played through: the stream told right, every picture in
// order at its size, blue, timed every 40 ms; the sound at its rate and
// channels and as much of it as the clip is long; then the end. The MP4 is
// written with its index last.
TEST_F(DecoderClientTest, PlaysEachClipToItsEndWithPicturesAndSoundRight) {
    struct Case {
        test::Container container;
        bool video;
    };
    for (const Case c : {Case{test::Container::Avi, true}, Case{test::Container::Mp4, true},
                         Case{test::Container::Wav, false}, Case{test::Container::Mp3, false}}) {
        SCOPED_TRACE(test::Name(c.container));
        test::ClipRecipe recipe;
        recipe.container = c.container;
        recipe.solidColor = 0xFF0000FF;
        recipe.seconds = 2.0;
        const std::string clip = test::MakeClip(recipe);
        Seen seen;
        auto client = Client(seen, VIDORA_DECODER_PROGRAM);
        ASSERT_TRUE(client->Open(clip));
        ASSERT_TRUE(Until(*client, [&] { return seen.opened || !seen.failures.empty(); }));
        ASSERT_TRUE(seen.failures.empty()) << seen.failures[0].text << seen.failures[0].debug;
        const ipc::Opened& o = *seen.opened;
        EXPECT_EQ(o.hasVideo, c.video);
        EXPECT_TRUE(o.hasAudio);
        if (c.video) {
            EXPECT_EQ(o.width, 320U);
            EXPECT_EQ(o.height, 240U);
            EXPECT_EQ(o.pixelAspectNum, o.pixelAspectDen);
            EXPECT_EQ(o.frameRateNum, 25U * o.frameRateDen);
        }
        // An MP3 without an index has its length estimated as it plays.
        if (c.container != test::Container::Mp3) {
            EXPECT_NEAR(o.durationNs / 1e9, 2.0, 0.1);
            EXPECT_TRUE(o.seekable);
        }
        client->Play();
        ASSERT_TRUE(Until(*client, [&] { return seen.ends > 0 || !seen.failures.empty(); }));
        ASSERT_TRUE(seen.failures.empty()) << seen.failures[0].text << seen.failures[0].debug;
        if (c.video) {
            ASSERT_GE(seen.frames.size(), 48U);
            EXPECT_LE(seen.frames.size(), 51U);
            for (size_t i = 0; i < seen.frames.size(); ++i) {
                const ipc::VideoFrame& f = seen.frames[i];
                EXPECT_EQ(f.width, 320U);
                EXPECT_EQ(f.height, 240U);
                EXPECT_EQ(f.format, ipc::PixelFormat::kI420);
                EXPECT_EQ(f.ptsNs, static_cast<int64_t>(i) * 40'000'000) << i;
                EXPECT_TRUE(NearBlue(seen.centre[i])) << std::hex << seen.centre[i];
            }
        }
        EXPECT_EQ(seen.rate, 44100U);
        EXPECT_EQ(seen.channels, 2U);
        const double seconds = seen.pcmBytes / (44100.0 * 2 * sizeof(float));
        EXPECT_NEAR(seconds, 2.0, 0.08);
        // Timed from the start, in order, whatever the demuxer stamps it with.
        ASSERT_FALSE(seen.soundPts.empty());
        EXPECT_EQ(seen.soundPts[0], 0);
        for (size_t i = 1; i < seen.soundPts.size(); ++i) {
            ASSERT_GT(seen.soundPts[i], seen.soundPts[i - 1]) << i;
        }
        EXPECT_EQ(seen.ends, 1);
        EXPECT_NEAR(seen.durationNs / 1e9, 2.0, 0.1);
    }
}

// Paused, a seek lands on the picture at its target, not the key frame
// before it, in both containers and in a Matroska file whose subtitle is
// drawn in; a step shows the next picture; Stop goes back to the first.
TEST_F(DecoderClientTest, ExactSeekAndStepLandOnTheirPictures) {
    std::vector<std::string> clips;
    for (test::Container container : {test::Container::Avi, test::Container::Mp4}) {
        test::ClipRecipe recipe;
        recipe.container = container;
        recipe.pattern = "ball";
        recipe.seconds = 3.0;
        clips.push_back(test::MakeClip(recipe));
    }
    // With a subtitle drawn in, whose overlay is flushed with the rest.
    test::PictureClip subtitled;
    subtitled.subtitle = "Seeking";
    subtitled.seconds = 3.0;
    clips.push_back(test::MakePictureClip(subtitled));
    for (const std::string& clip : clips) {
        SCOPED_TRACE(clip);
        Seen seen;
        auto client = Client(seen, VIDORA_DECODER_PROGRAM);
        ASSERT_TRUE(client->Open(clip));
        ASSERT_TRUE(Until(*client, [&] { return !seen.frames.empty(); }));
        EXPECT_EQ(seen.frames.back().ptsNs, 0);
        auto settle = [&](size_t states, size_t frames) {
            return Until(*client, [&] {
                return (seen.states.size() >= states && seen.frames.size() >= frames) ||
                       !seen.failures.empty();
            });
        };
        for (int64_t target : {1'520'000'000LL, 480'000'000LL, 2'000'000'000LL}) {
            SCOPED_TRACE(target);
            const size_t states = seen.states.size();
            const size_t frames = seen.frames.size();
            client->Seek(target);
            ASSERT_TRUE(settle(states + 1, frames + 1));
            ASSERT_TRUE(seen.failures.empty()) << seen.failures[0].text;
            EXPECT_EQ(seen.states.back().state, ipc::DecoderState::kPaused);
            EXPECT_EQ(seen.frames.back().ptsNs, target);
        }
        const size_t frames = seen.frames.size();
        client->Step(1);
        ASSERT_TRUE(settle(seen.states.size() + 1, frames + 1));
        EXPECT_EQ(seen.frames.back().ptsNs, 2'040'000'000);
        client->Stop();
        ASSERT_TRUE(settle(seen.states.size() + 1, seen.frames.size() + 1));
        EXPECT_EQ(seen.states.back().state, ipc::DecoderState::kStopped);
        EXPECT_EQ(seen.frames.back().ptsNs, 0);
        EXPECT_TRUE(seen.failures.empty());
    }
}

// A file's tags, parsed in the decoder, reach the window by the time the
// open is answered, in their own script.
TEST_F(DecoderClientTest, TagsArriveWithTheOpen) {
    const std::string clip = scratch_->Path() + "/tagged.mp3";
    ASSERT_EQ(
        test::RunProgram({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=40", "!",
                          "taginject", "tags=title=\"Заголовок\",artist=Someone,album=Set", "!",
                          "lamemp3enc", "!", "id3v2mux", "!", "filesink", "location=" + clip}),
        0);
    Seen seen;
    auto client = Client(seen, VIDORA_DECODER_PROGRAM);
    ASSERT_TRUE(client->Open(clip));
    ASSERT_TRUE(Until(*client, [&] { return seen.opened || !seen.failures.empty(); }));
    ASSERT_TRUE(seen.failures.empty()) << seen.failures[0].text;
    EXPECT_EQ(seen.tags[ipc::TagKind::kTitle], "Заголовок");
    EXPECT_EQ(seen.tags[ipc::TagKind::kArtist], "Someone");
    EXPECT_EQ(seen.tags[ipc::TagKind::kAlbum], "Set");
    EXPECT_FALSE(seen.opened->hasVideo);
}

// Paused mid-play and played again, with and without the locks: each state
// is answered, and the file still plays to its end with every picture once.
TEST_F(DecoderClientTest, PauseAndPlayAgainAreAnsweredWithOrWithoutTheLocks) {
    for (bool sandbox : {true, false}) {
        SCOPED_TRACE(sandbox);
        Seen seen;
        auto client = Client(seen, VIDORA_DECODER_PROGRAM, 20s, sandbox);
        ASSERT_TRUE(client->Open(test::MakeClip({})));
        client->Play();
        ASSERT_TRUE(Until(*client, [&] { return seen.frames.size() >= 10; }));
        client->Pause();
        ASSERT_TRUE(Until(*client, [&] { return seen.states.size() >= 2; }));
        EXPECT_EQ(seen.states.back().state, ipc::DecoderState::kPaused);
        const size_t paused = seen.frames.size();
        Until(
            *client, [] { return false; }, 300ms);
        // The few already on their way, and no more.
        EXPECT_LE(seen.frames.size(), paused + 3);
        client->Play();
        ASSERT_TRUE(Until(*client, [&] { return seen.ends > 0 || !seen.failures.empty(); }));
        ASSERT_TRUE(seen.failures.empty()) << seen.failures[0].text;
        EXPECT_EQ(seen.states.back().state, ipc::DecoderState::kPlaying);
        EXPECT_EQ(seen.frames.size(), 50U);
        for (size_t i = 1; i < seen.frames.size(); ++i) {
            EXPECT_GT(seen.frames[i].ptsNs, seen.frames[i - 1].ptsNs) << i;
        }
    }
}

// Held to its slots: a window that releases nothing gets as many pictures
// as the decoder lends it and no more, and the decoder waits. Each comes in
// a slot of its own, the one it was decoded into, not copied into one of the
// few slots kept for pictures made elsewhere.
TEST_F(DecoderClientTest, TheDecoderRunsNoFurtherAheadThanThePool) {
    Seen seen;
    seen.holdFrames = true;
    auto client = Client(seen, VIDORA_DECODER_PROGRAM);
    ASSERT_TRUE(client->Open(test::MakeClip({})));
    ASSERT_TRUE(Until(*client, [&] { return seen.opened.has_value(); }));
    client->Play();
    ASSERT_TRUE(Until(*client, [&] { return seen.frames.size() >= decoder::kMostLent; }));
    Until(
        *client, [] { return false; }, 1s);
    EXPECT_EQ(seen.frames.size(), size_t{decoder::kMostLent});
    std::set<uint32_t> slots;
    for (const ipc::VideoFrame& frame : seen.frames) {
        EXPECT_GE(frame.slot, decoder::ChannelServer::kSlots);
        slots.insert(frame.slot);
    }
    EXPECT_EQ(slots.size(), seen.frames.size());
    EXPECT_EQ(seen.ends, 0);
    EXPECT_TRUE(seen.failures.empty());
}

// A decoder killed mid-play, by SIGKILL or a crash, is reported as failed
// once, and reaped; the same client's next open plays. So is a file that is
// no media, with GStreamer's words.
// A decoder started ahead of its file, locked and with its plugins loaded,
// is the one the next open gets, as long as it was started the same way:
// it takes the file the Open brings, demuxes that one only, and plays it.
// One started another way is not used, and ends.
TEST_F(DecoderClientTest, ADecoderStartedAheadTakesTheNextFile) {
    const std::string clip = test::MakeClip({});
    media::DecoderStart start;
    start.program = VIDORA_DECODER_PROGRAM;
    start.registry = registry_;
    media::DecoderProcess::Prestart(start);
    // Given time to be ready, as while the user looks for a file.
    std::this_thread::sleep_for(1500ms);
    Seen seen;
    auto client = Client(seen, VIDORA_DECODER_PROGRAM);
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->Open(clip));
    const pid_t pid = client->DecoderPid();
    // Its descriptor 3 is not the file: it came over the channel.
    const std::string fd3 = "/proc/" + std::to_string(pid) + "/fd/3";
    char target[4096] = {};
    const ssize_t n = readlink(fd3.c_str(), target, sizeof(target) - 1);
    EXPECT_NE(std::string(target, n > 0 ? static_cast<size_t>(n) : 0), clip);
    {
        // Locked, as any decoder is.
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool filtered = false;
        while (std::getline(status, line)) {
            filtered = filtered || line.rfind("Seccomp:\t2", 0) == 0;
        }
        EXPECT_TRUE(filtered);
    }
    ASSERT_TRUE(Until(*client, [&] { return seen.opened || !seen.failures.empty(); }));
    ASSERT_TRUE(seen.failures.empty()) << seen.failures[0].text << seen.failures[0].debug;
    const auto ready = std::chrono::steady_clock::now() - opened;
    {
        // Named as any decoder of a file once it holds one.
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        EXPECT_EQ(name, "vidora-decoder");
    }
    client->Play();
    ASSERT_TRUE(Until(*client, [&] { return seen.ends > 0 || !seen.failures.empty(); }));
    EXPECT_TRUE(seen.failures.empty());
    EXPECT_GE(seen.frames.size(), 48U);
    std::printf("open to the stream's description, started ahead: %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(ready).count()));

    // Started with another registry: not the one for this client.
    media::DecoderStart other = start;
    other.registry = registry_ + ".other";
    media::DecoderProcess::Prestart(other);
    Seen again;
    auto second = Client(again, VIDORA_DECODER_PROGRAM);
    ASSERT_TRUE(second->Open(clip));
    const std::string fresh = "/proc/" + std::to_string(second->DecoderPid()) + "/fd/3";
    const ssize_t m = readlink(fresh.c_str(), target, sizeof(target) - 1);
    EXPECT_EQ(std::string(target, m > 0 ? static_cast<size_t>(m) : 0), clip);
}

TEST_F(DecoderClientTest, ADecoderKilledMidPlayFailsAndTheNextOpenPlays) {
    const std::string clip = test::MakeClip({});
    for (int signal : {SIGKILL, SIGSEGV}) {
        SCOPED_TRACE(signal);
        Seen seen;
        seen.holdFrames = true;
        auto client = Client(seen, VIDORA_DECODER_PROGRAM);
        ASSERT_TRUE(client->Open(clip));
        ASSERT_TRUE(Until(*client, [&] { return seen.opened.has_value(); }));
        client->Play();
        ASSERT_TRUE(Until(*client, [&] { return seen.frames.size() >= 2; }));
        const pid_t pid = client->DecoderPid();
        kill(pid, signal);
        ASSERT_TRUE(Until(
            *client, [&] { return !seen.failures.empty(); }, 20s));
        EXPECT_EQ(seen.failures.size(), 1U);
        EXPECT_EQ(seen.failures[0].kind, DecoderFailure::Kind::kEnded);
        ASSERT_TRUE(seen.failures[0].end);
        EXPECT_FALSE(seen.failures[0].end->exited);
        EXPECT_FALSE(client->Running());
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
        seen = Seen{};
        ASSERT_TRUE(client->Open(clip));
        EXPECT_NE(client->DecoderPid(), pid);
        client->Play();
        ASSERT_TRUE(Until(*client, [&] { return seen.ends > 0 || !seen.failures.empty(); }));
        EXPECT_TRUE(seen.failures.empty());
        EXPECT_GE(seen.frames.size(), 48U);
    }
    Seen seen;
    auto client = Client(seen, VIDORA_DECODER_PROGRAM);
    ASSERT_TRUE(client->Open(test::MakeBroken(test::BrokenKind::TextNamedAvi)));
    ASSERT_TRUE(Until(*client, [&] { return !seen.failures.empty(); }));
    EXPECT_EQ(seen.failures[0].kind, DecoderFailure::Kind::kError);
    EXPECT_EQ(seen.failures[0].code, ipc::ErrorCode::kOpenFailed);
    EXPECT_FALSE(seen.failures[0].text.empty());
    EXPECT_FALSE(seen.opened);
}

// A stand-in that writes garbage is refused at the first packet that fails
// the checks; one that stops answering is ended within the bound, and so is
// one that talks on but no longer reads what the window sends it, which
// would otherwise hold the window's sender once the channel is full. The
// window's side lives on and reaps each.
TEST_F(DecoderClientTest, GarbageOrSilenceIsAFailureWithinItsBound) {
    struct Case {
        const char* program;
        DecoderFailure::Kind kind;
        bool answersTheOpen;
    };
    for (const Case c : {Case{VIDORA_GARBAGE_DECODER, DecoderFailure::Kind::kMalformed, false},
                         Case{VIDORA_HANGING_DECODER, DecoderFailure::Kind::kSilent, false},
                         Case{VIDORA_DEAF_DECODER, DecoderFailure::Kind::kSilent, true}}) {
        SCOPED_TRACE(c.program);
        Seen seen;
        auto client = Client(seen, c.program, 1s);
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(client->Open(test::MakeClip({})));
        ASSERT_TRUE(Until(
            *client, [&] { return !seen.failures.empty(); }, 20s));
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_EQ(seen.failures.size(), 1U);
        EXPECT_EQ(seen.failures[0].kind, c.kind) << seen.failures[0].debug;
        EXPECT_LT(took, 8s);
        EXPECT_FALSE(client->Running());
        EXPECT_EQ(seen.opened.has_value(), c.answersTheOpen);
    }
}

} // namespace
} // namespace vidora
