#pragma once
// Starting other programs without waiting for them.
//
// A program is never started through a shell's parser: the command line is split into
// arguments here (see CommandLine.h) and the program is executed directly. A file that is
// not an executable binary or script (an installation ".bat" script, a shell script
// without its executable bit) is run as `/bin/sh <file> <arguments...>`, so the shell
// reads the file, never the arguments.
//
// The started program is detached: it is the child of a short-lived intermediate process
// which is reaped at once, so it is adopted by init and never stays behind as a zombie of
// ours, and no SIGCHLD handler is needed. A failure to execute the program (not found,
// not permitted, not a valid binary) is reported back through a close-on-exec pipe, so
// the result says whether the program really started.

#include <string>
#include <string_view>
#include <vector>

namespace zor::platform {

enum class ShowMode {
    Hidden,  // standard input, output and error on /dev/null
    Shown,   // standard input, output and error inherited
};

// The file that runs for the program name `name` (the first argument of a command line),
// or empty text when there is none. "\" and "/" are both separators.
//  - An absolute name is taken as it is.
//  - A name with a folder part is relative to `programDir`; with an empty `programDir`
//    (unknown) it is not found.
//  - A bare name is looked for in `programDir` first, then in the folders of `searchPath`
//    (a PATH value; empty and relative entries are skipped, and only executable files
//    count there).
// When the name ends in ".exe" (any case) and that file is absent, the name without
// ".exe" is tried in the same place.
std::string ResolveProgram(std::string_view name, const std::string& programDir, const char* searchPath);

// ResolveProgram with the running program's directory and the PATH environment variable.
std::string ResolveProgram(std::string_view name);

// Starts `argv[0]` (a path, not looked up) with the arguments `argv[1..]`. A file that is
// not an ELF binary or an executable "#!" script is run with /bin/sh. Does not wait;
// true when the program has started.
[[nodiscard]] bool StartProcess(const std::vector<std::string>& argv, ShowMode show);

// StartProcess for a program whose end matters: `statusFd` becomes the read end of a pipe
// (close-on-exec, owned by the caller) on which the program's wait status (an int, as
// waitpid gives it) arrives when it ends; end of file without it means the status is
// unknown. The program is still not a child of ours.
[[nodiscard]] bool StartWatchedProcess(const std::vector<std::string>& argv, ShowMode show, int& statusFd);

// Splits `commandLine`, resolves its program name and starts it (as StartProcess).
// False when the line is empty, the program is not found or it cannot be started.
[[nodiscard]] bool RunCommandLine(std::string_view commandLine, ShowMode show);

} // namespace zor::platform
