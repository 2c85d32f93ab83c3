#pragma once

// The stand-in decoders' way back to the real one: a file whose name begins
// with "real-" is handed on, with the descriptors and arguments as they came,
// to the program that decodes it. So a window test shows, in one run of the
// window, that the open after a faulty decoder gets a working one. The window
// passes none of the test's variables to its decoder: the file's name is the
// one word the test can send.

#include "decoder/DecoderLaunch.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace vidora::test {

inline void HandOnARealFile(char** argv) {
    const std::string media = "/proc/self/fd/" + std::to_string(decoder::kMediaFd);
    char path[PATH_MAX];
    const ssize_t n = readlink(media.c_str(), path, sizeof(path) - 1);
    if (n <= 0) {
        return;
    }
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    if (std::strncmp(slash ? slash + 1 : path, "real-", 5) == 0) {
        argv[0] = const_cast<char*>(VIDORA_REAL_DECODER);
        execv(VIDORA_REAL_DECODER, argv);
    }
}

} // namespace vidora::test
