/*
 * Exercises the file helpers on real files, each test in a temporary folder of its own. Besides
 * the returned flag, the tests look at what is left on disk: contents, permission bits, the target
 * after a refused call, and the number of entries. Where errno is compared, it is zeroed shortly
 * before the call, so a value from an earlier failure cannot satisfy the check.
 */
#include "platform/Files.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace {

using namespace zor::platform;
using zor::test::ModeOf;
using zor::test::ReadText;
using zor::test::TempDir;
using zor::test::WriteText;

// Names in `dir` other than the given ones: leftovers of temporary files.
int EntryCount(const std::string& dir) {
    // Counts files and subfolders directly inside the folder without descending; the iterator
    // leaves out "." and "..". Callers compare the result with the number of files they made
    // themselves.
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(Files, ExistsDistinguishesFilesAndFolders) {
    TempDir dir;
    WriteText(dir / "f", "x");
    EXPECT_TRUE(FileExists(dir / "f"));
    EXPECT_FALSE(DirectoryExists(dir / "f"));
    EXPECT_TRUE(DirectoryExists(dir.path()));
    EXPECT_FALSE(FileExists(dir.path()));
    EXPECT_FALSE(FileExists(dir / "missing"));
    EXPECT_FALSE(DirectoryExists(dir / "missing"));
    EXPECT_FALSE(FileExists(""));
}

TEST(Files, ForceDirectoriesCreatesParents) {
    TempDir dir;
    EXPECT_TRUE(ForceDirectories(dir / "a/b//c/"));
    EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
    EXPECT_TRUE(ForceDirectories(dir / "a/b/c"));  // already there
    WriteText(dir / "file", "x");
    errno = 0;
    // mkdir reports EEXIST for a taken name whatever its kind, so ENOTDIR shows that the kind of
    // the existing entry was told apart.
    EXPECT_FALSE(ForceDirectories(dir / "file"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(ForceDirectories(dir / "file/sub"));
    EXPECT_FALSE(ForceDirectories(""));
}

TEST(Files, CopyFileCopiesContentsAndMode) {
    TempDir dir;
    // With the marker the file has 200003 bytes, so a copy through a smaller buffer needs several
    // rounds and the marker arrives in the last one.
    const std::string data(200000, 'z');
    WriteText(dir / "src", data + "end");
    ::chmod((dir / "src").c_str(), 0750);
    ASSERT_TRUE(CopyFile(dir / "src", dir / "dst"));
    EXPECT_EQ(ReadText(dir / "dst"), data + "end");
    EXPECT_EQ(ModeOf(dir / "dst"), 0750u);

    WriteText(dir / "src2", "new");
    ASSERT_TRUE(CopyFile(dir / "src2", dir / "dst"));  // replaces
    EXPECT_EQ(ReadText(dir / "dst"), "new");

    WriteText(dir / "src3", "newer");
    errno = 0;
    EXPECT_FALSE(CopyFile(dir / "src3", dir / "dst", /*failIfExists=*/true));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadText(dir / "dst"), "new");
    EXPECT_TRUE(CopyFile(dir / "src3", dir / "dst4", /*failIfExists=*/true));

    // These failures must not leave an empty target either: dst5 or dst6 would raise the count
    // below above five.
    EXPECT_FALSE(CopyFile(dir / "missing", dir / "dst5"));
    EXPECT_FALSE(CopyFile(dir.path(), dir / "dst6"));  // a folder is not copied
    EXPECT_FALSE(CopyFile(dir / "src", dir / "no/such/folder/dst"));
    EXPECT_EQ(EntryCount(dir.path()), 5);  // src src2 src3 dst dst4: no temporaries left
}

TEST(Files, DeleteFileDeletesOnlyFiles) {
    TempDir dir;
    WriteText(dir / "f", "x");
    EXPECT_TRUE(DeleteFile(dir / "f"));
    EXPECT_FALSE(FileExists(dir / "f"));
    errno = 0;
    EXPECT_FALSE(DeleteFile(dir / "f"));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(ForceDirectories(dir / "sub"));
    // The folder is empty, so std::remove would delete it; the refusal has to come from its being
    // a folder.
    EXPECT_FALSE(DeleteFile(dir / "sub"));
    EXPECT_TRUE(DirectoryExists(dir / "sub"));
}

TEST(Files, WriteFileAtomicallyReplacesWholeFile) {
    TempDir dir;
    const std::string path = dir / "qd.dat";
    // The length is given because a string built from the literal alone would stop at the zero
    // byte, after three of the seven bytes.
    ASSERT_TRUE(WriteFileAtomically(path, std::string("one\0two", 7)));
    EXPECT_EQ(ReadText(path), std::string("one\0two", 7));
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(WriteFileAtomically(path, "three"));
    EXPECT_EQ(ReadText(path), "three");
    EXPECT_EQ(ModeOf(path), 0600u);  // an existing file keeps its mode
    ASSERT_TRUE(WriteFileAtomically(path, ""));
    EXPECT_EQ(ReadText(path), "");
    EXPECT_EQ(EntryCount(dir.path()), 1);
    EXPECT_FALSE(WriteFileAtomically(dir / "missing/x", "data"));
}

TEST(Files, ReplaceFileAtomicallyMovesOverTarget) {
    TempDir dir;
    WriteText(dir / "new", "fresh");
    WriteText(dir / "old", "stale");
    ASSERT_TRUE(ReplaceFileAtomically(dir / "new", dir / "old"));
    EXPECT_EQ(ReadText(dir / "old"), "fresh");
    EXPECT_FALSE(FileExists(dir / "new"));
    EXPECT_FALSE(ReplaceFileAtomically(dir / "new", dir / "old"));  // source gone
    EXPECT_EQ(ReadText(dir / "old"), "fresh");
}

TEST(Files, ReadFileToStringChecksKindAndSize) {
    TempDir dir;
    std::string out = "junk";
    WriteText(dir / "f", "hello");
    // The size limit is inclusive: five bytes pass with a limit of 5 and fail with a limit of 4.
    EXPECT_TRUE(ReadFileToString(dir / "f", out, 5));
    EXPECT_EQ(out, "hello");
    errno = 0;
    EXPECT_FALSE(ReadFileToString(dir / "f", out, 4));
    EXPECT_EQ(errno, EFBIG);
    // The "hello" of the previous call must be gone, so a caller never mistakes old contents for
    // the file it asked for.
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ReadFileToString(dir.path(), out, 100));
    EXPECT_FALSE(ReadFileToString(dir / "missing", out, 100));
    // A FIFO without a writer would block an ordinary open: it is refused instead.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadFileToString(dir / "fifo", out, 100));
}

} // namespace
