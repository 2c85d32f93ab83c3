// The stall watch on the UI thread's repeating call, with the controlled
// clock: what it takes for a stall, and what a slow start is.

#include "media/StallWatch.h"
#include "toolkit/headless/HeadlessBinding.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vidora::media {
namespace {

constexpr int32_t kPeriodMs = 500;
constexpr int64_t kLimitMs = 4000;

// A device's use of the watch: Play starts it and a repeating call every
// period gives it the position the stream reports at that moment.
struct Watched {
    toolkit::HeadlessBinding binding;
    StallWatch watch{kLimitMs};
    std::function<int64_t(int64_t)> positionAt; // ms since Play -> ns, -1: none
    std::optional<int64_t> stalledAt;
    std::unique_ptr<toolkit::RepeatingCall> call;
    int64_t start = 0;

    void Play() {
        start = binding.Now();
        watch.Start(start, positionAt(0));
        call = binding.Repeat(kPeriodMs, [this] {
            const int64_t now = binding.Now();
            if (watch.Stalled(now, positionAt(now - start))) {
                stalledAt = now - start;
                call.reset(); // from inside its own call
            }
        });
    }
};

struct Case {
    const char* label;
    std::function<int64_t(int64_t)> positionAt;
    std::optional<int64_t> stalledAt; // ms after Play; none: never in a minute
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

class StallWatchCases : public ::testing::TestWithParam<Case> {};

TEST_P(StallWatchCases, StallsOnlyAfterMovingAndHoldingForTheLimit) {
    Watched w;
    w.positionAt = GetParam().positionAt;
    w.Play();
    w.binding.Advance(60000);
    EXPECT_EQ(w.stalledAt, GetParam().stalledAt);
}

constexpr int64_t kMs = 1000000;

INSTANTIATE_TEST_SUITE_P(
    Streams, StallWatchCases,
    ::testing::Values(
        Case{"Flowing", [](int64_t t) { return t * kMs; }, std::nullopt},
        // Sound that takes 20 s to begin, then flows: a slow start.
        Case{"SlowStart", [](int64_t t) { return t < 20000 ? 0 : (t - 20000) * kMs; },
             std::nullopt},
        // A start that never comes is no stall either; the user stops it.
        Case{"NeverStarts", [](int64_t) { return 0; }, std::nullopt},
        Case{"NoPositionYet", [](int64_t t) { return t < 9000 ? -1 : (t - 9000) * kMs; },
             std::nullopt},
        // Flows to 3 s, then stands: the first look at least 4 s later.
        Case{"StandsAtThreeSeconds", [](int64_t t) { return std::min<int64_t>(t, 3000) * kMs; },
             int64_t{7000}},
        // Stands for 3.5 s, moves on a little, stands again.
        Case{"PausesShortOfTheLimit",
             [](int64_t t) {
                 return (t < 2000 ? t : t < 5500 ? 2000 : std::min<int64_t>(t - 3500, 2600)) * kMs;
             },
             int64_t{10500}},
        // Starts from a position after a seek and stops moving there.
        Case{"StandsRightAfterMoving", [](int64_t t) { return (t == 0 ? 5000 : 5001) * kMs; },
             int64_t{4500}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StallWatch, PlayAgainForgetsThatTheStreamHadMoved) {
    Watched w;
    int64_t pos = 0;
    w.positionAt = [&](int64_t) { return pos; };
    w.Play();
    pos = 2000 * kMs;
    w.binding.Advance(kPeriodMs); // moved
    // Stopped and played again from where it stands: a new start.
    w.Play();
    w.binding.Advance(30000);
    EXPECT_FALSE(w.stalledAt);
    EXPECT_FALSE(w.watch.Started());
}

TEST(RepeatingCall, ComesEveryPeriodOnTheClockAndEndsWithItsHandle) {
    toolkit::HeadlessBinding binding;
    std::vector<int64_t> at;
    auto call = binding.Repeat(500, [&] { at.push_back(binding.Now()); });
    binding.Advance(499);
    EXPECT_TRUE(at.empty());
    binding.Advance(1101);
    EXPECT_EQ(at, (std::vector<int64_t>{500, 1000, 1500}));
    call.reset();
    binding.Advance(5000);
    EXPECT_EQ(at.size(), 3u);
}

} // namespace
} // namespace vidora::media
