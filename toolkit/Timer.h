#pragma once

#include "toolkit/Control.h"

#include <string>

namespace vidora::toolkit {

// A periodic tick on the UI thread, delivered also while a modal box runs.
// Enabling a running timer does not restart its period; the first tick of a
// timer switched on comes one interval later.
class Timer {
public:
    Timer(Form* owner, std::string name);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    const std::string& Name() const { return name_; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    int32_t Interval() const { return interval_; }
    void SetInterval(int32_t ms);

    NotifyEvent OnTimer;
    // Called by the binding when the period has passed.
    void Tick();

private:
    Form* owner_;
    std::string name_;
    bool enabled_ = true;
    int32_t interval_ = 1000;
};

} // namespace vidora::toolkit
