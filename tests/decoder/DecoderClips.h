#pragma once

// Clips for the pictures the decoding process makes, made once in
// MediaDir() with ffmpeg (and gst-launch-1.0 for the last step of one of
// them); each throws std::runtime_error when a tool fails.

#include <cstdint>
#include <string>
#include <vector>

namespace vidora::test {

// A second of 576i MPEG-2 in MPEG-TS, top field first, whose two fields of
// each picture were taken a fiftieth of a second apart: white bars moving
// right 12 pixels a field over a grey ramp from top to bottom, so that a
// picture woven from its two fields combs at every bar's edge.
inline constexpr int kInterlacedWidth = 720;
inline constexpr int kInterlacedHeight = 576;
std::string MakeInterlacedClip();

// The clip's 13th picture as stored, its two fields woven together, in
// 8-bit grey: what a player that does not deinterlace would show.
std::vector<uint8_t> WovenPicture(const std::string& clip);

// How combed a picture is: the difference of neighbouring rows over that of
// rows two apart, summed over rows [top, top + rows) of one byte of each
// pixel. About 0.5 for a smooth picture, above 1 where fields a moment apart
// are woven into one.
double Combing(const uint8_t* pixels, uint32_t stride, uint32_t bytesPerPixel, uint32_t width,
               uint32_t top, uint32_t rows);

// H.264 in MPEG-TS at 25 pictures a second whose stream changes its size
// twice, each part a second of one solid colour: red at 320x240, green at
// 480x360 (larger than the first part's pictures), blue at 320x240 again.
struct SizedPart {
    uint32_t width;
    uint32_t height;
    uint32_t rgb; // 0xRRGGBB
};
inline constexpr SizedPart kSizedParts[] = {
    {320, 240, 0xFF0000},
    {480, 360, 0x00FF00},
    {320, 240, 0x0000FF},
};
inline constexpr int kSizedPartPictures = 25;
std::string MakeSizeChangingClip();

} // namespace vidora::test
