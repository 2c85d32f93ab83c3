#pragma once

// What the device tells whoever reads the program's output when something
// fails. The user sees one short text per failure in a box; the line on
// stderr says which file it was and what GStreamer itself reported, which is
// what a bug report needs.

#include <gst/gst.h>

#include <chrono>
#include <string>

namespace vidora::media {

// What GStreamer's first error of an operation said: its message and the
// debug string naming the element and the reason.
struct GstErrorReport {
    std::string message;
    std::string debug;

    bool Empty() const { return message.empty() && debug.empty(); }
    void Clear() { message.clear(), debug.clear(); }
};

// Takes message and debug string from an ERROR message.
GstErrorReport ParseError(GstMessage* error);

// The line for one failure: "vidora: FILE: WHAT: TEXT" and, when GStreamer
// reported an error, "; GStreamer: MESSAGE (DEBUG)". No file: the part is
// left out.
std::string FailureLine(const std::string& file, const std::string& what, const std::string& text,
                        const GstErrorReport& gst);

// Writes FailureLine to stderr as one write, so lines of threads never mix.
void LogFailure(const std::string& file, const std::string& what, const std::string& text,
                const GstErrorReport& gst);

// The sinks of `pipeline` whose state change has not finished yet, by name
// ("pulsesink0, ximagesink1"): where a wait that timed out was held.
std::string PendingSinks(GstElement* pipeline);

// How long a wait lasted, for its failure line: "3000 ms".
std::string Lasting(std::chrono::milliseconds d);

// Where a wait that timed out was held, for its failure line: " (still
// waiting: SINKS)", or nothing when no sink was named.
std::string Waiting(const std::string& sinks);

} // namespace vidora::media
