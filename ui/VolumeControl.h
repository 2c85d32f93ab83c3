#pragma once

#include "media/MediaDevice.h"
#include "media/Volume.h"

#include <cstdint>
#include <functional>

namespace vidora::ui {

// The user's volume over the device: the keys that change it, the wheel over
// the picture, and the desktop's media controls all go through here, and the
// device is told at once. It starts at full level, unmuted, at every start.
class VolumeControl {
public:
    explicit VolumeControl(media::MediaDevice& device);

    const media::Volume& Level() const { return volume_; }

    void Up();
    void Down();
    void ToggleMute();
    // A fraction of the full level, as the desktop's media controls give it.
    void SetFraction(double fraction);

    // `9` and the keypad's minus turn it down, `0` and the keypad's plus up,
    // `M` mutes and unmutes; with Ctrl or Alt held they are other keys. True
    // when the key was one of them.
    bool KeyDown(uint16_t key, uint8_t shift);
    // One step for each notch of the wheel; a wheel that turns in finer
    // steps moves the volume once its turns add up to a notch.
    void Wheel(int32_t delta);

    // Runs after every change, on the UI thread.
    std::function<void(const media::Volume&)> OnChange;

private:
    void Apply(const media::Volume& next);

    media::MediaDevice& device_;
    media::Volume volume_;
    int32_t wheelRest_ = 0;
};

} // namespace vidora::ui
