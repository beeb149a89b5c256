#include "ShellOpen.h"

#include "CommandLine.h"
#include "Process.h"

#include <cstdlib>
#include <vector>

namespace zor::platform {

namespace {

constexpr const char* kAddressOpener = "xdg-open";

} // namespace

bool RunProgramCommandLine(std::string_view commandLine, ShowMode show, const std::string& programDir) {
    return RunProgram(SplitCommandLine(commandLine), show, programDir);
}

bool RunProgram(std::vector<std::string> argv, ShowMode show, const std::string& programDir) {
    if (argv.empty()) return false;
    std::string program = ResolveProgram(argv.front(), programDir, std::getenv("PATH"));
    if (program.empty()) return false;
    argv.front() = std::move(program);
    return StartProcess(argv, show);
}

bool ShellOpen(std::string_view program, std::string_view parameters, const std::string& programDir) {
    std::string path = ResolveProgram(program, programDir, std::getenv("PATH"));
    if (!path.empty()) {
        // The parameters split as the program's own command line would be.
        std::vector<std::string> argv = SplitCommandLine(std::string("x ") + std::string(parameters));
        argv.front() = std::move(path);
        return StartProcess(argv, ShowMode::Shown);
    }
    // An address never starts with "-"; the opener would take it for an option.
    if (parameters.empty() || parameters.front() == '-') return false;
    const std::string opener = ResolveProgram(kAddressOpener, std::string(), std::getenv("PATH"));
    if (opener.empty()) return false;
    return StartProcess({opener, std::string(parameters)}, ShowMode::Shown);
}

} // namespace zor::platform
