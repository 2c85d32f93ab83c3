#pragma once

#include <string>
#include <vector>

namespace vidora::app {

// What the program was asked to do on its command line. Read before anything
// else starts, so that --help and --version need no display and the options
// are known before the program restricts itself.
struct CommandLine {
    // Set when the program ends at once: --help, --version or an error.
    bool exitNow = false;
    int exitCode = 0;
    // Printed before ending: `out` to stdout, `err` to stderr.
    std::string out;
    std::string err;

    // --no-sandbox: the program leaves its own file and network access
    // unrestricted, for debugging.
    bool noSandbox = false;
    // The files to open, as absolute paths, in the order given; the bytes of
    // each name are kept as they came, whatever their encoding.
    std::vector<std::string> files;
};

// `version` is the program's version as the build gives it.
CommandLine ParseCommandLine(int argc, const char* const* argv, const std::string& version);

// Prints what `line` has to say; returns its exit code.
int Report(const CommandLine& line);

} // namespace vidora::app
