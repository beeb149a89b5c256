/*
 * Splits command text into an argument vector and starts a process from it, or hands an address to
 * the desktop's opener. Both entry points resolve the program before starting it and report
 * failure as false. ShellOpen takes its target as a program first and turns to the opener when
 * that lookup finds nothing.
 */
#include "ShellOpen.h"

#include "CommandLine.h"
#include "Process.h"

#include <cstdlib>
#include <vector>

namespace zor::launcher {

namespace {

constexpr const char* kAddressOpener = "xdg-open";

platform::ShowMode Mode(bool hidden) { return hidden ? platform::ShowMode::Hidden : platform::ShowMode::Shown; }

} // namespace

bool RunProgramCommandLine(std::string_view commandLine, bool hidden, const std::string& programDir) {
    std::vector<std::string> argv = platform::SplitCommandLine(commandLine);
    if (argv.empty()) return false;
    std::string program = platform::ResolveProgram(argv.front(), programDir, std::getenv("PATH"));
    if (program.empty()) return false;
    argv.front() = std::move(program);
    return platform::StartProcess(argv, Mode(hidden));
}

bool ShellOpen(std::string_view program, std::string_view parameters, const std::string& programDir) {
    std::string path = platform::ResolveProgram(program, programDir, std::getenv("PATH"));
    // A program that is found but fails to start ends here with false; the opener is not tried.
    if (!path.empty()) {
        // The parameters split as the program's own command line would be.
        std::vector<std::string> argv = platform::SplitCommandLine(std::string("x ") + std::string(parameters));
        // The "x" kept the program's place during the split: "a b" gives x, a, b, which becomes
        // path, a, b.
        argv.front() = std::move(path);
        return platform::StartProcess(argv, platform::ShowMode::Shown);
    }
    // An address never starts with "-"; the opener would take it for an option.
    if (parameters.empty() || parameters.front() == '-') return false;
    const std::string opener = platform::ResolveProgram(kAddressOpener, std::string(), std::getenv("PATH"));
    if (opener.empty()) return false;
    return platform::StartProcess({opener, std::string(parameters)}, platform::ShowMode::Shown);
}

} // namespace zor::launcher
