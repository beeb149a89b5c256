// Background download of one web address into a local file.
//
// Every download runs on its own worker thread. Progress, completion and
// failure are handed to the user-interface thread through the dispatcher,
// and the worker waits until each handler has returned, so the handlers of
// one download never overlap and may touch the user interface and start
// further downloads. The target file is replaced only by a complete
// transfer: the data goes into a temporary file beside it, which is renamed
// over the target on success and removed on failure.
//
// The download object releases itself when its transfer has ended; Create
// hands back only a weak reference. Shutting the dispatcher down ends every
// running download: its wait for the network is woken and its next hand-over
// is refused, which aborts the transfer at once, and the shutdown joins the
// worker.
//
// libcurl must have been initialised (curl_global_init) before the first
// download and may be cleaned up only after the dispatcher has shut down.
// A program therefore ends in this order: its main loop returns; the
// dispatcher is shut down or destroyed (running downloads abort, their
// temporary files are removed, their threads are joined; no handler runs any
// more); curl_global_cleanup().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zor::platform {
class Dispatcher;
}

namespace zor::net {

class TFileDownLoadThread;

// Progress: bytes so far; ProgressMax: announced total, 0 when the server
// did not announce one.
using TDownloadProgressEvent =
    std::function<void(TFileDownLoadThread& Sender, std::uint32_t Progress, std::uint32_t ProgressMax)>;
using TDownloadCompleteEvent = std::function<void(TFileDownLoadThread& Sender)>;
using TDownloadErrorEvent = std::function<void(TFileDownLoadThread& Sender, std::int32_t ErrorCode)>;

// Result codes of a transfer (32-bit, negative as signed values).
inline constexpr std::int32_t S_OK = 0;
inline constexpr std::int32_t E_ABORT = static_cast<std::int32_t>(0x80004004u);
inline constexpr std::int32_t E_FAIL = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t E_OUTOFMEMORY = static_cast<std::int32_t>(0x8007000Eu);
inline constexpr std::int32_t STG_E_WRITEFAULT = static_cast<std::int32_t>(0x8003001Du);
inline constexpr std::int32_t INET_E_INVALID_URL = static_cast<std::int32_t>(0x800C0002u);
inline constexpr std::int32_t INET_E_CANNOT_CONNECT = static_cast<std::int32_t>(0x800C0004u);
inline constexpr std::int32_t INET_E_RESOURCE_NOT_FOUND = static_cast<std::int32_t>(0x800C0005u);
inline constexpr std::int32_t INET_E_OBJECT_NOT_FOUND = static_cast<std::int32_t>(0x800C0006u);
inline constexpr std::int32_t INET_E_DATA_NOT_AVAILABLE = static_cast<std::int32_t>(0x800C0007u);
inline constexpr std::int32_t INET_E_DOWNLOAD_FAILURE = static_cast<std::int32_t>(0x800C0008u);
inline constexpr std::int32_t INET_E_AUTHENTICATION_REQUIRED = static_cast<std::int32_t>(0x800C0009u);
inline constexpr std::int32_t INET_E_CONNECTION_TIMEOUT = static_cast<std::int32_t>(0x800C000Bu);
inline constexpr std::int32_t INET_E_UNKNOWN_PROTOCOL = static_cast<std::int32_t>(0x800C000Du);
inline constexpr std::int32_t INET_E_SECURITY_PROBLEM = static_cast<std::int32_t>(0x800C000Eu);
inline constexpr std::int32_t INET_E_REDIRECT_FAILED = static_cast<std::int32_t>(0x800C0014u);

struct TDownloadOptions {
    std::chrono::milliseconds ConnectTimeout{15000};
    // A transfer slower than LowSpeedLimit bytes per second for LowSpeedTime
    // ends in a failure (INET_E_CONNECTION_TIMEOUT): a stalled or trickling
    // server does not hold a download.
    long LowSpeedLimit = 1024;
    std::chrono::seconds LowSpeedTime{30};
    long MaxRedirects = 10;
    // Progress reports come as data arrives: the first data and the final
    // count are always reported, the data in between at most once per interval.
    std::chrono::milliseconds ProgressInterval{100};
    // The largest body taken; 0: no limit. A body that is announced or turns
    // out larger ends the transfer in a failure (INET_E_DOWNLOAD_FAILURE). A
    // body is never taken beyond the size the server announced.
    std::uint64_t MaxBytes = 0;
    // When set, the body must be exactly this long: a longer one ends the
    // transfer as soon as it passes the length (INET_E_DOWNLOAD_FAILURE), a
    // shorter one fails at its end (INET_E_DATA_NOT_AVAILABLE).
    std::optional<std::uint64_t> ExactBytes;
    // The time the whole transfer may take; 0: no limit. Past it the transfer
    // fails (INET_E_CONNECTION_TIMEOUT).
    std::chrono::milliseconds Deadline{0};
    // When set, the SHA-256 of the body (hex, either case): it is computed on
    // the worker while the data arrives, and a body that does not match fails
    // the transfer (INET_E_DATA_NOT_AVAILABLE) and replaces nothing.
    std::string Sha256;
    // Resumable: a transfer that breaks off (a dropped connection, a deadline,
    // a stop request) keeps what it received in FileName + ".partial", with the
    // address and the server's validator (entity tag or modification date) in
    // FileName + ".partial.info"; the next download of the same address into
    // FileName asks only for the rest (Range with If-Range) and starts over
    // cleanly when the server sends the whole resource instead (no ranges, or
    // the resource changed). Data that fails its checks is never kept.
    bool Resume = false;
    // Conditional: when the kept FileName came with validators (recorded in
    // FileName + ".validator" unless the response said Cache-Control: no-store,
    // and only while the file is unchanged since), the request carries
    // If-None-Match / If-Modified-Since. A 304 completes the download with the
    // kept file, which Verify then sees, and replaces nothing.
    bool Revalidate = false;
    // A connection that breaks, a timeout or an answer 429, 502, 503 or 504 is
    // tried again up to Retries times, after RetryDelay doubled each time (with
    // jitter) or the server's Retry-After, whichever is longer, within the
    // Deadline; a wait longer than MaxRetryWait gives up at once.
    int Retries = 0;
    // Whether a timeout is tried again also when the server took the connection
    // and sent nothing at all (no answer's head, no data) until the attempt timed
    // out. False: such a server fails the transfer at its first timeout; a
    // timeout after some data, or before the connection was taken, is still
    // tried again.
    bool RetryUnanswered = true;
    std::chrono::milliseconds RetryDelay{1000};
    std::chrono::milliseconds MaxRetryWait{60000};
    // A file of certificate authorities trusted besides the system's store
    // (PEM). Test builds only: the delivered launcher trusts the system alone.
    std::string ExtraCaFile;
    // When set, the complete data is shown to it, on the user-interface thread
    // (as a file: its temporary path), before it replaces the target. False
    // discards the data and fails the transfer (INET_E_DATA_NOT_AVAILABLE).
    std::function<bool(const std::string& path)> Verify;
};

class TFileDownLoadThread {
public:
    // Starts downloading URL (http or https only, also for redirects; an https
    // address is never redirected to http) into FileName at once. Temporary
    // files of earlier downloads into FileName that were left behind (by a
    // program that ended during its transfer) are removed first. Any callback may be left unset; it is then skipped.
    // Throws when the worker cannot be started (dispatcher shut down, no
    // thread); then no callback comes.
    static std::weak_ptr<TFileDownLoadThread> Create(platform::Dispatcher& Dispatcher, std::string URL,
                                                     std::string FileName, TDownloadProgressEvent OnProgress,
                                                     TDownloadCompleteEvent OnComplete, TDownloadErrorEvent OnError,
                                                     const TDownloadOptions& Options = {});

    ~TFileDownLoadThread();
    TFileDownLoadThread(const TFileDownLoadThread&) = delete;
    TFileDownLoadThread& operator=(const TFileDownLoadThread&) = delete;

    // Asks the download to stop (any thread): it is woken at once, the transfer
    // stops at its next step and the error callback gets E_ABORT. Asked from a
    // progress handler, no report follows that one.
    void Terminate();
    bool Terminated() const;

    const std::string& URL() const;
    const std::string& FileName() const;

    struct Impl; // the worker's state, defined with the implementation

private:
    explicit TFileDownLoadThread(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace zor::net
