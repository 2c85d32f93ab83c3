#pragma once

#include <string>

namespace vidora::test {

// A clip made with ffmpeg for the picture's geometry: four solid quadrants,
// red top left, green top right, blue bottom left, white bottom right (or
// plain black), stored at `width` × `height` with pixels `sarN`:`sarD` wide,
// tagged to be shown turned by `rotate` degrees the way ffmpeg's tag gives
// it, and with one subtitle track when `subtitle` is not empty.
struct PictureClip {
    int width = 320;
    int height = 240;
    int sarN = 1;
    int sarD = 1;
    int rotate = 0;
    bool quadrants = true;
    std::string subtitle;
    double seconds = 2.0;
};

// Made once in MediaDir() and reused; throws std::runtime_error when ffmpeg
// fails.
std::string MakePictureClip(const PictureClip& clip);

} // namespace vidora::test
