#pragma once

// The terminal a program is started from takes input from whoever may drive
// it: TIOCSTI pushes characters into its input queue, and the shell reads
// them as a command once the program has ended. So before its lock the
// program leaves its controlling terminal (TIOCSTI then needs CAP_SYS_ADMIN)
// and reads nothing from a terminal, and after the lock the terminals its
// messages go to are opened anew, so that the lock's rule on device ioctls
// holds them too (a file keeps the rights it was opened with). Plain POSIX: a
// test calls it in a child process of its own.

#include <string>
#include <vector>

namespace vidora::app {

// Leaves the controlling terminal, puts /dev/null in place of a terminal on
// standard input and closes any other terminal beyond the standard output
// and error. Returns the paths of the terminals those two are, which the
// lock is to let the program write to (and nothing more).
std::vector<std::string> LeaveTerminal();

// Once locked: standard output and error that are terminals are opened again
// by their paths, and the new files take their place.
void ReopenTerminalOutputs(const std::vector<std::string>& paths);

} // namespace vidora::app
