#pragma once

// What the window's process hands the decoding process when it starts it, as
// both sides must agree on it: which descriptor is which, the arguments, the
// environment it may carry and what its exit codes mean. Plain C++ and POSIX.

#include <sys/socket.h>

namespace vidora::decoder {

// The media file, opened read-only by the window's process: the decoding
// process never opens it by name.
constexpr int kMediaFd = 3;
// The control channel: one end of a socket pair of kControlSocketType, whose
// messages keep their bounds and can carry descriptors.
constexpr int kControlFd = 4;
constexpr int kControlSocketType = SOCK_SEQPACKET;
// The frames' shared memory; optional until the frames travel through it.
constexpr int kSharedMemoryFd = 5;
// Every descriptor from here on is closed before the process locks itself.
constexpr int kFirstUnusedFd = 6;

// The one argument the program takes: it then takes neither lock, for
// debugging, as the window's process does with the same option.
constexpr const char* kNoSandboxArgument = "--no-sandbox";

// The process's name (its comm) while, started ahead, it waits for a file,
// and once it has one, as the program's own name: what is seen from outside
// tells the decoder of the file open from the one kept ready for the next.
constexpr const char* kSpareName = "vidora-spare";
constexpr const char* kDecoderName = "vidora-decoder";

// The registry the window's process chose; the decoding process only reads it.
constexpr const char* kRegistryVariable = "GST_REGISTRY_1_0";

// Variables that lead to a desktop service: the decoding process refuses to
// start with any of them set.
constexpr const char* kDesktopAddresses[] = {
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "WAYLAND_SOCKET",
    "DBUS_SESSION_BUS_ADDRESS",
    "PULSE_SERVER",
    "XDG_RUNTIME_DIR",
    "DBUS_SYSTEM_BUS_ADDRESS",
    "PIPEWIRE_REMOTE",
    "PIPEWIRE_RUNTIME_DIR",
    "AT_SPI_BUS_ADDRESS",
    "XAUTHORITY",
};

// How the decoding process ends when it refuses to run; 0 is the end of the
// control channel.
enum ExitCode : int {
    kExitUsage = 2,
    kExitBadDescriptors = 3,
    kExitDesktopEnvironment = 4,
    kExitLockFailed = 5,
    kExitChannelFailed = 6,
};

} // namespace vidora::decoder
