#pragma once
// Atomic replacement of a file, and the write loop every writer of the programs uses.
//
// New contents go to a temporary file beside the target (same folder, so the same file
// system), which is flushed to disk, closed and renamed over the target; the folder is
// flushed afterwards, so that the rename itself survives a crash. A reader sees either
// the old or the new file, never a partial one, and a failure leaves the old file alone.
//
// POSIX only, on purpose: the XML library, the platform layer and the downloads all
// use it. Functions return whether they succeeded and leave the reason in
// errno when they did not; nothing throws (apart from running out of memory).

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zor::base {

// Writes all `size` bytes to `fd`, continuing after short writes and EINTR.
[[nodiscard]] bool WriteAll(int fd, const void* data, std::size_t size);

// Flushes the folder that holds `path` (its entries: a rename or a new name). Best
// effort: a folder that cannot be opened or synced is not reported, errno is kept.
void SyncFolderOf(const std::string& path);

// The temporary file of one replacement of `target`, named target + tag + 8 hex digits
// (".part-1f0c39ab"), so that a caller can recognise and remove leftovers of a crash.
// Created by Open() (not by the constructor, so that a caller can create it lazily),
// removed again by Discard() and by the destructor unless Commit() has put it in place.
class AtomicFile {
public:
    // Permission bits of the new file.
    enum class Mode {
        KeepTarget, // those of the file it replaces; 0666 less the umask for a new target
        New,        // 0666 less the umask, whatever the target had
    };
    // What Commit() does with an existing target.
    enum class Existing {
        Replace, // rename over it
        Keep,    // fail with EEXIST and leave it alone
    };

    explicit AtomicFile(std::string target, std::string_view tag = ".tmp-", Mode mode = Mode::KeepTarget);
    ~AtomicFile(); // Discard(); errno is kept
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file unless it is open already. Fails with EISDIR when the
    // target is a folder (a rename could not replace it anyway).
    [[nodiscard]] bool Open();
    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }

    // Sets the permission bits of the temporary file (the new file), e.g. a copy's source's.
    [[nodiscard]] bool SetMode(mode_t mode);

    // Appends to the open temporary file (EBADF when it is not open).
    [[nodiscard]] bool Write(const void* data, std::size_t size);
    [[nodiscard]] bool Write(std::string_view data) { return Write(data.data(), data.size()); }

    // Flushes and closes the temporary file (a failed close is a failure), puts it in the
    // target's place and flushes the folder. On failure the temporary file is removed and
    // the target is as it was. Afterwards the object is closed again, as before Open().
    [[nodiscard]] bool Commit(Existing existing = Existing::Replace);

    // Closes and removes the temporary file, if any; keeps errno.
    void Discard();

    const std::string& Target() const { return target_; }
    // The temporary file's path while it is open, empty otherwise.
    const std::string& TempPath() const { return tempPath_; }

private:
    std::string target_;
    std::string tag_;
    Mode mode_;
    std::string tempPath_;
    int fd_ = -1;
};

} // namespace zor::base
