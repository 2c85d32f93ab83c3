#include "tests/integration/DeviceFixture.h"

#include <gst/base/gstbasesink.h>

#include <atomic>
#include <thread>

namespace vidora::test {
namespace {

using media::MediaMode;
using media::NotifyResult;
using media::TimeFormat;
using namespace std::chrono_literals;

class PlayToEnd : public DeviceTest, public ::testing::WithParamInterface<Container> {};

// The playlist moves on when the position reaches the length, so at the end
// the two must be equal in both units, not merely close.
TEST_P(PlayToEnd, NotifiesOnceAndStopsWithPositionAtLength) {
    OpenOk(MakeClip(Clip(GetParam(), 1.0)));
    const int32_t lengthBefore = Length();
    ASSERT_GT(lengthBefore, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(device->Play(), media::kOk);
    EXPECT_EQ(Mode(), MediaMode::Playing);
    // The notification comes only from the event loop, never inside a call.
    EXPECT_TRUE(notifications.empty());

    const auto result = WaitNotify(10s);
    ASSERT_TRUE(result.has_value()) << "no notification";
    EXPECT_EQ(*result, NotifyResult::Successful);
    // Played on a real clock, not as fast as it decodes.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms);
    EXPECT_EQ(Mode(), MediaMode::Stopped);
    EXPECT_EQ(Position(), Length());
    EXPECT_NEAR(Length(), lengthBefore, GetParam() == Container::Mp3 ? 3 : 1);
    ASSERT_EQ(device->SetTimeFormat(TimeFormat::Milliseconds), media::kOk);
    EXPECT_EQ(Position(), Length());

    // Still at the end after more pumping, and no second notification.
    dispatcher.RunFor(300ms);
    EXPECT_EQ(notifications.size(), 1u);
    EXPECT_EQ(Position(), Length());
    EXPECT_EQ(Mode(), MediaMode::Stopped);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayToEnd,
                         ::testing::Values(Container::Avi, Container::MpegPs, Container::Asf,
                                           Container::Mp4, Container::Ogg, Container::Wav,
                                           Container::Mp3),
                         [](const auto& info) {
                             std::string n = Name(info.param);
                             std::erase(n, '-');
                             return n;
                         });

// A sound sink that counts how often it was taken back from PAUSED to
// READY, which is how the device gives a file a fresh sound clock.
struct CountingSink {
    GstBaseSink parent;
};
struct CountingSinkClass {
    GstBaseSinkClass parent_class;
};
std::atomic<int> soundRestarts{0};
GstElementClass* countingParent = nullptr;

GstStateChangeReturn CountingChangeState(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        ++soundRestarts;
    }
    return countingParent->change_state(element, transition);
}

void CountingClassInit(gpointer klass, gpointer) {
    countingParent = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    element->change_state = CountingChangeState;
    static GstStaticPadTemplate sink =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    gst_element_class_add_static_pad_template(element, &sink);
    gst_element_class_set_static_metadata(element, "Counting sink", "Sink/Audio",
                                          "Counts its returns to READY", "Vidora tests");
}

class FreshSoundTest : public DeviceTest {
protected:
    void SetUp() override {
        static const bool registered = gst_element_register(
            nullptr, "vidoracountingsink", GST_RANK_NONE,
            g_type_register_static_simple(
                GST_TYPE_BASE_SINK, "VidoraCountingSink", sizeof(CountingSinkClass),
                CountingClassInit, sizeof(CountingSink), nullptr, static_cast<GTypeFlags>(0)));
        ASSERT_TRUE(registered);
        device = std::make_unique<media::GstMediaDevice>(
            dispatcher, media::GstDeviceOptions{
                            .audioSink = "vidoracountingsink", .afterClose = {}, .decoder = {}});
        soundRestarts = 0;
    }

    // The sink's returns to READY from the Play on, while it plays.
    int RestartsOfPlay() {
        const int before = soundRestarts.load();
        EXPECT_EQ(device->Play(), media::kOk);
        dispatcher.RunFor(300ms);
        EXPECT_EQ(Mode(), MediaMode::Playing);
        return soundRestarts.load() - before;
    }
};

// The sound sink made its clock as the file prerolled: a Play in the
// handler that opened it plays at once, while one after the event loop has
// moved on takes the sink afresh first, so that the file does not start
// with the silence of the time it sat paused.
TEST_F(FreshSoundTest, PlayRightAfterTheOpenKeepsTheSinkAndALaterPlayRenewsIt) {
    const std::string clip = MakeClip(Clip(Container::Mp4, 2.0));
    OpenOk(clip);
    EXPECT_EQ(RestartsOfPlay(), 0) << "a Play in the opening handler";
    ASSERT_EQ(device->Close(), media::kOk);

    OpenOk(clip);
    dispatcher.RunFor(100ms);
    EXPECT_EQ(RestartsOfPlay(), 1) << "a Play after the open's handler";
}

TEST_F(DeviceTest, PauseHoldsThePositionAndResumeGoesOn) {
    OpenOk(MakeClip(Clip(Container::Avi, 2.0)));
    ASSERT_EQ(device->SetTimeFormat(TimeFormat::Milliseconds), media::kOk);
    ASSERT_EQ(device->Play(), media::kOk);
    dispatcher.RunFor(500ms);

    ASSERT_EQ(device->Pause(), media::kOk);
    EXPECT_EQ(Mode(), MediaMode::Paused);
    const int32_t paused = Position();
    EXPECT_GT(paused, 250);
    EXPECT_LT(paused, 1000);
    dispatcher.RunFor(300ms);
    EXPECT_EQ(Position(), paused);

    ASSERT_EQ(device->Resume(), media::kOk);
    EXPECT_EQ(Mode(), MediaMode::Playing);
    dispatcher.RunFor(300ms);
    EXPECT_GT(Position(), paused + 100);

    // Stop keeps the position, and is told apart from a pause.
    ASSERT_EQ(device->Stop(), media::kOk);
    EXPECT_EQ(Mode(), MediaMode::Stopped);
    const int32_t stopped = Position();
    EXPECT_GT(stopped, paused);
    dispatcher.RunFor(200ms);
    EXPECT_EQ(Position(), stopped);

    // The interrupted plays were settled, none as a success.
    for (NotifyResult r : notifications) {
        EXPECT_NE(r, NotifyResult::Successful);
    }
    ASSERT_EQ(device->Play(), media::kOk);
    ASSERT_EQ(WaitNotify(5s), NotifyResult::Successful);
    EXPECT_EQ(Position(), Length());
}

TEST_F(DeviceTest, PlayAtTheEndStartsOver) {
    OpenOk(MakeClip(Clip(Container::Avi, 1.0)));
    ASSERT_EQ(device->SeekToEnd(), media::kOk);
    EXPECT_EQ(Position(), Length());
    ASSERT_EQ(device->Play(), media::kOk);
    dispatcher.RunFor(200ms);
    EXPECT_LT(Position(), Length());
    ASSERT_EQ(WaitNotify(5s), NotifyResult::Successful);
    EXPECT_EQ(Position(), Length());
}

// Starting near the end of a program stream while playing once hung without
// an end of stream; the device must still report an end.
TEST_F(DeviceTest, NearEndSeekWhilePlayingStillEnds) {
    OpenOk(MakeClip(Clip(Container::MpegPs, 2.0)));
    ASSERT_EQ(device->SetTimeFormat(TimeFormat::Milliseconds), media::kOk);
    ASSERT_EQ(device->Play(), media::kOk);
    dispatcher.RunFor(200ms);
    ASSERT_EQ(device->Seek(Length() - 500), media::kOk);
    EXPECT_EQ(Mode(), MediaMode::Stopped);
    dispatcher.RunPending();
    ASSERT_EQ(notifications, std::vector{NotifyResult::Aborted});
    ASSERT_EQ(device->Play(), media::kOk);
    const auto result = WaitNotify(10s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, NotifyResult::Successful);
    EXPECT_EQ(Position(), Length());
}

TEST_F(DeviceTest, DestroyingWhilePlayingIsQuickAndSilent) {
    OpenOk(MakeClip(Clip(Container::Mp4, 2.0)));
    ASSERT_EQ(device->Play(), media::kOk);
    dispatcher.RunFor(100ms);
    const auto start = std::chrono::steady_clock::now();
    device.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // Jobs posted before the end find nothing to act on.
    dispatcher.RunFor(200ms);
    for (NotifyResult r : notifications) {
        EXPECT_NE(r, NotifyResult::Successful);
    }
}

} // namespace
} // namespace vidora::test
