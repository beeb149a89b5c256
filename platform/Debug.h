#pragma once
// The debug channel: the fixed markers the programs emit at certain points.
//
// Silent for players. A marker is written (as one line on standard error) only while the
// environment variable ZOR_DEBUG holds a value other than empty text or "0"; a program
// that opens its run log also keeps every marker there.

#include <cstddef>
#include <string>
#include <string_view>

namespace zor::platform {

// Whether ZOR_DEBUG currently asks for the markers.
[[nodiscard]] bool DebugChannelEnabled();

// Writes `text` and a line break to standard error when the channel is enabled, and to
// the run log while one is open (whether or not the channel is enabled).
void OutputDebugString(std::string_view text);

// The run log: a small record of a program's last runs for support, in
// $XDG_STATE_HOME/zor/<program>.log ($HOME/.local/state when XDG_STATE_HOME is unset or
// not absolute). Opening it writes `header` as the run's first line. A log that has
// reached kRunLogRotateBytes is first renamed to "<program>.log.1" (replacing the older
// one); one run writes at most kRunLogRunBytes. Every line keeps addresses without their
// query strings and fragments (they may carry tickets or account names). The folder is
// made 0700, the file 0600. False (and no log) when it cannot be opened.
inline constexpr std::size_t kRunLogRotateBytes = 64 * 1024;
inline constexpr std::size_t kRunLogRunBytes = 64 * 1024;
bool OpenRunLog(std::string_view program, std::string_view header);
void CloseRunLog();
// The run log's path for `program` under the current environment.
std::string RunLogPath(std::string_view program);

// `text` with the query string and fragment of every http(s) address in it removed.
std::string WithoutQueries(std::string_view text);

} // namespace zor::platform
