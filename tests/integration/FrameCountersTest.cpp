// What a picture output counts of the pictures its sink is given: the
// benchmark's figures, and the time of the picture on screen that steps and
// seeks go by.

#include "media/gst/FrameCounters.h"
#include "tests/integration/DeviceFixture.h"
#include "tests/integration/RecordingSurface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace vidora::media {
namespace {

struct BufferUnref {
    void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

BufferPtr BufferAt(GstClockTime pts) {
    gst_init(nullptr, nullptr);
    BufferPtr buffer(gst_buffer_new());
    GST_BUFFER_PTS(buffer.get()) = pts;
    return buffer;
}

TEST(FrameCounters, EachPictureCountsOnceFromTheOpen) {
    FrameCounters counters;
    counters.Restart();
    EXPECT_EQ(counters.Read(nullptr).framesPresented, 0u);
    EXPECT_EQ(counters.Read(nullptr).timeToFirstFrameMs, -1);

    // The prerolled picture, rendered again when playback starts, then two
    // more; pictures without a time cannot be told apart and count each.
    const GstClockTime shown[] = {
        0, 0, 40 * GST_MSECOND, 80 * GST_MSECOND, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE};
    for (GstClockTime pts : shown) {
        counters.NoteShown(BufferAt(pts).get(), nullptr);
    }
    PlaybackStats stats = counters.Read(nullptr);
    EXPECT_EQ(stats.framesPresented, 5u);
    EXPECT_GE(stats.timeToFirstFrameMs, 0);
    EXPECT_EQ(stats.framesDropped, 0u);

    // The next file, closed and opened: its first picture may well have the
    // time the last one of the file before had.
    counters.Forget();
    counters.Restart();
    stats = counters.Read(nullptr);
    EXPECT_EQ(stats.framesPresented, 0u);
    EXPECT_EQ(stats.timeToFirstFrameMs, -1);
    counters.NoteShown(BufferAt(80 * GST_MSECOND).get(), nullptr);
    EXPECT_EQ(counters.Read(nullptr).framesPresented, 1u);
}

TEST(FrameCounters, TheShownTimeIsTheStreamTime) {
    FrameCounters counters;
    counters.Restart();
    EXPECT_EQ(counters.shownTime.load(), -1);

    // A stream whose first picture is stamped two seconds in.
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.start = 2 * GST_SECOND;
    segment.time = 0;
    counters.NoteShown(BufferAt(2500 * GST_MSECOND).get(), &segment);
    EXPECT_EQ(counters.shownTime.load(), static_cast<int64_t>(500 * GST_MSECOND));

    // Without a segment the stamp stands; a picture without one leaves the
    // time where it was.
    counters.NoteShown(BufferAt(3 * GST_SECOND).get(), nullptr);
    EXPECT_EQ(counters.shownTime.load(), static_cast<int64_t>(3 * GST_SECOND));
    counters.NoteShown(BufferAt(GST_CLOCK_TIME_NONE).get(), nullptr);
    EXPECT_EQ(counters.shownTime.load(), static_cast<int64_t>(3 * GST_SECOND));

    counters.Forget();
    EXPECT_EQ(counters.shownTime.load(), -1);
}

struct ShortClip {
    const char* label;
    test::Container container;
    double seconds;
};

class ShortClipCounts : public test::DeviceTest, public ::testing::WithParamInterface<ShortClip> {
protected:
    // Outlives the device, which the fixture's teardown ends.
    test::RecordingSurface surface;
};

// A clip of a second or less with sound, played from the open to its end:
// every picture reaches the panel once and counts once, and none reads as
// lost. A file with sound starts with a seek to where it stands, which
// prerolls its first picture a second time.
TEST_P(ShortClipCounts, EveryPictureOnceAndNoneLost) {
    test::ClipRecipe recipe = test::Clip(GetParam().container, GetParam().seconds);
    recipe.fps = 30;
    const auto frames = static_cast<uint64_t>(std::lround(recipe.seconds * recipe.fps));
    OpenOk(test::MakeClip(recipe));
    ASSERT_EQ(device->SetWindow(&surface), kOk);
    ASSERT_EQ(device->Play(), kOk);
    ASSERT_EQ(WaitNotify(std::chrono::seconds(10)), NotifyResult::Successful);
    EXPECT_EQ(Position(), Length());

    // The end is told from the bus, and on a busy machine the last picture
    // may still be on its way to the panel then: it is given a moment.
    dispatcher.RunUntil(
        [&] {
            std::lock_guard lock(surface.mutex);
            return device->Stats().framesPresented >= frames &&
                   static_cast<uint64_t>(surface.presented) >= frames;
        },
        std::chrono::seconds(2));
    const PlaybackStats stats = device->Stats();
    EXPECT_EQ(stats.framesPresented, frames);
    EXPECT_EQ(stats.framesDropped, 0u);
    std::lock_guard lock(surface.mutex);
    EXPECT_EQ(static_cast<uint64_t>(surface.presented), frames);
}

INSTANTIATE_TEST_SUITE_P(FrameCounters, ShortClipCounts,
                         ::testing::Values(ShortClip{"Mp4HalfSecond", test::Container::Mp4, 0.5},
                                           ShortClip{"AviHalfSecond", test::Container::Avi, 0.5},
                                           ShortClip{"Mp4OneSecond", test::Container::Mp4, 1.0}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace vidora::media
