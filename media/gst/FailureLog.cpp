#include "media/gst/FailureLog.h"

#include "media/gst/GstHandles.h"

#include <unistd.h>

namespace vidora::media {

GstErrorReport ParseError(GstMessage* error) {
    GError* parsed = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(error, &parsed, &debug);
    const ErrorPtr owned(parsed);
    const GCharPtr ownedDebug(debug);
    GstErrorReport report;
    if (owned && owned->message != nullptr) {
        report.message = owned->message;
    }
    if (ownedDebug) {
        report.debug = ownedDebug.get();
    }
    return report;
}

std::string FailureLine(const std::string& file, const std::string& what, const std::string& text,
                        const GstErrorReport& gst) {
    std::string line = "vidora: ";
    if (!file.empty()) {
        line += file + ": ";
    }
    line += what + ": " + text;
    if (!gst.Empty()) {
        // The text is often GStreamer's message itself.
        if (gst.message != text) {
            line +=
                "; GStreamer: " + (gst.message.empty() ? std::string("(no message)") : gst.message);
        }
        if (!gst.debug.empty()) {
            line += " (" + gst.debug + ")";
        }
    }
    // A debug string can hold line breaks; the report stays one line.
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

void LogFailure(const std::string& file, const std::string& what, const std::string& text,
                const GstErrorReport& gst) {
    const std::string line = FailureLine(file, what, text, gst) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string PendingSinks(GstElement* pipeline) {
    std::string names;
    if (pipeline == nullptr || !GST_IS_BIN(pipeline)) {
        return names;
    }
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            if (GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK) && !GST_IS_BIN(element) &&
                gst_element_get_state(element, nullptr, nullptr, 0) == GST_STATE_CHANGE_ASYNC) {
                const GCharPtr name(gst_object_get_name(GST_OBJECT(element)));
                names += (names.empty() ? "" : ", ") + std::string(name ? name.get() : "?");
            }
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            names.clear();
            gst_iterator_resync(it);
            break;
        default:
            more = false;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return names;
}

std::string Lasting(std::chrono::milliseconds d) {
    return std::to_string(d.count()) + " ms";
}

std::string Waiting(const std::string& sinks) {
    return sinks.empty() ? std::string() : " (still waiting: " + sinks + ")";
}

} // namespace vidora::media
