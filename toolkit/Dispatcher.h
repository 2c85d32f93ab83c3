#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vidora::toolkit {

// A repeating call made by a Dispatcher; destroying the handle stops it, also
// from inside the call itself.
class RepeatingCall {
public:
    virtual ~RepeatingCall() = default;
};

// The one way for other threads (GStreamer's streaming and bus threads) to get
// work onto the UI thread. Post() may be called from any thread; the function
// runs later on the UI thread, from the event loop, never inside Post().
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual void Post(std::function<void()> fn) = 0;
    // UI thread only. Runs `fn` on the UI thread from the event loop every
    // `periodMs` milliseconds of the binding's clock, the first time one
    // period from now, for as long as the handle lives.
    virtual std::unique_ptr<RepeatingCall> Repeat(int32_t periodMs, std::function<void()> fn) = 0;
};

} // namespace vidora::toolkit
