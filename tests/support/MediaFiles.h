#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vidora::test {

enum class Container { Avi, MpegPs, Asf, Mp4, Ogg, Wav, Mp3 };

// A clip to generate. Containers that hold no picture (Wav, Mp3) ignore the
// picture fields.
struct ClipRecipe {
    Container container = Container::Avi;
    int width = 320;
    int height = 240;
    int fps = 25;
    double seconds = 2.0;
    // A videotestsrc pattern name ("smpte", "ball", "red", ...).
    std::string pattern = "smpte";
    // When set, a solid picture of this 0xAARRGGBB colour replaces `pattern`.
    std::optional<uint32_t> solidColor;
    bool video = true;
    bool audio = true;
};

// File name extension of a container, with the dot.
std::string Extension(Container container);
const char* Name(Container container);

// Folder for generated media, created on first use. Defaults to the build
// tree's test-media folder; VIDORA_TEST_MEDIA_DIR overrides it.
std::string MediaDir();

// Generates the clip with gst-launch-1.0 unless an identical one exists
// already, and returns its path. Throws std::runtime_error when the
// generator fails.
std::string MakeClip(const ClipRecipe& recipe);

enum class BrokenKind { ZeroBytes, TextNamedAvi, Truncated, HeadersOnly };
// A file that must fail to open. `source` is the good file to cut for
// Truncated (its first 512 bytes) and HeadersOnly (its first 4096).
std::string MakeBroken(BrokenKind kind, const std::string& source = {});

// A fresh empty folder under MediaDir() for a test to fill, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& hint);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Copies `source` to `dir`/`name`; returns the new path.
std::string CopyAs(const std::string& source, const std::string& dir, const std::string& name);

// Runs a program (argv[0] looked up on PATH) without a shell; returns its exit
// status, or -1 when it could not start. Output goes to `output` if given.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// Runs a program that is to make the file `made`; throws std::runtime_error
// with the program's output, and removes what it left, when it fails or
// makes nothing.
void RunToMake(const std::vector<std::string>& argv, const std::string& made);

} // namespace vidora::test
