#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace zor::base {

// ---------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------
namespace {

// The folder that holds `path`: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Restores errno when it goes out of scope: for clean-up on the way out of a failure.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

private:
    int saved_;
};

} // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void SyncFolderOf(const std::string& path) {
    KeepErrno keep;
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

// ---------------------------------------------------------------------------------------
// AtomicFile
// ---------------------------------------------------------------------------------------
AtomicFile::AtomicFile(std::string target, std::string_view tag, Mode mode)
    : target_(std::move(target)), tag_(tag), mode_(mode) {}

AtomicFile::~AtomicFile() {
    Discard();
}

bool AtomicFile::Open() {
    if (fd_ >= 0) return true;
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // 0666: the kernel takes the umask away, which is what a new file should get.
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        std::string path = target_ + tag_ + suffix;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            tempPath_ = std::move(path);
            break;
        }
        if (errno != EEXIST || attempt == 99) return false;
    }
    if (mode_ == Mode::KeepTarget && exists && S_ISREG(st.st_mode) && !SetMode(st.st_mode & 07777)) {
        Discard();
        return false;
    }
    return true;
}

bool AtomicFile::SetMode(mode_t mode) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    // Only when it differs: a file system without permission bits may refuse any change.
    return (st.st_mode & 07777) == (mode & 07777) || ::fchmod(fd_, mode & 07777) == 0;
}

bool AtomicFile::Write(const void* data, std::size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    return WriteAll(fd_, data, size);
}

bool AtomicFile::Commit(Existing existing) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (::fsync(fd_) != 0) {
        Discard();
        return false;
    }
    // After the fsync above the data is on disk; EINTR from close has still closed the
    // descriptor (Linux), any other error means the data may be lost.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        Discard();
        return false;
    }
    if (existing == Existing::Keep) {
        // A hard link fails on an existing target, where a rename would replace it.
        if (::link(tempPath_.c_str(), target_.c_str()) != 0) {
            Discard();
            return false;
        }
        ::unlink(tempPath_.c_str());
    } else if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        Discard();
        return false;
    }
    tempPath_.clear();
    SyncFolderOf(target_);
    return true;
}

void AtomicFile::Discard() {
    KeepErrno keep;
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

} // namespace zor::base
