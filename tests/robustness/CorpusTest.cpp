#include "tests/robustness/Corpus.h"
#include "tests/robustness/Chain.h"
#include "tests/support/CriticalLog.h"

#include <set>

namespace vidora::robustness {
namespace {

// The corpus is split over this many test processes, which ctest runs side
// by side.
constexpr int kShards = 8;
// The open is bounded by the device's preroll limit (5 s); the rest is slack
// for a loaded machine and the sanitizers.
constexpr auto kOpenBound = std::chrono::seconds(8);

TEST(Corpus, HasAtLeastTwoHundredDistinctFiles) {
    const auto corpus = BrokenCorpus();
    EXPECT_GE(corpus.size(), 200u);
    std::set<std::string> names;
    for (const auto& c : corpus) {
        names.insert(c.fileName);
    }
    EXPECT_EQ(names.size(), corpus.size());
}

class CorpusShard : public ChainTest, public ::testing::WithParamInterface<int> {};

// Every broken file goes through "Open file" exactly as a user's choice
// would. Either it opens (then it is the file named, and it plays as far as
// it can) or the box says the open failed; the window goes on with the next
// file either way.
TEST_P(CorpusShard, OpensOrSaysSoAndTheWindowGoesOn) {
    // Debian 12's AVI demuxer (in its streaming thread) and MPEG program
    // stream demuxer (handling the seek of Play) assert on their own state on
    // some of these files; they go on, and the file ends or fails as it
    // should. Any other critical still fails.
    const test::CriticalLog::Tolerance demuxerFaults({
        "gst_flow_combiner_update_pad_flow: assertion 'pad != NULL' failed",
        "_gst_util_uint64_scale: assertion 'denom != 0' failed",
    });
    const test::ScratchDir scratch("corpus-" + std::to_string(GetParam()));
    const std::string good = test::MakeClip(GoodClip(1.0));
    const auto corpus = BrokenCorpus();
    int opened = 0;
    int refused = 0;
    for (size_t i = static_cast<size_t>(GetParam()); i < corpus.size(); i += kShards) {
        const BrokenCase& c = corpus[i];
        SCOPED_TRACE(c.label);
        const std::string path = scratch.Path() + "/" + c.fileName;
        c.make(c, path);

        const size_t boxesBefore = binding.boxes.size();
        const auto took = OpenFile(path);
        EXPECT_LT(took, kOpenBound);
        if (binding.boxes.size() > boxesBefore) {
            ASSERT_EQ(binding.boxes.size(), boxesBefore + 1);
            EXPECT_EQ(binding.boxes.back().text, ui::kOpenErrorText);
            EXPECT_FALSE(w().MediaPlayer.DeviceOpen());
            ++refused;
        } else {
            EXPECT_EQ(w().Caption(), Title(path));
            EXPECT_TRUE(HoldsOpen(path)) << "a different file is open";
            // Play it: whatever the decoders make of the damage must reach
            // an end that the poll sees (it clears the selection), or stop
            // with a failure; never crash or hang.
            Press(0);
            const auto start = Clock::now();
            const bool settled = RunUntil(
                [&] {
                    return w().ListBox.ItemIndex() == -1 ||
                           w().MediaPlayer.Mode() != media::MediaMode::Playing;
                },
                std::chrono::seconds(12));
            EXPECT_TRUE(settled) << "still playing after "
                                 << std::chrono::duration<double>(Clock::now() - start).count()
                                 << " s";
            ++opened;
            w().Close_file->UserClick();
        }
        binding.RunPending();
        EXPECT_TRUE(binding.boxes.size() <= boxesBefore + 1) << binding.boxes.back().text;

        // A good file opens right after, with its own length and nothing of
        // the broken one.
        const size_t boxesGood = binding.boxes.size();
        OpenFile(good);
        ASSERT_EQ(binding.boxes.size(), boxesGood) << "a good file failed after " << c.label;
        EXPECT_TRUE(HoldsOpen(good));
        EXPECT_FALSE(HoldsOpen(path));
        EXPECT_NEAR(w().MediaPlayer.Length(), 1000, 60);
        w().Close_file->UserClick();
        binding.boxes.resize(boxesBefore);
    }
    std::printf("shard %d: %d opened and played, %d refused with the box\n", GetParam(), opened,
                refused);
    ExpectAGoodFileStillPlays();
}

INSTANTIATE_TEST_SUITE_P(Shards, CorpusShard, ::testing::Range(0, kShards));

} // namespace
} // namespace vidora::robustness
