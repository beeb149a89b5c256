#include "ShellCommandLine.h"

namespace zor::shell {

void CShellCommandLineInfo::ParseParam(const char* param, bool flag, bool /*last*/) {
    // Switches mean nothing to the shell; of the other arguments the last is the URL.
    if (!flag) URL = param;
}

void ParseCommandLine(CShellCommandLineInfo& info, const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool flag = !arg.empty() && (arg[0] == '-' || arg[0] == '/');
        info.ParseParam(flag ? arg.c_str() + 1 : arg.c_str(), flag, i + 1 == args.size());
    }
}

} // namespace zor::shell
