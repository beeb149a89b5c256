#include "ShellExit.h"

#include "platform/Process.h"

namespace zor::shell {

std::string CompanionProgram(const std::string& programDir) {
    if (programDir.empty() || programDir.front() != '/') return {};
    return platform::ResolveProgram(programDir + kCompanionName, programDir, nullptr);
}

bool StartCompanion(const std::string& programDir) {
    const std::string program = CompanionProgram(programDir);
    if (program.empty()) return false;
    // The path is one argument: blanks in the shell's folder cannot split it.
    return platform::StartProcess({program}, platform::ShowMode::Shown);
}

} // namespace zor::shell
