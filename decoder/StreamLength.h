#pragma once

// Where a stream's length comes from when its demuxer cannot say it well: a
// parse-only pass over MPEG audio, and two estimates from the file's size.
// Each returns a length in nanoseconds, or a value <= 0 for none.

#include <gst/gst.h>

#include <cstdint>

namespace vidora::decoder {

// MPEG audio without a length header (no Xing/VBRI frame) gets a duration
// guessed from the first frames' bitrate, which for variable bitrate files
// is far off. Such a file (`fd`, read with pread) is parsed, without
// decoding, to its end: the end time of its last frame, or -1 when it is no
// MPEG audio or the pass takes longer than `timeout`.
int64_t ScannedMpegAudioLength(int fd, GstClockTime timeout);

// The time `bytes` take at `bitrate` bits per second; 0 when either is unknown.
int64_t LengthFromBitrate(int64_t bytes, guint bitrate);

// The pipeline's own conversion of `bytes` to time; 0 when it has none.
int64_t LengthFromBytes(GstElement* pipeline, int64_t bytes);

} // namespace vidora::decoder
