#include "tests/integration/DeviceFixture.h"

namespace vidora::test {
namespace {

// A name that a careless path-to-URI conversion would read as some other
// file, and that other file (the decoy), which holds a shorter clip.
struct NameCase {
    const char* label;
    const char* name;
    const char* decoy; // nullptr: no plausible misreading to plant
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class OddNames : public DeviceTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OddNames, OpenTheFileNamedAndNoOther) {
    const NameCase& c = GetParam();
    const ScratchDir scratch(std::string("names-") + c.label);
    const std::string& dir = scratch.Path();
    const std::string path = CopyAs(MakeClip(Clip(Container::Avi, 2.0)), dir, c.name);
    if (c.decoy != nullptr) {
        CopyAs(MakeClip(Clip(Container::Avi, 1.0)), dir, c.decoy);
    }
    OpenOk(path);
    EXPECT_NEAR(Length(), 50, 1) << "opened the 1 s decoy instead";

    // The same name given relative to the working folder.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const media::DeviceResult r = device->Open(c.name);
    EXPECT_EQ(r, media::kOk) << device->ErrorText(r);
    EXPECT_NEAR(Length(), 50, 1);
    ASSERT_EQ(chdir("/"), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, OddNames,
                         ::testing::Values(NameCase{"Space", "two words.avi", "two"},
                                           NameCase{"Hash", "clip#1.avi", "clip"},
                                           NameCase{"Question", "clip?x=1.avi", "clip"},
                                           NameCase{"Percent", "100% done.avi", nullptr},
                                           NameCase{"EscapedSpace", "a%20b.avi", "a b.avi"},
                                           NameCase{"EscapedLetter", "x%41.avi", "xA.avi"},
                                           NameCase{"Cyrillic", "Видео клип.avi", nullptr},
                                           NameCase{"Newline", "line\nbreak.avi", "line"}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace vidora::test
