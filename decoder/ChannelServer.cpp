/*
 * Serves the window's commands on a single loop that sleeps until the channel's socket, an eventfd
 * or the pipeline's bus has something. A turn takes the waiting commands first, then the bus
 * messages, then pumps samples out. A file goes from kNone through kOpening to kOpen, and Close
 * takes it back to kNone. A command that needs the pipeline leaves its serial in pending_, and the
 * answer goes out when a later bus message, or the picture after a step, shows it done. Send
 * records a broken channel in failed_, which ends the loop.
 */
#include "decoder/ChannelServer.h"

#include "decoder/DecoderLaunch.h"
#include "decoder/StreamLength.h"

#include "ipc/VideoLayout.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

namespace vidora::decoder {
namespace {

using namespace vidora::ipc;

// A regular file, open for reading only: what the window hands over.
bool ReadOnlyFile(int fd) {
    // A negative descriptor makes fcntl fail harmlessly, and the fd test then refuses it before
    // fstat is tried.
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
           (flags & O_ACCMODE) == O_RDONLY;
}

// Device and inode are compared, so two descriptors opened separately on one file match. A
// descriptor that fstat refuses, such as -1, matches nothing.
bool SameFile(int a, int b) {
    struct stat sa {
    }, sb{};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

// The eventfd is non-blocking because Run reads it on every turn, also when something else ended
// the poll. If it could not be made, wake_ is -1 and Run returns 1.
ChannelServer::ChannelServer(int control, int media)
    : channel_(UniqueFd(control)), media_(media), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      // Half the window's bound for all slots, the rest left to the copies'.
      slots_(std::make_shared<SlotTable>(kSlots, kMaxPoolBytes / 2)) {}

// The pipeline was given wake_, so it goes before the descriptor is closed; otherwise a streaming
// thread could write to a closed or reused number. Lent buffers hold references of their own and
// are given back after it.
ChannelServer::~ChannelServer() {
    DropHeld();
    pipeline_.reset();
    for (uint32_t slot = 0; slot < lent_.size(); ++slot) {
        GiveBack(slot);
    }
    if (wake_ >= 0) {
        close(wake_);
    }
}

int ChannelServer::Run() {
    if (wake_ < 0 || !channel_.Fd()) {
        return 1;
    }
    for (;;) {
        // Built anew on each turn, since an Open or a Close in the last one may have changed which
        // bus there is to watch.
        pollfd fds[3] = {{channel_.Fd(), POLLIN, 0}, {wake_, POLLIN, 0}, {-1, POLLIN, 0}};
        GPollFD bus{};
        if (pipeline_) {
            gst_bus_get_pollfd(pipeline_->Bus(), &bus);
            fds[2].fd = bus.fd;
        }
        // An interrupted poll just goes on with the turn. Nothing below looks at revents, so a
        // turn with nothing waiting does no harm.
        if (poll(fds, pipeline_ ? 3 : 2, -1) < 0 && errno != EINTR) {
            return 1;
        }
        // The counter is cleared before the sinks are looked at. A wake that comes after this read
        // ends the next poll at once; clearing it after Pump could swallow the wake for a sample
        // Pump had not seen.
        uint64_t count = 0;
        (void)!read(wake_, &count, sizeof(count));
        if (!Receive()) {
            return failed_ ? 1 : 0;
        }
        // Before Pump, because a finished preroll, seek or step sets wantPreroll_ here, and Pump
        // can then send that picture in the same turn.
        HandleBus();
        Pump();
        if (failed_) {
            return 1;
        }
    }
}

// Every command waiting; false once the window has gone.
bool ChannelServer::Receive() {
    for (;;) {
        Packet packet;
        switch (channel_.Receive(packet, false)) {
        case Channel::Receipt::kNothing:
            return true;
        case Channel::Receipt::kClosed:
            return false;
        case Channel::Receipt::kFailed:
            failed_ = true;
            return false;
        case Channel::Receipt::kPacket:
            break;
        }
        Decoded<Command> decoded = DecodeCommand(std::move(packet));
        if (!decoded.message) {
            // Serial 0, as no command could be read to take one from. The loop goes on with the
            // next packet.
            Fail(0, ErrorCode::kInternal, "The decoder got a malformed command.", decoded.error);
            continue;
        }
        Handle(*decoded.message);
        if (failed_) {
            return false;
        }
    }
}

// The first four kinds are handled in any phase: the window may give back pictures or report sound
// after the file has closed. The others need an open file, and are put off or refused without one.
void ChannelServer::Handle(Command& command) {
    std::visit(
        [this](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, ReleaseFrame>) {
                // Slots 0 to kSlots - 1 are the pool's and the rest the table's. With no pool, a
                // low slot reaches GiveBack, which finds nothing lent there, since Lend refuses
                // those numbers.
                if (c.slot < kSlots && pool_) {
                    pool_->Release(c.slot);
                } else {
                    GiveBack(c.slot);
                }
            } else if constexpr (std::is_same_v<C, AudioPlayed>) {
                // Cut to what is counted so that the unsigned count cannot wrap. A report of 4096
                // bytes that arrives after a new open has set the count to 0 takes off 0.
                audioInFlight_ -= std::min<uint64_t>(audioInFlight_, c.bytes);
            } else if constexpr (std::is_same_v<C, ipc::Open>) {
                HandleOpen(c);
            } else if constexpr (std::is_same_v<C, ipc::Close>) {
                Close();
                Send(Event{StateReached{c.serial, DecoderState::kClosed}});
            } else if (phase_ == Phase::kOpening) {
                // Sent right behind the open (Play, most often): done once
                // the file has prerolled.
                deferred_.emplace_back(std::move(c));
            } else if (phase_ != Phase::kOpen) {
                Fail(c.serial, ErrorCode::kInternal, "No file is open.", "");
            } else if constexpr (std::is_same_v<C, Play>) {
                Order(c.serial, GST_STATE_PLAYING, DecoderState::kPlaying);
            } else if constexpr (std::is_same_v<C, Pause>) {
                Order(c.serial, GST_STATE_PAUSED, DecoderState::kPaused);
            } else if constexpr (std::is_same_v<C, Stop>) {
                // A stop is a pause and a seek to 0, answered as kStopped once the seek is done.
                pipeline_->SetState(GST_STATE_PAUSED);
                HandleSeek(c.serial, 0, false, DecoderState::kStopped);
            } else if constexpr (std::is_same_v<C, Seek>) {
                // A seek keeps the state it was asked in, but out of kStopped it leads to kPaused,
                // as the position is then no longer the stop's.
                HandleSeek(c.serial, c.positionNs, c.keyUnit,
                           state_ == DecoderState::kStopped ? DecoderState::kPaused : state_);
            } else if constexpr (std::is_same_v<C, Step>) {
                // While playing, the test ends before the pipeline's Step is called, so playback
                // goes on undisturbed.
                if (state_ == DecoderState::kPlaying || !pipeline_->Step(c.frames)) {
                    Fail(c.serial, ErrorCode::kStepFailed, "Could not step.",
                         "a step needs a picture and a paused pipeline");
                    return;
                }
                endSent_ = false;
                // Answered in two stages: STEP_DONE marks it stepped, and Pump answers once it has
                // taken the new preroll picture. An end of stream answers it without a picture.
                pending_ = Pending{Pending::kStep, c.serial, DecoderState::kPaused, false};
            }
        },
        command);
}

void ChannelServer::HandleOpen(const Open& open) {
    if (phase_ != Phase::kNone) {
        Fail(open.serial, ErrorCode::kOpenFailed, "A file is open already.", "");
        return;
    }
    // The window names the file it means; this process demuxes only the one
    // it was started with, or, started ahead of it, the one the Open brings.
    if (media_ < 0 && ReadOnlyFile(open.file.Get())) {
        // A duplicate of its own keeps the file open whatever becomes of the command's descriptor.
        // Close leaves media_ set, so a later Open has to bring the same file. If duplicating
        // fails, media_ is negative and the next check refuses the Open.
        ownMedia_ = ipc::UniqueFd(fcntl(open.file.Get(), F_DUPFD_CLOEXEC, 0));
        media_ = ownMedia_.Get();
        prctl(PR_SET_NAME, kDecoderName);
    }
    if (media_ < 0 || !SameFile(open.file.Get(), media_)) {
        Fail(open.serial, ErrorCode::kOpenFailed, "The file is not the decoder's.", "");
        return;
    }
    std::string error;
    pipeline_ = DecodePipeline::Create(media_, wake_, slots_, error);
    openSerial_ = open.serial;
    audioInFlight_ = 0;
    // On failure phase_ is still kNone, so another Open can be tried.
    if (!pipeline_ || !pipeline_->SetState(GST_STATE_PAUSED)) {
        pipeline_.reset();
        Fail(open.serial, ErrorCode::kOpenFailed, "Could not start decoding.", error);
        return;
    }
    // Opened is sent only when ASYNC_DONE arrives. The bus is read on this same thread, so the
    // message cannot be handled before the phase is set.
    phase_ = Phase::kOpening;
    state_ = DecoderState::kPaused;
}

void ChannelServer::Order(uint32_t serial, GstState state, DecoderState answer) {
    pending_ = Pending{Pending::kState, serial, answer, false};
    if (!pipeline_->SetState(state)) {
        pending_.reset();
        Fail(serial, ErrorCode::kStateChange, "Could not change the playback state.", "");
        return;
    }
    state_ = answer;
    // When the pipeline is in the wanted state already, as with Play while playing, no state
    // message would follow, so the answer has to be tried for here.
    Settle(false);
}

void ChannelServer::HandleSeek(uint32_t serial, int64_t positionNs, bool keyUnit,
                               DecoderState answer) {
    // Samples taken before the seek must not be sent after it. Forgetting the last position makes
    // the first one after the seek go out even if it is near: from 60 s to 60.1 s would otherwise
    // fall under the 200 ms step.
    DropHeld();
    endSent_ = false;
    lastPositionNs_ = -1;
    state_ = answer;
    if (!pipeline_->Seek(positionNs, keyUnit)) {
        Fail(serial, ErrorCode::kSeekFailed, "Could not seek.", "");
        return;
    }
    pending_ = Pending{Pending::kSeek, serial, answer, false, positionNs, keyUnit};
}

// Near the end of some streams (MPEG program streams most of all) a seek
// can fail with no picture decoded after it, and leave the pipeline failed
// for the next one. A fresh preroll from READY recovers it; the seek is
// then tried once more, and a second failure is the file's.
bool ChannelServer::RetrySeek() {
    if (!pending_ || pending_->kind != Pending::kSeek || pending_->retried) {
        return false;
    }
    pending_->retried = true;
    // Makes the next ASYNC_DONE count as the end of the preroll, where Settle seeks again, and not
    // as the seek's own success.
    pending_->reprerolling = true;
    DropHeld();
    return pipeline_->SetState(GST_STATE_READY) && pipeline_->SetState(GST_STATE_PAUSED);
}

void ChannelServer::HandleBus() {
    if (!pipeline_) {
        return;
    }
    // A message may close the file, and the pipeline with it.
    while (pipeline_) {
        GstMessage* m = gst_bus_pop(pipeline_->Bus());
        if (m == nullptr) {
            break;
        }
        switch (GST_MESSAGE_TYPE(m)) {
        case GST_MESSAGE_ERROR: {
            GError* e = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(m, &e, &debug);
            const bool opening = phase_ == Phase::kOpening;
            // An error while opening answers the Open, one during a waiting command answers that
            // command, and one in plain playback carries 0. It is read now because Close clears
            // pending_.
            const uint32_t serial = opening ? openSerial_ : pending_ ? pending_->serial : 0;
            const std::string text = FitText(e->message, kMaxErrorText);
            const std::string detail = FitText(debug, kMaxDebugText);
            g_error_free(e);
            g_free(debug);
            // Released here because both ways out of this case skip the release at the loop's end.
            gst_message_unref(m);
            if (!opening && RetrySeek()) {
                continue;
            }
            Close();
            Fail(serial, opening ? ErrorCode::kOpenFailed : ErrorCode::kPlaybackFailed, text,
                 detail);
            return;
        }
        case GST_MESSAGE_TAG: {
            GstTagList* tags = nullptr;
            gst_message_parse_tag(m, &tags);
            SendTags(tags);
            gst_tag_list_unref(tags);
            break;
        }
        case GST_MESSAGE_ASYNC_DONE:
            Settle(true);
            break;
        case GST_MESSAGE_STATE_CHANGED:
            // Elements inside the pipeline post state changes too; only the pipeline's own says
            // that the whole of it has changed.
            if (pipeline_->IsPipeline(GST_MESSAGE_SRC(m))) {
                Settle(false);
            }
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            // Parsers of streams without an index learn the length as they go.
            if (phase_ == Phase::kOpen) {
                TellLength();
            }
            break;
        case GST_MESSAGE_STEP_DONE:
            if (pending_ && pending_->kind == Pending::kStep) {
                pending_->stepped = true;
                wantPreroll_ = true;
            }
            break;
        case GST_MESSAGE_EOS:
            // A step past the last picture ends there.
            if (pending_ && pending_->kind == Pending::kStep) {
                Answer();
            }
            break;
        default:
            break;
        }
        gst_message_unref(m);
    }
}

// The pipeline may have reached what was asked of it.
void ChannelServer::Settle(bool asyncDone) {
    // State changes during opening are passed over; only ASYNC_DONE means that the file has
    // prerolled and can be described.
    if (phase_ == Phase::kOpening) {
        if (asyncDone) {
            Opened();
        }
        return;
    }
    if (!pending_) {
        return;
    }
    const GstState settled = pipeline_->SettledState();
    if (pending_->kind == Pending::kState) {
        const GstState want =
            pending_->answer == DecoderState::kPlaying ? GST_STATE_PLAYING : GST_STATE_PAUSED;
        if (settled == want) {
            Answer();
        }
    } else if (pending_->kind == Pending::kSeek && asyncDone && pending_->reprerolling) {
        pending_->reprerolling = false;
        DropHeld();
        // This seek posts an ASYNC_DONE of its own, which reaches the branch below, as
        // reprerolling is now false, and is answered there.
        if (!pipeline_->Seek(pending_->positionNs, pending_->keyUnit)) {
            const uint32_t serial = pending_->serial;
            Close();
            Fail(serial, ErrorCode::kSeekFailed, "Could not seek.", "after a fresh preroll");
        }
    } else if (pending_->kind == Pending::kSeek && asyncDone) {
        const bool recovered = pending_->retried;
        // While playing, pictures come as ordinary samples, so the preroll is asked for only in
        // the other states.
        wantPreroll_ = state_ != DecoderState::kPlaying;
        Answer();
        // The retry went through READY and stopped at PAUSED, so a seek made while playing has to
        // start the pipeline again.
        if (recovered && state_ == DecoderState::kPlaying) {
            pipeline_->SetState(GST_STATE_PLAYING);
        }
    }
}

// Needs pending_ to be set. It is copied and cleared first, so the command is answered once.
void ChannelServer::Answer() {
    const Pending done = *pending_;
    pending_.reset();
    Send(Event{StateReached{done.serial, done.answer}});
    Send(Event{Position{pipeline_ ? pipeline_->PositionNs() : 0, durationNs_}});
}

// The length the demuxer tells, or one from the file itself where it can
// say none, or none well.
int64_t ChannelServer::Length(const ipc::Opened& opened) {
    // Sound-only files are scanned first, and a scanned length stops TellLength from replacing it
    // later. Then come the demuxer's length, the tags' bitrate with the file's size, and a
    // conversion from bytes; the first above 0 wins. If none is, the demuxer's value is returned
    // as it stands.
    lengthScanned_ = false;
    if (!opened.hasVideo) {
        if (const int64_t scanned = ScannedMpegAudioLength(media_, 2 * GST_SECOND); scanned > 0) {
            lengthScanned_ = true;
            return scanned;
        }
    }
    if (opened.durationNs > 0) {
        return opened.durationNs;
    }
    struct stat st {};
    const int64_t bytes = fstat(media_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    if (const int64_t guessed = LengthFromBitrate(bytes, bitrate_); guessed > 0) {
        return guessed;
    }
    if (const int64_t converted = LengthFromBytes(pipeline_->Element(), bytes); converted > 0) {
        return converted;
    }
    return opened.durationNs;
}

void ChannelServer::Opened() {
    ipc::Opened opened = pipeline_->Describe();
    opened.serial = openSerial_;
    opened.durationNs = Length(opened);
    // Kept because opened is moved into the event below, while the size is still needed for the
    // pool.
    const ipc::Opened info = opened;
    // Set before the deferred commands run, or Handle would put them off again.
    phase_ = Phase::kOpen;
    durationNs_ = info.durationNs;
    if (info.hasVideo && (info.width == 0 || info.height == 0 || info.width > kMaxDimension ||
                          info.height > kMaxDimension)) {
        Close();
        Fail(openSerial_, ErrorCode::kOpenFailed, "The picture's size is out of range.", "");
        return;
    }
    Send(Event{std::move(opened)});
    if (info.hasVideo) {
        std::string error;
        const size_t slotSize = DefaultLayout(kPictureFormat, info.width, info.height).size;
        pool_ = FramePool::Create(kSlots, slotSize, error);
        if (!pool_ || !pool_->Announce(channel_)) {
            Close();
            Fail(openSerial_, ErrorCode::kInternal, "Could not share the pictures.", error);
            return;
        }
        wantPreroll_ = true;
    }
    std::vector<Command> deferred;
    // Handled from a vector of their own, in the order they came, so that nothing Handle does to
    // deferred_ disturbs the loop.
    deferred.swap(deferred_);
    for (Command& command : deferred) {
        Handle(command);
    }
}

// Only tells the window; phase and pipeline stay as they are. Callers for whom the file is lost
// call Close first.
void ChannelServer::Fail(uint32_t serial, ErrorCode code, const std::string& text,
                         const std::string& debug) {
    Send(Event{Error{serial, code, text, debug}});
}

void ChannelServer::SendTags(GstTagList* tags) {
    guint rate = 0;
    if (gst_tag_list_get_uint(tags, GST_TAG_BITRATE, &rate) ||
        gst_tag_list_get_uint(tags, GST_TAG_NOMINAL_BITRATE, &rate)) {
        // The highest rate told so far is kept for Length: 128000 followed by 320000 and then
        // 192000 leaves 320000. The nominal rate is read only when a tag list has no plain one.
        bitrate_ = std::max(bitrate_, rate);
    }
    static const std::pair<const char*, TagKind> kKinds[] = {
        {GST_TAG_TITLE, TagKind::kTitle},     {GST_TAG_ARTIST, TagKind::kArtist},
        {GST_TAG_ALBUM, TagKind::kAlbum},     {GST_TAG_GENRE, TagKind::kGenre},
        {GST_TAG_COMMENT, TagKind::kComment},
    };
    for (const auto& [name, kind] : kKinds) {
        gchar* value = nullptr;
        if (gst_tag_list_get_string(tags, name, &value)) {
            Send(Event{Tag{kind, FitText(value, kMaxTagText)}});
            g_free(value);
        }
    }
    GstDateTime* date = nullptr;
    if (gst_tag_list_get_date_time(tags, GST_TAG_DATE_TIME, &date)) {
        gchar* text = gst_date_time_to_iso8601_string(date);
        if (text != nullptr) {
            Send(Event{Tag{TagKind::kDate, FitText(text, kMaxTagText)}});
            g_free(text);
        }
        gst_date_time_unref(date);
    }
}

// Pictures lent to the window stay lent, as it may still be reading them. The reference on
// sentPreroll_ matters while it is held: it keeps the buffer's address from being reused, so Pump
// can tell the repeated sample by comparing pointers.
void ChannelServer::DropHeld() {
    heldPicture_.reset();
    heldSound_.reset();
    soundSent_ = 0;
    wantPreroll_ = false;
    if (sentPreroll_ != nullptr) {
        gst_buffer_unref(sentPreroll_);
        sentPreroll_ = nullptr;
    }
}

// Also run when nothing is open. The slot table and the lent buffers outlive it, and their slots
// come back through ReleaseFrame.
void ChannelServer::Close() {
    DropHeld();
    deferred_.clear();
    pending_.reset();
    pipeline_.reset();
    pool_.reset();
    phase_ = Phase::kNone;
    durationNs_ = -1;
}

void ChannelServer::Send(const Event& event) {
    // The first failure stays, and later events are dropped without trying the channel. Callers
    // get no result; Receive and Run look at failed_ instead.
    if (!failed_ && !channel_.Send(event)) {
        failed_ = true;
    }
}

} // namespace vidora::decoder
