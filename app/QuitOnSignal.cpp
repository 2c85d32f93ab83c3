#include "app/QuitOnSignal.h"

#include "toolkit/Application.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace vidora::app {

namespace {

// The handler may only write: the event loop reads the signal's number from
// the other end of the pipe, on the UI thread.
int g_pipe[2] = {-1, -1};

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &number, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT};

} // namespace

QuitOnSignal::QuitOnSignal(toolkit::Application& app) : app_(app) {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Arrived(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal() {
    if (notifier_ == nullptr)
        return;
    // A signal from here on ends the process at once, as it would have
    // before: the run is being undone already.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitOnSignal::Arrived() {
    unsigned char number = 0;
    int last = 0;
    while (::read(g_pipe[0], &number, 1) == 1)
        last = number;
    if (last == 0)
        return;
    // The shell's convention for a program ended by a signal; the event
    // loop quits also from within a box that is open.
    app_.Terminate(128 + last);
}

} // namespace vidora::app
