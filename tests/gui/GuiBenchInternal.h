// Parts of the GUI bench used by its runner program (zor-gui-bench), not by tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zor::test::gui::internal {

// Starts a program in the bench's environment with this process's standard input, output
// and error, in a process group of its own that dies with this process. Returns its id.
// Throws std::runtime_error when the program cannot be started.
int SpawnInheritingStdio(const std::vector<std::string>& argv);

// Waits for that program without a deadline while the main context runs, passing
// SIGINT, SIGTERM and SIGHUP on to its process group; its exit code, or 128 + the signal
// that ended it.
int WaitForProgram(int pid);

}  // namespace zor::test::gui::internal
