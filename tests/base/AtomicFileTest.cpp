/*
 * Checks that AtomicFile replaces a target completely or not at all, and that WriteAll delivers
 * all its bytes or reports why not. The file tests work in a fresh temporary folder, go through
 * Open, Write and Commit, then compare the target's text and, in most cases, the folder's listing,
 * where a leftover temporary file would show. The last two tests drive WriteAll through a pipe and
 * change signal handling for the whole process, so they put the old handlers back.
 */
#include "base/AtomicFile.h"

#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using zor::base::AtomicFile;
using zor::base::WriteAll;
using zor::test::ModeOf;
using zor::test::ReadText;
using zor::test::TempDir;
using zor::test::WriteText;

// Sorted because directory_iterator gives the entries in no particular order.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the process's umask for the duration of a test and restores it.
class ScopedUmask {
public:
    // umask can only be read by setting it: the call returns the previous mask, which the
    // destructor puts back.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// Stops at the first step that fails; the writer then leaves scope uncommitted, which drops its
// temporary file.
bool Replace(const std::string& target, std::string_view data, AtomicFile::Mode mode = AtomicFile::Mode::KeepTarget) {
    AtomicFile file(target, ".tmp-", mode);
    return file.Open() && file.Write(data) && file.Commit();
}

TEST(AtomicFile, PermissionBitsOfTheNewFile) {
    struct TCase {
        const char* name;
        AtomicFile::Mode mode;
        bool targetExists; // with mode 0604
        mode_t expected;   // under the umask 027
    };
    // 0640 is what 0666 leaves under the umask 027. The same umask would cut 0604 down to 0600, so
    // seeing 0604 proves that the old bits were carried over unmasked.
    const TCase cases[] = {
        {"new target, keep", AtomicFile::Mode::KeepTarget, false, 0640},
        {"new target, new", AtomicFile::Mode::New, false, 0640},
        {"existing target, keep", AtomicFile::Mode::KeepTarget, true, 0604},
        {"existing target, new", AtomicFile::Mode::New, true, 0640},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir / "f";
        if (c.targetExists) {
            WriteText(target, "old");
            // Set explicitly, since the mode WriteText leaves depends on the umask of the test
            // run.
            ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
        }
        {
            // Covers the replacement alone, so the set-up and the checks run under the normal
            // umask.
            ScopedUmask mask(027);
            ASSERT_TRUE(Replace(target, "new", c.mode));
        }
        EXPECT_EQ(ReadText(target), "new");
        EXPECT_EQ(ModeOf(target), c.expected);
    }
}

TEST(AtomicFile, SetModeGivesTheNewFileTheCallersBits) {
    TempDir dir;
    AtomicFile file(dir / "copy", ".tmp-", AtomicFile::Mode::New);
    ASSERT_TRUE(file.Open());
    // Unlike the modes in the table above, 0751 has execute bits, so it can only come from this
    // call.
    ASSERT_TRUE(file.SetMode(0751));
    ASSERT_TRUE(file.Write("x"));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ModeOf(dir / "copy"), 0751u);
}

// The temporary file is target + tag + 8 hex digits, stays the same across Open() calls
// and is gone once committed.
TEST(AtomicFile, TemporaryIsNamedAfterTargetAndTag) {
    TempDir dir;
    const std::string target = dir / "setup.exe";
    AtomicFile file(target, ".part-");
    EXPECT_TRUE(file.TempPath().empty());
    ASSERT_TRUE(file.Open());
    const std::string temp = file.TempPath();
    // 6 is the length of ".part-" and 8 the number of hex digits.
    ASSERT_EQ(temp.size(), target.size() + 6 + 8);
    EXPECT_EQ(temp.substr(0, target.size() + 6), target + ".part-");
    EXPECT_EQ(temp.find_first_not_of("0123456789abcdef", target.size() + 6), std::string::npos) << temp;
    EXPECT_TRUE(std::filesystem::exists(temp));
    EXPECT_FALSE(std::filesystem::exists(target)); // nothing visible before the commit
    // Opening again while already open must succeed and keep the same temporary file name.
    ASSERT_TRUE(file.Open());
    EXPECT_EQ(file.TempPath(), temp);

    ASSERT_TRUE(file.Write("payload"));
    ASSERT_TRUE(file.Commit());
    EXPECT_TRUE(file.TempPath().empty());
    EXPECT_EQ(ReadText(target), "payload");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"setup.exe"});
}

// Dropped before the commit, by Discard() or the destructor: the old file stays as it
// was, the temporary file goes, and errno survives the clean-up.
TEST(AtomicFile, UncommittedWriterLeavesTheOldFile) {
    TempDir dir;
    const std::string target = dir / "f";
    WriteText(target, "old");
    {
        AtomicFile file(target);
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write("partial new contents"));
        // Stands for the error of a failed write: the destructor's clean-up makes system calls of
        // its own and must not replace the reason the caller is about to read.
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC);
    {
        AtomicFile file(target);
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write("partial"));
        file.Discard();
        EXPECT_FALSE(file.IsOpen());
        // Cleared first, so that EBADF can only come from the Write after Discard.
        errno = 0;
        EXPECT_FALSE(file.Write("more"));
        EXPECT_EQ(errno, EBADF);
    }
    EXPECT_EQ(ReadText(target), "old");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f"});
}

// Failures that root cannot bypass either. Each leaves the target as it was and no
// temporary file, and reports its reason in errno.
TEST(AtomicFile, FailedCommitKeepsTheOldFile) {
    {
        SCOPED_TRACE("no-replace commit onto an existing file");
        TempDir dir;
        WriteText(dir / "f", "old");
        AtomicFile file(dir / "f");
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write("new"));
        errno = 0;
        // Existing::Keep refuses to replace a target. The failed commit also closes the writer and
        // removes its temporary file, as the checks below show.
        EXPECT_FALSE(file.Commit(AtomicFile::Existing::Keep));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(ReadText(dir / "f"), "old");
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f"});
    }
    {
        SCOPED_TRACE("the target became a folder after Open()");
        TempDir dir;
        AtomicFile file(dir / "f");
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write("new"));
        // Made after Open, which would refuse a folder itself, so that the failure falls on
        // Commit. The file inside shows that the folder was left alone.
        ASSERT_EQ(::mkdir((dir / "f").c_str(), 0755), 0);
        WriteText(dir / "f/inside", "kept");
        errno = 0;
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(errno, EISDIR);
        EXPECT_EQ(ReadText(dir / "f/inside"), "kept");
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f"});
    }
    {
        SCOPED_TRACE("the target is a folder");
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "f").c_str(), 0755), 0);
        AtomicFile file(dir / "f");
        errno = 0;
        // Here the folder is there from the start, so Open already fails and no temporary file is
        // left beside it.
        EXPECT_FALSE(file.Open());
        EXPECT_EQ(errno, EISDIR);
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f"});
    }
    {
        SCOPED_TRACE("the folder does not exist");
        TempDir dir;
        AtomicFile file(dir / "missing/f");
        errno = 0;
        EXPECT_FALSE(file.Open());
        EXPECT_EQ(errno, ENOENT);
    }
    {
        SCOPED_TRACE("commit without a temporary file");
        TempDir dir;
        WriteText(dir / "f", "old");
        AtomicFile file(dir / "f");
        errno = 0;
        // Open was never called, so there is nothing to commit and the target must stay untouched.
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(ReadText(dir / "f"), "old");
    }
}

// The counterpart of the EEXIST case: with no target in the way, Existing::Keep commits normally.
TEST(AtomicFile, NoReplaceCommitCreatesAMissingTarget) {
    TempDir dir;
    AtomicFile file(dir / "f");
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("new"));
    ASSERT_TRUE(file.Commit(AtomicFile::Existing::Keep));
    EXPECT_EQ(ReadText(dir / "f"), "new");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f"});
}

// A writer interrupted by signals again and again (a handler without SA_RESTART) sees
// short writes and EINTR; WriteAll still delivers every byte once, in order.
TEST(AtomicFile, WriteAllSurvivesShortWritesAndInterrupts) {
    struct sigaction action {};
    struct sigaction old {};
    // The handler does nothing but must exist, because SIGUSR1 ends the process by default. It is
    // installed before the writer thread starts.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // 4 MiB is far more than a pipe holds by default, so the writer keeps blocking until the
    // reader makes room, and signals can hit it in mid-write.
    std::string data(4 << 20, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so a lost or doubled block
    // shows. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo 256.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);

    std::atomic<bool> done{false};
    bool written = false;
    std::thread writer([&] {
        // Closing the write end afterwards is what lets the reader's loop end: read then returns 0
        // once the pipe is empty.
        written = WriteAll(fds[1], data.data(), data.size());
        ::close(fds[1]);
        done = true;
    });
    const pthread_t writerThread = writer.native_handle();
    std::string received;
    char buffer[3000];
    for (;;) {
        // One signal per read while the writer is busy. The thread is joined only after the loop,
        // so its id stays valid here.
        if (!done) ::pthread_kill(writerThread, SIGUSR1);
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    // Joined before `written` is read: it is a plain bool, and the join makes the writer's value
    // visible to this thread.
    writer.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(written);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
    // data.
    EXPECT_TRUE(received == data) << "received " << received.size() << " of " << data.size() << " bytes";
}

TEST(AtomicFile, WriteAllReportsAClosedPipe) {
    struct sigaction ignore {};
    struct sigaction old {};
    // By default SIGPIPE would end the test process; ignored, it lets the write fail with EPIPE.
    // The read end is closed before the write, so a single byte is enough.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    errno = 0;
    EXPECT_FALSE(WriteAll(fds[1], "x", 1));
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
    ::sigaction(SIGPIPE, &old, nullptr);
}

} // namespace
