#include "app/CleanupHelper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace vidora::app {
namespace {

// The helper and the program's end of the socket between them.
pid_t helperPid = -1;
int helperSocket = -1;

// At a normal end (the window closed, Exit, SIGTERM or SIGINT through the
// event loop) the program says it is done and waits for the folder to be
// gone, so that whoever waits for the program sees it gone too.
void AwaitCleanup() {
    if (helperSocket >= 0) {
        (void)!send(helperSocket, "x", 1, MSG_NOSIGNAL);
        close(helperSocket);
        helperSocket = -1;
    }
    if (helperPid > 0) {
        while (waitpid(helperPid, nullptr, 0) < 0 && errno == EINTR) {
        }
        helperPid = -1;
    }
}

// The helper's life: until the program says it is done, its end of the
// socket closes with no child of the program holding it, or the program's
// process is gone (its pidfd turns readable).
[[noreturn]] void Watch(int socket, int programFd, const std::string& folder) {
    // Ctrl+C and the session's end reach the whole process group; this one
    // stays for the program's end.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    // Nothing that reads the program's output waits for this one.
    if (const int null = open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    prctl(PR_SET_NAME, "vidora-cleanup", 0, 0, 0);
    pollfd watched[2] = {{socket, POLLIN, 0}, {programFd, POLLIN, 0}};
    const nfds_t count = programFd >= 0 ? 2 : 1;
    while (poll(watched, count, -1) < 0 && errno == EINTR) {
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    _exit(0);
}

} // namespace

bool RemoveWhenDone(const std::string& folder) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    // Opened here, before the fork, so that the helper watches the program
    // even if the program is gone before the helper runs.
    const int programFd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0U));
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        Watch(ends[1], programFd, folder);
    }
    close(ends[1]);
    if (programFd >= 0) {
        close(programFd);
    }
    if (pid < 0) {
        close(ends[0]);
        return false;
    }
    helperPid = pid;
    helperSocket = ends[0];
    std::atexit(AwaitCleanup);
    return true;
}

} // namespace vidora::app
