#pragma once

// Once the event loop has ended the user has closed the program, and the
// process must end at once: a sound server that stopped answering, a desktop
// service slow to reply, an X server that hangs or a helper process waited
// for must not keep it alive for seconds after its window went.

#include <chrono>

namespace vidora::app {

// How long the orderly end (closing the media, the desktop services, the
// window, the run's folder) may take. It takes tens of milliseconds, and
// around a hundred and fifty on a machine whose every core is busy.
inline constexpr auto kExitDeadline = std::chrono::milliseconds(400);

// Ends the process with `code` once `deadline` has passed, unless it has
// ended by then. Called once, on the main thread, when the event loop has
// returned.
void ArmExitDeadline(int code, std::chrono::milliseconds deadline = kExitDeadline);

} // namespace vidora::app
