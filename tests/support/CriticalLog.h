#pragma once

#include <glib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vidora::test {

// Collects GLib criticals and errors, GStreamer's among them: each one is a
// misuse of an API, which the caller goes on from as if nothing happened, so
// a test that drives GStreamer fails on it. Collecting starts with the first
// Get(); messages still go to stderr as they come.
class CriticalLog {
public:
    static CriticalLog& Get() {
        static CriticalLog log;
        return log;
    }
    // Any thread.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }

    // While the handle lives, criticals whose text contains one of `known`
    // are printed but not collected. Only for faults inside a plugin, on
    // input damaged on purpose, that no caller can avoid; never for a
    // critical that our own calls cause.
    class Tolerance {
    public:
        explicit Tolerance(std::vector<std::string> known) {
            std::lock_guard lock(Get().mutex_);
            Get().tolerated_ = std::move(known);
        }
        ~Tolerance() {
            std::lock_guard lock(Get().mutex_);
            Get().tolerated_.clear();
        }
        Tolerance(const Tolerance&) = delete;
        Tolerance& operator=(const Tolerance&) = delete;
    };

private:
    CriticalLog() {
        g_log_set_default_handler(
            [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
                if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0) {
                    auto* log = static_cast<CriticalLog*>(self);
                    const std::string text = message ? message : "";
                    std::lock_guard lock(log->mutex_);
                    if (std::none_of(log->tolerated_.begin(), log->tolerated_.end(),
                                     [&](const std::string& t) {
                                         return text.find(t) != std::string::npos;
                                     })) {
                        log->messages_.push_back(std::string(domain ? domain : "") + ": " + text);
                    }
                }
                g_log_default_handler(domain, level, message, nullptr);
            },
            this);
    }
    std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<std::string> tolerated_;
};

} // namespace vidora::test
