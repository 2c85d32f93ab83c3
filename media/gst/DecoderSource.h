#pragma once

// playbin's source for every file the window plays. The file itself is
// demuxed and decoded in a decoding process of its own (DecoderClient), and
// what comes back over the channel leaves this element as raw pictures and
// sound on two pads (RemoteSource's appsrcs). playbin links raw pads as they
// are, so no demuxer or decoder is ever loaded in the window's process; the
// picture output, the volume and the sound sink that keeps the clock stay
// here.
//
// One element serves one decoder's life: it starts the decoder as it goes
// to PAUSED and ends it as it leaves, which playbin does for every file. A
// flushing seek that reaches its pads becomes one seek of the decoder;
// steps are the sinks' own. A decoder that fails, in whatever way, is
// reported as an ERROR on the bus, so that a failed open and a failure
// while playing take the device's paths for any broken file.
//
// Threads: the channel is served by a thread of the element's own, which
// pushes into the appsrcs as a demuxer's streaming thread would; seeks come
// on whichever thread sends them. Both drive the client under one lock.

#include "media/DecoderClient.h"

#include <gst/gst.h>

#include <string>

namespace vidora::media {

// Registers the element for the scheme below, once for the process; false
// when GStreamer refused it.
bool RegisterDecoderSource();

// The URI that makes playbin take this source for the file `fileUri` (a
// file:// URI) names.
std::string DecoderSourceUri(const char* fileUri);

// For playbin's "source-setup": tells the element which file to open and
// how to start its decoder (an empty registry is this process's own). False
// when `element` is not this source.
bool ConfigureDecoderSource(GstElement* element, const std::string& path,
                            const DecoderClientOptions& options);

// The registry this process's GStreamer reads and keeps, which a decoder it
// starts is given to read.
std::string ProcessRegistryPath();

// Starts the decoding process for the first file ahead of it, so that the
// first open waits neither for its start nor for its plugins. An empty
// registry in `options` is this process's own.
void PrestartDecoder(const DecoderClientOptions& options);

} // namespace vidora::media
