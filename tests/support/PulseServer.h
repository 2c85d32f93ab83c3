#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vidora::test {

// A PulseAudio server of the test's own: its own folders and socket in `dir`
// and a null sink, so it meets neither a desktop's server nor one that
// another test started.
class PulseServer {
public:
    explicit PulseServer(const std::string& dir);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    std::string Socket() const { return dir_ + "/native"; }
    pid_t Pid() const { return pid_; }

    // Whether a client gets an answer; waits up to `timeout` for one.
    bool Answers(std::chrono::milliseconds timeout) const;
    // Streams playing into the server now; -1 when it does not answer.
    int SinkInputs() const;
    // A stopped server stays until the test ends, then goes with SIGKILL.
    void Kill(int signal);
    // Points this process's sound clients at the server.
    void SetClientEnvironment() const;

private:
    int Pactl(const std::vector<std::string>& args, std::string* out) const;

    std::string dir_;
    pid_t pid_ = -1;
};

} // namespace vidora::test
