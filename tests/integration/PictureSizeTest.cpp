// The natural size a picture is reported at and the frames that reach the
// panel, for pictures as they come from real sources: non-square pixels,
// orientation tags, odd sizes and a subtitle track.

#include "tests/integration/DeviceFixture.h"
#include "tests/integration/RecordingSurface.h"
#include "tests/support/PictureClips.h"

#include <algorithm>

namespace vidora::test {
namespace {

using media::DisplayRect;
using namespace std::chrono_literals;

// One letter for the colour of a BGRx pixel: R, G, B, W (white), K (black)
// or ? for anything else.
char ColourAt(const toolkit::VideoFrame& f, int x, int y) {
    const uint8_t* p = f.pixels + static_cast<ptrdiff_t>(y) * f.stride + x * 4;
    const int b = p[0], g = p[1], r = p[2];
    auto near = [](int v, int want) { return std::abs(v - want) <= 48; };
    if (near(r, 255) && near(g, 255) && near(b, 255))
        return 'W';
    if (near(r, 0) && near(g, 0) && near(b, 0))
        return 'K';
    if (near(r, 255) && near(g, 0) && near(b, 0))
        return 'R';
    if (near(r, 0) && near(g, 255) && near(b, 0))
        return 'G';
    if (near(r, 0) && near(g, 0) && near(b, 255))
        return 'B';
    return '?';
}

// The colours at the middles of the four quadrants: top left, top right,
// bottom left, bottom right.
std::string Quadrants(const toolkit::VideoFrame& f) {
    std::string out;
    for (int q = 0; q < 4; ++q) {
        out += ColourAt(f, (q % 2 == 0 ? 1 : 3) * f.width / 4, (q < 2 ? 1 : 3) * f.height / 4);
    }
    return out;
}

struct SizeCase {
    const char* label;
    PictureClip clip;
    // What GetDisplayRect reports right after the open.
    int32_t naturalWidth, naturalHeight;
    // The frame handed to the panel (upright, at its stored pixels) and its
    // quadrants' colours, which show which way up it is.
    int32_t frameWidth, frameHeight;
    const char* quadrants;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.label;
}

class PictureSizes : public DeviceTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PictureSizes, NaturalSizeIsTheShownSizeAndTheFrameIsUpright) {
    const SizeCase& c = GetParam();
    OpenOk(MakePictureClip(c.clip));
    DisplayRect rect;
    ASSERT_EQ(device->GetDisplayRect(rect), media::kOk);
    EXPECT_EQ(rect, (DisplayRect{0, 0, c.naturalWidth, c.naturalHeight}));

    RecordingSurface surface;
    ASSERT_EQ(device->SetWindow(&surface), media::kOk);
    EXPECT_EQ(surface.rect, (DisplayRect{0, 0, c.naturalWidth, c.naturalHeight}));
    auto frame = surface.Last();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, c.frameWidth);
    EXPECT_EQ(frame->height, c.frameHeight);
    if (frame->width >= 4 && frame->height >= 4) {
        EXPECT_EQ(Quadrants(*frame), c.quadrants);
    }
    ASSERT_EQ(device->SetWindow(nullptr), media::kOk);
}

PictureClip Clip(int w, int h, int sarN = 1, int sarD = 1, int rotate = 0) {
    PictureClip c;
    c.width = w;
    c.height = h;
    c.sarN = sarN;
    c.sarD = sarD;
    c.rotate = rotate;
    return c;
}

// ffmpeg's rotate=90 is stored as a turn of 90 degrees anticlockwise
// (GStreamer and ffprobe both read it so), rotate=270 as one clockwise.
INSTANTIATE_TEST_SUITE_P(
    Clips, PictureSizes,
    ::testing::Values(
        SizeCase{"Square", Clip(320, 240), 320, 240, 320, 240, "RGBW"},
        SizeCase{"Pal16x9", Clip(720, 576, 64, 45), 1024, 576, 720, 576, "RGBW"},
        SizeCase{"Pal4x3", Clip(720, 576, 16, 15), 768, 576, 720, 576, "RGBW"},
        SizeCase{"Hdv", Clip(1440, 1080, 4, 3), 1920, 1080, 1440, 1080, "RGBW"},
        // Rounded: 352 × 12 / 11 is 384, 350 × 12 / 11 is 381.8.
        SizeCase{"RoundsToNearest", Clip(350, 288, 12, 11), 382, 288, 350, 288, "RGBW"},
        SizeCase{"TurnedAnticlockwise", Clip(320, 240, 1, 1, 90), 240, 320, 240, 320, "GWRB"},
        SizeCase{"TurnedHalfway", Clip(320, 240, 1, 1, 180), 320, 240, 320, 240, "WBGR"},
        SizeCase{"TurnedClockwise", Clip(320, 240, 1, 1, 270), 240, 320, 240, 320, "BRWG"},
        // Turned first: the upright picture's pixels are 45:64 wide.
        SizeCase{"TurnedPal16x9", Clip(720, 576, 64, 45, 90), 405, 720, 576, 720, "GWRB"},
        SizeCase{"OnePixel", Clip(1, 1), 1, 1, 1, 1, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The device is reused from file to file: a turn or a pixel aspect must not
// stay behind for the next file.
TEST_F(DeviceTest, ATurnedFileLeavesNothingBehindForTheNext) {
    const std::string turned = MakePictureClip(Clip(320, 240, 1, 1, 90));
    const std::string wide = MakePictureClip(Clip(720, 576, 64, 45));
    const std::string plain = MakePictureClip(Clip(320, 240));
    struct Step {
        std::string path;
        DisplayRect natural;
        const char* quadrants;
    };
    RecordingSurface surface;
    for (const Step& s :
         {Step{turned, {0, 0, 240, 320}, "GWRB"}, Step{plain, {0, 0, 320, 240}, "RGBW"},
          Step{wide, {0, 0, 1024, 576}, "RGBW"}, Step{plain, {0, 0, 320, 240}, "RGBW"}}) {
        OpenOk(s.path);
        DisplayRect rect;
        ASSERT_EQ(device->GetDisplayRect(rect), media::kOk);
        EXPECT_EQ(rect, s.natural) << s.path;
        ASSERT_EQ(device->SetWindow(&surface), media::kOk);
        auto frame = surface.Last();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(Quadrants(*frame), s.quadrants) << s.path;
    }
    ASSERT_EQ(device->SetWindow(nullptr), media::kOk);
}

// Share of the pixels in the lower third of a frame, where subtitles go, that
// are lit: the text is thin and smoothed, so few of its pixels are white.
double LitBelow(const toolkit::VideoFrame& f) {
    int lit = 0;
    int all = 0;
    for (int y = f.height * 2 / 3; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x, ++all) {
            const uint8_t* p = f.pixels + static_cast<ptrdiff_t>(y) * f.stride + x * 4;
            lit += std::max({p[0], p[1], p[2]}) >= 96 ? 1 : 0;
        }
    }
    return all > 0 ? static_cast<double>(lit) / all : 0.0;
}

// The file's subtitle track is burnt into the picture; a file without one
// shows the plain picture.
TEST_F(DeviceTest, TheSubtitleTrackIsDrawnIntoThePicture) {
    PictureClip with = Clip(320, 240);
    with.quadrants = false;
    with.subtitle = "Subtitles are shown";
    PictureClip without = with;
    without.subtitle.clear();
    for (const auto& [clip, shown] : {std::pair{with, true}, std::pair{without, false}}) {
        OpenOk(MakePictureClip(clip));
        RecordingSurface surface;
        ASSERT_EQ(device->SetWindow(&surface), media::kOk);
        ASSERT_EQ(device->SetTimeFormat(media::TimeFormat::Milliseconds), media::kOk);
        ASSERT_EQ(device->Play(), media::kOk);
        // Half a second in, well inside the subtitle's time.
        ASSERT_TRUE(dispatcher.RunUntil([&] { return Position() >= 500; }, 5s));
        ASSERT_EQ(device->Pause(), media::kOk);
        auto frame = surface.Last();
        ASSERT_NE(frame, nullptr);
        const double lit = LitBelow(*frame);
        if (shown) {
            EXPECT_GT(lit, 0.002) << "no subtitle text in the picture";
        } else {
            EXPECT_EQ(lit, 0.0);
        }
        ASSERT_EQ(device->SetWindow(nullptr), media::kOk);
        ASSERT_EQ(device->Close(), media::kOk);
    }
}

} // namespace
} // namespace vidora::test
