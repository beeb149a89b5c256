#pragma once
// The game shell's command line: the launcher starts the shell with the game address as
// its parameter, and the last plain argument is the address the shell shows.

#include <string>
#include <vector>

namespace zor::shell {

class CShellCommandLineInfo {
public:
    // The URL: the last plain parameter seen (empty until one is).
    std::string URL;

    // One argument of the command line. `flag` is true for an argument that began with
    // "-" or "/" (given here without that character); `last` for the final argument.
    // Every plain parameter replaces the URL; flags change nothing.
    virtual void ParseParam(const char* param, bool flag, bool last);
    virtual ~CShellCommandLineInfo() = default;
};

// Hands the arguments after the program name (`args[0]`) to `info.ParseParam` in order:
// one starting with "-" or "/" as a switch (`flag`, without that character), `last` set
// for the final one.
void ParseCommandLine(CShellCommandLineInfo& info, const std::vector<std::string>& args);

} // namespace zor::shell
