// A decoder that has stopped listening but not talking, as one taken over by
// a crafted file may: it answers the open as a file of sound alone, then
// sends sound without end and never reads its channel again. The window
// makes room for each chunk it plays, and what it says of that piles up
// unread. A file named "real-..." goes to the real decoder (HandOn.h).

#include "HandOn.h"
#include "decoder/DecoderLaunch.h"
#include "ipc/Channel.h"
#include "ipc/Codec.h"

#include <utility>
#include <variant>

namespace ipc = vidora::ipc;

int main(int, char** argv) {
    vidora::test::HandOnARealFile(argv);
    ipc::Channel channel{ipc::UniqueFd(vidora::decoder::kControlFd)};
    ipc::Packet packet;
    if (channel.Receive(packet) != ipc::Channel::Receipt::kPacket) {
        return 0;
    }
    ipc::Decoded<ipc::Command> command = ipc::DecodeCommand(std::move(packet));
    const auto* open = command.message ? std::get_if<ipc::Open>(&*command.message) : nullptr;
    if (open == nullptr) {
        return 0;
    }
    ipc::Opened opened;
    opened.serial = open->serial;
    opened.hasAudio = true;
    opened.durationNs = 60'000'000'000;
    if (!channel.Send(ipc::Event(opened))) {
        return 0;
    }
    ipc::AudioChunk chunk;
    chunk.format = ipc::SampleFormat::kF32;
    chunk.rate = 44100;
    chunk.channels = 2;
    // 10 ms of silence a chunk.
    chunk.data.assign(441 * 2 * sizeof(float), 0);
    for (;;) {
        if (!channel.Send(ipc::Event(chunk))) {
            return 0;
        }
        chunk.ptsNs += 10'000'000;
    }
}
