#include "ui/VolumeControl.h"

#include "toolkit/Keys.h"

namespace vidora::ui {

namespace {

constexpr int32_t kNotch = 120;

} // namespace

VolumeControl::VolumeControl(media::MediaDevice& device) : device_(device) {
    device_.SetVolume(volume_);
}

void VolumeControl::Up() {
    media::Volume next = volume_;
    next.Up();
    Apply(next);
}

void VolumeControl::Down() {
    media::Volume next = volume_;
    next.Down();
    Apply(next);
}

void VolumeControl::ToggleMute() {
    media::Volume next = volume_;
    next.ToggleMute();
    Apply(next);
}

void VolumeControl::SetFraction(double fraction) {
    media::Volume next = volume_;
    next.SetFraction(fraction);
    Apply(next);
}

bool VolumeControl::KeyDown(uint16_t key, uint8_t shift) {
    if ((shift & (toolkit::ssCtrl | toolkit::ssAlt)) != 0)
        return false;
    switch (key) {
    case '9':
    case toolkit::VK_SUBTRACT:
        Down();
        return true;
    case '0':
    case toolkit::VK_ADD:
        Up();
        return true;
    case 'M':
        ToggleMute();
        return true;
    default:
        return false;
    }
}

void VolumeControl::Wheel(int32_t delta) {
    // A turn back the other way starts counting afresh.
    if ((delta > 0) != (wheelRest_ > 0))
        wheelRest_ = 0;
    wheelRest_ += delta;
    while (wheelRest_ >= kNotch) {
        wheelRest_ -= kNotch;
        Up();
    }
    while (wheelRest_ <= -kNotch) {
        wheelRest_ += kNotch;
        Down();
    }
}

void VolumeControl::Apply(const media::Volume& next) {
    // A step at either end, or the level a client sets again, is no change.
    if (next == volume_)
        return;
    volume_ = next;
    device_.SetVolume(volume_);
    if (OnChange)
        OnChange(volume_);
}

} // namespace vidora::ui
