#pragma once

// The registry a decoder reads, made beforehand in a child of the test as the
// window's process makes it: the decoder only reads it, inside its lock.

#include <gst/gst.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vidora::test {

inline bool MakeRegistry(const std::string& path) {
    const pid_t maker = fork();
    if (maker == 0) {
        setenv("GST_REGISTRY_1_0", path.c_str(), 1);
        gst_init(nullptr, nullptr);
        _exit(0);
    }
    int status = 0;
    return waitpid(maker, &status, 0) == maker && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vidora::test
