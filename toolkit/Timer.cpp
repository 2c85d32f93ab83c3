#include "toolkit/Timer.h"

#include "toolkit/Application.h"
#include "toolkit/Binding.h"
#include "toolkit/Form.h"

namespace vidora::toolkit {

Timer::Timer(Form* owner, std::string name) : owner_(owner), name_(std::move(name)) {
    owner_->Register(this);
    owner_->App().GetBinding().TimerChanged(*this);
}

Timer::~Timer() {
    owner_->App().GetBinding().TimerDestroyed(*this);
    owner_->Unregister(this);
}

void Timer::SetEnabled(bool v) {
    if (v == enabled_)
        return;
    enabled_ = v;
    owner_->App().GetBinding().TimerChanged(*this);
}

void Timer::SetInterval(int32_t ms) {
    if (ms == interval_)
        return;
    interval_ = ms;
    owner_->App().GetBinding().TimerChanged(*this);
}

void Timer::Tick() {
    if (!enabled_)
        return;
    owner_->App().Dispatch([this] {
        if (OnTimer)
            OnTimer(nullptr);
    });
}

} // namespace vidora::toolkit
