#pragma once

#include <QObject>

class QSocketNotifier;

namespace vidora::toolkit {
class Application;
}

namespace vidora::app {

// SIGTERM and SIGINT end the program as closing its window does: the event
// loop quits and everything the run made is undone on the way out (the
// device closed, the run's temporary folder removed), where the default
// action would end the process on the spot.
class QuitOnSignal : public QObject {
public:
    explicit QuitOnSignal(toolkit::Application& app);
    ~QuitOnSignal() override;
    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;

private:
    void Arrived();

    toolkit::Application& app_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace vidora::app
