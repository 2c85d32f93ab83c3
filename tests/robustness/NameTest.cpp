#include "tests/robustness/Chain.h"

#include <climits>
#include <filesystem>

namespace vidora::robustness {
namespace {

namespace fs = std::filesystem;

// A file name as the open dialog hands it over (relative to a scratch
// folder), and the file a careless reading of it would open instead: the
// decoy holds a shorter clip, so opening it shows in the length too.
struct NameCase {
    std::string label;
    std::string name;
    std::string decoy; // empty: no misreading to plant
    bool viaLink = false;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

std::string DeepPath() {
    // Folders of 200 bytes down to a little under PATH_MAX for the whole
    // path, scratch folder included.
    std::string p;
    while (p.size() + 201 < PATH_MAX - 200) {
        p += std::string(200, 'd') + "/";
    }
    return p + "clip.avi";
}

std::vector<NameCase> Names() {
    return {
        {"Space", "two words.avi", "two"},
        {"OuterSpaces", " padded .avi ", "padded .avi"},
        {"Hash", "clip#1.avi", "clip"},
        {"Question", "clip?x=1.avi", "clip"},
        {"Percent", "100% done.avi", "100"},
        {"EscapedSpace", "a%20b.avi", "a b.avi"},
        {"EscapedLetter", "x%41.avi", "xA.avi"},
        {"EscapedSlash", "up%2F..%2Fclip.avi", "clip.avi"},
        {"Cyrillic", "Видео клип.avi", ""},
        {"Emoji", "🎬 фильм 🍿.avi", ""},
        {"LeadingDash", "-rf.avi", ""},
        {"LeadingDashes", "--help.avi", ""},
        {"Newline", "line\nbreak.avi", "line"},
        {"Tab", "tab\there.avi", "tab"},
        {"ShellMarks", "a;b&c|d$(e)`f`.avi", "a"},
        {"Quotes", "it's \"quoted\".avi", "it"},
        {"Backslash", "back\\slash.avi", "slash.avi"},
        {"Colon", "file:clip.avi", "clip.avi"},
        {"Hidden", ".hidden.avi", ""},
        {"NoExtension", "no extension", ""},
        {"Latin1Bytes", "caf\xe9.avi", "caf.avi"},
        {"NameMax", std::string(NAME_MAX - 4, 'n') + ".avi", ""},
        {"NearPathMax", DeepPath(), ""},
        {"SymbolicLink", "link.avi", "", true},
        {"DotDot", "sub/../clip.avi", "sub/clip.avi"},
        {"Dot", "./here/./clip.avi", "clip.avi"},
        {"DoubleSlash", "deep//clip.avi", "clip.avi"},
    };
}

class OddNames : public ChainTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OddNames, TheWindowOpensAndNamesExactlyThatFile) {
    const NameCase& c = GetParam();
    const test::ScratchDir scratch("odd-" + c.label);
    const std::string two = test::MakeClip(GoodClip(2.0));
    const std::string one = test::MakeClip(GoodClip(1.0));
    const std::string path = scratch.Path() + "/" + c.name;
    fs::create_directories(fs::path(path).parent_path());
    if (c.viaLink) {
        fs::create_symlink(test::CopyAs(two, scratch.Path(), "target.avi"), path);
    } else {
        test::CopyAs(two, scratch.Path(), c.name);
    }
    std::string decoy;
    if (!c.decoy.empty()) {
        decoy = scratch.Path() + "/" + c.decoy;
        fs::create_directories(fs::path(decoy).parent_path());
        test::CopyAs(one, scratch.Path(), c.decoy);
    }

    OpenFile(path);
    ASSERT_TRUE(binding.boxes.empty()) << binding.boxes[0].text;
    EXPECT_EQ(w().Caption(), Title(path));
    EXPECT_EQ(w().ListBox.Item(0), path);
    EXPECT_TRUE(HoldsOpen(path));
    if (!decoy.empty()) {
        EXPECT_FALSE(HoldsOpen(decoy)) << "the decoy is open";
    }
    EXPECT_NEAR(w().MediaPlayer.Length(), 2000, 60);

    // It plays from there, and the playlist starts it over from its entry.
    Press(0);
    EXPECT_TRUE(RunUntil([&] { return w().ListBox.ItemIndex() == -1; }, std::chrono::seconds(6)))
        << "the end was never seen";
    EXPECT_TRUE(RunUntil([&] { return w().ListBox.ItemIndex() == 0; }, std::chrono::seconds(3)));
    EXPECT_TRUE(HoldsOpen(path));
    EXPECT_TRUE(binding.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Names, OddNames, ::testing::ValuesIn(Names()),
                         [](const auto& info) { return info.param.label; });

} // namespace
} // namespace vidora::robustness
