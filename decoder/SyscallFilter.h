#pragma once

// The decoding process's seccomp layer: the system calls that demuxing and
// decoding need, and nothing else.

#include <string>

namespace vidora::decoder {

// Loads the filter on every thread of the process, for good; empty on
// success, else what failed. Every call the filter does not list fails with
// EPERM, and clone3 with ENOSYS so that the C library falls back to clone,
// whose flags the filter can read. No socket can be made, bar an unnamed pair
// of Unix sockets, which reaches nothing outside the process.
std::string ApplySyscallFilter();

} // namespace vidora::decoder
