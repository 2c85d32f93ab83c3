/*
 * Builds small media files for tests by turning a clip description into a gst-launch-1.0 command
 * line, running it as a child process and keeping the result on disk. MakeClip looks for a file
 * under the name ClipName derives; only when it is missing does LaunchArgs build the command,
 * which RunProgram runs into a temporary file that is then renamed. The name is therefore the
 * cache key, and it must reflect whatever LaunchArgs lets influence the clip. Damaged files and
 * scratch folders land in the same MediaDir().
 */
#include "tests/support/MediaFiles.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// POSIX leaves this declaration to the program. RunProgram hands it on so that the child sees the
// same environment as the test.
extern char** environ;

namespace vidora::test {

namespace fs = std::filesystem;

namespace {

// Bumped whenever the pipelines change, so cached clips from an older
// generator are not reused.
constexpr int kGeneratorVersion = 1;

// Each entry is one word of a gst-launch-1.0 command line, so every "!" between elements is an
// entry of its own.
struct Recipe {
    std::vector<std::string> videoEncoder; // empty: no picture possible
    std::vector<std::string> audioEncoder; // elements between audioconvert and the muxer
    std::vector<std::string> muxer;        // empty: the audio encoder writes the file
};

Recipe RecipeFor(Container c) {
    switch (c) {
    case Container::Avi:
        // With no audio encoder named, the sound goes into the AVI as raw samples.
        return {{"jpegenc"}, {}, {"avimux"}};
    case Container::MpegPs:
        // mpeg2enc and avmux_mpeg give program streams whose length GStreamer
        // reads back right; other encoder/muxer pairs here do not.
        return {{"mpeg2enc", "format=3", "!", "mpegvideoparse"},
                {"avenc_mp2", "!", "mpegaudioparse"},
                {"avmux_mpeg"}};
    case Container::Asf:
        // Without single-segment the timestamps start at 1000 hours.
        return {
            {"avenc_wmv2", "!", "identity", "single-segment=true"}, {"avenc_wmav2"}, {"avmux_asf"}};
    case Container::Mp4:
        return {{"x264enc", "!", "h264parse"}, {"avenc_aac", "!", "aacparse"}, {"mp4mux"}};
    case Container::Ogg:
        return {{"theoraenc"}, {"vorbisenc"}, {"oggmux"}};
    case Container::Wav:
        return {{}, {"wavenc"}, {}};
    case Container::Mp3:
        return {{}, {"lamemp3enc"}, {}};
    }
    return {};
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& what) {
    to.insert(to.end(), what.begin(), what.end());
}

// Two recipes with the same name share one file. The default recipe gives
// "v1-avi-2000ms-320x240-25fps-smpte-sound.avi"; a new field that changes the clip must show up
// here, or a stale file is returned.
std::string ClipName(const ClipRecipe& s) {
    const Recipe r = RecipeFor(s.container);
    // The same test as in LaunchArgs: Wav recipes that differ only in width get one name, because
    // the width has no effect on them.
    const bool video = s.video && !r.videoEncoder.empty();
    std::string name = "v" + std::to_string(kGeneratorVersion) + "-" + Name(s.container) + "-" +
                       std::to_string(static_cast<long>(std::lround(s.seconds * 1000))) + "ms";
    if (video) {
        name += "-" + std::to_string(s.width) + "x" + std::to_string(s.height) + "-" +
                std::to_string(s.fps) + "fps-";
        if (s.solidColor) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", *s.solidColor);
            name += hex;
        } else {
            name += s.pattern;
        }
    }
    name += s.audio ? "-sound" : "-mute";
    return name + Extension(s.container);
}

std::vector<std::string> LaunchArgs(const ClipRecipe& s, const std::string& out) {
    const Recipe r = RecipeFor(s.container);
    const bool video = s.video && !r.videoEncoder.empty();
    // A Wav recipe with audio off ends here, before any process is started.
    if (!video && !s.audio) {
        throw std::runtime_error("a clip needs a picture or sound");
    }
    std::vector<std::string> a{"gst-launch-1.0", "-q"};
    std::vector<std::string> sink{"filesink", "location=" + out};
    if (!r.muxer.empty()) {
        Append(a, r.muxer);
        // A property belongs to the element just before it, so the muxer must come last in
        // Recipe::muxer. The branches below link to it by this name.
        a.push_back("name=mux");
        a.push_back("!");
        Append(a, sink);
    }
    if (video) {
        // The finite count ends the stream, which lets gst-launch-1.0 finish the file and exit:
        // 2.0 seconds at 25 fps are 50 pictures.
        const long frames = std::lround(s.seconds * s.fps);
        a.insert(a.end(), {"videotestsrc", "num-buffers=" + std::to_string(frames)});
        if (s.solidColor) {
            // The colour is passed in decimal: 0xFFFF0000 becomes 4294901760.
            a.insert(a.end(),
                     {"pattern=solid-color", "foreground-color=" + std::to_string(*s.solidColor)});
        } else {
            a.push_back("pattern=" + s.pattern);
        }
        a.insert(a.end(), {"!",
                           "video/x-raw,width=" + std::to_string(s.width) +
                               ",height=" + std::to_string(s.height) +
                               ",framerate=" + std::to_string(s.fps) + "/1",
                           "!", "videoconvert", "!"});
        Append(a, r.videoEncoder);
        // The queue lets this branch run ahead while the muxer waits for data from the other one.
        a.insert(a.end(), {"!", "queue", "!", "mux."});
    }
    if (s.audio) {
        // 441 samples a buffer: 100 buffers a second at 44.1 kHz.
        const long buffers = std::lround(s.seconds * 100);
        // 2.0 seconds become 200 buffers; lengths are rounded to 10 ms, so 2.004 seconds also give
        // 200.
        a.insert(a.end(),
                 {"audiotestsrc", "num-buffers=" + std::to_string(buffers), "samplesperbuffer=441",
                  "!", "audio/x-raw,rate=44100,channels=2", "!", "audioconvert"});
        if (!r.audioEncoder.empty()) {
            a.push_back("!");
            Append(a, r.audioEncoder);
        }
        a.push_back("!");
        // Containers without a muxer have no video encoder either, so this is the only branch and
        // it writes the file itself.
        if (r.muxer.empty()) {
            Append(a, sink);
        } else {
            a.insert(a.end(), {"queue", "!", "mux."});
        }
    }
    return a;
}

} // namespace

std::string Extension(Container c) {
    switch (c) {
    case Container::Avi:
        return ".avi";
    case Container::MpegPs:
        return ".mpg";
    case Container::Asf:
        return ".asf";
    case Container::Mp4:
        return ".mp4";
    case Container::Ogg:
        return ".ogg";
    case Container::Wav:
        return ".wav";
    case Container::Mp3:
        return ".mp3";
    }
    return {};
}

const char* Name(Container c) {
    switch (c) {
    case Container::Avi:
        return "avi";
    case Container::MpegPs:
        return "mpeg-ps";
    case Container::Asf:
        return "asf";
    case Container::Mp4:
        return "mp4";
    case Container::Ogg:
        return "ogg";
    case Container::Wav:
        return "wav";
    case Container::Mp3:
        return "mp3";
    }
    return "";
}

std::string MediaDir() {
    // Worked out once per process: changing the environment variable after the first call has no
    // effect.
    static const std::string dir = [] {
        const char* env = std::getenv("VIDORA_TEST_MEDIA_DIR");
#ifdef VIDORA_TEST_MEDIA_DIR
        // A variable that is set but empty counts as unset.
        std::string d = env != nullptr && *env ? env : VIDORA_TEST_MEDIA_DIR;
#else
        std::string d = env != nullptr && *env
                            ? env
                            : (fs::temp_directory_path() / "vidora-test-media").string();
#endif
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Blocks until the child has ended. `argv` must hold at least the program name.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    std::vector<char*> args;
    for (const auto& s : argv) {
        // The pointers borrow the strings in `argv`, which outlive the spawn call.
        args.push_back(const_cast<char*>(s.c_str()));
    }
    args.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the loop, or read would never report end
    // of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    // Drained even when nobody wants the output: a child facing a full pipe would block and never
    // exit.
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            if (output != nullptr) {
                output->append(buf, static_cast<size_t>(n));
            }
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child killed by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeClip(const ClipRecipe& recipe) {
    const fs::path path = fs::path(MediaDir()) / ClipName(recipe);
    std::error_code ec;
    // An empty file counts as missing and is generated again.
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0) {
        return path.string();
    }
    // Several test processes may want the same clip at once: each writes its
    // own temporary file and the rename makes the finished one appear whole.
    const fs::path tmp = path.string() + ".part-" + std::to_string(getpid());
    std::string log;
    const int status = RunProgram(LaunchArgs(recipe, tmp.string()), &log);
    if (status != 0 || !fs::is_regular_file(tmp, ec) || fs::file_size(tmp, ec) == 0) {
        fs::remove(tmp, ec);
        throw std::runtime_error("gst-launch-1.0 failed for " + path.filename().string() + ": " +
                                 log);
    }
    // Both names are in one folder, so the rename replaces the target in one step.
    fs::rename(tmp, path);
    return path.string();
}

void RunToMake(const std::vector<std::string>& argv, const std::string& made) {
    std::string log;
    std::error_code ec;
    if (RunProgram(argv, &log) != 0 || !fs::is_regular_file(made, ec) ||
        fs::file_size(made, ec) == 0) {
        // The error code overload keeps a failed removal from hiding the real error thrown next.
        fs::remove(made, ec);
        throw std::runtime_error(argv[0] + " failed for " + fs::path(made).filename().string() +
                                 ": " + log);
    }
}

// These files have fixed names and are written afresh on every call, unlike the clips of MakeClip.
std::string MakeBroken(BrokenKind kind, const std::string& source) {
    const fs::path dir = MediaDir();
    fs::path path;
    switch (kind) {
    case BrokenKind::ZeroBytes:
        path = dir / "broken-empty.avi";
        std::ofstream(path, std::ios::binary | std::ios::trunc);
        break;
    case BrokenKind::TextNamedAvi:
        path = dir / "broken-text.avi";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << "This is a plain text file that only pretends to be a video.\n";
        break;
    case BrokenKind::Truncated:
    case BrokenKind::HeadersOnly: {
        if (source.empty()) {
            throw std::runtime_error("a truncated file needs a source");
        }
        // The first 512 bytes leave a header that promises streams but no
        // data at all. 4096 bytes hold the whole header and the start of the
        // data, but not one whole picture or sound chunk: the demuxer opens
        // its streams and no decoder ever gets anything to decode.
        const bool headers = kind == BrokenKind::HeadersOnly;
        // Keeping the source's name separates cuts of different clips and preserves the extension.
        path = dir / ((headers ? "broken-headers-" : "broken-truncated-") +
                      fs::path(source).filename().string());
        std::ifstream in(source, std::ios::binary);
        std::string head(headers ? 4096 : 512, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // A source shorter than the cut is kept at its own length instead of being padded with
        // zero bytes.
        head.resize(static_cast<size_t>(in.gcount()));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << head;
        break;
    }
    }
    return path.string();
}

ScratchDir::ScratchDir(const std::string& hint) {
    std::string templ = (fs::path(MediaDir()) / (hint + "-XXXXXX")).string();
    // mkdtemp overwrites the six X in place, so `templ` holds the real folder name only after this
    // call.
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("cannot create a folder under " + MediaDir());
    }
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    // A destructor must not throw, so a failed removal is ignored.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// `dir` must exist already; a file of that name in it is replaced.
std::string CopyAs(const std::string& source, const std::string& dir, const std::string& name) {
    const fs::path to = fs::path(dir) / name;
    fs::copy_file(source, to, fs::copy_options::overwrite_existing);
    return to.string();
}

} // namespace vidora::test
