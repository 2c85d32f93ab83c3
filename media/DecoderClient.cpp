/*
 * Keeps at most one decoder process and turns the packets it sends into handler calls. Open()
 * starts the process and puts its channel and exit descriptors in one epoll set beside a timer.
 * Commands go through Send(), which numbers them and, where an answer is due, sets the deadline
 * that the timer signals. Dispatch() drains the channel through the parser into Handle(), then
 * checks for process exit and a passed deadline. Failures of a running decoder go to Fail(), which
 * ends it before telling the owner. Handlers may reenter, so Dispatch() compares generation_,
 * which End() and Open() raise.
 */
#include "media/DecoderClient.h"

#include "ipc/Wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

namespace vidora::media {
namespace {

using namespace std::chrono_literals;

// Registration is level-triggered, so the epoll descriptor stays readable until the source is
// drained. A negative descriptor is skipped.
void Watch(int poll, int fd) {
    if (fd >= 0) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(poll, EPOLL_CTL_ADD, fd, &e);
    }
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

DecoderClient::DecoderClient(DecoderClientOptions options, Handlers handlers)
    : options_(std::move(options)), handlers_(std::move(handlers)),
      poll_(epoll_create1(EPOLL_CLOEXEC)),
      timer_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    Watch(poll_, timer_);
}

DecoderClient::~DecoderClient() {
    // Must come before the closes: End() still removes descriptors from poll_ and disarms timer_.
    End();
    close(timer_);
    close(poll_);
}

// The spare decoder is handed out only if program, sandbox, registry and errorFd match, so a
// Prestart() built from the same options gives a usable one.
DecoderStart DecoderClient::StartOf(const DecoderClientOptions& options, const std::string& file) {
    DecoderStart start;
    start.program = options.program;
    start.file = file;
    start.sandbox = options.sandbox;
    start.registry = options.registry;
    start.errorFd = options.errorFd;
    return start;
}

bool DecoderClient::Open(const std::string& file) {
    End();
    parser_ = ipc::EventParser();
    const DecoderStart start = StartOf(options_, file);
    DecoderStartError error;
    std::string why;
    process_ = DecoderProcess::Start(start, error, why);
    if (!process_) {
        // Called directly because Fail() does nothing when there is no process.
        if (handlers_.failed) {
            handlers_.failed(DecoderFailure{DecoderFailure::Kind::kStart,
                                            ipc::ErrorCode::kOpenFailed, why, "", std::nullopt});
        }
        return false;
    }
    ++generation_;
    // The channel owns a duplicate, so it and the process object can each close their own
    // descriptor. Both share one open file description, so O_NONBLOCK set below applies to both.
    channel_.emplace(ipc::UniqueFd(fcntl(process_->ControlFd(), F_DUPFD_CLOEXEC, 0)));
    // Sends never block: see Send().
    fcntl(channel_->Fd(), F_SETFL, fcntl(channel_->Fd(), F_GETFL) | O_NONBLOCK);
    Watch(poll_, channel_->Fd());
    Watch(poll_, process_->ExitFd());
    // The descriptor only names the file for the decoder, which demuxes the
    // one it was started with.
    ipc::Open open;
    open.name = BaseName(file);
    // The channel carries text as UTF-8 only; a name in another encoding
    // keeps its ASCII, which is all the decoder's messages need of it.
    if (!ipc::IsUtf8(open.name)) {
        for (char& c : open.name) {
            // Works byte by byte: Latin-1 "café.mkv" becomes "caf?.mkv". Without the cast, a
            // signed char of 0xE9 would be negative and pass as ASCII.
            c = static_cast<unsigned char>(c) < 0x80 ? c : '?';
        }
    }
    // A decoder taken from the spare was started without a media descriptor, so this one is how it
    // gets the file.
    open.file = ipc::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!open.file) {
        Fail(DecoderFailure{DecoderFailure::Kind::kStart, ipc::ErrorCode::kOpenFailed,
                            "the file could not be opened again", "", std::nullopt});
        return false;
    }
    Send(std::move(open), true);
    // Send() returns nothing, but a failed send ends the process, which shows here.
    return process_ != nullptr;
}

void DecoderClient::Play() {
    Send(ipc::Play{}, true);
}
void DecoderClient::Pause() {
    Send(ipc::Pause{}, true);
}
void DecoderClient::Stop() {
    Send(ipc::Stop{}, true);
}
void DecoderClient::Seek(int64_t positionNs, bool keyUnit) {
    Send(ipc::Seek{0, positionNs, keyUnit}, true);
}
void DecoderClient::Step(uint32_t frames) {
    Send(ipc::Step{0, frames}, true);
}
void DecoderClient::ReleaseFrame(uint32_t slot) {
    // Unanswered commands leave the deadline alone, so a steady flow of releases cannot postpone
    // the bound of a pending seek.
    Send(ipc::ReleaseFrame{slot}, false);
}
void DecoderClient::AudioPlayed(uint32_t bytes) {
    if (bytes > 0) {
        Send(ipc::AudioPlayed{bytes}, false);
    }
}

void DecoderClient::Close() {
    End(false);
}

// Numbers the command, tells the parser, sends it and, for one that is
// answered, starts its bound.
void DecoderClient::Send(ipc::Command command, bool answered) {
    if (!process_) {
        return;
    }
    std::visit(
        [this](auto& c) {
            if constexpr (requires { c.serial; }) {
                c.serial = ++serial_;
            }
        },
        command);
    // Comes after numbering, so the parser sees the final serial, and before sending, so it knows
    // the command before an answer can arrive.
    parser_.NoteSent(command);
    if (answered) {
        // Only the latest answered command is awaited, and it restarts the bound. With the default
        // 10 s, command 7 at 0 s and command 8 at 4 s leave 8 awaited until 14 s.
        awaited_ = serial_;
        deadline_ = std::chrono::steady_clock::now() + options_.answerBound;
        Arm();
    }
    // A decoder reads what it is sent as it goes; one whose channel stays
    // full past the answer's bound has stopped listening, however much it
    // still talks, and must not hold the sender for ever.
    const ipc::Outgoing packet = ipc::Encode(command);
    const auto until = std::chrono::steady_clock::now() + options_.answerBound;
    while (!channel_->Send(packet)) {
        const int error = errno; // sendmsg's, the channel's last call
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (error != EAGAIN && error != EWOULDBLOCK) {
            Fail(DecoderFailure{DecoderFailure::Kind::kEnded, ipc::ErrorCode::kInternal,
                                "the decoder's channel is closed", "", std::nullopt});
            return;
        }
        if (left.count() <= 0) {
            Fail(DecoderFailure{DecoderFailure::Kind::kSilent, ipc::ErrorCode::kInternal,
                                "the decoder stopped reading its channel", "", std::nullopt});
            return;
        }
        pollfd p{channel_->Fd(), POLLOUT, 0};
        // The cast above rounds down, so 3.7 ms left waits 4 ms rather than waking early. The
        // result is ignored because the next Send() decides.
        poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
}

void DecoderClient::Arm() {
    itimerspec due{};
    if (deadline_) {
        // An all-zero time disarms a timerfd, so a deadline already passed is raised to 1 ms and
        // still fires. Without a deadline, the zeros are what stop the timer.
        const auto left = std::max(*deadline_ - std::chrono::steady_clock::now(),
                                   std::chrono::steady_clock::duration(1ms));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        due.it_value.tv_sec = ns / 1'000'000'000;
        due.it_value.tv_nsec = ns % 1'000'000'000;
    }
    timerfd_settime(timer_, 0, &due, nullptr);
}

bool DecoderClient::WaitAndDispatch(std::chrono::milliseconds bound) {
    pollfd p{poll_, POLLIN, 0};
    // A timeout and a wait interrupted by a signal both return false.
    if (poll(&p, 1, static_cast<int>(bound.count())) != 1) {
        return false;
    }
    Dispatch();
    return true;
}

void DecoderClient::Dispatch() {
    // Reading clears the timer's readability, which would otherwise keep Fd() ready. It is
    // non-blocking, so it returns at once if nothing expired; the deadline itself is judged by the
    // clock below.
    uint64_t expirations = 0;
    (void)!read(timer_, &expirations, sizeof(expirations));
    const uint64_t generation = generation_;
    // A handler may close this decoder, leaving process_ null, or open another, leaving it set but
    // with a new generation. Both tests are needed.
    while (process_ && generation == generation_) {
        ipc::Packet packet;
        const ipc::Channel::Receipt receipt = channel_->Receive(packet, false);
        if (receipt == ipc::Channel::Receipt::kNothing) {
            break;
        }
        if (receipt != ipc::Channel::Receipt::kPacket) {
            Fail(DecoderFailure{DecoderFailure::Kind::kEnded, ipc::ErrorCode::kInternal,
                                "the decoder closed its channel", "", std::nullopt});
            return;
        }
        ipc::EventParser::Result result = parser_.Parse(std::move(packet));
        if (!result.event) {
            Fail(DecoderFailure{DecoderFailure::Kind::kMalformed, ipc::ErrorCode::kInternal,
                                "the decoder sent a message the window refuses", result.error,
                                std::nullopt});
            return;
        }
        Handle(*result.event, result.frame);
    }
    if (!process_ || generation != generation_) {
        return;
    }
    // Checked after the channel is drained, so packets sent just before the exit still reach the
    // handlers.
    if (process_->Poll()) {
        Fail(DecoderFailure{DecoderFailure::Kind::kEnded, ipc::ErrorCode::kInternal,
                            "the decoder ended", "", std::nullopt});
        return;
    }
    // An answer already queued has cleared the deadline by now, so a late dispatch alone does not
    // count as silence.
    if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
        Fail(DecoderFailure{DecoderFailure::Kind::kSilent, ipc::ErrorCode::kInternal,
                            "the decoder stopped answering", "", std::nullopt});
    }
}

void DecoderClient::Handle(ipc::Event& event, std::optional<ipc::FrameView>& frame) {
    auto answered = [this](uint32_t serial) {
        // While 8 is awaited, an answer to 7 leaves the timer running; an answer to 8 stops it.
        if (serial >= awaited_) {
            deadline_.reset();
            Arm();
        }
    };
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ipc::Opened>) {
                answered(e.serial);
                if (handlers_.opened) {
                    handlers_.opened(e);
                }
            } else if constexpr (std::is_same_v<E, ipc::StateReached>) {
                answered(e.serial);
                if (handlers_.state) {
                    handlers_.state(e);
                }
            } else if constexpr (std::is_same_v<E, ipc::Error>) {
                Fail(DecoderFailure{DecoderFailure::Kind::kError, e.code, e.text, e.debug,
                                    std::nullopt});
            } else if constexpr (std::is_same_v<E, ipc::VideoFrame>) {
                if (handlers_.frame) {
                    // Relies on the parser supplying a frame view with each VideoFrame event.
                    handlers_.frame(*frame);
                }
            } else if constexpr (std::is_same_v<E, ipc::AudioChunk>) {
                if (handlers_.sound) {
                    handlers_.sound(e);
                }
            } else if constexpr (std::is_same_v<E, ipc::Tag>) {
                if (handlers_.tag) {
                    handlers_.tag(e.kind, e.text);
                }
            } else if constexpr (std::is_same_v<E, ipc::Position>) {
                if (handlers_.position) {
                    handlers_.position(e.positionNs, e.durationNs);
                }
            } else if constexpr (std::is_same_v<E, ipc::EndOfStream>) {
                if (handlers_.end) {
                    handlers_.end();
                }
            }
        },
        event);
}

void DecoderClient::Fail(DecoderFailure failure) {
    if (!process_) {
        return;
    }
    // Ending first fills lastEnd_ and clears process_, so the handler can call Open() again, and a
    // second failure of the same decoder is not reported.
    End();
    failure.end = lastEnd_;
    if (handlers_.failed) {
        handlers_.failed(failure);
    }
}

// Ends the decoder by its pid, within DecoderProcess::Stop's bounds, and
// reaps it: the channel first, so that it sees the window go.
void DecoderClient::End(bool wait) {
    if (!process_) {
        return;
    }
    ++generation_;
    if (channel_) {
        // Must precede the reset: the process object's descriptor keeps the shared file
        // description open, so closing the duplicate would not drop it from epoll.
        epoll_ctl(poll_, EPOLL_CTL_DEL, channel_->Fd(), nullptr);
        channel_.reset();
    }
    if (process_->ExitFd() >= 0) {
        epoll_ctl(poll_, EPOLL_CTL_DEL, process_->ExitFd(), nullptr);
    }
    if (wait) {
        // An exit already collected is used as it is; otherwise Stop() allows 500 ms after SIGTERM
        // before SIGKILL. The other branch leaves lastEnd_ unchanged.
        lastEnd_ = process_->End() ? *process_->End() : process_->Stop(500ms, 5s);
        process_.reset();
    } else {
        DecoderProcess::LetGo(std::move(process_));
    }
    deadline_.reset();
    Arm();
}

} // namespace vidora::media
