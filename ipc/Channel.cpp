#include "ipc/Channel.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vidora::ipc {

std::optional<std::pair<Channel, Channel>> Channel::Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return std::nullopt;
    }
    return std::make_pair(Channel(UniqueFd(fds[0])), Channel(UniqueFd(fds[1])));
}

bool Channel::Send(const Outgoing& packet) {
    iovec iov{const_cast<uint8_t*>(packet.bytes.data()), packet.bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (packet.fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cmsg), &packet.fd, sizeof(int));
    }
    ssize_t sent;
    do {
        // No SIGPIPE for a peer that died: the caller sees false.
        sent = ::sendmsg(socket_.Get(), &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(packet.bytes.size());
}

Channel::Receipt Channel::Receive(Packet& packet, bool wait) {
    packet = Packet{};
    // One byte more than the largest message, so that a longer packet shows
    // as MSG_TRUNC rather than passing as a message of the largest size.
    packet.bytes.resize(kMaxPacket + 1);
    iovec iov{packet.bytes.data(), packet.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsReceived)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    int flags = MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT);
    ssize_t got;
    do {
        got = ::recvmsg(socket_.Get(), &msg, flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        packet.bytes.clear();
        return errno == EAGAIN || errno == EWOULDBLOCK ? Receipt::kNothing : Receipt::kFailed;
    }
    // Take every descriptor first, whatever else is wrong with the packet.
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
            packet.fds.emplace_back(fd);
        }
    }
    packet.truncated = (msg.msg_flags & MSG_TRUNC) != 0 || got > static_cast<ssize_t>(kMaxPacket);
    packet.controlTruncated = (msg.msg_flags & MSG_CTRUNC) != 0;
    packet.bytes.resize(static_cast<size_t>(got));
    if (got == 0 && packet.fds.empty()) {
        return Receipt::kClosed;
    }
    return Receipt::kPacket;
}

} // namespace vidora::ipc
