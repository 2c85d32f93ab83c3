// The window's sinks fed by the real, locked decoding process through
// RemoteSource: every picture and all the sound reach sinks that keep the
// clock, in real time, to the end; every slot goes back to the decoder,
// which never has more out than its pool; and a seek mid-play flushes what
// was on its way, so that the next picture is the target's.

#include "media/gst/RemoteSource.h"
#include "DecoderClips.h"
#include "Registry.h"
#include "decoder/ChannelServer.h"
#include "media/DecoderClient.h"
#include "tests/support/MediaFiles.h"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vidora {
namespace {

using namespace std::chrono_literals;
using media::DecoderClient;
using media::DecoderFailure;
using media::RemoteSource;

// A picture as the sink was given it: the size its caps said, and the
// colour at its centre (0xRRGGBB).
struct Shown {
    int width = 0;
    int height = 0;
    uint32_t centre = 0;
};

// What a sink was given, from its streaming thread.
struct SinkLog {
    std::mutex lock;
    std::vector<GstClockTime> pts;
    std::vector<gsize> sizes;
    std::vector<Shown> pictures;
    uint64_t bytes = 0;
    GstClockTime firstPts = GST_CLOCK_TIME_NONE;

    static void Handoff(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer self) {
        auto* log = static_cast<SinkLog*>(self);
        const std::optional<Shown> picture = PictureOf(buffer, pad);
        std::lock_guard<std::mutex> guard(log->lock);
        log->pts.push_back(GST_BUFFER_PTS(buffer));
        log->sizes.push_back(gst_buffer_get_size(buffer));
        log->bytes += gst_buffer_get_size(buffer);
        if (picture) {
            log->pictures.push_back(*picture);
        }
        if (!GST_CLOCK_TIME_IS_VALID(log->firstPts)) {
            log->firstPts = GST_BUFFER_PTS(buffer);
        }
    }
    static std::optional<Shown> PictureOf(GstBuffer* buffer, GstPad* pad) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        GstVideoInfo info;
        const bool video = caps != nullptr && gst_video_info_from_caps(&info, caps) &&
                           GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRx;
        if (caps != nullptr) {
            gst_caps_unref(caps);
        }
        GstVideoFrame frame;
        if (!video || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
            return std::nullopt;
        }
        const int w = GST_VIDEO_INFO_WIDTH(&info);
        const int h = GST_VIDEO_INFO_HEIGHT(&info);
        const uint8_t* p = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                           (h / 2) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) + (w / 2) * 4;
        const Shown shown{w, h, uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]};
        gst_video_frame_unmap(&frame);
        return shown;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock);
        pts.clear();
        sizes.clear();
        pictures.clear();
        bytes = 0;
        firstPts = GST_CLOCK_TIME_NONE;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return pts.size();
    }
};

// A decoder client, its RemoteSource and a pipeline of two synchronised
// counting sinks, driven from the test's thread as the window's event loop
// would drive them.
class Player {
public:
    explicit Player(const std::string& registry)
        : source_(RemoteSource::Returns{[this](uint32_t slot) { client_->ReleaseFrame(slot); },
                                        [this](uint32_t bytes) { client_->AudioPlayed(bytes); }}) {
        media::DecoderClientOptions options;
        options.program = VIDORA_DECODER_PROGRAM;
        options.registry = registry;
        // A decoder built with the sanitizers starts slowly on a loaded machine.
        options.answerBound = 30s;
        DecoderClient::Handlers h;
        h.opened = [this](const ipc::Opened& o) {
            opened_ = o;
            source_.OnOpened(o);
        };
        h.frame = [this](const ipc::FrameView& v) { source_.OnFrame(v); };
        h.sound = [this](const ipc::AudioChunk& a) { source_.OnSound(a); };
        h.state = [this](const ipc::StateReached& s) { source_.OnState(s); };
        h.end = [this] { source_.OnEnd(); };
        h.failed = [this](const DecoderFailure& f) { failures_.push_back(f); };
        client_ = std::make_unique<DecoderClient>(options, h);

        pipeline_ = gst_pipeline_new("window");
        Branch(source_.Video(), "videoconvert", video_);
        Branch(source_.Audio(), "audioconvert", audio_);
        bus_ = gst_element_get_bus(pipeline_);
    }
    ~Player() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(bus_);
        gst_object_unref(pipeline_);
        client_->Close();
    }

    DecoderClient& Client() { return *client_; }
    RemoteSource& Source() { return source_; }
    GstElement* Pipeline() { return pipeline_; }
    SinkLog& VideoLog() { return video_; }
    SinkLog& AudioLog() { return audio_; }
    const std::optional<ipc::Opened>& Opened() const { return opened_; }
    const std::vector<DecoderFailure>& Failures() const { return failures_; }
    bool Ended() const { return ended_; }
    // Why a wait ended early: the bus's error or the decoder's failure.
    std::string Why() const { return error_ + (failures_.empty() ? "" : failures_[0].text); }

    // Serves the client, the returns and the bus until `done`, a failure,
    // an error on the bus, or the bound.
    bool Until(const std::function<bool()>& done, std::chrono::milliseconds bound = 60s) {
        const auto until = std::chrono::steady_clock::now() + bound;
        GPollFD busFd{};
        gst_bus_get_pollfd(bus_, &busFd);
        while (!done()) {
            if (!failures_.empty() || !error_.empty() || std::chrono::steady_clock::now() > until) {
                return false;
            }
            pollfd fds[3] = {
                {client_->Fd(), POLLIN, 0}, {source_.Fd(), POLLIN, 0}, {busFd.fd, POLLIN, 0}};
            poll(fds, 3, 50);
            client_->Dispatch();
            source_.Dispatch();
            while (GstMessage* m = gst_bus_pop(bus_)) {
                if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
                    ended_ = true;
                } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
                    GError* e = nullptr;
                    gst_message_parse_error(m, &e, nullptr);
                    error_ = e->message;
                    g_error_free(e);
                }
                gst_message_unref(m);
            }
        }
        return true;
    }

private:
    void Branch(GstElement* source, const char* convert, SinkLog& log) {
        GstElement* converter = gst_element_factory_make(convert, nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        // No last sample kept: the sink lets go of each picture once shown.
        g_object_set(sink, "sync", TRUE, "signal-handoffs", TRUE, "enable-last-sample", FALSE,
                     nullptr);
        g_signal_connect(sink, "handoff", G_CALLBACK(&SinkLog::Handoff), &log);
        // The pictures as the window's picture output takes them: converted
        // from the decoder's planar format, there, to packed BGRx.
        GstElement* format = gst_element_factory_make("capsfilter", nullptr);
        GstCaps* caps = gst_caps_from_string(
            std::string(convert) == "videoconvert" ? "video/x-raw,format=BGRx" : "audio/x-raw");
        g_object_set(format, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_bin_add_many(GST_BIN(pipeline_), GST_ELEMENT(gst_object_ref(source)), converter, format,
                         sink, nullptr);
        gst_element_link_many(source, converter, format, sink, nullptr);
    }

    std::unique_ptr<DecoderClient> client_;
    RemoteSource source_;
    GstElement* pipeline_ = nullptr;
    GstBus* bus_ = nullptr;
    SinkLog video_;
    SinkLog audio_;
    std::optional<ipc::Opened> opened_;
    std::vector<DecoderFailure> failures_;
    bool ended_ = false;
    std::string error_;
};

class RemoteSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        scratch_ = new test::ScratchDir("remote-source");
        registry_ = scratch_->Path() + "/registry.bin";
        ASSERT_TRUE(test::MakeRegistry(registry_));
    }
    static void TearDownTestSuite() { delete scratch_; }

    static test::ScratchDir* scratch_;
    static std::string registry_;
};

test::ScratchDir* RemoteSourceTest::scratch_ = nullptr;
std::string RemoteSourceTest::registry_;

constexpr double kBytesPerSecond = 44100.0 * 2 * sizeof(float);

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Once the pipeline has stopped, every slot and every byte of sound is back
// with the decoder, and none was held past the pool on the way.
void ExpectEverythingReturned(Player& player,
                              uint32_t mostHeld = decoder::ChannelServer::kMostHeld) {
    gst_element_set_state(player.Pipeline(), GST_STATE_NULL);
    player.Source().Dispatch();
    const RemoteSource::Counts counts = player.Source().GetCounts();
    EXPECT_EQ(counts.framesReturned, counts.framesPushed);
    EXPECT_LE(counts.mostFramesHeld, mostHeld);
    EXPECT_EQ(counts.soundReturned, counts.soundPushed);
    for (uint32_t slot = 0; slot < ipc::kMaxSlots; ++slot) {
        EXPECT_FALSE(player.Client().Parser().SlotHeld(slot)) << slot;
    }
}

// Played through in each container: the pictures in order, at their size
// and time, the sound as long as the clip, at the pace of the sinks' clock;
// the end on the bus; and, once the pipeline stops, every slot and every
// byte of sound returned, none held past the pool on the way.
TEST_F(RemoteSourceTest, ThePicturesAndSoundReachTheSinksInRealTime) {
    for (test::Container container : {test::Container::Avi, test::Container::Mp4}) {
        SCOPED_TRACE(test::Name(container));
        test::ClipRecipe recipe;
        recipe.container = container;
        recipe.seconds = 2.0;
        const std::string clip = test::MakeClip(recipe);
        Player player(registry_);
        ASSERT_TRUE(player.Client().Open(clip));
        ASSERT_TRUE(player.Until([&] { return player.Opened().has_value(); })) << player.Why();
        ASSERT_EQ(gst_element_set_state(player.Pipeline(), GST_STATE_PLAYING),
                  GST_STATE_CHANGE_ASYNC);
        const auto start = std::chrono::steady_clock::now();
        player.Client().Play();
        ASSERT_TRUE(player.Until([&] { return player.Ended(); })) << player.Why();
        const double wall = SecondsSince(start);
        EXPECT_GT(wall, 1.8);
        EXPECT_LT(wall, 6.0);

        SinkLog& video = player.VideoLog();
        {
            std::lock_guard<std::mutex> guard(video.lock);
            ASSERT_GE(video.pts.size(), 48U);
            EXPECT_LE(video.pts.size(), 51U);
            for (size_t i = 0; i < video.pts.size(); ++i) {
                EXPECT_EQ(video.pts[i], i * 40 * GST_MSECOND) << i;
                EXPECT_EQ(video.sizes[i], 320U * 240 * 4) << i;
            }
        }
        SinkLog& audio = player.AudioLog();
        {
            std::lock_guard<std::mutex> guard(audio.lock);
            EXPECT_NEAR(audio.bytes / kBytesPerSecond, 2.0, 0.1);
            ASSERT_FALSE(audio.pts.empty());
            EXPECT_EQ(audio.pts[0], 0U);
            for (size_t i = 1; i < audio.pts.size(); ++i) {
                ASSERT_GT(audio.pts[i], audio.pts[i - 1]) << i;
            }
        }

        ExpectEverythingReturned(player);
        const RemoteSource::Counts counts = player.Source().GetCounts();
        EXPECT_EQ(counts.framesPushed, video.Count());
        EXPECT_EQ(counts.framesDropped, 0U);
        EXPECT_GE(counts.mostFramesHeld, 2U);
        EXPECT_EQ(counts.soundPushed, player.AudioLog().bytes);
        EXPECT_TRUE(player.Failures().empty());
    }
}

// The window's sinks paused while the decoder plays: the pictures stop at
// the pool and the sound at its room, as nothing comes back; played again,
// the rest arrives, every picture once and in order.
TEST_F(RemoteSourceTest, PausedSinksHoldTheDecoderToItsPoolAndRoom) {
    Player player(registry_);
    ASSERT_TRUE(player.Client().Open(test::MakeClip({})));
    ASSERT_TRUE(player.Until([&] { return player.Opened().has_value(); })) << player.Why();
    gst_element_set_state(player.Pipeline(), GST_STATE_PLAYING);
    player.Client().Play();
    ASSERT_TRUE(player.Until([&] { return player.VideoLog().Count() >= 5; }));
    gst_element_set_state(player.Pipeline(), GST_STATE_PAUSED);
    auto wait = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        player.Until([&] { return std::chrono::steady_clock::now() > until; });
    };
    wait(1s);
    const RemoteSource::Counts held = player.Source().GetCounts();
    const size_t shown = player.VideoLog().Count();
    wait(1s);
    const RemoteSource::Counts later = player.Source().GetCounts();
    EXPECT_EQ(later.framesPushed, held.framesPushed);
    EXPECT_EQ(player.VideoLog().Count(), shown);
    EXPECT_LE(later.framesPushed - later.framesReturned, decoder::ChannelServer::kMostHeld);
    EXPECT_LE(later.soundPushed - later.soundReturned, ipc::kMaxAudioInFlight);
    EXPECT_LT(later.framesPushed, 40U);
    gst_element_set_state(player.Pipeline(), GST_STATE_PLAYING);
    ASSERT_TRUE(player.Until([&] { return player.Ended(); })) << player.Why();
    SinkLog& video = player.VideoLog();
    std::lock_guard<std::mutex> guard(video.lock);
    ASSERT_GE(video.pts.size(), 48U);
    for (size_t i = 0; i < video.pts.size(); ++i) {
        EXPECT_EQ(video.pts[i], i * 40 * GST_MSECOND) << i;
    }
}

// A seek to 1 s during play: what was on its way is flushed and returned,
// the next picture the sink shows is the one at 1 s and the sound starts
// there too; the rest plays to the end in order, in about the second left.
TEST_F(RemoteSourceTest, ASeekMidPlayLandsTheNextPictureAtItsTarget) {
    test::ClipRecipe recipe;
    recipe.container = test::Container::Mp4;
    const std::string clip = test::MakeClip(recipe);
    Player player(registry_);
    ASSERT_TRUE(player.Client().Open(clip));
    ASSERT_TRUE(player.Until([&] { return player.Opened().has_value(); })) << player.Why();
    gst_element_set_state(player.Pipeline(), GST_STATE_PLAYING);
    player.Client().Play();
    ASSERT_TRUE(player.Until([&] { return player.VideoLog().Count() >= 8; }));
    // Flushed first, so that nothing from before the seek is shown after it.
    player.Source().Seek(GST_SECOND);
    player.VideoLog().Clear();
    player.AudioLog().Clear();
    const auto start = std::chrono::steady_clock::now();
    player.Client().Seek(GST_SECOND);
    ASSERT_TRUE(player.Until([&] { return player.Ended(); })) << player.Why();
    const double wall = SecondsSince(start);
    EXPECT_GT(wall, 0.8);
    EXPECT_LT(wall, 5.0);
    SinkLog& video = player.VideoLog();
    {
        std::lock_guard<std::mutex> guard(video.lock);
        ASSERT_GE(video.pts.size(), 23U);
        EXPECT_LE(video.pts.size(), 26U);
        EXPECT_EQ(video.pts[0], GST_SECOND);
        for (size_t i = 1; i < video.pts.size(); ++i) {
            EXPECT_EQ(video.pts[i], video.pts[i - 1] + 40 * GST_MSECOND) << i;
        }
    }
    EXPECT_NEAR(static_cast<double>(player.AudioLog().firstPts) / GST_SECOND, 1.0, 0.03);
    EXPECT_NEAR(player.AudioLog().bytes / kBytesPerSecond, 1.0, 0.1);
    ExpectEverythingReturned(player);
}

bool NearColour(uint32_t a, uint32_t b) {
    for (int shift : {16, 8, 0}) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) -
                     static_cast<int>((b >> shift) & 0xFF)) > 40) {
            return false;
        }
    }
    return true;
}

// A stream whose pictures change their size as it plays (a new sequence
// parameter set, twice: larger, then back): every picture reaches the sink
// in order and in time, at its own size with caps that say it, showing its
// own part's colour; the decoder makes its slots anew for the larger
// pictures, and every slot comes back.
TEST_F(RemoteSourceTest, PicturesOfAnotherSizeGoOnWithCapsOfTheirOwn) {
    Player player(registry_);
    ASSERT_TRUE(player.Client().Open(test::MakeSizeChangingClip()));
    ASSERT_TRUE(player.Until([&] { return player.Opened().has_value(); })) << player.Why();
    EXPECT_EQ(player.Opened()->width, test::kSizedParts[0].width);
    EXPECT_EQ(player.Opened()->height, test::kSizedParts[0].height);
    gst_element_set_state(player.Pipeline(), GST_STATE_PLAYING);
    player.Client().Play();
    ASSERT_TRUE(player.Until([&] { return player.Ended(); })) << player.Why();

    SinkLog& video = player.VideoLog();
    {
        std::lock_guard<std::mutex> guard(video.lock);
        constexpr size_t parts = std::size(test::kSizedParts);
        ASSERT_EQ(video.pictures.size(), parts * test::kSizedPartPictures);
        for (size_t i = 0; i < video.pictures.size(); ++i) {
            SCOPED_TRACE(i);
            const test::SizedPart& part = test::kSizedParts[i / test::kSizedPartPictures];
            const Shown& shown = video.pictures[i];
            EXPECT_EQ(shown.width, static_cast<int>(part.width));
            EXPECT_EQ(shown.height, static_cast<int>(part.height));
            EXPECT_EQ(video.sizes[i], size_t{part.width} * part.height * 4);
            EXPECT_TRUE(NearColour(shown.centre, part.rgb)) << std::hex << shown.centre;
            if (i > 0) {
                EXPECT_EQ(video.pts[i], video.pts[i - 1] + 40 * GST_MSECOND);
            }
        }
    }
    const RemoteSource::Counts counts = player.Source().GetCounts();
    EXPECT_EQ(counts.shapeChanges, 2U);
    EXPECT_EQ(counts.framesDropped, 0U);
    // The old size's pictures may still be out while the new size's come.
    ExpectEverythingReturned(player, ipc::kMaxSlots);
    EXPECT_TRUE(player.Failures().empty());
}

} // namespace
} // namespace vidora
