#pragma once
// The companion program the game shell starts when it ends: "澜川.exe" in the shell's own
// directory (or, as for every ".exe" name, the same name without ".exe").

#include <string>

namespace zor::shell {

inline constexpr const char* kCompanionName = "澜川.exe";

// The companion's file in `programDir` (ending in "/"), or empty text when there is none
// or the directory is unknown; the current directory and the search path play no part.
std::string CompanionProgram(const std::string& programDir);

// Starts the companion found in `programDir`, without arguments, without a shell and
// without waiting. A missing companion or a failed start is silent (false).
bool StartCompanion(const std::string& programDir);

} // namespace zor::shell
