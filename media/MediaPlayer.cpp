#include "media/MediaPlayer.h"

#include "toolkit/Form.h"

#include <algorithm>
#include <vector>

namespace vidora::media {

namespace {

using toolkit::Canvas;
using toolkit::Color;
using toolkit::Point;
using toolkit::Rect;

// The smallest button: the largest glyph (21 x 16) plus 8 across and 4 down.
constexpr int32_t kMinButtonWidth = 29;
constexpr int32_t kMinBarHeight = 20;

// A glyph is a few filled polygons in a box of its own; the bar centres the
// box on the button.
struct Glyph {
    int32_t width;
    int32_t height;
    std::vector<std::vector<Point>> shapes;
};

std::vector<Point> Box(int32_t x, int32_t y, int32_t w, int32_t h) {
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

std::vector<Point> RightTriangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    return {{x, y}, {x + w, y + h / 2}, {x, y + h}};
}

std::vector<Point> LeftTriangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    return {{x + w, y}, {x, y + h / 2}, {x + w, y + h}};
}

const Glyph& GlyphOf(MPBtnType button) {
    static const Glyph glyphs[kButtonCount] = {
        // Play: one triangle pointing right.
        {6, 11, {RightTriangle(0, 0, 6, 10)}},
        // Pause: two bars.
        {9, 10, {Box(0, 0, 3, 10), Box(6, 0, 3, 10)}},
        // Stop: a square.
        {9, 9, {Box(0, 0, 9, 9)}},
        // Next: a triangle running into a bar.
        {9, 11, {RightTriangle(0, 0, 6, 10), Box(7, 0, 2, 10)}},
        // Previous: a bar, then a triangle pointing left.
        {9, 11, {Box(0, 0, 2, 10), LeftTriangle(3, 0, 6, 10)}},
        // Step: two small triangles pointing right.
        {11, 9, {RightTriangle(0, 0, 5, 8), RightTriangle(6, 0, 5, 8)}},
        // Back: two small triangles pointing left.
        {11, 9, {LeftTriangle(0, 0, 5, 8), LeftTriangle(6, 0, 5, 8)}},
        // Record: a round dot.
        {9, 9, {{{3, 0}, {6, 0}, {9, 3}, {9, 6}, {6, 9}, {3, 9}, {0, 6}, {0, 3}}}},
        // Eject: a triangle pointing up over a bar.
        {10, 10, {{{0, 6}, {5, 0}, {10, 6}}, Box(0, 8, 10, 2)}},
    };
    return glyphs[button];
}

void DrawGlyph(Canvas& canvas, const Glyph& glyph, int32_t x, int32_t y, Color color) {
    for (const auto& shape : glyph.shapes) {
        std::vector<Point> moved;
        moved.reserve(shape.size());
        for (const Point& p : shape)
            moved.push_back({p.x + x, p.y + y});
        canvas.Polygon(moved, color);
    }
}

} // namespace

TMediaPlayer::TMediaPlayer(toolkit::Form* owner, std::string name, MediaDevice& device)
    : CustomControl(owner, std::move(name)), device_(device) {
    // The bar is the first stop of the window's keyboard focus.
    SetTabStop(true);
    SetTabOrder(0);
    device_.SetNotifyHandler([this](NotifyResult result) { OnDeviceNotify(result); });
}

TMediaPlayer::~TMediaPlayer() {
    Close();
    // The device may outlive the control (tests share one): it must not call
    // back into a control that is gone.
    device_.SetNotifyHandler(nullptr);
}

void TMediaPlayer::SetVisibleButtons(const MPButtonSet& set) {
    visible_ = set;
    if (Width() != 0)
        SetWidth(Width());
    Invalidate();
}

void TMediaPlayer::SetEnabledButtons(const MPButtonSet& set) {
    enabledButtons_ = set;
    Invalidate();
}

void TMediaPlayer::SetDisplay(toolkit::Panel* display) {
    display_ = display;
    device_.PrepareWindow(display != nullptr ? display->Surface() : nullptr);
}

void TMediaPlayer::SetAutoEnable(bool v) {
    autoEnable_ = v;
    Invalidate();
}

void TMediaPlayer::SetWidth(int32_t v) {
    CustomControl::SetWidth(SnapWidth(v));
}

void TMediaPlayer::SetHeight(int32_t v) {
    CustomControl::SetHeight(std::max(v, kMinBarHeight));
}

int TMediaPlayer::VisibleCount() const {
    return static_cast<int>(std::count(visible_.begin(), visible_.end(), true));
}

int32_t TMediaPlayer::SnapWidth(int32_t v) const {
    const int n = VisibleCount();
    if (n == 0)
        return v;
    const int32_t buttonWidth = std::max((v - 1) / n + 1, kMinButtonWidth);
    return n * (buttonWidth - 1) + 1;
}

int32_t TMediaPlayer::ButtonWidth() const {
    const int n = VisibleCount();
    return n == 0 ? 0 : (Width() - 1) / n + 1;
}

int32_t TMediaPlayer::ButtonLeft(int button) const {
    if (button < 0 || button >= kButtonCount || !visible_[button])
        return -1;
    int k = 0;
    for (int b = 0; b < button; ++b)
        k += visible_[b] ? 1 : 0;
    return k * (ButtonWidth() - 1);
}

int TMediaPlayer::HitTest(int32_t x) const {
    const int32_t width = ButtonWidth();
    int k = 0;
    for (int b = 0; b < kButtonCount; ++b) {
        if (!visible_[b])
            continue;
        // Both ends belong to the button; searching from the left makes the
        // left one win where two share a border.
        const int32_t start = k * (width - 1);
        if (x >= start && x <= start + width)
            return b;
        ++k;
    }
    return -1;
}

bool TMediaPlayer::Over(int button, int32_t x, int32_t y) const {
    const int32_t start = ButtonLeft(button);
    return start >= 0 && x >= start && x <= start + ButtonWidth() && y >= 0 && y < Height();
}

bool TMediaPlayer::ButtonEnabled(MPBtnType b) const {
    return autoEnable_ ? autoSet_[b] : enabledButtons_[b];
}

int TMediaPlayer::PressedButton() const {
    return captured_ >= 0 && drawnDown_ ? captured_ : -1;
}

void TMediaPlayer::RequireDevice() const {
    if (!open_)
        throw DeviceError("No MCI device open");
}

std::string TMediaPlayer::ErrorText(DeviceResult code) {
    std::string text = device_.ErrorText(code);
    return text.empty() ? std::string("Unknown error code") : text;
}

// --- Operations -----------------------------------------------------------

void TMediaPlayer::Open() {
    if (open_)
        Close();
    lastError_ = device_.Open(fileName_);
    if (lastError_ != kOk)
        throw DeviceError(ErrorText(lastError_));
    open_ = true;

    // Right after the open the device still counts in its own unit (frames
    // for a picture), which is what Step and Back move by.
    int32_t length = 0;
    lastError_ = device_.GetLength(length);
    stepCount_ = length / 10;

    caps_ = device_.Capabilities();
    naturalWidth_ = 0;
    naturalHeight_ = 0;
    if (caps_.HasVideo) {
        if (display_ != nullptr) {
            lastError_ = device_.SetWindow(display_->Surface());
            // A device that cannot draw into the panel would keep refusing:
            // stop offering it the panel for this and every later file.
            if (lastError_ != kOk)
                display_ = nullptr;
        }
        DisplayRect rect;
        lastError_ = device_.GetDisplayRect(rect);
        if (lastError_ == kOk) {
            naturalWidth_ = rect.Width;
            naturalHeight_ = rect.Height;
            if (OnPlacePicture)
                SetDisplayRect(rect);
        }
    }

    autoSet_ = {};
    autoSet_[btNext] = true;
    autoSet_[btPrev] = true;
    autoSet_[btStep] = caps_.CanStep;
    autoSet_[btBack] = caps_.CanStep;
    autoSet_[btPlay] = caps_.CanPlay;
    autoSet_[btRecord] = caps_.CanRecord;
    autoSet_[btEject] = caps_.CanEject;
    if (Mode() == MediaMode::Playing)
        ApplyAutoRule(btPlay);
    Invalidate();
}

void TMediaPlayer::Close() {
    if (!open_)
        return;
    lastError_ = device_.Close();
    // A device that refuses to close stays in use; closing must never fail
    // loudly, since it also runs from the destructor.
    if (lastError_ != kOk)
        return;
    open_ = false;
    autoSet_ = {};
    Invalidate();
}

void TMediaPlayer::Play() {
    RequireDevice();
    if (autoRewind_ && Position() == Length())
        Rewind();
    lastError_ = device_.Play();
}

void TMediaPlayer::Pause() {
    RequireDevice();
    const MediaMode mode = Mode();
    if (mode == MediaMode::Playing) {
        lastError_ = device_.Pause();
    } else if (mode == MediaMode::Paused) {
        lastError_ = device_.Resume();
        if (lastError_ != kOk)
            Play();
    }
}

void TMediaPlayer::Stop() {
    RequireDevice();
    lastError_ = device_.Stop();
}

void TMediaPlayer::Next() {
    RequireDevice();
    lastError_ = device_.SeekToEnd();
}

void TMediaPlayer::Previous() {
    RequireDevice();
    lastError_ = device_.SeekToStart();
}

void TMediaPlayer::Step() {
    RequireDevice();
    if (!caps_.HasVideo)
        return;
    if (autoRewind_ && Position() == Length())
        Rewind();
    lastError_ = device_.Step(stepCount_);
}

void TMediaPlayer::Back() {
    RequireDevice();
    if (!caps_.HasVideo)
        return;
    lastError_ = device_.Step(-stepCount_);
}

void TMediaPlayer::Rewind() {
    RequireDevice();
    lastError_ = device_.SeekToStart();
}

void TMediaPlayer::Seek(int32_t position) {
    RequireDevice();
    lastError_ = device_.Seek(position);
}

void TMediaPlayer::SetTimeFormat(TimeFormat format) {
    if (!open_) {
        lastError_ = kNoDeviceError;
        return;
    }
    lastError_ = device_.SetTimeFormat(format);
}

int32_t TMediaPlayer::Position() {
    if (!open_) {
        lastError_ = kNoDeviceError;
        return 0;
    }
    int32_t position = 0;
    lastError_ = device_.GetPosition(position);
    return position;
}

int32_t TMediaPlayer::Length() {
    RequireDevice();
    int32_t length = 0;
    lastError_ = device_.GetLength(length);
    return length;
}

MediaMode TMediaPlayer::Mode() {
    if (!open_) {
        lastError_ = kNoDeviceError;
        return MediaMode::NotReady;
    }
    MediaMode mode = MediaMode::NotReady;
    lastError_ = device_.GetMode(mode);
    return mode;
}

void TMediaPlayer::GetDisplayRect(DisplayRect& rect) {
    if (!open_ || !caps_.HasVideo)
        return;
    // While a handler places the picture, the caller is told what it asked
    // for, as though the handler were not there.
    if (OnPlacePicture) {
        rect = askedRect_;
        return;
    }
    DisplayRect got;
    lastError_ = device_.GetDisplayRect(got);
    if (lastError_ == kOk)
        rect = got;
}

void TMediaPlayer::SetDisplayRect(const DisplayRect& rect) {
    if (!open_ || !caps_.HasVideo)
        return;
    DisplayRect placed = rect;
    if (rect.Width == 0 && rect.Height == 0) {
        placed.Width = naturalWidth_;
        placed.Height = naturalHeight_;
    }
    askedRect_ = placed;
    if (OnPlacePicture)
        OnPlacePicture(placed);
    lastError_ = device_.SetDisplayRect(placed);
}

// --- Buttons ---------------------------------------------------------------

void TMediaPlayer::RunAction(MPBtnType button) {
    switch (button) {
    case btPlay:
        Play();
        break;
    case btPause:
        Pause();
        break;
    case btStop:
        Stop();
        break;
    case btNext:
        Next();
        break;
    case btPrev:
        Previous();
        break;
    case btStep:
        Step();
        break;
    case btBack:
        Back();
        break;
    case btRecord:
    case btEject:
        // No device here records or ejects; the buttons stay hidden, but a
        // press still needs a device like every other action.
        RequireDevice();
        break;
    }
}

void TMediaPlayer::ApplyAutoRule(MPBtnType button) {
    switch (button) {
    case btPlay:
    case btRecord:
        autoSet_[btPlay] = false;
        autoSet_[btRecord] = false;
        autoSet_[btPause] = true;
        autoSet_[btStop] = true;
        break;
    case btPause:
        if (caps_.CanPlay)
            autoSet_[btPlay] = true;
        if (caps_.CanRecord)
            autoSet_[btRecord] = true;
        break;
    case btStop:
    case btNext:
    case btPrev:
    case btStep:
    case btBack:
    case btEject:
        if (caps_.CanPlay)
            autoSet_[btPlay] = true;
        if (caps_.CanRecord)
            autoSet_[btRecord] = true;
        autoSet_[btPause] = false;
        autoSet_[btStop] = false;
        break;
    }
}

void TMediaPlayer::Click(MPBtnType button, bool fromMouse) {
    bool doDefault = true;
    if (OnClick)
        OnClick(this, button, doDefault);
    if (doDefault) {
        RunAction(button);
        if (OnPostClick)
            OnPostClick(this, button);
    }
    // The mouse only updates the buttons after a command the device took;
    // Space updates them whatever became of the command.
    if (!autoEnable_)
        return;
    if (fromMouse && (lastError_ != kOk || !open_))
        return;
    ApplyAutoRule(button);
    Invalidate();
}

void TMediaPlayer::OnDeviceNotify(NotifyResult) {
    // The notification arrives from the event loop: whatever a handler
    // raises goes to the error display, like any other event's failure.
    Raise([this] {
        if (Mode() == MediaMode::Stopped) {
            ApplyAutoRule(btStop);
            Invalidate();
        }
        if (OnNotify)
            OnNotify(this);
    });
}

// --- Input -------------------------------------------------------------------

void TMediaPlayer::MouseDown(toolkit::MouseButton button, int32_t x, int32_t, bool) {
    // A double click arrives as a further press and is handled as one.
    if (button != toolkit::MouseButton::Left)
        return;
    const int hit = HitTest(x);
    if (hit < 0 || !ButtonEnabled(static_cast<MPBtnType>(hit)))
        return;
    focusMark_ = static_cast<MPBtnType>(hit);
    captured_ = hit;
    drawnDown_ = true;
    Invalidate();
}

void TMediaPlayer::PressButton(MPBtnType button) {
    // The mouse cannot reach the bar while a box is open.
    if (Owner() != nullptr && Owner()->InputBlocked())
        return;
    Raise([=, this] {
        if (button < 0 || button >= kButtonCount || !visible_[button] || !ButtonEnabled(button))
            return;
        // As a press and release over the button: the focus mark moves to it.
        focusMark_ = button;
        Invalidate();
        Click(button, true);
    });
}

void TMediaPlayer::MouseMove(int32_t x, int32_t y) {
    if (captured_ < 0)
        return;
    const bool over = Over(captured_, x, y);
    if (over == drawnDown_)
        return;
    drawnDown_ = over;
    Invalidate();
}

void TMediaPlayer::MouseUp(toolkit::MouseButton button, int32_t x, int32_t y) {
    if (button != toolkit::MouseButton::Left || captured_ < 0)
        return;
    const auto pressed = static_cast<MPBtnType>(captured_);
    // The release point counts as a last move: a click needs the pointer
    // over the button when the button comes up.
    const bool click = Over(captured_, x, y);
    captured_ = -1;
    drawnDown_ = false;
    Invalidate();
    if (click)
        Click(pressed, true);
}

bool TMediaPlayer::KeyDown(uint16_t key, uint8_t) {
    switch (key) {
    case toolkit::VK_SPACE:
        if (enabledButtons_[focusMark_])
            Click(focusMark_, false);
        return true;
    case toolkit::VK_LEFT:
        for (int b = focusMark_ - 1; b >= 0; --b) {
            if (visible_[b]) {
                focusMark_ = static_cast<MPBtnType>(b);
                Invalidate();
                break;
            }
        }
        return true;
    case toolkit::VK_RIGHT:
        for (int b = focusMark_ + 1; b < kButtonCount; ++b) {
            if (visible_[b]) {
                focusMark_ = static_cast<MPBtnType>(b);
                Invalidate();
                break;
            }
        }
        return true;
    default:
        return false;
    }
}

// --- Drawing -----------------------------------------------------------------

void TMediaPlayer::Paint(Canvas& canvas) {
    const int32_t width = ButtonWidth();
    for (int b = 0; b < kButtonCount; ++b) {
        const int32_t left = ButtonLeft(b);
        if (left < 0)
            continue;
        const auto type = static_cast<MPBtnType>(b);
        const Rect face{left, 0, width, Height()};
        const bool down = PressedButton() == b;
        canvas.FillRect(face, toolkit::kButtonFace);
        canvas.ButtonFrame(face, down);

        const Glyph& glyph = GlyphOf(type);
        const int32_t shift = down ? 1 : 0;
        const int32_t gx = left + (width - glyph.width) / 2 + shift;
        const int32_t gy = (Height() - glyph.height) / 2 + shift;
        if (ButtonEnabled(type)) {
            DrawGlyph(canvas, glyph, gx, gy, toolkit::kButtonText);
        } else {
            // The etched look of a disabled glyph: a light copy under a grey one.
            DrawGlyph(canvas, glyph, gx + 1, gy + 1, toolkit::kHighlightWhite);
            DrawGlyph(canvas, glyph, gx, gy, toolkit::kGrayText);
        }

        if (Focused() && focusMark_ == type)
            canvas.FocusRect(Rect{left + 3, 3, width - 6, Height() - 6});
    }
}

} // namespace vidora::media
