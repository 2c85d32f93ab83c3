#include "app/Terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace vidora::app {
namespace {

// The path of the terminal `fd` is, or empty.
std::string TerminalPath(int fd) {
    char path[PATH_MAX];
    return isatty(fd) && ttyname_r(fd, path, sizeof(path)) == 0 ? std::string(path) : std::string();
}

void LeaveControllingTerminal() {
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return;
    }
    // A session leader that lets go of its terminal hangs up the terminal's
    // foreground group, which may be the program itself.
    const bool leader = getsid(0) == getpid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction hup {};
    struct sigaction cont {};
    if (leader) {
        sigaction(SIGHUP, &ignore, &hup);
        sigaction(SIGCONT, &ignore, &cont);
    }
    ioctl(tty, TIOCNOTTY);
    if (leader) {
        sigaction(SIGHUP, &hup, nullptr);
        sigaction(SIGCONT, &cont, nullptr);
    }
    close(tty);
}

} // namespace

std::vector<std::string> LeaveTerminal() {
    LeaveControllingTerminal();
    if (isatty(STDIN_FILENO)) {
        if (const int null = open("/dev/null", O_RDONLY | O_CLOEXEC); null >= 0) {
            dup2(null, STDIN_FILENO);
            close(null);
        }
    }
    if (DIR* dir = opendir("/proc/self/fd"); dir != nullptr) {
        std::vector<int> others;
        while (const dirent* e = readdir(dir)) {
            const int fd = std::atoi(e->d_name);
            if (fd > STDERR_FILENO && fd != dirfd(dir) && isatty(fd)) {
                others.push_back(fd);
            }
        }
        closedir(dir);
        for (int fd : others) {
            close(fd);
        }
    }
    std::vector<std::string> paths;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (std::string path = TerminalPath(fd); !path.empty()) {
            paths.push_back(std::move(path));
        }
    }
    return paths;
}

void ReopenTerminalOutputs(const std::vector<std::string>& paths) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        const std::string path = TerminalPath(fd);
        if (path.empty()) {
            continue;
        }
        bool granted = false;
        for (const std::string& p : paths) {
            granted = granted || p == path;
        }
        const int fresh = granted ? open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
        if (fresh >= 0) {
            dup2(fresh, fd);
            close(fresh);
        }
    }
}

} // namespace vidora::app
