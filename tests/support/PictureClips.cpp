#include "tests/support/PictureClips.h"

#include "tests/support/MediaFiles.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vidora::test {

namespace fs = std::filesystem;

namespace {

std::string NameOf(const PictureClip& c) {
    std::string name = "picture601-" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                       "-sar" + std::to_string(c.sarN) + "_" + std::to_string(c.sarD) + "-rot" +
                       std::to_string(c.rotate) + (c.quadrants ? "-quad" : "-black") + "-" +
                       std::to_string(static_cast<int>(c.seconds * 1000)) + "ms";
    if (!c.subtitle.empty()) {
        name += "-sub" + std::to_string(std::hash<std::string>{}(c.subtitle) % 100000);
    }
    // x264 takes neither odd sizes nor tiny ones: those are stored losslessly.
    const bool odd = c.width % 2 != 0 || c.height % 2 != 0 || c.width < 16 || c.height < 16;
    return name + (c.subtitle.empty() && !odd ? ".mp4" : ".mkv");
}

void Run(const std::vector<std::string>& argv, const fs::path& made) {
    RunToMake(argv, made.string());
}

} // namespace

std::string MakePictureClip(const PictureClip& c) {
    const fs::path path = fs::path(MediaDir()) / NameOf(c);
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0) {
        return path.string();
    }
    const std::string part = ".part-" + std::to_string(getpid());
    // The colour source makes nothing smaller than a few pixels: tiny
    // pictures are drawn larger and scaled down.
    const bool tiny = c.width < 16 || c.height < 16;
    const std::string size =
        tiny ? "16x16" : std::to_string(c.width) + "x" + std::to_string(c.height);
    std::string filter;
    if (c.quadrants) {
        const char* boxes[] = {"x=0:y=0:color=0xFF0000", "x=iw/2:y=0:color=0x00FF00",
                               "x=0:y=ih/2:color=0x0000FF", "x=iw/2:y=ih/2:color=0xFFFFFF"};
        for (const char* b : boxes) {
            filter += std::string("drawbox=") + b + ":w=iw/2:h=ih/2:t=fill,";
        }
    }
    if (tiny) {
        filter += "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) +
                  ":flags=neighbor,";
    }
    filter += "setsar=" + std::to_string(c.sarN) + "/" + std::to_string(c.sarD);
    std::vector<std::string> argv{
        "ffmpeg", "-v",
        "error",  "-y",
        "-f",     "lavfi",
        "-i",     "color=c=black:s=" + size + ":r=25:d=" + std::to_string(c.seconds)};
    fs::path srt;
    if (!c.subtitle.empty()) {
        srt = path.string() + part + ".srt";
        const int ms = static_cast<int>(c.seconds * 1000);
        char end[32];
        std::snprintf(end, sizeof end, "00:%02d:%02d,%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
        // Shown from the first picture to the last.
        std::ofstream(srt) << "1\n00:00:00,000 --> " << end << "\n" << c.subtitle << "\n\n";
        argv.insert(argv.end(), {"-i", srt.string()});
    }
    argv.insert(argv.end(), {"-vf", filter});
    if (path.extension() == ".mp4") {
        argv.insert(argv.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    } else {
        argv.insert(argv.end(), {"-c:v", "ffv1", "-pix_fmt", "yuv444p"});
    }
    // The colours are drawn with the standard-definition matrix; untagged,
    // a high-definition picture would be read with another one.
    argv.insert(argv.end(), {"-colorspace", "smpte170m", "-color_primaries", "smpte170m",
                             "-color_trc", "smpte170m"});
    if (!srt.empty()) {
        argv.insert(argv.end(), {"-c:s", "srt"});
    }
    // The tag is written by a second pass that copies the streams, as a
    // phone's file carries it: the picture itself is stored unturned.
    const fs::path first =
        path.string() + part + (c.rotate != 0 ? ".plain" : "") + path.extension().string();
    argv.push_back(first.string());
    Run(argv, first);
    if (!srt.empty()) {
        fs::remove(srt, ec);
    }
    fs::path done = first;
    if (c.rotate != 0) {
        done = path.string() + part + path.extension().string();
        Run({"ffmpeg", "-v", "error", "-y", "-i", first.string(), "-c", "copy", "-metadata:s:v:0",
             "rotate=" + std::to_string(c.rotate), done.string()},
            done);
        fs::remove(first, ec);
    }
    fs::rename(done, path);
    return path.string();
}

} // namespace vidora::test
