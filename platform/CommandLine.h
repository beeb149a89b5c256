#pragma once
// Splitting a Windows-style command line into arguments.
//
// The rules are those of the Microsoft C runtime (2008 and later) that the programs'
// command lines were written for:
//  - Arguments are separated by spaces and tabs; leading blanks are skipped.
//  - The program name (the first argument) ends at the first blank outside double quotes;
//    its quotes are removed and its backslashes are always literal.
//  - In the other arguments a double quote starts or ends a quoted section, in which
//    blanks are part of the argument; "" inside a quoted section is one literal quote and
//    the section goes on. A missing closing quote runs to the end of the line.
//  - 2n backslashes followed by a quote give n backslashes and the quote acts as above;
//    2n+1 backslashes followed by a quote give n backslashes and a literal quote.
//    Backslashes not followed by a quote are literal.
//  - "" outside quotes (on its own) is an empty argument.

#include <string>
#include <string_view>
#include <vector>

namespace zor::platform {

std::vector<std::string> SplitCommandLine(std::string_view commandLine);

} // namespace zor::platform
