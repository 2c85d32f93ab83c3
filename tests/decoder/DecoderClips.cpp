/*
 * Builds the video clips the decoder tests play, and measures how strongly a picture's rows
 * alternate. Both clip makers return at once if a finished file is there; otherwise they have
 * outside tools write to a name of this process's own, then rename the result into place. Later
 * runs therefore reuse a clip, and changing a recipe has no effect until the old file is deleted
 * or its name changed.
 */
#include "DecoderClips.h"

#include "tests/support/MediaFiles.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vidora::test {

namespace fs = std::filesystem;

namespace {

void Run(const std::vector<std::string>& argv, const fs::path& made) {
    RunToMake(argv, made.string());
}

// ffmpeg reading the filter graph `graph`, with `rest` after it.
std::vector<std::string> Ffmpeg(const std::string& graph, std::vector<std::string> rest) {
    // Options in ffmpeg apply to the next file named, so `rest` must follow the input to describe
    // the output. -y lets a leftover part file be overwritten without a question.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y",
                                  "-f",     "lavfi",    "-i", graph};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

// A name in MediaDir() for a file being made, unique to this process.
fs::path Part(const fs::path& path, const std::string& what) {
    return path.string() + ".part-" + std::to_string(getpid()) + what;
}

// Zero-padded to six digits, so 0x0000FF gives "0000FF"; the mask keeps the text and its
// terminator within the buffer.
std::string Hex(uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "%06X", rgb & 0xFFFFFFu);
    return text;
}

// An empty file counts as not made, and a missing one gives false rather than an exception.
bool Made(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0;
}

} // namespace

// Each bar's x runs from -80 to just under 780. A bar 64 wide is outside the 720-pixel picture at
// both ends, so its jump back is never seen. The second bar runs half a cycle, 430 of 860 pixels,
// from the first.
std::string MakeInterlacedClip() {
    const fs::path path = fs::path(MediaDir()) / "decoder-moving-576i.ts";
    if (Made(path)) {
        return path.string();
    }
    const std::string w = std::to_string(kInterlacedWidth);
    const std::string h = std::to_string(kInterlacedHeight);
    // The scene at 50 pictures a second, every two woven into one picture
    // of two fields.
    const std::string scene = "nullsrc=s=" + w + "x" + h +
                              ":r=50,format=yuv420p,geq=lum='32+190*Y/H':cb=128:cr=128[ramp];"
                              "color=c=white:s=64x" +
                              h +
                              ":r=50,format=yuv420p,split[a][b];"
                              "[ramp][a]overlay=x='mod(t*600\\,860)-80':y=0[one];"
                              "[one][b]overlay=x='mod(t*600+430\\,860)-80':y=0";
    const fs::path part = Part(path, ".ts");
    // tinterlace turns the 50 pictures into 25 of two fields each; setfield and the flags make the
    // encoder treat them as interlaced, top field first.
    Run(Ffmpeg(scene, {"-t", "1", "-c:v", "mpeg2video", "-b:v", "8M", "-vf",
                       "tinterlace=interleave_top,setfield=tff", "-flags", "+ilme+ildct", "-top",
                       "1", "-f", "mpegts", part.string()}),
        part);
    // Renamed last, within one directory, so that `path` never names a half-written clip.
    fs::rename(part, path);
    return path.string();
}

std::vector<uint8_t> WovenPicture(const std::string& clip) {
    const fs::path out = Part(fs::path(MediaDir()) / "decoder-woven", ".gray");
    // Raw grey is one byte a pixel without padding, so the stride equals the width. The comma is
    // escaped because a bare one would end the filter.
    Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-vf", "select=eq(n\\,12)",
         "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", out.string()},
        out);
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::error_code ec;
    fs::remove(out, ec);
    return bytes;
}

double Combing(const uint8_t* pixels, uint32_t stride, uint32_t bytesPerPixel, uint32_t width,
               uint32_t top, uint32_t rows) {
    auto at = [&](uint32_t row, uint32_t x) {
        return static_cast<int>(pixels[uint64_t{row} * stride + uint64_t{x} * bytesPerPixel]);
    };
    uint64_t near = 0;
    uint64_t apart = 0;
    // Rows 10, 12, 14 add 2 to `near` and 4 to `apart`, a ratio of 0.5; rows 10, 200, 12 add 190
    // and 2. The bound keeps row + 2 inside the band.
    for (uint32_t row = top; row + 2 < top + rows; ++row) {
        for (uint32_t x = 0; x < width; ++x) {
            near += static_cast<uint64_t>(std::abs(at(row, x) - at(row + 1, x)));
            apart += static_cast<uint64_t>(std::abs(at(row, x) - at(row + 2, x)));
        }
    }
    // A flat picture, or fewer than three rows, gives 0 instead of a division by zero.
    return apart == 0 ? 0.0 : static_cast<double>(near) / static_cast<double>(apart);
}

std::string MakeSizeChangingClip() {
    const fs::path path = fs::path(MediaDir()) / "decoder-size-changes.ts";
    if (Made(path)) {
        return path.string();
    }
    // Each part a stream of its own, without B-frames so that the parser
    // times the joined stream evenly; joined, the second and third parts
    // begin with a new sequence parameter set of another size.
    const fs::path joined = Part(path, ".h264");
    std::ofstream out(joined, std::ios::binary | std::ios::trunc);
    int index = 0;
    for (const SizedPart& p : kSizedParts) {
        const fs::path one = Part(path, "-" + std::to_string(index++) + ".h264");
        const std::string colour = "0x" + Hex(p.rgb);
        Run(Ffmpeg("color=c=" + colour + ":s=" + std::to_string(p.width) + "x" +
                       std::to_string(p.height) + ":r=25:d=1",
                   {"-frames:v", std::to_string(kSizedPartPictures), "-c:v", "libx264", "-bf", "0",
                    "-pix_fmt", "yuv420p", "-colorspace", "smpte170m", "-color_primaries",
                    "smpte170m", "-color_trc", "smpte170m", "-f", "h264", one.string()}),
            one);
        std::ifstream in(one, std::ios::binary);
        out << in.rdbuf();
        std::error_code ec;
        fs::remove(one, ec);
    }
    // Closed here so that everything is flushed before gst-launch-1.0 opens the file by name.
    out.close();
    const fs::path part = Part(path, ".ts");
    Run({"gst-launch-1.0", "-q", "filesrc", "location=" + joined.string(), "!", "h264parse", "!",
         "mpegtsmux", "!", "filesink", "location=" + part.string()},
        part);
    std::error_code ec;
    fs::remove(joined, ec);
    fs::rename(part, path);
    return path.string();
}

} // namespace vidora::test
