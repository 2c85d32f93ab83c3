#pragma once

#include <cstdint>

namespace vidora::media {

// The playback's volume as the user sets it: a level from 0 to 100 % in steps
// of 5 %, and a mute over it that keeps the level for when it ends. It lasts
// for the session and is kept nowhere.
class Volume {
public:
    static constexpr int32_t kStep = 5;
    static constexpr int32_t kMax = 100;

    int32_t Percent() const { return percent_; }
    bool Muted() const { return muted_; }

    // A step up or down ends a mute, as the user wants to hear the change.
    void Up() { SetPercent(percent_ + kStep); }
    void Down() { SetPercent(percent_ - kStep); }
    void ToggleMute() { muted_ = !muted_; }
    // Held within 0 and 100 and rounded to the nearest step; ends a mute.
    void SetPercent(int32_t percent);
    // The same from a fraction of the full level (0.2 is 20 %).
    void SetFraction(double fraction);

    // What a listener hears: 0 while muted, else the level as a fraction.
    double Fraction() const { return muted_ ? 0.0 : percent_ / 100.0; }
    // The factor the samples are scaled by at this level, the mute aside
    // (it silences them on top). The level is a slider position
    // on a cubic curve, as the desktop's own volume sliders are, so that
    // equal steps sound like equal steps: 50 % is about -18 dB.
    double Gain() const;

    bool operator==(const Volume&) const = default;

private:
    int32_t percent_ = kMax;
    bool muted_ = false;
};

} // namespace vidora::media
