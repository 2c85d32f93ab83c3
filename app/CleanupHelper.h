#pragma once

// The locked program may not remove its temporary folder from its parent
// folder, so a small process started before the lock (`vidora-cleanup`)
// removes it once the program has ended, however it ended. It watches the
// program's process itself, not a pipe's end: a child forked inside the
// program holds every descriptor the program had, and would hold the helper
// and the program's exit as long as it lives.

#include <string>

namespace vidora::app {

// Starts the helper for `folder`; at the program's normal end (exit) the
// program tells it to go ahead and waits until the folder is gone. Returns
// whether the helper runs.
bool RemoveWhenDone(const std::string& folder);

} // namespace vidora::app
