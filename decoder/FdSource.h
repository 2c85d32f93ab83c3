#pragma once

// The media file, read from the descriptor the decoder was given. A demuxer
// that may read where it wants does so, as from a file it opened itself:
// AVI's index, an MP4's header at the end and an Ogg file's last page, from
// which its length comes. fdsrc only pushes, and demuxers that are pushed
// to guess lengths and seek by estimate. The decoder cannot open the file
// by any name: its lock refuses every path outside GStreamer's own folders.

#include <gst/gst.h>

namespace vidora::decoder {

// A source of the bytes of `fd` (a regular file, read with pread, so the
// descriptor's own offset is left alone); null if GStreamer refused it.
GstElement* MakeFdSource(int fd);

} // namespace vidora::decoder
