#pragma once

#include <functional>

namespace vidora::toolkit {

// The one way for other threads (GStreamer's streaming and bus threads) to get
// work onto the UI thread. Post() may be called from any thread; the function
// runs later on the UI thread, from the event loop, never inside Post().
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual void Post(std::function<void()> fn) = 0;
};

} // namespace vidora::toolkit
