#pragma once

// The decoder's own server, locked in a child of the test as the program
// locks itself (at the kernel's Landlock ABI or a lower one), serving one
// clip; the test plays the window's part over a channel, every packet
// through the window's parser.

#include "decoder/ChannelServer.h"
#include "decoder/DecoderLock.h"
#include "ipc/EventParser.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace vidora::test {

class LockedServer {
public:
    // The child's exit code when the lock did not hold.
    static constexpr int kNotLocked = 13;
    // In place of an ABI: the server without any lock, to compare with.
    static constexpr int kUnlocked = -1;

    LockedServer(const std::string& clip, const std::string& registry, int abi) : clip_(clip) {
        auto pair = ipc::Channel::Pair();
        EXPECT_TRUE(pair);
        if (!pair) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
            setenv("GST_REGISTRY_UPDATE", "no", 1);
            // Placed above the numbers they get, then in place; the window's
            // end goes, so that its close reaches the server.
            const int media = fcntl(open(clip.c_str(), O_RDONLY), F_DUPFD, 10);
            const int socket = fcntl(pair->second.Fd(), F_DUPFD, 10);
            close(pair->first.Fd());
            dup2(media, 3);
            dup2(socket, 4);
            decoder::LockOptions options;
            options.readable = decoder::GStreamerFolders();
            options.abiLimit = abi;
            if (abi != kUnlocked) {
                const decoder::LockReport report = decoder::Lock(options);
                if (!report.Holds(options) || !report.landlock.applied) {
                    _exit(kNotLocked);
                }
            }
            gst_init(nullptr, nullptr);
            decoder::ChannelServer server(4, 3);
            _exit(server.Run());
        }
        window_ = std::move(pair->first);
    }
    ~LockedServer() { Finish(); }
    LockedServer(const LockedServer&) = delete;
    LockedServer& operator=(const LockedServer&) = delete;

    struct Played {
        std::optional<ipc::Opened> opened;
        int frames = 0;
        int slotsPassed = 0;
        uint64_t pcmBytes = 0;
    };

    // Opens the clip, plays it and serves it to its end: `picture` sees
    // each picture before its slot goes back, and the sound is credited as
    // it comes. Whatever the parser refuses or the decoder reports as an
    // error fails the test.
    void PlayToEnd(Played& played, const std::function<void(const ipc::FrameView&)>& picture = {}) {
        Send(ipc::Open{1, clip_, ipc::UniqueFd(open(clip_.c_str(), O_RDONLY | O_CLOEXEC))});
        Send(ipc::Play{2});
        for (bool ended = false; !ended;) {
            ipc::Packet packet;
            ASSERT_EQ(window_.Receive(packet), ipc::Channel::Receipt::kPacket);
            ipc::EventParser::Result r = parser_.Parse(std::move(packet));
            ASSERT_TRUE(r.event) << r.error;
            if (r.frame) {
                ++played.frames;
                if (picture) {
                    picture(*r.frame);
                }
                Send(ipc::ReleaseFrame{r.frame->frame.slot});
            } else if (const auto* chunk = std::get_if<ipc::AudioChunk>(&*r.event)) {
                played.pcmBytes += chunk->data.size();
                Send(ipc::AudioPlayed{static_cast<uint32_t>(chunk->data.size())});
            } else if (const auto* opened = std::get_if<ipc::Opened>(&*r.event)) {
                played.opened = *opened;
            } else if (std::holds_alternative<ipc::SlotAdded>(*r.event)) {
                ++played.slotsPassed;
            } else if (const auto* error = std::get_if<ipc::Error>(&*r.event)) {
                FAIL() << error->text << " " << error->debug;
            }
            ended = std::holds_alternative<ipc::EndOfStream>(*r.event);
        }
    }

    // Closes the window's end and waits for the child: its wait status.
    int Finish() {
        window_ = ipc::Channel(ipc::UniqueFd());
        if (child_ > 0) {
            waitpid(child_, &status_, 0);
            child_ = -1;
        }
        return status_;
    }

private:
    void Send(ipc::Command command) {
        parser_.NoteSent(command);
        EXPECT_TRUE(window_.Send(command));
    }

    std::string clip_;
    pid_t child_ = -1;
    int status_ = -1;
    ipc::Channel window_{ipc::UniqueFd()};
    ipc::EventParser parser_;
};

} // namespace vidora::test
