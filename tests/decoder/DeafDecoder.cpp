// A decoder that has stopped listening but not talking, as one taken over by
// a crafted file may: it opens the file as one of sound alone and answers
// what it is asked until the window has played some of that sound; from
// then on it sends sound at the pace it is played and never reads its
// channel again. The window makes room for each chunk it plays, and what it
// says of that piles up unread. A file named "real-..." goes to the real
// decoder (HandOn.h).

#include "HandOn.h"
#include "decoder/DecoderLaunch.h"
#include "ipc/Channel.h"
#include "ipc/Codec.h"

#include <chrono>
#include <thread>
#include <utility>
#include <variant>

namespace ipc = vidora::ipc;

namespace {

constexpr int64_t kChunkNs = 10'000'000;

// What one chunk of sound and the ones before it are; 10 ms of silence.
struct Sound {
    ipc::AudioChunk chunk;
    Sound() {
        chunk.format = ipc::SampleFormat::kF32;
        chunk.rate = 44100;
        chunk.channels = 2;
        chunk.data.assign(441 * 2 * sizeof(float), 0);
    }
    bool SendOn(ipc::Channel& channel) {
        const bool sent = channel.Send(ipc::Event(chunk));
        chunk.ptsNs += kChunkNs;
        return sent;
    }
};

// The serial of an answered command, or 0; `played` once the window has
// played sound.
uint32_t Answered(const ipc::Command& command, bool& played, ipc::DecoderState& state) {
    return std::visit(
        [&](const auto& c) -> uint32_t {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, ipc::AudioPlayed>) {
                played = true;
                return 0;
            } else if constexpr (requires { c.serial; }) {
                state = std::is_same_v<C, ipc::Play> ? ipc::DecoderState::kPlaying
                                                     : ipc::DecoderState::kPaused;
                return c.serial;
            } else {
                return 0;
            }
        },
        command);
}

} // namespace

int main(int, char** argv) {
    vidora::test::HandOnARealFile(argv);
    ipc::Channel channel{ipc::UniqueFd(vidora::decoder::kControlFd)};
    Sound sound;
    bool opened = false;
    bool played = false;
    while (!played) {
        ipc::Packet packet;
        if (channel.Receive(packet) != ipc::Channel::Receipt::kPacket) {
            return 0;
        }
        ipc::Decoded<ipc::Command> command = ipc::DecodeCommand(std::move(packet));
        if (!command.message) {
            return 0;
        }
        ipc::DecoderState state = ipc::DecoderState::kPaused;
        const uint32_t serial = Answered(*command.message, played, state);
        if (!opened && serial != 0) {
            ipc::Opened answer;
            answer.serial = serial;
            answer.hasAudio = true;
            answer.durationNs = 60'000'000'000;
            opened = channel.Send(ipc::Event(answer));
            // Half a second ahead, far inside the room the window makes.
            for (int i = 0; opened && i < 50; ++i) {
                opened = sound.SendOn(channel);
            }
            if (!opened) {
                return 0;
            }
        } else if (serial != 0 && !channel.Send(ipc::Event(ipc::StateReached{serial, state}))) {
            return 0;
        }
    }
    for (auto next = std::chrono::steady_clock::now();;
         next += std::chrono::nanoseconds(kChunkNs)) {
        std::this_thread::sleep_until(next);
        if (!sound.SendOn(channel)) {
            return 0;
        }
    }
}
