#include "toolkit/Form.h"

#include "toolkit/Application.h"
#include "toolkit/Binding.h"
#include "toolkit/Timer.h"

#include <algorithm>

namespace vidora::toolkit {

Form::Form(Application& app, std::string name) : Control(nullptr, std::move(name)), app_(app) {
    SetMirrorForm(this);
}

Form::~Form() {
    app_.GetBinding().Destroyed(*this);
}

void Form::Register(Control* c) {
    controls_.push_back(c);
}

void Form::Unregister(Control* c) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
    if (active_ == c)
        active_ = nullptr;
    if (fullScreen_ == c)
        fullScreen_ = nullptr;
}

void Form::Register(Timer* t) {
    timers_.push_back(t);
}

void Form::Unregister(Timer* t) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

int32_t Form::ClientWidth() const {
    const FrameMargins f = app_.GetBinding().Frame(IsZoomed());
    return Width() - f.left - f.right;
}

int32_t Form::ClientHeight() const {
    const FrameMargins f = app_.GetBinding().Frame(IsZoomed());
    const int32_t menu = menu_ != nullptr ? app_.GetBinding().MenuBarHeight() : 0;
    return Height() - f.top - f.bottom - menu;
}

void Form::SetActiveControl(Control* c) {
    if (c == active_)
        return;
    active_ = c;
    Changed(Aspect::Focus);
}

Control* Form::FirstTabStop() const {
    Control* best = nullptr;
    for (Control* c : controls_) {
        if (c == this || !c->TabStop() || !c->Enabled() || !c->Visible())
            continue;
        if (best == nullptr || c->TabOrder() < best->TabOrder())
            best = c;
    }
    return best;
}

void Form::SetBoundsQuietly(int32_t left, int32_t top, int32_t width, int32_t height) {
    resizeQuiet_ = true;
    SetLeft(left);
    SetTop(top);
    SetWidth(width);
    SetHeight(height);
    resizeQuiet_ = false;
}

void Form::Resized() {
    if (!resizeQuiet_)
        RaiseResize();
}

void Form::RaiseResize() {
    if (OnResize)
        OnResize(this);
}

void Form::Create() {
    if (OnCreate)
        OnCreate(this);
}

void Form::RememberNormalBounds() {
    if (state_ != WindowState::Normal)
        return;
    normalLeft_ = Left();
    normalTop_ = Top();
    normalWidth_ = Width();
    normalHeight_ = Height();
}

void Form::ShowWindow(int command) {
    switch (command) {
    case SW_MAXIMIZE: {
        if (state_ == WindowState::Maximized)
            return;
        RememberNormalBounds();
        state_ = WindowState::Maximized;
        const Rect area = app_.GetBinding().WorkArea();
        SetBoundsQuietly(area.left, area.top, area.width, area.height);
        Changed(Aspect::State);
        RaiseResize();
        return;
    }
    case SW_SHOWNORMAL:
    case SW_RESTORE: {
        if (state_ == WindowState::Normal)
            return;
        state_ = WindowState::Normal;
        SetBoundsQuietly(normalLeft_, normalTop_, normalWidth_, normalHeight_);
        Changed(Aspect::State);
        RaiseResize();
        return;
    }
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED: {
        if (state_ == WindowState::Minimized)
            return;
        RememberNormalBounds();
        // A minimized window keeps its last layout; its size is not its own.
        state_ = WindowState::Minimized;
        Changed(Aspect::State);
        return;
    }
    default:
        return;
    }
}

void Form::EnterFullScreen(Control& shown) {
    if (fullScreen_ != nullptr)
        return;
    fullScreen_ = &shown;
    Changed(Aspect::FullScreen);
}

void Form::LeaveFullScreen() {
    if (fullScreen_ == nullptr)
        return;
    fullScreen_ = nullptr;
    Changed(Aspect::FullScreen);
    if (OnLeaveFullScreen)
        OnLeaveFullScreen(this);
}

void Form::Close() {
    app_.Terminate(0);
}

bool Form::InputBlocked() const {
    return app_.Modal();
}

void Form::UserResize(int32_t width, int32_t height) {
    app_.Dispatch([=, this] {
        if (width == Width() && height == Height())
            return;
        SetBoundsQuietly(Left(), Top(), width, height);
        RaiseResize();
    });
}

void Form::UserMove(int32_t left, int32_t top) {
    resizeQuiet_ = true;
    SetLeft(left);
    SetTop(top);
    resizeQuiet_ = false;
}

void Form::UserShowWindow(int command) {
    app_.Dispatch([=, this] { ShowWindow(command); });
}

void Form::UserLeaveFullScreen() {
    app_.Dispatch([this] { LeaveFullScreen(); });
}

bool Form::UserKeyDown(uint16_t key, uint8_t shift) {
    if (InputBlocked())
        return false;
    app_.Dispatch([&] {
        if (OnKeyDown)
            OnKeyDown(this, key, shift);
    });
    if (key == 0)
        return true;
    if (active_ == nullptr || !active_->Enabled())
        return false;
    Control* target = active_;
    bool used = false;
    app_.Dispatch([&] { used = target->KeyDown(key, shift); });
    return used;
}

void Form::UserClose() {
    if (InputBlocked())
        return;
    app_.Dispatch([this] { Close(); });
}

void Form::UserDropFiles(const std::vector<std::string>& files) {
    if (InputBlocked() || files.empty())
        return;
    app_.Dispatch([&, this] {
        if (OnDropFiles)
            OnDropFiles(this, files);
    });
}

} // namespace vidora::toolkit
