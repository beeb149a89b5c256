#pragma once
// The debug channel: the fixed markers the programs emit at certain points.
//
// Silent for players. A marker is written (as one line on standard error) only while the
// environment variable ZOR_DEBUG holds a value other than empty text or "0".

#include <string_view>

namespace zor::platform {

// Whether ZOR_DEBUG currently asks for the markers.
[[nodiscard]] bool DebugChannelEnabled();

// Writes `text` and a line break to standard error when the channel is enabled.
void OutputDebugString(std::string_view text);

} // namespace zor::platform
