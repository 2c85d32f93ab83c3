#pragma once

#include "ipc/Codec.h"
#include "ipc/UniqueFd.h"

#include <optional>
#include <utility>

namespace vidora::ipc {

// One end of a SOCK_SEQPACKET Unix socket pair: one message per packet, the
// packet's boundaries kept by the kernel, descriptors passed with
// SCM_RIGHTS. Either end may be used from one thread at a time.
class Channel {
public:
    // Both ends, close-on-exec; the launcher clears the flag on the end it
    // hands to the child.
    static std::optional<std::pair<Channel, Channel>> Pair();
    explicit Channel(UniqueFd socket) : socket_(std::move(socket)) {}

    // False when the peer is gone or the packet could not be sent whole.
    bool Send(const Outgoing& packet);
    bool Send(const Command& command) { return Send(Encode(command)); }
    bool Send(const Event& event) { return Send(Encode(event)); }

    enum class Receipt {
        kPacket,  // `packet` holds one, possibly marked truncated
        kNothing, // no packet waiting (only when not waiting)
        kClosed,  // the peer closed its end (or sent an empty packet)
        kFailed,
    };
    // Descriptors come close-on-exec. At most kMaxFdsReceived are taken; a
    // packet with more is marked controlTruncated and the kernel closes the
    // rest.
    Receipt Receive(Packet& packet, bool wait = true);

    int Fd() const { return socket_.Get(); }

    static constexpr int kMaxFdsReceived = 8;

private:
    UniqueFd socket_;
};

} // namespace vidora::ipc
