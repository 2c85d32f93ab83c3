#pragma once

#include "media/MediaDevice.h"

#include <cstdint>

namespace vidora::toolkit {
class Form;
class Panel;
} // namespace vidora::toolkit

namespace vidora::media {
class TMediaPlayer;
}

namespace vidora::ui {

// The picture of `width` × `height` scaled into an area of `areaWidth` ×
// `areaHeight` with its proportions kept, as large as fits, centred: the
// area's full width or its full height, black bars on the other sides.
media::DisplayRect FullScreenPicture(int32_t width, int32_t height, int32_t areaWidth,
                                     int32_t areaHeight);

// Full screen: the picture alone over the whole screen. F11 and F toggle it,
// Escape leaves it. The window under it (its bounds, state, layout and
// controls) is left as it is, and the picture goes back to the rectangle the
// layout last gave it; the maximize toggle and whatever else a key or a
// click would change in that window are kept out meanwhile, so that leaving
// gives back the window that was there. Files opened meanwhile fill the
// screen as well.
class FullScreen {
public:
    FullScreen(toolkit::Form& form, toolkit::Panel& display, media::TMediaPlayer& player);
    ~FullScreen();
    FullScreen(const FullScreen&) = delete;
    FullScreen& operator=(const FullScreen&) = delete;

    // The key preview: sets `key` to 0 when the key was full screen's.
    void KeyDown(uint16_t& key, uint8_t shift);
    void Toggle();
    bool On() const;

private:
    void Enter();
    void Left();
    void Place(media::DisplayRect& rect);

    toolkit::Form& form_;
    toolkit::Panel& display_;
    media::TMediaPlayer& player_;
};

} // namespace vidora::ui
