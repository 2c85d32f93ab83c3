#include "ui/FullScreen.h"

#include "media/MediaPlayer.h"
#include "toolkit/Application.h"
#include "toolkit/Binding.h"
#include "toolkit/Control.h"
#include "toolkit/Form.h"
#include "toolkit/Keys.h"

namespace vidora::ui {

using media::DisplayRect;
using namespace vidora::toolkit;

DisplayRect FullScreenPicture(int32_t width, int32_t height, int32_t areaWidth,
                              int32_t areaHeight) {
    if (width <= 0 || height <= 0 || areaWidth <= 0 || areaHeight <= 0)
        return DisplayRect{0, 0, areaWidth, areaHeight};
    // Whichever side the picture reaches first decides; the other follows,
    // rounded to the nearest pixel, in 64 bits so that no size overflows.
    const int64_t byHeight = (int64_t{width} * areaHeight * 2 + height) / (2 * int64_t{height});
    if (byHeight <= areaWidth) {
        const auto w = static_cast<int32_t>(byHeight);
        return DisplayRect{(areaWidth - w) / 2, 0, w, areaHeight};
    }
    const auto h =
        static_cast<int32_t>((int64_t{height} * areaWidth * 2 + width) / (2 * int64_t{width}));
    return DisplayRect{0, (areaHeight - h) / 2, areaWidth, h};
}

FullScreen::FullScreen(Form& form, Panel& display, media::TMediaPlayer& player)
    : form_(form), display_(display), player_(player) {
    form_.OnLeaveFullScreen = [this](Control*) { Left(); };
}

FullScreen::~FullScreen() {
    form_.OnLeaveFullScreen = nullptr;
    player_.OnPlacePicture = nullptr;
}

bool FullScreen::On() const {
    return form_.FullScreen();
}

void FullScreen::KeyDown(uint16_t& key, uint8_t shift) {
    // Alt+F is the File menu's, Ctrl+F nothing of ours.
    const bool plain = (shift & (ssAlt | ssCtrl)) == 0;
    if (key == VK_F11 || (key == 'F' && plain)) {
        Toggle();
        key = 0;
    } else if (On() && (key == VK_ESCAPE || key == VK_RETURN)) {
        // Enter would maximize or restore the window underneath.
        if (key == VK_ESCAPE)
            form_.LeaveFullScreen();
        key = 0;
    }
}

void FullScreen::Toggle() {
    if (On())
        form_.LeaveFullScreen();
    else
        Enter();
}

void FullScreen::Enter() {
    DisplayRect layout{};
    player_.GetDisplayRect(layout);
    form_.EnterFullScreen(display_);
    player_.OnPlacePicture = [this](DisplayRect& rect) { Place(rect); };
    if (player_.DeviceOpen())
        player_.SetDisplayRect(layout);
}

void FullScreen::Place(DisplayRect& rect) {
    const Rect screen = form_.App().GetBinding().ScreenOf(form_);
    rect = FullScreenPicture(player_.NaturalWidth(), player_.NaturalHeight(), screen.width,
                             screen.height);
}

void FullScreen::Left() {
    // What the layout asked for while the picture was on the screen.
    DisplayRect layout{};
    player_.GetDisplayRect(layout);
    player_.OnPlacePicture = nullptr;
    if (player_.DeviceOpen())
        player_.SetDisplayRect(layout);
}

} // namespace vidora::ui
