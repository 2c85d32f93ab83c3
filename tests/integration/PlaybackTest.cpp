#include "tests/integration/DeviceFixture.h"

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
