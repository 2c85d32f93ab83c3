#pragma once

// Owning handles for the GStreamer and GLib values the device takes a
// reference to. Each frees what it holds the way its type needs, so a
// function that returns early cannot leak one, and the reader sees at the
// declaration who owns what.

#include <gst/gst.h>

#include <memory>

namespace vidora::media {

struct ObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct MessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
struct EventUnref {
    void operator()(GstEvent* event) const { gst_event_unref(event); }
};
struct TagListUnref {
    void operator()(GstTagList* tags) const { gst_tag_list_unref(tags); }
};
struct SampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// Any GstObject: elements, bins, pads, buses, plugins.
template <typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ElementPtr = ObjectPtr<GstElement>;
using PadPtr = ObjectPtr<GstPad>;
using BusPtr = ObjectPtr<GstBus>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using EventPtr = std::unique_ptr<GstEvent, EventUnref>;
using TagListPtr = std::unique_ptr<GstTagList, TagListUnref>;
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;
// A string GLib allocated for the caller.
using GCharPtr = std::unique_ptr<gchar, GFree>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

} // namespace vidora::media
