#include "toolkit/headless/HeadlessBinding.h"

#include "toolkit/Menu.h"
#include "toolkit/OpenDialog.h"
#include "toolkit/Timer.h"

namespace vidora::toolkit {

void HeadlessSurface::Present(std::shared_ptr<const VideoFrame> frame) {
    std::lock_guard lock(mutex_);
    last_ = std::move(frame);
    ++presented_;
}

void HeadlessSurface::SetPictureRect(int32_t left, int32_t top, int32_t width, int32_t height) {
    std::lock_guard lock(mutex_);
    rect_ = Rect{left, top, width, height};
}

void HeadlessSurface::Clear() {
    std::lock_guard lock(mutex_);
    last_.reset();
}

Rect HeadlessSurface::PictureRect() const {
    std::lock_guard lock(mutex_);
    return rect_;
}

int HeadlessSurface::FramesPresented() const {
    std::lock_guard lock(mutex_);
    return presented_;
}

std::shared_ptr<const VideoFrame> HeadlessSurface::LastFrame() const {
    std::lock_guard lock(mutex_);
    return last_;
}

FrameMargins HeadlessBinding::Frame(bool maximized) const {
    return maximized ? maximizedFrame : normalFrame;
}

void HeadlessBinding::Destroyed(Control& control) {
    surfaces_.erase(&control);
}

void HeadlessBinding::TimerChanged(Timer& timer) {
    timers_[&timer] = &timer;
    if (timer.Enabled())
        due_[&timer] = now_ + timer.Interval();
    else
        due_.erase(&timer);
}

void HeadlessBinding::TimerDestroyed(Timer& timer) {
    due_.erase(&timer);
    timers_.erase(&timer);
}

void HeadlessBinding::Advance(int64_t ms) {
    const int64_t target = now_ + ms;
    for (;;) {
        const Timer* next = nullptr;
        int64_t when = target;
        for (const auto& [t, due] : due_) {
            if (due <= when && (next == nullptr || due < when)) {
                next = t;
                when = due;
            }
        }
        if (const auto callDue = calls_.NextDue();
            callDue && *callDue <= when && (next == nullptr || *callDue < when)) {
            now_ = *callDue;
            calls_.RunOne(now_);
            continue;
        }
        if (next == nullptr)
            break;
        now_ = when;
        Timer* timer = timers_.at(next);
        due_[next] = when + std::max<int32_t>(timer->Interval(), 1);
        timer->Tick();
    }
    if (now_ < target)
        now_ = target;
}

size_t HeadlessBinding::RunPending() {
    size_t ran = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(postMutex_);
            if (posted_.empty())
                return ran;
            job = std::move(posted_.front());
            posted_.pop_front();
        }
        job();
        ++ran;
    }
}

void HeadlessBinding::Post(std::function<void()> fn) {
    std::lock_guard lock(postMutex_);
    posted_.push_back(std::move(fn));
}

std::unique_ptr<RepeatingCall> HeadlessBinding::Repeat(int32_t periodMs, std::function<void()> fn) {
    return calls_.Add(now_, periodMs, std::move(fn));
}

HeadlessSurface* HeadlessBinding::SurfaceOf(Panel& panel) {
    auto& slot = surfaces_[&panel];
    if (!slot)
        slot = std::make_unique<HeadlessSurface>();
    return slot.get();
}

void HeadlessBinding::MessageBox(const std::string& title, const std::string& text, BoxIcon icon) {
    boxes.push_back(Box{title, text, icon});
    if (onBox)
        onBox(boxes.back());
}

bool HeadlessBinding::RunOpenDialog(OpenDialog& dialog, std::string& fileName) {
    dialogStarts.push_back(dialog.FileName());
    if (onDialog)
        onDialog();
    if (dialogAnswers.empty())
        return false;
    std::optional<std::string> answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    if (!answer)
        return false;
    fileName = *answer;
    return true;
}

void HeadlessBinding::ShowPopup(PopupMenu& menu, Control&, int32_t, int32_t) {
    popupsShown.push_back(menu.Name());
}

void HeadlessBinding::Show(Form&) {
    shown = true;
}

void HeadlessBinding::Quit(int code) {
    quitRequested = true;
    quitCode = code;
}

} // namespace vidora::toolkit
