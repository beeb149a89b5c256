#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zor::platform::SplitCommandLine;
using Args = std::vector<std::string>;

struct SplitCase {
    const char* line;
    Args expected;
};

const SplitCase kSplitCases[] = {
    // Blanks separate; leading, trailing and repeated blanks vanish.
    {"", {}},
    {" \t ", {}},
    {"prog", {"prog"}},
    {"  prog  a \t b  ", {"prog", "a", "b"}},
    // The program name: quotes group and vanish, backslashes are literal even before quotes.
    {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
    {"bin\\install.bat", {"bin\\install.bat"}},
    {"pro\"g a\"b c", {"prog ab", "c"}},
    {"a\\\"b c", {"a\\b c"}},
    // Quoted sections, also inside an argument.
    {"p \"a b\" c", {"p", "a b", "c"}},
    {"p a\"b c\"d", {"p", "ab cd"}},
    {"p \"\"", {"p", ""}},
    {"p \"\" \"\"", {"p", "", ""}},
    {"p \"unterminated arg", {"p", "unterminated arg"}},
    // Backslashes: literal unless before a quote.
    {"p a\\b c\\\\d", {"p", "a\\b", "c\\\\d"}},
    {"p a\\\\", {"p", "a\\\\"}},
    {"p \\\"a", {"p", "\"a"}},                  // 1 backslash + quote: literal quote
    {"p \\\\\"a b\"", {"p", "\\a b"}},          // 2 backslashes + quote: one backslash, quote opens
    {"p \\\\\\\"a", {"p", "\\\"a"}},            // 3 backslashes + quote: one backslash, literal quote
    {"p \\\\\\\\\"a b\"", {"p", "\\\\a b"}},    // 4 backslashes + quote: two backslashes, quote opens
    {"p \"a\\\"b\"", {"p", "a\"b"}},
    {"p \"C:\\dir\\\\\" x", {"p", "C:\\dir\\", "x"}},
    // "" inside a quoted section is one literal quote and the section goes on.
    {"p \"a\"\"b c\"", {"p", "a\"b c"}},
    {"p \"\"\"a b\"\"\"", {"p", "\"a b\""}},
    {"p \"a\"\"\" b", {"p", "a\"", "b"}},
    // Outside quotes "" is an empty quoted section.
    {"p a\"\"b", {"p", "ab"}},
    // Shell metacharacters are ordinary characters.
    {"p $(touch x); rm -rf *", {"p", "$(touch", "x);", "rm", "-rf", "*"}},
    {"p 'a b'", {"p", "'a", "b'"}},
    // Bytes above 127 (GBK, UTF-8) are ordinary characters.
    {"qdgame.exe http://h/\xe9\x9c\x81_for_zor_pc_client", {"qdgame.exe", "http://h/\xe9\x9c\x81_for_zor_pc_client"}},
};

TEST(CommandLine, SplitsByWindowsRuntimeRules) {
    for (const SplitCase& c : kSplitCases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.expected) << "command line: [" << c.line << "]";
    }
}

} // namespace
