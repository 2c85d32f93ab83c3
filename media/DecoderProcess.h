#pragma once

// The window's side of the decoding process: it opens the media file itself,
// starts vidora-decoder with that file, one end of the control channel and
// (later) the frames' shared memory as its only descriptors, in a session of
// its own and an environment that names no desktop, and ends it by its pid
// within bounds. No GStreamer and no Qt: the device drives it.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vidora::media {

struct DecoderStart {
    // The program; DefaultDecoderProgram() for the one that belongs with
    // this build or installation.
    std::string program;
    std::string file;
    // False passes the decoder's --no-sandbox: neither of its locks.
    bool sandbox = true;
    // The registry the decoder reads (GST_REGISTRY_1_0), chosen by the
    // program rather than taken from the environment; empty leaves it out.
    std::string registry;
    // Becomes the decoder's shared memory descriptor when set.
    int sharedMemoryFd = -1;
    // Becomes its standard error when set; /dev/null otherwise.
    int errorFd = -1;
};

enum class DecoderStartError { kNone, kNoSuchFile, kNotAFile, kUnreadable, kChannel, kSpawn };

// How a decoding process ended.
struct DecoderEnd {
    bool exited = false;
    // Exit code when it exited, else the signal that ended it.
    int code = 0;
    int signal = 0;
    // Which of Stop()'s signals it took, if any: it may have ended on its own
    // (a crash too) before Stop() was called.
    int sentSignal = 0;

    // "exited with 0", "killed by signal 11 (Segmentation fault)", ...
    std::string Describe() const;
};

class DecoderProcess {
public:
    // The decoder started, or null with `error` and a sentence in `why`.
    // The one started ahead (Prestart) is handed out when it was started
    // the same way, from the registry as it still is, and is still there;
    // it gets the file with the Open.
    static std::unique_ptr<DecoderProcess> Start(const DecoderStart& start,
                                                 DecoderStartError& error, std::string& why);
    // Starts a decoder before any file is chosen, for the next Start: it
    // locks itself and loads GStreamer's plugins while the user looks for a
    // file. Its file is left out of `start`. One started before the same way,
    // from the registry as it still is, is kept; any other is replaced.
    // From then on StartNext() keeps one ready, the way the last Start was.
    static void Prestart(DecoderStart start);
    // Once Prestart has been called: starts the decoder for the next file,
    // started the way the last Start asked for, unless one is ready or on
    // its way. A caller calls it when its own file is showing, so that the
    // next one's start-up does not compete with this file's first picture.
    static void StartNext();
    // Ends the decoder kept ready, if any, and reaps it; no other is
    // started after. Waits, within Stop()'s bounds, for those let go.
    static void EndSpare();
    // Ends `process` as Stop() does, without waiting for it: its channel is
    // closed and SIGTERM sent at once, and a thread of its own waits and
    // reaps it. For a decoder whose end nobody looks at, so that the next
    // file does not wait for the old one to go.
    static void LetGo(std::unique_ptr<DecoderProcess> process);
    // The decoders let go and not reaped yet.
    static size_t Going();
    // The decoder kept ready, -1 when there is none.
    static pid_t SparePid();
    // Stops it (Stop()'s bounds) unless it has been reaped already.
    ~DecoderProcess();
    DecoderProcess(const DecoderProcess&) = delete;
    DecoderProcess& operator=(const DecoderProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // The window's end of the control channel, owned here.
    int ControlFd() const { return control_; }
    // Readable once the process has ended, for an event loop to watch; -1
    // where the kernel has no pidfd.
    int ExitFd() const { return pidfd_; }

    // Reaps the process if it has ended; never blocks.
    std::optional<DecoderEnd> Poll();
    // Waits at most `bound` for it to end, and reaps it if it did.
    std::optional<DecoderEnd> Wait(std::chrono::milliseconds bound);
    // Closes the channel and sends SIGTERM; SIGKILL after `grace`; then
    // waits at most `killBound`, which SIGKILL keeps to, and reaps it.
    DecoderEnd Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000),
                    std::chrono::milliseconds killBound = std::chrono::milliseconds(5000));
    // Set once it has been reaped.
    const std::optional<DecoderEnd>& End() const { return end_; }

private:
    DecoderProcess(pid_t pid, int pidfd, int control);
    static std::unique_ptr<DecoderProcess> Spawned(const DecoderStart& start, int media,
                                                   DecoderStartError& error, std::string& why);
    bool Signal(int signal);

    pid_t pid_;
    int pidfd_;
    int control_;
    int sent_ = 0;
    std::optional<DecoderEnd> end_;
};

// vidora-decoder beside the running program (the build tree), else where
// the installation put it.
std::string DefaultDecoderProgram();

} // namespace vidora::media
