#pragma once
// Starting programs for the launcher: command lines and the shell's "open".
//
// Nothing here goes through a shell's parser: command lines are split by the Windows
// rules and the program is executed directly.

#include "Process.h"

#include <string>
#include <string_view>
#include <vector>

namespace zor::platform {

// Splits `commandLine`, looks its program name up in `programDir` first (a name ending in
// ".exe" is also tried without it) and then in PATH, and starts it without waiting,
// hidden (no terminal input or output) or shown. True when the program has started.
[[nodiscard]] bool RunProgramCommandLine(std::string_view commandLine, ShowMode show, const std::string& programDir);

// Starts argv[0], looked up as for a command line, with exactly the arguments argv[1..],
// hidden or shown. True when the program has started.
[[nodiscard]] bool RunProgram(std::vector<std::string> argv, ShowMode show, const std::string& programDir);

// The shell's "open" of `program` with the parameter string `parameters`, shown.
// When the program exists (looked up as for a command line) it is started with the
// parameters split by the Windows rules. When it does not, as for the Windows web browser
// the page buttons name, the parameters are an address: it is handed, as one argument, to
// the desktop's opener for addresses (xdg-open), which shows it in the default browser.
// True when a program has started.
[[nodiscard]] bool ShellOpen(std::string_view program, std::string_view parameters, const std::string& programDir);

} // namespace zor::platform
