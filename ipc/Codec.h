#pragma once

#include "ipc/Messages.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vidora::ipc {

// A packet as it came off the socket, with the descriptors that came with it.
struct Packet {
    std::vector<uint8_t> bytes;
    std::vector<UniqueFd> fds;
    // The packet was longer than any message, or brought more descriptors
    // than the receiver had room for (the kernel dropped the rest).
    bool truncated = false;
    bool controlTruncated = false;
};

// A packet to send. `fd` is borrowed from the message it was made of.
struct Outgoing {
    std::vector<uint8_t> bytes;
    int fd = -1;
};

Outgoing Encode(const Command& command);
Outgoing Encode(const Event& event);

// A decoded message, or why the packet is none: a packet that is short, long,
// of another version or an unknown type, whose fields are out of range, or
// that brings a number of descriptors its type does not carry. Descriptors
// of a rejected packet are closed.
template <typename M> struct Decoded {
    std::optional<M> message;
    std::string error;
};

Decoded<Command> DecodeCommand(Packet packet);
Decoded<Event> DecodeEvent(Packet packet);

// The checks one message can be given on its own (the window's side adds
// those that need the stream and the pool); empty when it passes.
std::string CheckFields(const VideoFrame& frame);

} // namespace vidora::ipc
