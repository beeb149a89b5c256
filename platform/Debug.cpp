/*
 * Sends debug markers to standard error, when the environment asks for it, and to one process-wide
 * log file while that is open. OutputDebugString builds the line once: standard error gets it
 * unchanged, the log gets it through WithoutQueries. The log's descriptor, byte count and full
 * flag share one object with a mutex, which opening, appending and closing lock.
 */
#include "Debug.h"

#include "base/AtomicFile.h"
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace zor::platform {

using base::WriteAll;

bool DebugChannelEnabled() {
    const char* value = std::getenv("ZOR_DEBUG");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

namespace {

// The open run log; the one process-wide sink besides standard error.
struct TRunLog {
    std::mutex lock;
    int fd = -1;
    std::size_t written = 0;
    bool full = false;
};

TRunLog& RunLog() {
    static TRunLog log;
    return log;
}

void AppendToRunLog(const std::string& line) {
    TRunLog& log = RunLog();
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.fd < 0 || log.full) return;
    // The line that would pass the limit is dropped whole and a single notice takes its place. The
    // full flag also stops later, shorter lines that would still fit.
    if (log.written + line.size() > kRunLogRunBytes) {
        log.full = true;
        constexpr std::string_view kFull = "(run log limit reached)\n";
        (void)WriteAll(log.fd, kFull.data(), kFull.size());
        return;
    }
    if (WriteAll(log.fd, line.data(), line.size())) log.written += line.size();
}

} // namespace

void OutputDebugString(std::string_view text) {
    const bool toStderr = DebugChannelEnabled();
    if (!toStderr && RunLog().fd < 0) return;
    // One write, so that lines from several threads or processes do not interleave.
    std::string line(text);
    line += '\n';
    // The writes may change errno; restoring it lets a caller emit a marker before examining its
    // own failed call.
    const int saved = errno;
    if (toStderr) (void)WriteAll(STDERR_FILENO, line.data(), line.size()); // nowhere to report a failure
    AppendToRunLog(WithoutQueries(line));
    errno = saved;
}

std::string WithoutQueries(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const size_t http = text.find("http", at);
        if (http == std::string_view::npos) break;
        const std::string_view rest = text.substr(http);
        const bool address = rest.starts_with("http://") || rest.starts_with("https://");
        const size_t end = std::min(text.size(), text.find_first_of(" \t\r\n\"'<>", http));
        out.append(text.substr(at, http - at));
        if (!address) {
            // A bare "http" is copied and the scan resumes four characters on, so an address
            // directly behind it is still found.
            out.append("http");
            at = http + 4;
            continue;
        }
        const std::string_view url = text.substr(http, end - http);
        out.append(url.substr(0, url.find_first_of("?#")));
        at = end;
    }
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

std::string RunLogPath(std::string_view program) {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string folder;
    if (state != nullptr && state[0] == '/') {
        folder = state;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        folder = std::string(home) + "/.local/state";
    }
    return folder + "/zor/" + std::string(program) + ".log";
}

bool OpenRunLog(std::string_view program, std::string_view header) {
    CloseRunLog();
    const std::string path = RunLogPath(program);
    if (path.empty()) return false;
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!ForceDirectories(folder)) return false;
    (void)::chmod(folder.c_str(), 0700);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= kRunLogRotateBytes) {
        (void)::rename(path.c_str(), (path + ".1").c_str());
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    {
        TRunLog& log = RunLog();
        std::lock_guard<std::mutex> guard(log.lock);
        log.fd = fd;
        // Counts this run only, not what the file already holds: a 60 KiB log is not rotated and
        // can still grow by 64 KiB.
        log.written = 0;
        log.full = false;
    }
    // Stays outside the block above, since AppendToRunLog locks the same non-recursive mutex.
    AppendToRunLog(WithoutQueries(std::string(header) + "\n"));
    return true;
}

void CloseRunLog() {
    TRunLog& log = RunLog();
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.fd >= 0) ::close(log.fd);
    // Reset under the lock, so no later append writes to a descriptor number the system has
    // reused.
    log.fd = -1;
}

} // namespace zor::platform
