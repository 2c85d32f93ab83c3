#include "tests/support/PulseServer.h"

#include "tests/support/MediaFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vidora::test {

PulseServer::PulseServer(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir + "/run");
    // A client that finds the server gone must not start one itself.
    std::ofstream(dir + "/client.conf") << "autospawn = no\n";
    const std::vector<std::string> env{"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir + "/run",
                                       "PULSE_RUNTIME_PATH=" + dir + "/run/pulse",
                                       "PULSE_STATE_PATH=" + dir + "/state", "PATH=/usr/bin:/bin"};
    const std::vector<std::string> argv{"pulseaudio",
                                        "--daemonize=no",
                                        "--exit-idle-time=-1",
                                        "-n",
                                        "--use-pid-file=no",
                                        "--load=module-native-protocol-unix socket=" + Socket() +
                                            " auth-anonymous=1",
                                        "--load=module-null-sink sink_name=test"};
    std::vector<char*> a;
    for (const auto& s : argv) {
        a.push_back(const_cast<char*>(s.c_str()));
    }
    a.push_back(nullptr);
    std::vector<char*> e;
    for (const auto& s : env) {
        e.push_back(const_cast<char*>(s.c_str()));
    }
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir + "/server.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, "/usr/bin/pulseaudio", &actions, nullptr, a.data(), e.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

PulseServer::~PulseServer() {
    Kill(SIGKILL);
}

bool PulseServer::Answers(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        if (Pactl({"info"}, nullptr) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (pid_ > 0 && std::chrono::steady_clock::now() < end);
    return false;
}

int PulseServer::SinkInputs() const {
    std::string out;
    if (Pactl({"list", "short", "sink-inputs"}, &out) != 0) {
        return -1;
    }
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

void PulseServer::Kill(int signal) {
    if (pid_ > 0) {
        kill(pid_, signal);
        if (signal != SIGSTOP) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
}

void PulseServer::SetClientEnvironment() const {
    setenv("PULSE_SERVER", ("unix:" + Socket()).c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (dir_ + "/client.conf").c_str(), 1);
}

int PulseServer::Pactl(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> argv{"env", "PULSE_SERVER=unix:" + Socket(),
                                  "PULSE_CLIENTCONFIG=" + dir_ + "/client.conf", "pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, out);
}

} // namespace vidora::test
