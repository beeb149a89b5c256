#pragma once
// File versions: reading the fixed version of an executable and comparing dotted versions.

#include <string>
#include <string_view>
#include <vector>

namespace zor::launcher {

// The file version of `fileName` as four dotted decimal numbers ("1.0.0.6"), or empty text
// when the file is missing, unreadable, larger than 256 MiB, not a Windows PE or ELF
// executable, or carries no fixed version block. Windows executables carry the block in
// their version resource; our own Linux executables in the ELF section ".zor_version"
// (stamped by the build). Never fails.
std::string GetFileVersionString(const std::string& fileName);

// The same for the bytes of an executable already in memory.
std::string GetFileVersionStringFromImage(std::string_view image);

// True when `candidate` is a newer version than `current`: the first differing component
// (compared as signed 32-bit numbers) decides; when all compared components are equal, the
// text with more components is newer. Equal texts are never newer.
// Throws zor::platform::EConvertError when a compared component is not a whole decimal
// 32-bit number (an empty component included).
bool IsNewerVersion(const std::string& candidate, const std::string& current);

// The components of a dotted version text: components are separated by "." and by blanks
// (characters 1 to 32); a component may be written in double quotes (a doubled quote is
// one quote character); a trailing "." adds an empty component; text that is empty or
// only blanks has none. The text ends at its first NUL character.
std::vector<std::string> SplitVersionText(std::string_view text);

} // namespace zor::launcher
