#include "Process.h"

#include "CommandLine.h"
#include "Paths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zor::platform {

// ---------------------------------------------------------------------------------------
// Program lookup
// ---------------------------------------------------------------------------------------
namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
    return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

bool EndsWithExe(const std::string& path) {
    if (path.size() < 5 || path[path.size() - 5] == '/') return false;
    const char* ext = path.c_str() + path.size() - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'e' && (ext[2] | 0x20) == 'x' && (ext[3] | 0x20) == 'e';
}

// `path` itself, or without its ".exe" when that is absent; empty when neither fits.
std::string TryCandidate(const std::string& path, bool mustBeExecutable) {
    auto fits = [&](const std::string& p) { return mustBeExecutable ? IsExecutableFile(p) : IsRegularFile(p); };
    if (fits(path)) return path;
    if (EndsWithExe(path)) {
        std::string stripped = path.substr(0, path.size() - 4);
        if (fits(stripped)) return stripped;
    }
    return {};
}

} // namespace

std::string ResolveProgram(std::string_view name, const std::string& programDir, const char* searchPath) {
    const std::string posix = ToPosixSeparators(name);
    if (posix.empty() || posix.back() == '/') return {};
    if (posix.front() == '/') return TryCandidate(posix, false);
    if (posix.find('/') != std::string::npos) {
        // Relative to the program's own folder only; when that is unknown the name would
        // resolve against the current folder, so nothing is found.
        if (programDir.empty()) return {};
        return TryCandidate(JoinPath(programDir, posix), false);
    }

    if (!programDir.empty()) {
        std::string found = TryCandidate(JoinPath(programDir, posix), false);
        if (!found.empty()) return found;
    }
    if (searchPath == nullptr) return {};
    std::string_view rest(searchPath);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty() || dir.front() != '/') continue;
        std::string found = TryCandidate(JoinPath(dir, posix), true);
        if (!found.empty()) return found;
    }
    return {};
}

std::string ResolveProgram(std::string_view name) {
    return ResolveProgram(name, ProgramDirectory(), std::getenv("PATH"));
}

// ---------------------------------------------------------------------------------------
// Starting
// ---------------------------------------------------------------------------------------
namespace {

// True for files that execve runs by itself: ELF binaries, and "#!" scripts that carry
// the executable bit. A file we may not read is left to execve as well (it may still be
// executable, and the shell could not read it either).
bool RunsDirectly(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return true;
    char head[4] = {};
    ssize_t n;
    do {
        n = ::read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return true;
    return n >= 2 && head[0] == '#' && head[1] == '!' && ::access(path.c_str(), X_OK) == 0;
}

// Reports `err` to the parent through the pipe; only async-signal-safe calls.
[[noreturn]] void ReportAndExit(int pipeFd, int err) {
    ssize_t ignored;
    do {
        ignored = ::write(pipeFd, &err, sizeof err);
    } while (ignored < 0 && errno == EINTR);
    ::_exit(127);
}

// Runs in the grandchild after fork: only async-signal-safe calls from here on.
[[noreturn]] void ExecChild(int pipeFd, const char* path, char* const* argv, ShowMode show) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals would stay ignored in the new program.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
        }
    }
    if (show == ShowMode::Hidden) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) ReportAndExit(pipeFd, errno);
        for (int fd = 0; fd <= 2; ++fd) {
            if (::dup2(null, fd) < 0) ReportAndExit(pipeFd, errno);
        }
        if (null > 2) ::close(null);
    }
    // Descriptors the caller forgot to mark close-on-exec do not leak into the program.
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execve(path, argv, environ);
    ReportAndExit(pipeFd, errno);
}

} // namespace

namespace {

// StartProcess, and with `statusFd` the read end of a pipe on which the program's wait
// status arrives when it ends. The program is then the child of a watcher process (itself
// adopted by init) that waits for it and writes the status; only async-signal-safe calls
// run after fork.
bool Start(const std::vector<std::string>& args, ShowMode show, int* statusFd) {
    if (args.empty() || args.front().empty()) {
        errno = ENOENT;
        return false;
    }
    // Everything the child needs is prepared before fork.
    std::vector<std::string> full;
    if (!RunsDirectly(args.front())) full.push_back("/bin/sh");
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(full.size() + 1);
    for (std::string& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* path = full.front().c_str();

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    int statusFds[2] = {-1, -1};
    if (statusFd != nullptr && ::pipe2(statusFds, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        errno = err;
        return false;
    }
    auto closeStatus = [&statusFds] {
        for (int& fd : statusFds) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    };

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int err = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        closeStatus();
        errno = err;
        return false;
    }
    if (middle == 0) {
        ::close(pipeFds[0]);
        if (statusFds[0] >= 0) ::close(statusFds[0]);
        if (statusFds[1] < 0) {
            const pid_t child = ::fork();
            if (child < 0) ReportAndExit(pipeFds[1], errno);
            if (child == 0) ExecChild(pipeFds[1], path, argv.data(), show);
            ::_exit(0);
        }
        const pid_t watcher = ::fork();
        if (watcher < 0) ReportAndExit(pipeFds[1], errno);
        if (watcher == 0) {
            const pid_t child = ::fork();
            if (child < 0) ReportAndExit(pipeFds[1], errno);
            if (child == 0) {
                ::close(statusFds[1]);
                ExecChild(pipeFds[1], path, argv.data(), show);
            }
            // While it waits, the watcher holds none of the caller's descriptors (its display
            // and bus connections among them, which would outlive the caller): only the
            // status pipe, moved to descriptor 3.
            if (::dup2(statusFds[1], 3) < 0) ::_exit(1);
            for (int fd = 0; fd < 3; ++fd) ::close(fd);
            ::close_range(4, ~0u, 0);
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            ssize_t ignored;
            do {
                ignored = ::write(3, &status, sizeof status);
            } while (ignored < 0 && errno == EINTR);
            ::_exit(0);
        }
        ::_exit(0);
    }

    ::close(pipeFds[1]);
    if (statusFds[1] >= 0) {
        ::close(statusFds[1]);
        statusFds[1] = -1;
    }
    int childErr = 0;
    size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], reinterpret_cast<char*>(&childErr) + got, sizeof childErr - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got == sizeof childErr) break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != 0) {
        closeStatus();
        errno = got == sizeof childErr && childErr != 0 ? childErr : ECHILD;
        return false;
    }
    if (statusFd != nullptr) *statusFd = statusFds[0];
    return true;
}

} // namespace

bool StartProcess(const std::vector<std::string>& args, ShowMode show) {
    return Start(args, show, nullptr);
}

bool StartWatchedProcess(const std::vector<std::string>& args, ShowMode show, int& statusFd) {
    return Start(args, show, &statusFd);
}

bool RunCommandLine(std::string_view commandLine, ShowMode show) {
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string program = ResolveProgram(args.front());
    if (program.empty()) {
        errno = ENOENT;
        return false;
    }
    args.front() = std::move(program);
    return StartProcess(args, show);
}

} // namespace zor::platform
