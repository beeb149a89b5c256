/*
 * Answers questions about paths and reads, copies, moves and deletes files through POSIX calls.
 * Code that needs a file's contents opens it through Fd and checks its type on the open descriptor
 * before reading. New contents pass through an AtomicFile that is opened, filled and only then
 * committed; CopyFile and the cross-device branch of ReplaceFileAtomically share that path in
 * CopyInto. No state is kept between calls.
 */
#include "Files.h"

#include "base/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zor::platform {

using base::AtomicFile;
using base::SyncFolderOf;

// ---------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------
namespace {

// Closes its descriptor on destruction (files opened for reading); keeps errno intact.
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
            // An early return sets errno and then runs the destructor; close could overwrite the
            // reason the caller is about to read.
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// Copies the contents of the open file `in` into a temporary beside `target` and commits it.
bool CopyInto(int in, mode_t mode, const std::string& target, AtomicFile::Existing existing) {
    AtomicFile temp(target, ".tmp-", AtomicFile::Mode::New);
    if (!temp.Open() || !temp.SetMode(mode)) return false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        if (!temp.Write(buffer, static_cast<size_t>(n))) return false;
    }
    return temp.Commit(existing);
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
        // Starting at 1 keeps a leading "/" from giving an empty prefix. For "a//b/" the folders
        // made are "a" (pos 1) and "a//b" (pos 4); pos 2 and 5 follow a "/" and are skipped.
        if (pos < path.size() && path[pos] != '/') continue;
        if (path[pos - 1] == '/') continue;  // "a//b" or a trailing "/"
        const std::string prefix = path.substr(0, pos);
        // For an existing parent mkdir may give another error than EEXIST, such as EROFS on a
        // read-only file system, so a folder already there is accepted.
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST && !DirectoryExists(prefix)) return false;
    }
    // A plain file of that name gives EEXIST above as well, so the final path is checked here; a
    // successful stat sets no reason, hence ENOTDIR by hand.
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
    // fstat looks at the opened file, not the name, so type and mode belong to the bytes read
    // later even if the path is replaced meanwhile.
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
    // Masking with 0777 drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
    // ReplaceFileAtomically passes them on with 07777.
    return CopyInto(in.get(), st.st_mode & 0777, target,
                    failIfExists ? AtomicFile::Existing::Keep : AtomicFile::Existing::Replace);
}

bool DeleteFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool WriteFileAtomically(const std::string& path, std::string_view data) {
    AtomicFile temp(path);
    return temp.Open() && temp.Write(data) && temp.Commit();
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
        // Only a rename across file systems goes on to copying. Nothing has been read from `in`
        // yet, so the copy starts at the first byte.
        if (errno != EXDEV) return false;
        if (!CopyInto(in.get(), st.st_mode & 07777, target, AtomicFile::Existing::Replace)) return false;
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
    // The sign is tested first because the cast would turn a negative size into a huge one. A file
    // of exactly `maxBytes` passes.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
        errno = EFBIG;
        return false;
    }
    // Only a hint: many files under /proc report size 0 yet have contents, so the loop reads until
    // end of file.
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
