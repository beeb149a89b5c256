/*
 * Checks how paths are joined, cut back to their folder, and resolved against the running
 * program's folder. The first two are tested on plain text, the last against the /proc/self/exe
 * link, which ties that test to Linux.
 */
#include "platform/Files.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using namespace zor::platform;

struct JoinCase {
    const char* base;
    const char* relative;
    const char* expected;
};

// A missing slash after the base is added, a rooted second part in either spelling replaces the
// base, and an empty base adds no leading slash.
const JoinCase kJoinCases[] = {
    {"/opt/zor/", "bin\\qd.dat", "/opt/zor/bin/qd.dat"},
    {"/opt/zor/", "bin/page.mht", "/opt/zor/bin/page.mht"},
    {"/opt/zor", "temp\\qd.xml", "/opt/zor/temp/qd.xml"},
    {"/opt/zor/", "a\\b/c\\d", "/opt/zor/a/b/c/d"},
    {"/opt/zor/", "", "/opt/zor/"},
    {"/opt/zor/", "/etc/x", "/etc/x"},
    {"/opt/zor/", "\\etc\\x", "/etc/x"},
    {"", "bin\\qd.dat", "bin/qd.dat"},
    {"/", "bin", "/bin"},
    {"/opt/zor/", "\xe9\x9c\x81\xe5\xb2\xa9.exe", "/opt/zor/\xe9\x9c\x81\xe5\xb2\xa9.exe"},
};

TEST(Paths, JoinAcceptsBothSeparators) {
    for (const JoinCase& c : kJoinCases) {
        EXPECT_EQ(JoinPath(c.base, c.relative), c.expected) << c.base << " + " << c.relative;
    }
}

TEST(Paths, DirectoryOf) {
    EXPECT_EQ(DirectoryOf("/a/b/c"), "/a/b/");
    EXPECT_EQ(DirectoryOf("/a/b/"), "/a/b/");
    EXPECT_EQ(DirectoryOf("/c"), "/");
    EXPECT_EQ(DirectoryOf("c"), "");
}

TEST(Paths, ProgramDirectoryHoldsTheRunningExecutable) {
    const std::string dir = ProgramDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_NE(dir.substr(dir.size() >= 2 ? dir.size() - 2 : 0), "//");
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string exe(self);
    EXPECT_EQ(exe.rfind(dir, 0), 0u);
    // No slash may follow the prefix, so the folder is the direct parent and not one further up.
    EXPECT_EQ(exe.find('/', dir.size()), std::string::npos);
    EXPECT_TRUE(FileExists(exe));
    EXPECT_EQ(ProgramPath("x\\y"), dir + "x/y");
}

} // namespace
