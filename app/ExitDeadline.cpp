#include "app/ExitDeadline.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace vidora::app {

void ArmExitDeadline(int code, std::chrono::milliseconds deadline) {
    // Detached: the process's normal end takes it down with everything else.
    std::thread([code, deadline] {
        std::this_thread::sleep_for(deadline);
        static const char line[] = "vidora: the end took too long; ending at once\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, sizeof line - 1);
        // No destructors and no exit handlers: they are what hangs.
        ::_exit(code);
    }).detach();
}

} // namespace vidora::app
