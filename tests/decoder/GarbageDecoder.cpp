// A decoder taken over by a crafted file: it answers nothing it was asked
// and writes random packets on its channel, some behind a plausible header,
// some with a descriptor, then waits. A file named "real-..." goes to the
// real decoder (HandOn.h).

#include "HandOn.h"
#include "decoder/DecoderLaunch.h"
#include "ipc/Channel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using vidora::ipc::Channel;
using vidora::ipc::Outgoing;
using vidora::ipc::UniqueFd;

int main(int, char** argv) {
    vidora::test::HandOnARealFile(argv);
    Channel channel{UniqueFd(vidora::decoder::kControlFd)};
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
        const int memory = random() % 4 == 0 ? memfd_create("junk", 0) : -1;
        if (memory >= 0) {
            (void)!ftruncate(memory, 4096);
        }
        const bool sent = channel.Send(Outgoing{std::move(bytes), memory});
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
