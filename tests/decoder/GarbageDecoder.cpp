// A decoder taken over by a crafted file: it answers nothing it was asked
// and writes random packets on its channel, some behind a plausible header,
// some with a descriptor, then waits.

#include "decoder/DecoderLaunch.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

int main() {
    std::mt19937 random(static_cast<unsigned>(getpid()));
    for (int i = 0; i < 500; ++i) {
        std::vector<uint8_t> bytes(1 + random() % 300);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        if (bytes.size() >= 8 && random() % 2 == 0) {
            bytes[0] = 1, bytes[1] = 0, bytes[2] = static_cast<uint8_t>(64 + random() % 10);
            bytes[3] = 0;
            const uint32_t size = static_cast<uint32_t>(bytes.size() - 8);
            std::memcpy(bytes.data() + 4, &size, 4);
        }
        iovec iov{bytes.data(), bytes.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        const int memory = random() % 4 == 0 ? memfd_create("junk", 0) : -1;
        if (memory >= 0) {
            (void)!ftruncate(memory, 4096);
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &memory, sizeof(int));
        }
        const bool sent = sendmsg(vidora::decoder::kControlFd, &msg, MSG_NOSIGNAL) >= 0;
        if (memory >= 0) {
            close(memory);
        }
        if (!sent) {
            return 0;
        }
    }
    for (;;) {
        pause();
    }
}
