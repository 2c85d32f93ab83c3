// The volume: its level and mute, and the keys and the wheel that change it,
// as the device is told of them.

#include "Fixture.h"

#include <cmath>
#include <limits>

namespace vidora::ui::testing {
namespace {

using media::Volume;

TEST(VolumeLevel, HeldWithinItsRangeAndOnItsSteps) {
    const struct {
        double fraction;
        int32_t percent;
    } cases[] = {
        {0.2, 20},
        {0.0, 0},
        {1.0, 100},
        {0.33, 35},
        {0.32, 30},
        {0.025, 5},
        {0.024, 0},
        {-0.5, 0},
        {1.7, 100},
        {0.999, 100},
        {std::numeric_limits<double>::infinity(), 100},
    };
    for (const auto& c : cases) {
        Volume v;
        v.ToggleMute();
        v.SetFraction(c.fraction);
        EXPECT_EQ(v.Percent(), c.percent) << c.fraction;
        EXPECT_FALSE(v.Muted()) << "a level set ends the mute";
    }
    Volume v;
    v.SetFraction(0.4);
    v.SetFraction(std::nan(""));
    EXPECT_EQ(v.Percent(), 40);
}

TEST(VolumeLevel, TheMuteSilencesAndKeepsTheLevel) {
    Volume v;
    v.SetPercent(60);
    EXPECT_DOUBLE_EQ(v.Fraction(), 0.6);
    EXPECT_NEAR(v.Gain(), 0.216, 1e-12);
    v.ToggleMute();
    EXPECT_EQ(v.Percent(), 60);
    EXPECT_EQ(v.Fraction(), 0.0);
    v.ToggleMute();
    EXPECT_DOUBLE_EQ(v.Fraction(), 0.6);
    v.ToggleMute();
    v.Down();
    EXPECT_FALSE(v.Muted());
    EXPECT_EQ(v.Percent(), 55);
}

class VolumeKeys : public MainWindowFixture {
protected:
    int32_t Percent() const { return device.AppliedVolume().Percent(); }
    bool Muted() const { return device.AppliedVolume().Muted(); }
};

TEST_F(VolumeKeys, FullAndUnmutedAtTheStartAndTheDeviceIsToldBeforeAnyOpen) {
    EXPECT_EQ(device.VolumeCalls(), 1);
    EXPECT_EQ(Percent(), 100);
    EXPECT_FALSE(Muted());
}

TEST_F(VolumeKeys, NineAndZeroAndTheKeypadsMinusAndPlusStepByFive) {
    const struct {
        uint16_t key;
        uint8_t shift;
        int32_t percent;
    } steps[] = {
        {'9', 0, 95},  {toolkit::VK_SUBTRACT, 0, 90}, {'9', toolkit::ssShift, 85},
        {'0', 0, 90},  {toolkit::VK_ADD, 0, 95},      {toolkit::VK_ADD, 0, 100},
        {'0', 0, 100}, // held at the top
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(w().UserKeyDown(s.key, s.shift)) << s.key;
        EXPECT_EQ(Percent(), s.percent) << s.key;
    }
    // A step at the top is no change and tells the device nothing.
    EXPECT_EQ(device.VolumeCalls(), 7);
    for (int i = 0; i < 25; ++i)
        w().UserKeyDown('9', 0);
    EXPECT_EQ(Percent(), 0);
    EXPECT_EQ(device.VolumeCalls(), 27);
}

TEST_F(VolumeKeys, MMutesAndUnmutesAndAStepEndsTheMute) {
    w().UserKeyDown('9', 0);
    EXPECT_TRUE(w().UserKeyDown('M', 0));
    EXPECT_TRUE(Muted());
    EXPECT_EQ(Percent(), 95);
    w().UserKeyDown('M', 0);
    EXPECT_FALSE(Muted());
    w().UserKeyDown('M', 0);
    w().UserKeyDown('0', 0);
    EXPECT_FALSE(Muted());
    EXPECT_EQ(Percent(), 100);
    // At the top already, a step up still ends the mute.
    w().UserKeyDown('M', 0);
    w().UserKeyDown('0', 0);
    EXPECT_FALSE(Muted());
}

TEST_F(VolumeKeys, TakenBeforeTheFocusedControlAndNotWithCtrlOrAlt) {
    OpenFile("/m/video.avi");
    w().SetActiveControl(&w().TrackBar);
    w().TrackBar.SetMax(60000);
    w().TrackBar.SetPosition(30000);
    device.ClearLog();
    w().UserKeyDown('9', 0);
    w().UserKeyDown('0', 0);
    EXPECT_EQ(w().TrackBar.Position(), 30000);
    EXPECT_EQ(device.Count("Seek 30000"), 0);
    const int before = device.VolumeCalls();
    for (uint8_t shift : {uint8_t{toolkit::ssCtrl}, uint8_t{toolkit::ssAlt}})
        for (uint16_t key : {uint16_t{'9'}, uint16_t{'0'}, uint16_t{'M'}})
            w().UserKeyDown(key, shift);
    EXPECT_EQ(device.VolumeCalls(), before);
    // The keys the window already has keep their meaning.
    w().UserKeyDown(toolkit::VK_HOME, 0);
    EXPECT_EQ(w().TrackBar.Position(), 0);
    EXPECT_EQ(Percent(), 100);
}

TEST_F(VolumeKeys, TheWheelOverThePictureStepsOncePerNotch) {
    const struct {
        int32_t delta;
        int32_t percent;
    } turns[] = {
        {-120, 95},
        {-240, 85},
        {120, 90},
        // A fine wheel: steps once its turns add up to a notch.
        {60, 90},
        {59, 90},
        {1, 95},
        // Turned back, what was left over the other way is forgotten.
        {100, 95},
        {-100, 95},
        {-20, 90},
        {1200, 100},
    };
    for (const auto& t : turns) {
        w().Display.UserWheel(t.delta);
        EXPECT_EQ(Percent(), t.percent) << t.delta;
    }
}

TEST_F(VolumeKeys, AChangeIsToldToTheListenerOnce) {
    std::vector<Volume> heard;
    w().Volume.OnChange = [&](const Volume& v) { heard.push_back(v); };
    w().UserKeyDown('0', 0);     // at the top: nothing
    w().Volume.SetFraction(1.0); // the same: nothing
    w().UserKeyDown('M', 0);
    w().Volume.SetFraction(0.2);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[0].Muted());
    EXPECT_EQ(heard[1].Percent(), 20);
    EXPECT_FALSE(heard[1].Muted());
    EXPECT_EQ(device.AppliedVolume(), heard[1]);
}

} // namespace
} // namespace vidora::ui::testing
