#include "Files.h"

#include "Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

namespace zor::platform {

// ---------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------
namespace {

// Closes its descriptor on destruction; keeps errno intact while doing so.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }
    // Closes and reports a failed close (data of a written file may be lost then).
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0 || errno == EINTR;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The folder that holds `path`, for creating temporaries beside it and syncing it.
std::string FolderOf(const std::string& path) {
    std::string dir = DirectoryOf(path);
    return dir.empty() ? std::string(".") : dir;
}

// Flushes the folder entry of a rename; a folder that cannot be synced is not an error.
void SyncFolderOf(const std::string& path) {
    Fd dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        const int saved = errno;
        ::fsync(dir.get());
        errno = saved;
    }
}

// A temporary file beside `target`, removed again unless committed.
class TempFile {
public:
    explicit TempFile(const std::string& target) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            char suffix[64];
            std::snprintf(suffix, sizeof suffix, ".tmp-%lx-%llx-%x", static_cast<unsigned long>(::getpid()),
                          static_cast<unsigned long long>(now), attempt);
            std::string name = target + suffix;
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_.reset(fd);
                name_ = std::move(name);
                return;
            }
            if (errno != EEXIST) return;
        }
        errno = EEXIST;
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        fd_.reset();
        if (!name_.empty()) {
            const int saved = errno;
            ::unlink(name_.c_str());
            errno = saved;
        }
    }
    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    // Flushes and closes the file, then renames it over `target` (or links it there when
    // `noReplace`, which fails with EEXIST for an existing target).
    bool Commit(const std::string& target, bool noReplace) {
        if (::fsync(fd_.get()) != 0) return false;
        if (!fd_.close()) return false;
        if (noReplace) {
            if (::link(name_.c_str(), target.c_str()) != 0) return false;
            ::unlink(name_.c_str());
        } else if (::rename(name_.c_str(), target.c_str()) != 0) {
            return false;
        }
        name_.clear();
        SyncFolderOf(target);
        return true;
    }

private:
    Fd fd_;
    std::string name_;
};

// Copies the contents of the open file `in` into a temporary beside `target` and commits it.
bool CopyInto(int in, mode_t mode, const std::string& target, bool noReplace) {
    TempFile temp(target);
    if (!temp.valid()) return false;
    if (::fchmod(temp.fd(), mode & 07777) != 0) return false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        if (!WriteAll(temp.fd(), buffer, static_cast<size_t>(n))) return false;
    }
    return temp.Commit(target, noReplace);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------------------
// Changes
// ---------------------------------------------------------------------------------------
bool ForceDirectories(const std::string& path) {
    if (path.empty()) {
        errno = EINVAL;
        return false;
    }
    // Create every prefix that ends before a "/", then the whole path.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/') continue;
        if (path[pos - 1] == '/') continue;  // "a//b" or a trailing "/"
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST && !DirectoryExists(prefix)) return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// Opens `path` for reading when it is a regular file (never blocking on a FIFO or device).
static bool OpenRegularFile(const std::string& path, Fd& in, struct stat& st) {
    in.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid()) return false;
    if (::fstat(in.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return true;
}

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
    Fd in;
    struct stat st {};
    if (!OpenRegularFile(source, in, st)) return false;
    if (failIfExists && ::access(target.c_str(), F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    return CopyInto(in.get(), st.st_mode & 0777, target, failIfExists);
}

bool DeleteFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool WriteFileAtomically(const std::string& path, std::string_view data) {
    TempFile temp(path);
    if (!temp.valid()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::fchmod(temp.fd(), st.st_mode & 07777) != 0) return false;
    }
    if (!WriteAll(temp.fd(), data.data(), data.size())) return false;
    return temp.Commit(path, false);
}

bool ReplaceFileAtomically(const std::string& source, const std::string& target) {
    {
        Fd in;
        struct stat st {};
        if (!OpenRegularFile(source, in, st)) return false;
        if (::fsync(in.get()) != 0) return false;
        if (::rename(source.c_str(), target.c_str()) == 0) {
            SyncFolderOf(target);
            return true;
        }
        if (errno != EXDEV) return false;
        if (!CopyInto(in.get(), st.st_mode & 07777, target, false)) return false;
    }
    ::unlink(source.c_str());
    return true;
}

bool ReadFileToString(const std::string& path, std::string& out, std::size_t maxBytes) {
    out.clear();
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid()) return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
        errno = EFBIG;
        return false;
    }
    out.reserve(static_cast<size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return false;
        }
        if (n == 0) return true;
        // The file may grow while it is read: the limit still holds.
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            out.clear();
            errno = EFBIG;
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace zor::platform
