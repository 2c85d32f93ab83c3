#pragma once

// The stand-in decoders' way back to the real one: a file whose name begins
// with "real-" is handed on, with the descriptors and arguments as they came,
// to the program that decodes it, also when it comes with the Open to a
// decoder started ahead of it. So a window test shows, in one run of the
// window, that the open after a faulty decoder gets a working one. The window
// passes none of the test's variables to its decoder: the file's name is the
// one word the test can send.

#include "decoder/DecoderLaunch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace vidora::test {

namespace hand_on {

inline bool Real(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char path[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), path, sizeof(path) - 1);
    if (n <= 0) {
        return false;
    }
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    return std::strncmp(slash ? slash + 1 : path, "real-", 5) == 0;
}

// A decoder started ahead of its file learns the file from the Open that
// brings it. The message is only looked at, not taken, so that the real
// decoder still reads it; looking at it gives this process copies of its
// descriptors, which are closed again.
inline bool OpenBringsARealFile() {
    char bytes[4096];
    iovec iov{bytes, sizeof(bytes)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    if (recvmsg(decoder::kControlFd, &message, MSG_PEEK | MSG_CMSG_CLOEXEC) <= 0) {
        return false;
    }
    bool real = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            real = real || Real(fd);
            close(fd);
        }
    }
    return real;
}

} // namespace hand_on

inline void HandOnARealFile(char** argv) {
    const bool ahead = fcntl(decoder::kMediaFd, F_GETFD) < 0;
    if (ahead ? hand_on::OpenBringsARealFile() : hand_on::Real(decoder::kMediaFd)) {
        argv[0] = const_cast<char*>(VIDORA_REAL_DECODER);
        execv(VIDORA_REAL_DECODER, argv);
    }
}

} // namespace vidora::test
