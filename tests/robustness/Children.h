#pragma once

#include <map>
#include <string>
#include <vector>

namespace vidora::robustness {

// Some cases need a process of their own: one that runs as an ordinary user,
// or one whose GStreamer registry lacks a decoder. The test binary starts
// itself again with `--child NAME ARGS...`; main() sends that to RunChild.
int RunChild(const std::string& name, const std::vector<std::string>& args);

// Starts this test binary as a child `name` with `args`, the environment
// changed by `env` (an empty value unsets), and waits at most `timeoutSeconds`.
// Returns the exit status (-1 for a signal or a timeout, then killed); the
// child's output goes to `output`.
int SpawnChild(const std::string& name, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, int timeoutSeconds,
               std::string& output);

} // namespace vidora::robustness
