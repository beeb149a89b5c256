#pragma once
// Exceptions of the platform layer.

#include <stdexcept>
#include <string>

namespace zor::platform {

// A text that does not convert to the number asked for. The message names the text.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace zor::platform
