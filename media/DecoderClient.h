#pragma once

// The window's side of decoding: one decoding process per file, driven over
// the channel. Every event passes ipc::EventParser before it reaches a
// handler; a decoder that reports an error, dies, sends what the parser
// refuses or leaves a command unanswered past its bound is ended by its pid
// and reaped, and reported once as a failure. The next Open starts a fresh
// one. No GStreamer and no Qt: the owner puts Fd() on its event loop and
// calls Dispatch() when it is readable (the UI thread, in the program).

#include "ipc/Channel.h"
#include "ipc/EventParser.h"
#include "media/DecoderProcess.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vidora::media {

struct DecoderClientOptions {
    std::string program = DefaultDecoderProgram();
    // The registry the decoder reads; made beforehand by the caller.
    std::string registry;
    // False passes --no-sandbox on: neither of the decoder's locks.
    bool sandbox = true;
    // The decoder's standard error when set.
    int errorFd = -1;
    // How long a command may stay unanswered.
    std::chrono::milliseconds answerBound{10000};
};

struct DecoderFailure {
    enum class Kind {
        kStart,     // the decoder could not be started
        kError,     // it reported an error (`code`, `text`, `debug` are its)
        kEnded,     // it ended or closed its end of the channel
        kMalformed, // it sent what the window's checks refuse
        kSilent,    // it left a command unanswered past the bound
    };
    Kind kind = Kind::kError;
    ipc::ErrorCode code = ipc::ErrorCode::kInternal;
    std::string text;
    std::string debug;
    // How the process ended, once reaped.
    std::optional<DecoderEnd> end;
};

class DecoderClient {
public:
    // Each is optional. A picture stays the window's until ReleaseFrame()
    // for its slot; PCM counts against the decoder's room until
    // AudioPlayed().
    struct Handlers {
        std::function<void(const ipc::Opened&)> opened;
        std::function<void(const ipc::FrameView&)> frame;
        std::function<void(const ipc::AudioChunk&)> sound;
        std::function<void(ipc::TagKind, const std::string&)> tag;
        std::function<void(int64_t positionNs, int64_t durationNs)> position;
        std::function<void(const ipc::StateReached&)> state;
        std::function<void()> end;
        std::function<void(const DecoderFailure&)> failed;
    };

    DecoderClient(DecoderClientOptions options, Handlers handlers);
    // How a decoder for `options` is started; `file` empty for one started
    // ahead of its file (DecoderProcess::Prestart).
    static DecoderStart StartOf(const DecoderClientOptions& options, const std::string& file);
    ~DecoderClient();
    DecoderClient(const DecoderClient&) = delete;
    DecoderClient& operator=(const DecoderClient&) = delete;

    // Ends any decoder there is, starts one for `file` and asks it to open
    // and preroll; false (and `failed` called) when it could not start.
    bool Open(const std::string& file);
    void Play();
    void Pause();
    void Seek(int64_t positionNs, bool keyUnit = false);
    void Step(uint32_t frames = 1);
    void Stop();
    // Ends the decoder, which is reaped in the background
    // (DecoderProcess::LetGo); no handler is called.
    void Close();

    void ReleaseFrame(uint32_t slot);
    void AudioPlayed(uint32_t bytes);

    // Readable when Dispatch() has work: a packet, the decoder's end or the
    // answer's bound passing. Stays the same for the client's life.
    int Fd() const { return poll_; }
    // Handles all there is, without waiting.
    void Dispatch();
    // Waits at most `bound` for Fd() and dispatches; for callers without an
    // event loop. False if nothing came.
    bool WaitAndDispatch(std::chrono::milliseconds bound);

    bool Running() const { return process_ != nullptr; }
    pid_t DecoderPid() const { return process_ ? process_->Pid() : -1; }
    const ipc::EventParser& Parser() const { return parser_; }

private:
    void Send(ipc::Command command, bool answered);
    void Handle(ipc::Event& event, std::optional<ipc::FrameView>& frame);
    void Fail(DecoderFailure failure);
    // Ends the decoder; `wait` reaps it here, and keeps how it ended.
    void End(bool wait = true);
    void Arm();

    DecoderClientOptions options_;
    Handlers handlers_;
    int poll_ = -1;  // epoll: the channel, the process's pidfd, the timer
    int timer_ = -1; // timerfd for the answer's bound
    std::unique_ptr<DecoderProcess> process_;
    std::optional<ipc::Channel> channel_;
    ipc::EventParser parser_;
    uint32_t serial_ = 0;
    // The command whose answer is awaited, and until when.
    uint32_t awaited_ = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    // Counts decoders, so that a handler that opens another file or closes
    // this one ends the dispatch of the old one's packets.
    uint64_t generation_ = 0;
    std::optional<DecoderEnd> lastEnd_;
};

} // namespace vidora::media
