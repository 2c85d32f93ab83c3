#pragma once

#include "media/MediaDevice.h"
#include "toolkit/CustomControl.h"

#include <array>
#include <functional>
#include <stdexcept>
#include <string>

namespace vidora::toolkit {
class Panel;
}

namespace vidora::media {

// The media control's own failure, carrying its message text.
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum MPBtnType : int {
    btPlay = 0,
    btPause,
    btStop,
    btNext,
    btPrev,
    btStep,
    btBack,
    btRecord,
    btEject,
};
constexpr int kButtonCount = 9;

// The last error that Position, Mode and SetTimeFormat leave when no device is
// open: they must not raise, yet the caller can still tell that nothing was
// asked.
constexpr DeviceResult kNoDeviceError = 0x10000;

using MPButtonSet = std::array<bool, kButtonCount>;

using MPClickEvent =
    std::function<void(toolkit::Control* sender, MPBtnType button, bool& doDefault)>;
using MPPostClickEvent = std::function<void(toolkit::Control* sender, MPBtnType button)>;

// The media control: the program's way to a multimedia device, drawn as a bar
// of transport buttons. Operations that need an open device raise DeviceError
// "No MCI device open" without one; a device's refusal of a command after a
// successful open only becomes the last error.
class TMediaPlayer : public toolkit::CustomControl {
public:
    TMediaPlayer(toolkit::Form* owner, std::string name, MediaDevice& device);
    ~TMediaPlayer() override;

    // Settings.
    void SetVisibleButtons(const MPButtonSet& set);
    void SetEnabledButtons(const MPButtonSet& set);
    const MPButtonSet& EnabledButtons() const { return enabledButtons_; }
    void SetDisplay(toolkit::Panel* display);
    toolkit::Panel* Display() const { return display_; }
    bool AutoEnable() const { return autoEnable_; }
    void SetAutoEnable(bool v);
    bool AutoRewind() const { return autoRewind_; }
    void SetAutoRewind(bool v) { autoRewind_ = v; }
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& v) { fileName_ = v; }

    // Operations.
    void Open();
    void Close();
    void Play();
    void Pause();
    void Stop();
    void Next();
    void Previous();
    void Step();
    void Back();
    void Rewind();
    void Seek(int32_t position);
    void SetTimeFormat(TimeFormat format);
    int32_t Position();
    int32_t Length();
    MediaMode Mode();
    void GetDisplayRect(DisplayRect& rect);
    void SetDisplayRect(const DisplayRect& rect);

    // State.
    bool DeviceOpen() const { return open_; }
    DeviceResult Error() const { return lastError_; }
    int32_t StepCount() const { return stepCount_; }
    const DeviceCaps& Caps() const { return caps_; }
    int32_t NaturalWidth() const { return naturalWidth_; }
    int32_t NaturalHeight() const { return naturalHeight_; }
    // Whether a button can be pressed now (the automatic set, or EnabledButtons
    // when AutoEnable is off).
    bool ButtonEnabled(MPBtnType b) const;
    MPBtnType FocusMark() const { return focusMark_; }
    // The button drawn pressed, or -1.
    int PressedButton() const;
    // Geometry of the bar: width of one button, and where button k starts.
    int32_t ButtonWidth() const;
    // The visible button under x, or -1; where two meet, the left one wins.
    int HitTest(int32_t x) const;

    // A click on `button` as the mouse makes it, for presses that come from
    // outside the bar (the desktop's media keys, a file given at start):
    // nothing happens when the button is hidden or disabled.
    void PressButton(MPBtnType button);

    // Events.
    // Where the picture goes instead of the rectangle asked for, while set:
    // it may change `rect` before the device is given it, and is asked
    // again for the natural picture of each file opened. GetDisplayRect
    // meanwhile answers with the rectangle asked for.
    std::function<void(DisplayRect& rect)> OnPlacePicture;
    MPClickEvent OnClick;
    MPPostClickEvent OnPostClick;
    toolkit::NotifyEvent OnNotify;

    // CustomControl
    void Paint(toolkit::Canvas& canvas) override;
    void MouseDown(toolkit::MouseButton button, int32_t x, int32_t y, bool doubleClick) override;
    void MouseMove(int32_t x, int32_t y) override;
    void MouseUp(toolkit::MouseButton button, int32_t x, int32_t y) override;
    bool KeyDown(uint16_t key, uint8_t shift) override;
    bool WantsArrows() const override { return true; }
    // The bar never gets narrower than its buttons allow and snaps to a whole
    // number of buttons that share their borders.
    void SetWidth(int32_t v) override;
    void SetHeight(int32_t v) override;

private:
    void RequireDevice() const;
    void Click(MPBtnType button, bool fromMouse);
    void RunAction(MPBtnType button);
    void ApplyAutoRule(MPBtnType button);
    void OnDeviceNotify(NotifyResult result);
    int VisibleCount() const;
    int32_t SnapWidth(int32_t v) const;
    // Whether (x, y) lies over visible button `button`.
    bool Over(int button, int32_t x, int32_t y) const;
    // Left edge of visible button `button`, or -1 when it is hidden.
    int32_t ButtonLeft(int button) const;
    // The device's text for `code`, or the fallback when it has none.
    std::string ErrorText(DeviceResult code);

    MediaDevice& device_;
    toolkit::Panel* display_ = nullptr;
    MPButtonSet visible_{};
    MPButtonSet enabledButtons_{};
    MPButtonSet autoSet_{};
    bool autoEnable_ = true;
    bool autoRewind_ = true;
    std::string fileName_;
    bool open_ = false;
    DeviceResult lastError_ = kOk;
    DeviceCaps caps_;
    int32_t stepCount_ = 0;
    int32_t naturalWidth_ = 0;
    int32_t naturalHeight_ = 0;
    // The rectangle asked for last, before OnPlacePicture moved it.
    DisplayRect askedRect_{};
    MPBtnType focusMark_ = btPlay;
    int captured_ = -1;      // button held with the mouse, or -1
    bool drawnDown_ = false; // the captured button is drawn pressed
};

} // namespace vidora::media
