#pragma once
// File and folder operations.
//
// Every operation returns whether it succeeded and leaves the reason in errno when it did
// not; none throws (apart from running out of memory). Paths are POSIX paths: turn the
// programs' relative names into paths with JoinPath / ProgramPath first.
//
// Files are never written in place: new contents go to a temporary file in the target's
// folder, which is flushed to disk and then renamed over the target, so a reader sees
// either the old or the new file, never a partial one.

#include <cstddef>
#include <string>
#include <string_view>

namespace zor::platform {

// True when `path` exists and is not a directory (symbolic links followed).
[[nodiscard]] bool FileExists(const std::string& path);

// True when `path` exists and is a directory (symbolic links followed).
[[nodiscard]] bool DirectoryExists(const std::string& path);

// Creates the folder `path` with any missing parents; true when it exists afterwards.
[[nodiscard]] bool ForceDirectories(const std::string& path);

// Copies the regular file `source` to `target` (permission bits included) through a
// temporary file and a rename. With `failIfExists`, an existing `target` is left alone
// and the copy fails with EEXIST.
[[nodiscard]] bool CopyFile(const std::string& source, const std::string& target, bool failIfExists = false);

// Deletes the file `path` (not a directory). A missing file is a failure (ENOENT).
[[nodiscard]] bool DeleteFile(const std::string& path);

// Replaces (or creates) `path` with `data` atomically. An existing file keeps its
// permission bits; a new one gets 0666 less the umask.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, std::string_view data);

// Moves the file `source` over `target` atomically (rename after flushing `source`);
// across file systems the data is copied to a temporary file beside `target` first and
// `source` is deleted afterwards.
[[nodiscard]] bool ReplaceFileAtomically(const std::string& source, const std::string& target);

// Reads the whole regular file `path` into `out`. Fails (EFBIG) when it is larger than
// `maxBytes`, and (EINVAL) when it is not a regular file; never blocks on a FIFO or device.
[[nodiscard]] bool ReadFileToString(const std::string& path, std::string& out, std::size_t maxBytes);

} // namespace zor::platform
