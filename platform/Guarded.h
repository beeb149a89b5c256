// Signal handlers of the programs' windows run their bodies through Guarded: nothing
// thrown may unwind into the toolkit's C code. A failure is written to the debug channel
// with the handler's name; the player sees nothing.
#pragma once

#include "Debug.h"

#include <exception>
#include <string>
#include <string_view>

namespace zor::platform {

namespace detail {
inline void ReportHandlerFailure(std::string_view where, const char* what) noexcept {
    try {
        OutputDebugString(std::string(where) + " failed: " + what);
    } catch (...) {
        // Out of memory while reporting: the handler's failure stays unreported.
    }
}
} // namespace detail

// Runs `body`; a failure is reported and swallowed.
template <typename Body>
void Guarded(std::string_view where, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        detail::ReportHandlerFailure(where, e.what());
    } catch (...) {
        detail::ReportHandlerFailure(where, "unknown failure");
    }
}

// Runs `body` and gives its answer; after a failure (reported) the neutral `fallback`.
template <typename Body, typename R>
R Guarded(std::string_view where, Body&& body, R fallback) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        detail::ReportHandlerFailure(where, e.what());
    } catch (...) {
        detail::ReportHandlerFailure(where, "unknown failure");
    }
    return fallback;
}

} // namespace zor::platform
