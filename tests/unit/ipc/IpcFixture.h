#pragma once

#include "ipc/Channel.h"
#include "ipc/EventParser.h"
#include "ipc/SharedMemory.h"
#include "ipc/VideoLayout.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

namespace vidora::ipc::test {

// How many descriptors this process holds: a rejected packet must leave the
// count as it was.
inline int OpenFdCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    return count;
}

// Sends `bytes` with any number of descriptors, as a hostile peer could.
inline bool SendRaw(int socket, const std::vector<uint8_t>& bytes, const std::vector<int>& fds) {
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    if (!fds.empty()) {
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
    }
    return ::sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

inline Opened StreamOf(bool video, bool audio) {
    Opened opened;
    opened.serial = 1;
    opened.hasVideo = video;
    opened.hasAudio = audio;
    if (video) {
        opened.width = 64;
        opened.height = 48;
        opened.frameRateNum = 25;
    }
    opened.durationNs = 2'000'000'000;
    return opened;
}

inline VideoFrame FrameIn(uint32_t slot, PixelFormat format = PixelFormat::kI420,
                          uint32_t width = 64, uint32_t height = 48) {
    return FrameInDefaultLayout(slot, format, width, height, 40'000'000, -1);
}

// The window's end of a channel with its parser, and the decoder's end.
struct Link {
    Channel window{UniqueFd()};
    Channel decoder{UniqueFd()};
    EventParser parser;

    Link() {
        auto pair = Channel::Pair();
        EXPECT_TRUE(pair);
        window = std::move(pair->first);
        decoder = std::move(pair->second);
    }

    EventParser::Result Take() {
        Packet packet;
        EXPECT_EQ(window.Receive(packet), Channel::Receipt::kPacket);
        return parser.Parse(std::move(packet));
    }
    EventParser::Result Deliver(const Outgoing& out) {
        EXPECT_TRUE(decoder.Send(out));
        return Take();
    }
    EventParser::Result Deliver(const Event& event) { return Deliver(Encode(event)); }

    // Open sent, Opened answered with `stream`, and `slots` pool slots
    // of `slotSize` passed.
    void OpenFile(const Opened& stream, uint32_t slots = 0, size_t slotSize = 64 * 1024) {
        parser.NoteSent(Command{Open{1, "clip.mkv", UniqueFd()}});
        ASSERT_EQ(Deliver(Event{stream}).error, "");
        for (uint32_t i = 0; i < slots; ++i) {
            std::string error;
            auto memory = SharedMemory::Create(slotSize, error);
            ASSERT_TRUE(memory) << error;
            Outgoing out = Encode(Event{SlotAdded{i, slotSize, UniqueFd()}});
            out.fd = memory->Fd().Get();
            ASSERT_EQ(Deliver(out).error, "");
        }
    }
};

} // namespace vidora::ipc::test
