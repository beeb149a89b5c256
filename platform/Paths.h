#pragma once
// The program directory and the joining of the programs' relative file names.
//
// The programs name their files relative to the directory of the running executable and
// write those names with "\" or "/" ("bin\qd.dat", "bin/page.mht"); both are accepted.

#include <string>
#include <string_view>

namespace zor::platform {

// The directory of the running executable (from /proc/self/exe) with a trailing "/".
// Empty text when it cannot be determined, so that joined names become relative to the
// current directory.
std::string ProgramDirectory();

// `name` with every "\" turned into "/".
std::string ToPosixSeparators(std::string_view name);

// `relative` (either separator) appended to `base`, with exactly one "/" between them.
// An absolute `relative` (starting with a separator) is returned on its own; an empty
// `base` leaves `relative` unchanged apart from its separators.
std::string JoinPath(std::string_view base, std::string_view relative);

// JoinPath(ProgramDirectory(), relative).
std::string ProgramPath(std::string_view relative);

// The part of `path` before its last "/", with that "/" ("dir/" for "dir/file", "" when
// there is none).
std::string DirectoryOf(std::string_view path);

} // namespace zor::platform
