#include "launcher/util/FileVersion.h"
#include "platform/PlatformError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zor::launcher::IsNewerVersion;
using zor::launcher::SplitVersionText;
using zor::platform::EConvertError;

struct CompareCase {
    const char* candidate;
    const char* current;
    bool newer;
};

const CompareCase kCompareCases[] = {
    {"1.0.0.10", "1.0.0.9", true},
    {"1.0.0.9", "1.0.0.10", false},
    {"2", "1.9.9.9", true},
    {"1.9.9.9", "2", false},
    {"1.0.0.6", "1.0.0.6", false},
    {"1.0.0", "1.0.0.0", false},
    {"1.0.0.0", "1.0.0", true},
    {"1.0.1", "1.0.0.9", true},
    {"", "1.0.0.6", false},
    {"1.0.0.6", "", true},
    {"   ", "1.0.0.6", false},
    {"1.0.0.6", " \t", true},
    {"", "", false},
    // Equal numbers written differently are not newer either way.
    {"1.0.0.06", "1.0.0.6", false},
    {"1.0.0.6", "1.0.0.06", false},
    {"+1.0", "1.0", false},
    {"-0", "0", false},
    // Signed comparison.
    {"1.-1", "1.0", false},
    {"1.0", "1.-1", true},
    {"2147483647", "-2147483648", true},
    {"-2147483648", "2147483647", false},
    // Blanks separate too; quotes group.
    {"1.0 7", "1.0.6", true},
    {"\"1\".\"0\".\"7\"", "1.0.6", true},
    {" 1 . 0 . 7 ", "1.0.6", true},
    // Once a pair differs, later components are not looked at.
    {"2.x", "1.0", true},
    {"1.0", "2.y", false},
    {"2.", "1", true},
    // The comparison is on the texts as given, not on their numbers.
    {"1.0.0.6 ", "1.0.0.6", false},
    {"1.0.0.6.", "1.0.0.6", true},  // one component more; the empty one is never converted
};

TEST(IsNewerVersion, ComparesComponentByComponent) {
    for (const CompareCase& c : kCompareCases) {
        EXPECT_EQ(IsNewerVersion(c.candidate, c.current), c.newer) << "(" << c.candidate << ", " << c.current << ")";
    }
}

TEST(IsNewerVersion, NonNumericComponentIsConversionError) {
    const struct {
        const char* candidate;
        const char* current;
        const char* named;  // the text the message names
    } cases[] = {
        {"1.0.0.7a", "1.0.0.6", "'7a'"},
        {"1.0.0.6", "1.0.0.x", "'x'"},
        {"1..0", "1.0.0", "''"},        // two dots: an empty component
        {"1.0.", "1.0.0", "''"},        // trailing dot: an empty last component
        {".1", "1", "''"},
        {"1.\"\"", "1.0", "''"},
        {"1.+", "1.0", "'+'"},
        {"1.-", "1.0", "'-'"},
        {"1.0x10", "1.0", "'0x10'"},
        {"1.$10", "1.0", "'$10'"},
        {"1.1e3", "1.0", "'1e3'"},
        {"1.2147483648", "1.0", "'2147483648'"},  // overflow
        {"1.-2147483649", "1.0", "'-2147483649'"},
        {"1.99999999999999999999999", "1.0", "'99999999999999999999999'"},
        {"1.\" 5\"", "1.5", "' 5'"},
        {"1.\xef\xbc\x91", "1.1", "'\xef\xbc\x91'"},  // a full-width digit is no digit
    };
    for (const auto& c : cases) {
        try {
            IsNewerVersion(c.candidate, c.current);
            ADD_FAILURE() << "no conversion error for (" << c.candidate << ", " << c.current << ")";
        } catch (const EConvertError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos)
                << "message [" << e.what() << "] should name " << c.named;
        }
    }
}

TEST(IsNewerVersion, LimitsOfThirtyTwoBitsConvert) {
    EXPECT_TRUE(IsNewerVersion("1.2147483647", "1.2147483646"));
    EXPECT_FALSE(IsNewerVersion("1.-2147483648", "1.-2147483647"));
}

struct SplitCase {
    const char* text;
    std::vector<std::string> components;
};

const SplitCase kSplitCases[] = {
    {"", {}},
    {" \t\x01\x1f ", {}},
    {"1.0.0.6", {"1", "0", "0", "6"}},
    {"  1.2  ", {"1", "2"}},
    {"1.0 5", {"1", "0", "5"}},
    {"1 . 2", {"1", "2"}},
    {"1..2", {"1", "", "2"}},
    {"1.", {"1", ""}},
    {"1. ", {"1"}},  // the dot is not the last character: no empty component
    {"1 .", {"1", ""}},
    {".", {"", ""}},
    {".1", {"", "1"}},
    {"\"1.2\".3", {"1.2", "3"}},
    {"\"a\"\"b\".c", {"a\"b", "c"}},
    {"\"a b\" c", {"a b", "c"}},
    {"\"open.end", {"open.end"}},
    {"\"\"", {""}},
    {"1\"2\".3", {"1\"2\"", "3"}},  // a quote inside a component is ordinary
    {"\"1\"2", {"1", "2"}},
    {"1\t2\n3", {"1", "2", "3"}},
    {"\xb0\xe6.1", {"\xb0\xe6", "1"}},  // bytes above 127 are ordinary
    {"1.2\0.3", {"1", "2"}},
};

TEST(SplitVersionText, SplitsAtDotsAndBlanks) {
    for (const SplitCase& c : kSplitCases) {
        EXPECT_EQ(SplitVersionText(c.text), c.components) << "text: [" << c.text << "]";
    }
    EXPECT_EQ(SplitVersionText(std::string_view("1.2\0.3", 6)), (std::vector<std::string>{"1", "2"}));
}

} // namespace
