#include "app/WindowPlugins.h"

#include <cstring>
#include <string_view>

namespace vidora::app {

namespace {

// GStreamer's own tracers (GST_TRACERS), playbin with its source bins and playsink, the raw sources
// the decoded streams arrive through, the picture and sound sinks and their converters, the volume,
// and the filters playsink puts in when they are installed (deinterlace, colour balance, text
// overlay).
constexpr std::string_view kPipelinePlugins[] = {
    "coreelements",  "app",        "playback",          "autodetect",
    "pulseaudio",    "ximagesink", "videoconvertscale", "audioconvert",
    "audioresample", "volume",     "deinterlace",       "videofilter",
    "pango",
};

bool OffersSink(GstPlugin* plugin) {
    GList* features =
        gst_registry_get_feature_list_by_plugin(gst_registry_get(), gst_plugin_get_name(plugin));
    bool sink = false;
    for (GList* l = features; l != nullptr && !sink; l = l->next) {
        if (!GST_IS_ELEMENT_FACTORY(l->data)) {
            continue;
        }
        const gchar* klass = gst_element_factory_get_metadata(GST_ELEMENT_FACTORY(l->data),
                                                              GST_ELEMENT_METADATA_KLASS);
        sink = klass != nullptr && std::strstr(klass, "Sink") != nullptr &&
               (std::strstr(klass, "Audio") != nullptr || std::strstr(klass, "Video") != nullptr);
    }
    gst_plugin_feature_list_free(features);
    return sink;
}

} // namespace

bool WindowUses(GstPlugin* plugin) {
    // Built in, with no file of its own: GStreamer's bin and pipeline.
    if (gst_plugin_get_filename(plugin) == nullptr) {
        return true;
    }
    const std::string_view name = gst_plugin_get_name(plugin);
    for (std::string_view used : kPipelinePlugins) {
        if (name == used) {
            return true;
        }
    }
    return OffersSink(plugin);
}

size_t KeepOnlyWindowPlugins() {
    GstRegistry* registry = gst_registry_get();
    GList* plugins = gst_registry_get_plugin_list(registry);
    size_t removed = 0;
    for (GList* l = plugins; l != nullptr; l = l->next) {
        GstPlugin* plugin = GST_PLUGIN(l->data);
        if (!WindowUses(plugin)) {
            gst_registry_remove_plugin(registry, plugin);
            ++removed;
        }
    }
    gst_plugin_list_free(plugins);
    return removed;
}

} // namespace vidora::app
