#include "tests/integration/DeviceFixture.h"

namespace vidora::test {
namespace {

using media::MediaMode;
using media::TimeFormat;
using namespace std::chrono_literals;

std::string ParamName(Container c) {
    std::string n = Name(c);
    std::erase(n, '-');
    return n;
}

class SeekFormats : public DeviceTest, public ::testing::WithParamInterface<Container> {};

TEST_P(SeekFormats, LandsOnTheTargetAndStaysStopped) {
    OpenOk(MakeClip(Clip(GetParam(), 3.0)));
    ASSERT_EQ(device->SetTimeFormat(TimeFormat::Milliseconds), media::kOk);
    const int32_t length = Length();
    for (int32_t target : {1200, 400, 2520, 0, 1999}) {
        SCOPED_TRACE(target);
        const media::DeviceResult r = device->Seek(target);
        ASSERT_EQ(r, media::kOk) << device->ErrorText(r);
        EXPECT_EQ(Mode(), MediaMode::Stopped);
        EXPECT_NEAR(Position(), target, 3);
    }
    // Out of range targets are clamped to the media.
    ASSERT_EQ(device->Seek(-500), media::kOk);
    EXPECT_EQ(Position(), 0);
    ASSERT_EQ(device->Seek(length + 10000), media::kOk);
    EXPECT_EQ(Position(), length);

    ASSERT_EQ(device->SeekToEnd(), media::kOk);
    EXPECT_EQ(Mode(), MediaMode::Stopped);
    EXPECT_EQ(Position(), Length());
    if (device->Capabilities().HasVideo) {
        ASSERT_EQ(device->SetTimeFormat(TimeFormat::Frames), media::kOk);
        EXPECT_EQ(Position(), Length());
        ASSERT_EQ(device->SetTimeFormat(TimeFormat::Milliseconds), media::kOk);
    }
    ASSERT_EQ(device->SeekToStart(), media::kOk);
    EXPECT_EQ(Position(), 0);
    EXPECT_EQ(Mode(), MediaMode::Stopped);

    // Seeking while playing stops there.
    ASSERT_EQ(device->Play(), media::kOk);
    dispatcher.RunFor(200ms);
    ASSERT_EQ(device->Seek(1500), media::kOk);
    EXPECT_EQ(Mode(), MediaMode::Stopped);
    EXPECT_NEAR(Position(), 1500, 3);
    dispatcher.RunFor(200ms);
    EXPECT_NEAR(Position(), 1500, 3);
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekFormats,
                         ::testing::Values(Container::Avi, Container::MpegPs, Container::Asf,
                                           Container::Mp4, Container::Ogg, Container::Wav,
                                           Container::Mp3),
                         [](const auto& info) { return ParamName(info.param); });

class StepFormats : public DeviceTest, public ::testing::WithParamInterface<Container> {};

TEST_P(StepFormats, MovesByWholeFramesBothWays) {
    OpenOk(MakeClip(Clip(GetParam(), 2.0)));
    ASSERT_EQ(device->Seek(10), media::kOk);
    EXPECT_EQ(Position(), 10);

    struct Move {
        int32_t frames;
        int32_t expect;
    };
    for (Move m : {Move{1, 11}, Move{5, 16}, Move{-3, 13}, Move{-1, 12}, Move{20, 32}, Move{-30, 2},
                   Move{-10, 0}}) {
        SCOPED_TRACE(m.frames);
        ASSERT_EQ(device->Step(m.frames), media::kOk) << device->ErrorText(device->Step(0));
        EXPECT_EQ(Mode(), MediaMode::Stopped);
        EXPECT_EQ(Position(), m.expect);
    }
    // Playing after steps goes on from the stepped-to picture.
    ASSERT_EQ(device->Step(25), media::kOk);
    ASSERT_EQ(device->Play(), media::kOk);
    dispatcher.RunFor(200ms);
    EXPECT_GE(Position(), 25);
    ASSERT_EQ(WaitNotify(5s), media::NotifyResult::Successful);
    EXPECT_EQ(Position(), Length());
}

INSTANTIATE_TEST_SUITE_P(Formats, StepFormats,
                         ::testing::Values(Container::Avi, Container::Asf, Container::Mp4,
                                           Container::Ogg),
                         [](const auto& info) { return ParamName(info.param); });

TEST_F(DeviceTest, SoundOnlyMediaRefusesFramesAndSteps) {
    OpenOk(MakeClip(Clip(Container::Wav, 1.0)));
    EXPECT_NE(device->SetTimeFormat(TimeFormat::Frames), media::kOk);
    const media::DeviceResult r = device->Step(1);
    EXPECT_NE(r, media::kOk);
    EXPECT_FALSE(device->ErrorText(r).empty());
    EXPECT_EQ(Mode(), MediaMode::Stopped);
}

} // namespace
} // namespace vidora::test
