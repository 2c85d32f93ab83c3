#pragma once

// The plugins the window's process keeps in its registry: what plays the
// pictures and sound that the decoding processes hand over, and nothing that
// demuxes, parses or decodes.
//
// gst_init reads every installed plugin's features into the process's
// registry, about 2.3 MB of heap for some 260 plugins (libav's alone are
// hundreds of element factories), where the window's pipeline uses a dozen.
// The others are removed from this process's registry only: the file on disk
// keeps them all for the decoding processes, which read it as it is, and
// gst_init keeps writing it. Removing them hands back about 0.8 MB resident;
// the names GLib interned while reading them stay.
//
// Called once, on the thread that ran gst_init, before anything loads a
// plugin or makes an element.

#include <gst/gst.h>

#include <cstddef>

namespace vidora::app {

// Whether the window's process can use `plugin`: one built into GStreamer,
// one of its pipeline's own plugins, or one that offers a sound or video sink (which autoaudiosink
// may choose, or the options name).
bool WindowUses(GstPlugin* plugin);

// Removes every plugin the window's process cannot use from the default
// registry; returns how many.
size_t KeepOnlyWindowPlugins();

} // namespace vidora::app
