#include "tests/robustness/Chain.h"
#include "tests/robustness/Children.h"

#include <sys/stat.h>

#include <filesystem>

namespace vidora::robustness {
namespace {

namespace fs = std::filesystem;

// Names that lead to no media file at all. Each is refused with the box, at
// once (no GStreamer pipeline is waited for), and the window goes on.
struct PathCase {
    const char* label;
    std::string (*make)(const std::string& dir, const std::string& good);
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.label;
}

class NonMediaPaths : public ChainTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(NonMediaPaths, AreRefusedAtOnceWithTheBox) {
    const test::ScratchDir scratch(std::string("path-") + GetParam().label);
    const std::string good = test::MakeClip(GoodClip(1.0));
    const std::string path = GetParam().make(scratch.Path(), good);

    const auto took = OpenFile(path);
    ASSERT_EQ(binding.boxes.size(), 1u);
    EXPECT_EQ(binding.boxes[0].text, ui::kOpenErrorText);
    EXPECT_FALSE(w().MediaPlayer.DeviceOpen());
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_FALSE(device->ErrorText(w().MediaPlayer.Error()).empty());
    ExpectAGoodFileStillPlays();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NonMediaPaths,
    ::testing::Values(
        PathCase{"Missing", [](auto& dir, auto&) { return dir + "/no-such-clip.avi"; }},
        PathCase{"Directory",
                 [](auto& dir, auto&) {
                     fs::create_directory(dir + "/folder.avi");
                     return dir + "/folder.avi";
                 }},
        // No writer ever comes: a read would block for good.
        PathCase{"Fifo",
                 [](auto& dir, auto&) {
                     const std::string p = dir + "/pipe.avi";
                     EXPECT_EQ(mkfifo(p.c_str(), 0644), 0);
                     return p;
                 }},
        // An endless device: a file source would read it for ever.
        PathCase{"CharacterDevice", [](auto&, auto&) { return std::string("/dev/zero"); }},
        PathCase{"DanglingLink",
                 [](auto& dir, auto&) {
                     fs::create_symlink(dir + "/gone.avi", dir + "/link.avi");
                     return dir + "/link.avi";
                 }},
        PathCase{"LinkLoop",
                 [](auto& dir, auto&) {
                     fs::create_symlink(dir + "/b.avi", dir + "/a.avi");
                     fs::create_symlink(dir + "/a.avi", dir + "/b.avi");
                     return dir + "/a.avi";
                 }},
        PathCase{"TrailingSlash",
                 [](auto& dir, auto& good) { return test::CopyAs(good, dir, "c.avi") + "/"; }},
        PathCase{
            "FileAsFolder",
            [](auto& dir, auto& good) { return test::CopyAs(good, dir, "c.avi") + "/inner.avi"; }},
        PathCase{"EmptyName", [](auto&, auto&) { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.label); });

// The dialog saw the file; it is gone by the time the load opens it.
TEST_F(ChainTest, AFileThatDisappearsAfterTheDialogGivesTheBox) {
    const test::ScratchDir scratch("vanish");
    const std::string path = test::CopyAs(test::MakeClip(GoodClip(1.0)), scratch.Path(), "v.avi");
    binding.onDialog = [&] { fs::remove(path); };
    OpenFile(path);
    binding.onDialog = nullptr;
    ASSERT_EQ(binding.boxes.size(), 1u);
    EXPECT_EQ(binding.boxes[0].text, ui::kOpenErrorText);
    EXPECT_EQ(w().ListBox.Count(), 1);
    EXPECT_EQ(w().ListBox.Item(0), path);
    ExpectAGoodFileStillPlays();
}

// The tests run as root, for whom no permission bit counts. An ordinary user
// is what matters, so a child drops to "nobody" before it opens anything; as
// root the same file would play.
TEST(Permissions, AFileTheUserMayNotReadGivesTheBox) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user";
    }
    const std::string dir = fs::temp_directory_path() / ("vidora-perm-" + std::to_string(getpid()));
    fs::create_directories(dir + "/registry");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chown((dir + "/registry").c_str(), 65534, 65534), 0);
    const std::string clip = test::MakeClip(GoodClip(1.0));
    const std::string locked = test::CopyAs(clip, dir, "locked.avi");
    const std::string open = test::CopyAs(clip, dir, "open.avi");
    ASSERT_EQ(chmod(locked.c_str(), 0600), 0);
    ASSERT_EQ(chmod(open.c_str(), 0644), 0);

    std::string output;
    const int status =
        SpawnChild("open-as-user", {"65534", locked, open},
                   {{"GST_REGISTRY", dir + "/registry/registry.bin"}, {"HOME", dir + "/registry"}},
                   120, output);
    EXPECT_EQ(status, 0) << output;
    std::printf("%s", output.c_str());
    fs::remove_all(dir);
}

} // namespace
} // namespace vidora::robustness
