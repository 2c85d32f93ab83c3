// The playback state a device keeps apart from its pipeline: the units it
// counts in, the end, and what a stop, a failure and an open leave behind.

#include "media/PlaybackState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>

namespace vidora::media {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

PlaybackState CountingIn(TimeFormat format, int32_t fpsN = 25, int32_t fpsD = 1) {
    PlaybackState state;
    state.SetFrameRate(fpsN, fpsD);
    state.SetFormat(format);
    return state;
}

constexpr auto kMilli = TimeFormat::Milliseconds;
constexpr auto kFrames = TimeFormat::Frames;

// To a unit the nearest one, half up; back from a unit the moment at or
// before the one it names.
enum class Way { ToUnit, FromUnit };

struct Conversion {
    const char* label;
    Way way;
    TimeFormat format;
    int32_t fpsN;
    int32_t fpsD;
    int64_t ns;
    int32_t unit;
};

void PrintTo(const Conversion& c, std::ostream* os) {
    *os << c.label;
}

class Conversions : public ::testing::TestWithParam<Conversion> {};

TEST_P(Conversions, RoundAtTheEdgesAsThePipelineDoes) {
    const Conversion& c = GetParam();
    const PlaybackState state = CountingIn(c.format, c.fpsN, c.fpsD);
    if (c.way == Way::ToUnit) {
        EXPECT_EQ(state.ToUnit(c.ns), c.unit);
    } else {
        EXPECT_EQ(state.FromUnit(c.unit), c.ns);
    }
}

constexpr auto kTo = Way::ToUnit;
constexpr auto kFrom = Way::FromUnit;

INSTANTIATE_TEST_SUITE_P(
    Units, Conversions,
    ::testing::Values(
        Conversion{"MsZero", kTo, kMilli, 25, 1, 0, 0},
        Conversion{"MsJustUnderHalf", kTo, kMilli, 25, 1, kMs / 2 - 1, 0},
        Conversion{"MsHalfRoundsUp", kTo, kMilli, 25, 1, kMs / 2, 1},
        Conversion{"MsJustUnderOneAndAHalf", kTo, kMilli, 25, 1, 3 * kMs / 2 - 1, 1},
        Conversion{"MsNegativeIsTheStart", kTo, kMilli, 25, 1, -5 * kMs, 0},
        Conversion{"MsPastTheRangeSaturates", kTo, kMilli, 25, 1, kInt64Max, kInt32Max},
        // 25 a second: 40 ms a picture, the half at 20 ms.
        Conversion{"FramesJustUnderHalf", kTo, kFrames, 25, 1, 20 * kMs - 1, 0},
        Conversion{"FramesHalfRoundsUp", kTo, kFrames, 25, 1, 20 * kMs, 1},
        Conversion{"FramesJustUnderTwo", kTo, kFrames, 25, 1, 60 * kMs - 1, 1},
        Conversion{"FramesAtTwo", kTo, kFrames, 25, 1, 60 * kMs, 2},
        // The product of the time and the rate outgrows 64 bits.
        Conversion{"FramesPastTheRangeSaturate", kTo, kFrames, 25, 1, kInt64Max, kInt32Max},
        // 29.97 a second: the half of the first picture lies between
        // 16,683,333 and 16,683,334 ns.
        Conversion{"NtscJustUnderHalf", kTo, kFrames, 30000, 1001, 16683333, 0},
        Conversion{"NtscJustOverHalf", kTo, kFrames, 30000, 1001, 16683334, 1},
        Conversion{"NtscAnHour", kTo, kFrames, 30000, 1001, 3600 * kSecond, 107892},
        Conversion{"BackMsNegativeIsTheStart", kFrom, kMilli, 25, 1, 0, -3},
        Conversion{"BackMsOne", kFrom, kMilli, 25, 1, kMs, 1},
        Conversion{"BackMsLargest", kFrom, kMilli, 25, 1, int64_t{kInt32Max} * kMs, kInt32Max},
        Conversion{"BackFramesZero", kFrom, kFrames, 25, 1, 0, 0},
        Conversion{"BackFramesOne", kFrom, kFrames, 25, 1, 40 * kMs, 1},
        // 33,366,666.67 ns: the fraction is dropped.
        Conversion{"BackNtscOne", kFrom, kFrames, 30000, 1001, 33366666, 1},
        Conversion{"BackNtscThree", kFrom, kFrames, 30000, 1001, 100100000, 3},
        // The product outgrows 64 bits on the way.
        Conversion{"BackNtscLargest", kFrom, kFrames, 30000, 1001, 71654371021566666, kInt32Max}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PlaybackStateUnits, AFrameIsRoundedToTheNearestNanosecond) {
    PlaybackState state;
    EXPECT_EQ(state.FrameNs(), 40 * kMs); // 25 a second until the stream tells
    state.SetFrameRate(30000, 1001);
    EXPECT_EQ(state.FrameNs(), 33366667); // 33,366,666.67
    state.SetFrameRate(24000, 1001);
    EXPECT_EQ(state.FrameNs(), 41708333); // 41,708,333.33
    // A rate the stream does not tell in full leaves the one there was.
    state.SetFrameRate(0, 1);
    state.SetFrameRate(30, 0);
    EXPECT_EQ(state.FrameNs(), 41708333);
}

TEST(PlaybackStateUnits, EveryFrameComesBackFromItsMoment) {
    const std::pair<int32_t, int32_t> rates[] = {{25, 1}, {30000, 1001}, {24000, 1001}, {60, 1}};
    for (const auto& [fpsN, fpsD] : rates) {
        const PlaybackState state = CountingIn(kFrames, fpsN, fpsD);
        for (int32_t frame = 0; frame < 20000; ++frame) {
            ASSERT_EQ(state.ToUnit(state.FromUnit(frame)), frame) << fpsN << "/" << fpsD;
        }
    }
}

// A stream of 10 s that has played to 6 s: what the end makes of what the
// pipeline answers there.
struct EndCase {
    const char* label;
    int64_t positionNs;
    int64_t durationNs;
    bool clockRanOn;
    bool scanned; // the length of 10 s came from a scan
    int64_t endNs;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.label;
}

class EndCases : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndCases, OneValueIsBothPositionAndLength) {
    const EndCase& c = GetParam();
    PlaybackState state;
    if (c.scanned) {
        state.SetScannedLength(10 * kSecond);
    } else {
        state.NoteDuration(10 * kSecond);
    }
    state.Opened(false);
    state.SetMode(MediaMode::Playing);
    state.NotePosition(6 * kSecond);
    state.EnterEnd(c.positionNs, c.durationNs, c.clockRanOn);
    EXPECT_TRUE(state.AtEnd());
    EXPECT_EQ(state.Mode(), MediaMode::Stopped);
    EXPECT_EQ(state.EndNs(), c.endNs);
    EXPECT_EQ(state.LengthNs(), c.endNs);
    EXPECT_EQ(state.PositionNs(), c.endNs);
    // The pipeline's position no longer counts.
    EXPECT_EQ(state.NotePosition(3 * kSecond), c.endNs);
    EXPECT_EQ(state.LastPositionNs(), c.endNs);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndCases,
    ::testing::Values(
        EndCase{"AtTheDuration", 10 * kSecond, 10 * kSecond, false, false, 10 * kSecond},
        // The stream ran longer than it said it would.
        EndCase{"PastTheDuration", 12 * kSecond, 10 * kSecond, false, false, 12 * kSecond},
        // A duration shorter than the length known before replaces it.
        EndCase{"ShorterDuration", 7 * kSecond, 8 * kSecond, false, false, 8 * kSecond},
        EndCase{"NothingAnswered", -1, -1, false, false, 10 * kSecond},
        // The duration falls short of where the media stood: that stands.
        EndCase{"PositionAloneBehind", -1, 5 * kSecond, false, false, 6 * kSecond},
        // After a stall the clock ran on past the media.
        EndCase{"ClockRanOn", 40 * kSecond, 10 * kSecond, true, false, 10 * kSecond},
        EndCase{"ClockRanOnNoDuration", 40 * kSecond, -1, true, false, 10 * kSecond},
        // ... to no further than the longer of the duration and the length.
        EndCase{"ClockRanOnShortDuration", 40 * kSecond, 8 * kSecond, true, false, 10 * kSecond},
        // The scanned length stands for whatever duration the pipeline tells.
        EndCase{"ScannedOverDuration", 9 * kSecond, 30 * kSecond, false, true, 10 * kSecond},
        EndCase{"ScannedClockRanOn", 40 * kSecond, 30 * kSecond, true, true, 10 * kSecond}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PlaybackStateEnd, ASeekThereSetsTheEndAndLeavesTheMode) {
    PlaybackState state;
    state.NoteDuration(10 * kSecond);
    state.Opened(true);
    state.StopAt(9960 * kMs); // the last picture
    state.PlaceAtEnd(10 * kSecond);
    EXPECT_TRUE(state.AtEnd());
    EXPECT_EQ(state.PositionNs(), 10 * kSecond);
    EXPECT_EQ(state.LengthNs(), 10 * kSecond);
    // At the end a pause or a stop keeps the mode it came with.
    state.HaltAs(MediaMode::Paused);
    EXPECT_EQ(state.Mode(), MediaMode::Stopped);
    // A seek leaves the end.
    state.BeginSeek();
    EXPECT_FALSE(state.AtEnd());
    EXPECT_EQ(state.Mode(), MediaMode::Seeking);
    state.HaltAs(MediaMode::Paused);
    EXPECT_EQ(state.Mode(), MediaMode::Paused);
}

TEST(PlaybackStateStops, StopAndFailureKeepThePosition) {
    PlaybackState state;
    state.NoteDuration(10 * kSecond);
    state.Opened(false);
    state.SetMode(MediaMode::Playing);
    state.StopAt(4 * kSecond);
    EXPECT_EQ(state.Mode(), MediaMode::Stopped);
    EXPECT_EQ(state.PositionNs(), 4 * kSecond);

    // A failure after the end: not the end any more, where it stood, with
    // the length the end had given it.
    state.EnterEnd(11 * kSecond, 10 * kSecond, false);
    state.FailAt(7 * kSecond);
    EXPECT_FALSE(state.AtEnd());
    EXPECT_EQ(state.Mode(), MediaMode::Stopped);
    EXPECT_EQ(state.PositionNs(), 7 * kSecond);
    EXPECT_EQ(state.LengthNs(), 11 * kSecond);
}

TEST(PlaybackStatePosition, AnswersStayWithinTheLength) {
    PlaybackState state;
    state.NoteDuration(10 * kSecond);
    EXPECT_EQ(state.NotePosition(3 * kSecond), 3 * kSecond);
    // No answer: the last one holds.
    EXPECT_EQ(state.NotePosition(-1), 3 * kSecond);
    EXPECT_EQ(state.NotePosition(12 * kSecond), 10 * kSecond);
    EXPECT_EQ(state.ClampToLength(-kSecond), 0);
    EXPECT_EQ(state.ClampToLength(25 * kSecond), 10 * kSecond);
    // A duration only replaces the length when there is one.
    EXPECT_EQ(state.NoteDuration(-1), 10 * kSecond);
    EXPECT_EQ(state.NoteDuration(0), 10 * kSecond);
    EXPECT_EQ(state.NoteDuration(12 * kSecond), 12 * kSecond);
    // Never one past a scanned length.
    state.SetScannedLength(9 * kSecond);
    EXPECT_EQ(state.NoteDuration(12 * kSecond), 9 * kSecond);
}

TEST(PlaybackStateOpen, AnOpenStartsFromNothing) {
    PlaybackState state;
    state.SetFrameRate(30000, 1001);
    state.SetScannedLength(10 * kSecond);
    state.Opened(true);
    state.SetStepped(true);
    state.EnterEnd(10 * kSecond, -1, false);

    state.Reset();
    EXPECT_EQ(state.Mode(), MediaMode::NotReady);
    EXPECT_EQ(state.Format(), kMilli);
    EXPECT_EQ(state.FrameNs(), 40 * kMs);
    EXPECT_FALSE(state.AtEnd());
    EXPECT_FALSE(state.Stepped());
    EXPECT_FALSE(state.LengthScanned());
    EXPECT_EQ(state.LengthNs(), 0);
    EXPECT_EQ(state.PositionNs(), 0);
    EXPECT_EQ(state.NoteDuration(5 * kSecond), 5 * kSecond);

    // Counted in the media's own unit, stopped at the start.
    state.StopAt(2 * kSecond);
    state.Opened(true);
    EXPECT_EQ(state.Mode(), MediaMode::Stopped);
    EXPECT_EQ(state.Format(), kFrames);
    EXPECT_EQ(state.PositionNs(), 0);
    state.Opened(false);
    EXPECT_EQ(state.Format(), kMilli);
}

} // namespace
} // namespace vidora::media
