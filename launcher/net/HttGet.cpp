#include "HttGet.h"

#include "base/AtomicFile.h"
#include "platform/Dispatcher.h"

#include <curl/curl.h>
#include <glib.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zor::net {

namespace {

using Clock = std::chrono::steady_clock;

// ===========================================================================
// Files beside the target
// ===========================================================================

constexpr char kPartTag[] = ".part-";
constexpr std::string_view kResumeSuffix = ".partial";
constexpr std::string_view kResumeInfoSuffix = ".partial.info";
constexpr std::string_view kValidatorSuffix = ".validator";

// A small file written whole and atomically; false when it cannot be.
bool WriteSmallFile(const std::string& path, const std::string& text) {
    base::AtomicFile file(path, kPartTag, base::AtomicFile::Mode::New);
    return file.Open() && file.Write(text) && file.Commit();
}

// A small file's lines, at most `limit` bytes of it; nothing when it cannot be read.
std::optional<std::vector<std::string>> ReadSmallFile(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > limit) return std::nullopt;
    text.resize(got);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Receives the data of one transfer. Two forms:
// - whole: target + ".part-" + 8 hex digits, created on the first write (a transfer
//   that fails early leaves nothing behind) and removed unless Commit() has renamed it
//   over the target;
// - resumable: target + ".partial", with the address and the server's validator of its
//   data in target + ".partial.info". A transfer that breaks off keeps both, so that the
//   next transfer of the same address asks only for the rest.
class BodyFile {
public:
    BodyFile(std::string target, bool resumable)
        : atomic_(target, kPartTag, base::AtomicFile::Mode::New), target_(std::move(target)), resumable_(resumable),
          path_(target_ + std::string(kResumeSuffix)), infoPath_(target_ + std::string(kResumeInfoSuffix)) {}
    ~BodyFile() { Close(); }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    const std::string& Target() const { return target_; }

    // Resumable: the data kept from an earlier transfer of `url`, with its validator; a
    // kept file of another address, or without a validator, is removed.
    void LoadKept(const std::string& url) {
        if (!resumable_) return;
        const auto info = ReadSmallFile(infoPath_, 16 * 1024);
        struct stat st {};
        if (info && info->size() == 2 && (*info)[0] == url && !(*info)[1].empty() && ::lstat(path_.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && st.st_size > 0) {
            size_ = static_cast<std::uint64_t>(st.st_size);
            validator_ = (*info)[1];
            return;
        }
        Drop();
    }
    std::uint64_t Size() const { return size_; }
    // The validator of the data held: an entity tag or a modification date.
    const std::string& Validator() const { return validator_; }
    bool Resumable() const { return resumable_; }

    // The data from here on comes from a response with this validator (none: the data
    // cannot be resumed); for the resumable form it is recorded with the address.
    bool SetValidator(const std::string& url, const std::string& validator) {
        validator_ = validator;
        if (!resumable_) return true;
        if (validator.empty()) return ::unlink(infoPath_.c_str()) == 0 || errno == ENOENT;
        return WriteSmallFile(infoPath_, url + "\n" + validator + "\n");
    }

    // Drops everything received so far: the data starts again from its first byte.
    bool Restart() {
        size_ = 0;
        if (!resumable_) {
            atomic_.Discard();
            return true;
        }
        if (fd_ < 0) return ::truncate(path_.c_str(), 0) == 0 || errno == ENOENT;
        return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
    }

    bool Write(const char* data, std::size_t size) {
        if (!Open() || !(resumable_ ? base::WriteAll(fd_, data, size) : atomic_.Write(data, size))) {
            return false;
        }
        size_ += size;
        return true;
    }

    // Feeds the data held so far to `fn` in pieces; false when it cannot be read.
    bool ReadHeld(const std::function<void(const char*, std::size_t)>& fn) {
        if (size_ == 0) return true;
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        std::vector<char> buffer(256 * 1024);
        std::uint64_t left = size_;
        while (left > 0) {
            const ssize_t n = ::read(fd, buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            fn(buffer.data(), static_cast<std::size_t>(n));
            left -= static_cast<std::uint64_t>(n);
        }
        ::close(fd);
        return left == 0;
    }

    // Flushes the complete data to disk and puts it in the target's place.
    bool Commit() {
        if (!resumable_) return atomic_.Open() && atomic_.Commit(); // an empty resource is a file too
        if (!Open() || ::fsync(fd_) != 0) return false;
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 || ::rename(path_.c_str(), target_.c_str()) != 0) return false;
        ::unlink(infoPath_.c_str());
        base::SyncFolderOf(target_);
        return true;
    }

    // After a failure: the resumable data stays when `keep` is set and its validator is
    // known; anything else is removed.
    void Fail(bool keep) {
        if (!resumable_) {
            atomic_.Discard();
            return;
        }
        Close();
        if (!keep || validator_.empty() || size_ == 0) Drop();
    }

    // The complete data, as a file: its path, created (empty) if no data has come.
    const std::string* Path() {
        if (!Open()) return nullptr;
        return resumable_ ? &path_ : &atomic_.TempPath();
    }

    // Removes the whole-form temporary files of earlier transfers into the same target.
    void RemoveStale() const {
        const size_t slash = target_.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
        const std::string prefix = (slash == std::string::npos ? target_ : target_.substr(slash + 1)) + kPartTag;
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) return;
        while (const dirent* entry = ::readdir(d)) {
            const std::string_view name(entry->d_name);
            if (name.size() != prefix.size() + 8 || !name.starts_with(prefix)) continue;
            if (name.substr(prefix.size()).find_first_not_of("0123456789abcdef") != std::string_view::npos) {
                continue;
            }
            struct stat st {};
            const std::string path = dir + std::string(name);
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
        }
        ::closedir(d);
    }

private:
    bool Open() {
        if (!resumable_) return atomic_.Open();
        if (fd_ >= 0) return true;
        // Never through a link someone put in its place.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0) return false;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd_, static_cast<off_t>(size_)) != 0 ||
            ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    void Drop() {
        Close();
        ::unlink(path_.c_str());
        ::unlink(infoPath_.c_str());
        size_ = 0;
        validator_.clear();
    }

    base::AtomicFile atomic_;
    const std::string target_;
    const bool resumable_;
    const std::string path_;
    const std::string infoPath_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string validator_;
};

// The validators of a kept copy (target + ".validator"): what the server said about the
// copy it sent, with the copy's size and modification time then, so that a copy changed
// since is never revalidated.
struct KeptValidators {
    std::string url;
    std::string etag;
    std::string lastModified;

    static std::string Stamp(const struct stat& st) {
        return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    }

    // The validators of the kept copy of `url` in `target`, if it is unchanged since.
    static std::optional<KeptValidators> Read(const std::string& target, const std::string& url) {
        struct stat st {};
        const auto lines = ReadSmallFile(target + std::string(kValidatorSuffix), 16 * 1024);
        if (!lines || lines->size() != 4 || (*lines)[0] != url || ::stat(target.c_str(), &st) != 0 ||
            (*lines)[3] != Stamp(st)) {
            return std::nullopt;
        }
        KeptValidators v{url, (*lines)[1], (*lines)[2]};
        if (v.etag.empty() && v.lastModified.empty()) return std::nullopt;
        return v;
    }

    // After the target has been replaced: records these validators, or removes the old
    // ones when there are none (or the server asked that nothing be stored).
    void Write(const std::string& target) const {
        const std::string path = target + std::string(kValidatorSuffix);
        struct stat st {};
        if ((etag.empty() && lastModified.empty()) || ::stat(target.c_str(), &st) != 0 ||
            !WriteSmallFile(path, url + "\n" + etag + "\n" + lastModified + "\n" + Stamp(st) + "\n")) {
            ::unlink(path.c_str());
        }
    }
};

// ===========================================================================
// Result codes
// ===========================================================================

struct TransferOutcome {
    CURLcode code = CURLE_OK;
    long httpStatus = 0;
    bool aborted = false;    // a progress report answered "abort"
    bool fileFailed = false; // the local file could not be written or renamed
    bool tooLarge = false;   // the body exceeded its limit or its announced size
    bool refused = false;    // the data did not pass its verification
    bool unanswered = false; // connected, and nothing at all came back
};

// The one place that turns the outcome of a transfer into its result code.
std::int32_t ResultCode(const TransferOutcome& o) {
    if (o.aborted) return E_ABORT;
    if (o.fileFailed) return STG_E_WRITEFAULT;
    if (o.tooLarge) return INET_E_DOWNLOAD_FAILURE;
    if (o.refused) return INET_E_DATA_NOT_AVAILABLE;
    switch (o.code) {
    case CURLE_OK:
        if (o.httpStatus >= 200 && o.httpStatus < 300) return S_OK;
        if (o.httpStatus >= 300 && o.httpStatus < 400) return INET_E_REDIRECT_FAILED;
        if (o.httpStatus == 404 || o.httpStatus == 410) return INET_E_OBJECT_NOT_FOUND;
        if (o.httpStatus == 401 || o.httpStatus == 407) return INET_E_AUTHENTICATION_REQUIRED;
        return INET_E_DOWNLOAD_FAILURE;
    case CURLE_HTTP_RETURNED_ERROR:
        if (o.httpStatus == 404 || o.httpStatus == 410) return INET_E_OBJECT_NOT_FOUND;
        if (o.httpStatus == 401 || o.httpStatus == 407) return INET_E_AUTHENTICATION_REQUIRED;
        return INET_E_DOWNLOAD_FAILURE;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return INET_E_UNKNOWN_PROTOCOL;
    case CURLE_URL_MALFORMAT:
        return INET_E_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return INET_E_RESOURCE_NOT_FOUND;
    case CURLE_COULDNT_CONNECT:
        return INET_E_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return INET_E_CONNECTION_TIMEOUT;
    case CURLE_TOO_MANY_REDIRECTS:
        return INET_E_REDIRECT_FAILED;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return INET_E_SECURITY_PROBLEM;
    case CURLE_OUT_OF_MEMORY:
        return E_OUTOFMEMORY;
    case CURLE_WRITE_ERROR:
        return STG_E_WRITEFAULT;
    case CURLE_ABORTED_BY_CALLBACK:
        return E_ABORT;
    default:
        return INET_E_DOWNLOAD_FAILURE;
    }
}

// Progress counts are 32-bit. A larger total is scaled down together with
// the count so the ratio stays right; without a total the count saturates.
std::pair<std::uint32_t, std::uint32_t> Counts32(std::uint64_t progress, std::uint64_t total) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    while (total > kMax) {
        total >>= 1;
        progress >>= 1;
    }
    if (progress > kMax) progress = kMax;
    return {static_cast<std::uint32_t>(progress), static_cast<std::uint32_t>(total)};
}

} // namespace

// ===========================================================================
// Download thread
// ===========================================================================

namespace {

// The one stop flag of a download. Raised once when the download is asked to stop
// (Terminate, the dispatcher's shutdown, a hand-over refused or a handler that failed): the
// transfer ends at its next step, and the worker is woken out of libcurl's wait for the
// network and out of the pause between attempts at once, so that a stop never waits for
// libcurl's next progress call.
class StopSignal {
public:
    void Raise() {
        std::lock_guard lock(mutex_);
        raised_.store(true);
        if (multi_ != nullptr) curl_multi_wakeup(multi_);
        wake_.notify_all();
    }
    bool Raised() const { return raised_.load(); }
    // The multi handle whose wait a stop ends (null: none any more).
    void Attach(CURLM* multi) {
        std::lock_guard lock(mutex_);
        multi_ = multi;
    }
    // Waits for `span` or until raised.
    void WaitFor(std::chrono::steady_clock::duration span) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, span, [this] { return raised_.load(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    CURLM* multi_ = nullptr;
    std::atomic<bool> raised_{false}; // set under mutex_, so that a waiter cannot miss it
};
} // namespace

struct TFileDownLoadThread::Impl {
    Impl(platform::Dispatcher& dispatcher, std::string url, std::string fileName, TDownloadProgressEvent onProgress,
         TDownloadCompleteEvent onComplete, TDownloadErrorEvent onError, const TDownloadOptions& options)
        : FDispatcher(dispatcher), FURL(std::move(url)), FFileName(std::move(fileName)),
          FOnProgress(std::move(onProgress)), FOnComplete(std::move(onComplete)), FOnError(std::move(onError)),
          FOptions(options) {}

    void Execute(std::stop_token shutdown);
    // Hands the counts to the progress handler and waits for it.
    void ReportProgress(std::uint64_t Progress, std::uint64_t ProgressMax);
    void DoProgress() {
        if (FOnProgress) FOnProgress(*FSelf, FProgress, FProgressMax);
    }
    // Runs fn on the user-interface thread and waits for it. A refused
    // hand-over (dispatcher shut down) or a failing handler stops the download.
    void Synchronize(const std::function<void()>& fn);

    platform::Dispatcher& FDispatcher;
    TFileDownLoadThread* FSelf = nullptr;
    const std::string FURL;
    const std::string FFileName;
    // Written by the worker before each hand-over, read by the handler during
    // it; the hand-over orders the two.
    std::uint32_t FProgress = 0;
    std::uint32_t FProgressMax = 0;
    const TDownloadProgressEvent FOnProgress;
    const TDownloadCompleteEvent FOnComplete;
    const TDownloadErrorEvent FOnError;
    const TDownloadOptions FOptions;
    StopSignal FStop;
};

namespace {

// ===========================================================================
// The transfer
// ===========================================================================

// A response header of the last request, or empty text.
std::string Header(CURL* curl, const char* name) {
    curl_header* h = nullptr;
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || h == nullptr) return {};
    return h->value ? h->value : "";
}

// Whether a failed attempt may go better a moment later: the connection broke, the
// server was too slow (unless it never answered and that is not worth another wait), or
// it said it is busy.
bool IsTransient(const TransferOutcome& o, const TDownloadOptions& options) {
    if (o.aborted || o.fileFailed || o.tooLarge || o.refused) return false;
    switch (o.code) {
    case CURLE_OPERATION_TIMEDOUT:
        return !o.unanswered || options.RetryUnanswered;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    case CURLE_HTTP_RETURNED_ERROR:
        return o.httpStatus == 429 || o.httpStatus == 502 || o.httpStatus == 503 || o.httpStatus == 504;
    default:
        return false;
    }
}

class Transfer {
public:
    Transfer(const std::string& url, const std::string& fileName, TFileDownLoadThread::Impl& thread)
        : url_(url), file_(fileName, thread.FOptions.Resume), thread_(thread), start_(Clock::now()) {}

    std::int32_t Run() {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
        if (!handle) return ResultCode({CURLE_OUT_OF_MEMORY});
        curl_ = handle.get();
        std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
        if (!multi) return ResultCode({CURLE_OUT_OF_MEMORY});
        multi_ = multi.get();
        thread_.FStop.Attach(multi_);
        struct Detach {
            StopSignal& stop;
            ~Detach() { stop.Attach(nullptr); }
        } detach{thread_.FStop};
        const auto& o = thread_.FOptions;
        TransferOutcome outcome;
        outcome.code = Setup(o);
        if (outcome.code != CURLE_OK) return ResultCode(outcome);
        file_.RemoveStale();
        file_.LoadKept(url_);
        if (o.Revalidate) kept_ = KeptValidators::Read(file_.Target(), url_);

        for (int attempt = 0, restarts = 0; !Stopped(); ++attempt) {
            outcome = Attempt(o);
            if (ResultCode(outcome) == S_OK || Stopped()) break;
            // A part the server would not give as asked: once more from the first byte, at once.
            if (restartWanted_ && restarts++ == 0 && file_.Restart()) {
                --attempt;
                continue;
            }
            if (!IsTransient(outcome, o) || attempt >= o.Retries || !WaitBeforeRetry(attempt)) break;
            // Without a validator the data so far cannot be continued.
            if ((!file_.Resumable() || file_.Validator().empty()) && !file_.Restart()) break;
        }
        outcome.aborted = Stopped();
        return Finish(outcome);
    }

private:
    CURLcode Setup(const TDownloadOptions& o) {
        // Every option matters (the protocol limits above all): stop at the
        // first one that does not take.
        CURLcode rc = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) rc = curl_easy_setopt(curl_, option, value);
        };
        set(CURLOPT_URL, url_.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        // What came over https must not continue over plain http.
        const bool secure = url_.size() >= 8 && curl_strnequal(url_.c_str(), "https://", 8);
        set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, o.MaxRedirects);
        set(CURLOPT_FAILONERROR, 1L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.ConnectTimeout.count()));
        set(CURLOPT_LOW_SPEED_LIMIT, o.LowSpeedLimit);
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.LowSpeedTime.count()));
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (!o.ExtraCaFile.empty() && rc == CURLE_OK) rc = AddAuthority(o.ExtraCaFile);
        set(CURLOPT_BUFFERSIZE, 128L * 1024);
        set(CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
        set(CURLOPT_WRITEDATA, this);
        set(CURLOPT_XFERINFOFUNCTION, &Transfer::OnIdle);
        set(CURLOPT_XFERINFODATA, this);
        set(CURLOPT_NOPROGRESS, 0L);
        // Proxies come from the usual environment variables (libcurl's default).
        return rc;
    }

    // Trusts the authorities of `file` besides those of the system's store.
    CURLcode AddAuthority(const std::string& file) {
        const char* system = nullptr;
        curl_easy_getinfo(curl_, CURLINFO_CAINFO, &system);
        std::string bundle;
        for (const std::string& path : {std::string(system ? system : ""), file}) {
            if (path.empty()) continue;
            const auto lines = ReadSmallFile(path, 16u << 20);
            if (!lines) return CURLE_SSL_CACERT_BADFILE;
            for (const auto& line : *lines)
                bundle += line + "\n";
        }
        authorities_ = std::move(bundle);
        curl_blob blob{authorities_.data(), authorities_.size(), CURL_BLOB_NOCOPY};
        return curl_easy_setopt(curl_, CURLOPT_CAINFO_BLOB, &blob);
    }

    // One request: the rest of the data held, or a conditional one for a kept copy.
    TransferOutcome Attempt(const TDownloadOptions& o) {
        TransferOutcome outcome;
        begun_ = false;
        restartWanted_ = false;
        notModified_ = false;
        total_ = 0;
        rangeFrom_ = 0;
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
        auto add = [&](const std::string& line) {
            if (curl_slist* l = curl_slist_append(headers.get(), line.c_str())) {
                headers.release();
                headers.reset(l);
            }
        };
        if (file_.Size() > 0 && !file_.Validator().empty()) {
            rangeFrom_ = file_.Size();
            add("Range: bytes=" + std::to_string(rangeFrom_) + "-");
            add("If-Range: " + file_.Validator());
        } else if (file_.Size() > 0 && !file_.Restart()) {
            outcome.fileFailed = true;
            return outcome;
        } else if (kept_) {
            if (!kept_->etag.empty()) add("If-None-Match: " + kept_->etag);
            if (!kept_->lastModified.empty()) add("If-Modified-Since: " + kept_->lastModified);
        }
        received_ = file_.Size();
        // The digest covers the whole file: the part held first.
        if (!o.Sha256.empty()) {
            digest_.reset(g_checksum_new(G_CHECKSUM_SHA256));
            if (!file_.ReadHeld([this](const char* data, std::size_t size) { Hash(data, size); })) {
                outcome.fileFailed = true;
                return outcome;
            }
        }
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers.get());
        long timeout = 0;
        if (o.Deadline.count() > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(o.Deadline - (Clock::now() - start_));
            // 0 would mean no limit at all.
            timeout = std::max<long>(1, static_cast<long>(left.count()));
        }
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, timeout);
        outcome.code = Perform();
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &outcome.httpStatus);
        if (outcome.code == CURLE_OPERATION_TIMEDOUT) outcome.unanswered = Unanswered();
        if (outcome.code == CURLE_OK && !begun_) {
            // No body came: a 304 for the kept copy, or an empty file.
            if (outcome.httpStatus == 304 && kept_) {
                notModified_ = true;
                outcome.httpStatus = 200;
                // Validators left out of the answer are those of the kept copy.
                const KeptValidators response = ReadValidators();
                if (!fresh_.url.empty() && response.etag.empty() && response.lastModified.empty()) {
                    fresh_ = *kept_;
                }
            } else if (!Begin()) {
                outcome.code = CURLE_WRITE_ERROR;
            }
        }
        // An answer to a range that no longer fits the data held (416, for one).
        if (outcome.code == CURLE_HTTP_RETURNED_ERROR && outcome.httpStatus == 416 && rangeFrom_ > 0) {
            restartWanted_ = true;
        }
        outcome.aborted = Stopped();
        outcome.fileFailed = fileFailed_;
        outcome.tooLarge = tooLarge_;
        return outcome;
    }

    // Whether the last request reached a server (the connection was taken) that sent
    // nothing back: no answer's head and no data.
    bool Unanswered() const {
        curl_off_t connected = 0;
        long requestBytes = 0, headerBytes = 0;
        curl_easy_getinfo(curl_, CURLINFO_CONNECT_TIME_T, &connected);
        curl_easy_getinfo(curl_, CURLINFO_REQUEST_SIZE, &requestBytes);
        curl_easy_getinfo(curl_, CURLINFO_HEADER_SIZE, &headerBytes);
        return (connected > 0 || requestBytes > 0) && headerBytes == 0 && !begun_;
    }

    // Waits before the next attempt: exponential backoff with jitter, or as long as the
    // server asked (Retry-After), within the deadline. False when there is no time left
    // or the download was asked to stop.
    bool WaitBeforeRetry(int attempt) {
        const auto& o = thread_.FOptions;
        using std::chrono::milliseconds;
        const auto base = o.RetryDelay * (1LL << std::min(attempt, 10));
        // Anything between half and the whole backoff, so that many launchers that failed
        // together do not come back together.
        const double spread = 0.5 + 0.5 * g_random_double();
        auto wait = milliseconds(static_cast<milliseconds::rep>(static_cast<double>(base.count()) * spread));
        curl_off_t retryAfter = 0;
        if (curl_easy_getinfo(curl_, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0) {
            wait = std::max<milliseconds>(wait, std::chrono::seconds(retryAfter));
        }
        if (wait > o.MaxRetryWait) return false;
        const auto until = Clock::now() + wait;
        if (o.Deadline.count() > 0 && until >= start_ + o.Deadline) return false;
        while (Clock::now() < until) {
            if (Stopped()) return false;
            thread_.FStop.WaitFor(std::min<Clock::duration>(until - Clock::now(), milliseconds(50)));
        }
        return !Stopped();
    }

    // One request on the transfer's own multi handle: as curl_easy_perform, except that a
    // stop request wakes the wait for the network and aborts at once.
    CURLcode Perform() {
        // A failure of the multi handle itself (no memory) is no transfer result.
        auto failed = [](CURLMcode rc) { return rc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT; };
        CURLMcode rc = curl_multi_add_handle(multi_, curl_);
        if (rc != CURLM_OK) return failed(rc);
        // Only libcurl's word that the transfer is done makes it a result.
        CURLcode result = CURLE_FAILED_INIT;
        for (;;) {
            int running = 0;
            if ((rc = curl_multi_perform(multi_, &running)) != CURLM_OK) {
                result = failed(rc);
                break;
            }
            if (running == 0) {
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == curl_) result = message->data.result;
                }
                break;
            }
            if (Stopped()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if ((rc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr)) != CURLM_OK) {
                result = failed(rc);
                break;
            }
        }
        curl_multi_remove_handle(multi_, curl_);
        return result;
    }

    // The checks and the hand-over of a transfer that went through; the cleanup of one that
    // did not.
    std::int32_t Finish(TransferOutcome outcome) {
        const auto& o = thread_.FOptions;
        if (ResultCode(outcome) == S_OK && !notModified_) {
            // A body shorter than its exact length, or with another digest, is not the file
            // that was announced.
            if (o.ExactBytes && received_ != *o.ExactBytes) outcome.refused = true;
            if (digest_ && g_ascii_strcasecmp(g_checksum_get_string(digest_.get()), o.Sha256.c_str()) != 0) {
                outcome.refused = true;
            }
        }
        if (ResultCode(outcome) == S_OK && notModified_) {
            // The kept copy is the download: its whole size is the progress.
            struct stat st {};
            if (::stat(file_.Target().c_str(), &st) == 0) received_ = total_ = static_cast<std::uint64_t>(st.st_size);
        }
        if (ResultCode(outcome) == S_OK) {
            Report(); // the final count
            outcome.aborted = Stopped();
            if (!outcome.aborted && o.Verify) {
                const std::string* path = notModified_ ? &file_.Target() : file_.Path();
                bool accepted = false;
                if (path == nullptr) {
                    outcome.fileFailed = true;
                } else {
                    thread_.Synchronize([&] { accepted = o.Verify(*path); });
                    outcome.aborted = Stopped();
                    outcome.refused = !accepted;
                }
            }
            if (ResultCode(outcome) == S_OK && !notModified_ && !file_.Commit()) {
                outcome.fileFailed = true;
            } else if (ResultCode(outcome) == S_OK && o.Revalidate) {
                fresh_.Write(file_.Target());
            }
        }
        // Data that broke off may be continued later; data that was refused never.
        file_.Fail(!outcome.refused && !outcome.tooLarge && !outcome.fileFailed);
        return ResultCode(outcome);
    }

    // The first data (or the end without data) of a response: what it holds and where it
    // goes. False stops the attempt.
    bool Begin() {
        begun_ = true;
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (rangeFrom_ > 0 && status == 206) {
            // Only the rest that was asked for continues the data held.
            unsigned long long first = 0, last = 0, whole = 0;
            const std::string range = Header(curl_, "Content-Range");
            if (std::sscanf(range.c_str(), "bytes %llu-%llu/%llu", &first, &last, &whole) != 3 || first != rangeFrom_ ||
                last + 1 != whole) {
                restartWanted_ = true;
                return false;
            }
            total_ = whole;
        } else {
            // The whole resource: anything held before is not part of it.
            if (file_.Size() > 0 && !Restart()) return false;
            if (length > 0) total_ = static_cast<std::uint64_t>(length);
        }
        const KeptValidators response = ReadValidators();
        if (status == 206) return true; // the validator matched: it stays
        const std::string& validator = response.etag.empty() ? response.lastModified : response.etag;
        if (!file_.SetValidator(url_, validator)) {
            fileFailed_ = true;
            return false;
        }
        return true;
    }

    // The validators of the response: to continue it later, and to ask for it again only if
    // it changed (unless it must not be stored). A weak entity tag cannot stand for exact
    // bytes.
    KeptValidators ReadValidators() {
        KeptValidators v{url_, Header(curl_, "ETag"), Header(curl_, "Last-Modified")};
        if (v.etag.starts_with("W/")) v.etag.clear();
        std::string cacheControl = Header(curl_, "Cache-Control");
        for (char& c : cacheControl)
            c = static_cast<char>(g_ascii_tolower(c));
        const bool noStore = cacheControl.find("no-store") != std::string::npos;
        fresh_ = noStore ? KeptValidators{} : v;
        return v;
    }

    bool Restart() {
        received_ = 0;
        if (digest_) digest_.reset(g_checksum_new(G_CHECKSUM_SHA256));
        if (file_.Restart()) return true;
        fileFailed_ = true;
        return false;
    }

    void Hash(const char* data, std::size_t size) {
        if (digest_) {
            g_checksum_update(digest_.get(), reinterpret_cast<const guchar*>(data), static_cast<gssize>(size));
        }
    }

    // The largest body taken, if any.
    std::optional<std::uint64_t> Limit() const {
        const auto& o = thread_.FOptions;
        if (!o.ExactBytes) return o.MaxBytes != 0 ? std::optional(o.MaxBytes) : std::nullopt;
        return o.MaxBytes != 0 ? std::min(o.MaxBytes, *o.ExactBytes) : *o.ExactBytes;
    }

    bool Stopped() const { return thread_.FStop.Raised(); }

    // Reports the counts so far; false when the download is to stop (asked before the
    // report or by its handler).
    bool Report() {
        if (Stopped()) return false;
        lastReport_ = Clock::now();
        thread_.ReportProgress(received_, total_);
        return !Stopped();
    }

    static std::size_t OnWrite(char* data, std::size_t, std::size_t size, void* user) {
        auto* t = static_cast<Transfer*>(user);
        if (t->Stopped()) return 0;
        const bool first = !t->begun_;
        if (first && !t->Begin()) return 0;
        const std::optional<std::uint64_t> limit = t->Limit();
        if ((limit && (t->received_ + size > *limit || t->total_ > *limit)) ||
            (t->total_ != 0 && t->received_ + size > t->total_)) {
            t->tooLarge_ = true;
            return 0;
        }
        if (!t->file_.Write(data, size)) {
            t->fileFailed_ = true;
            return 0;
        }
        t->Hash(data, size);
        t->received_ += size;
        // The first data is always reported, later data at most once per interval.
        if ((first || Clock::now() - t->lastReport_ >= t->thread_.FOptions.ProgressInterval) && !t->Report()) return 0;
        return size;
    }

    // Called by libcurl often while data flows and about once a second while it waits: a
    // stop ends the transfer here too (the stop signal wakes the wait itself: Perform).
    static int OnIdle(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(user)->Stopped() ? 1 : 0;
    }

    const std::string& url_;
    BodyFile file_;
    TFileDownLoadThread::Impl& thread_;
    const Clock::time_point start_;
    CURL* curl_ = nullptr;
    CURLM* multi_ = nullptr;             // the transfer's own, so that a stop can wake its wait
    std::string authorities_;            // the trusted authorities, when more than the system's
    std::optional<KeptValidators> kept_; // of the kept copy, for a conditional request
    KeptValidators fresh_;               // of the response taken
    std::uint64_t received_ = 0;         // the data's length so far, with the part held before
    std::uint64_t total_ = 0;
    std::uint64_t rangeFrom_ = 0; // the first byte asked for
    bool begun_ = false;
    bool fileFailed_ = false;
    bool tooLarge_ = false;
    bool restartWanted_ = false;
    bool notModified_ = false;
    Clock::time_point lastReport_{};
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> digest_{nullptr, &g_checksum_free};
};

} // namespace

void TFileDownLoadThread::Impl::Synchronize(const std::function<void()>& fn) {
    bool handed = false;
    try {
        handed = FDispatcher.Invoke(fn);
    } catch (...) {
        // A handler that fails stops the download; the error has nowhere to go.
    }
    if (!handed) FStop.Raise();
}

void TFileDownLoadThread::Impl::ReportProgress(std::uint64_t Progress, std::uint64_t ProgressMax) {
    std::tie(FProgress, FProgressMax) = Counts32(Progress, ProgressMax);
    if (FOnProgress) Synchronize([this] { DoProgress(); });
}

void TFileDownLoadThread::Impl::Execute(std::stop_token shutdown) {
    const std::stop_callback onShutdown(shutdown, [this] { FStop.Raise(); });
    const std::int32_t result = Transfer(FURL, FFileName, *this).Run();
    if (result == S_OK) {
        if (FOnComplete) Synchronize([this] { FOnComplete(*FSelf); });
    } else {
        if (FOnError) Synchronize([this, result] { FOnError(*FSelf, result); });
    }
}

// ===========================================================================
// Public surface
// ===========================================================================

TFileDownLoadThread::TFileDownLoadThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->FSelf = this;
}

TFileDownLoadThread::~TFileDownLoadThread() = default;

std::weak_ptr<TFileDownLoadThread> TFileDownLoadThread::Create(platform::Dispatcher& Dispatcher, std::string URL,
                                                               std::string FileName, TDownloadProgressEvent OnProgress,
                                                               TDownloadCompleteEvent OnComplete,
                                                               TDownloadErrorEvent OnError,
                                                               const TDownloadOptions& Options) {
    std::shared_ptr<TFileDownLoadThread> thread(new TFileDownLoadThread(
        std::make_unique<Impl>(Dispatcher, std::move(URL), std::move(FileName), std::move(OnProgress),
                               std::move(OnComplete), std::move(OnError), Options)));
    std::weak_ptr<TFileDownLoadThread> handle = thread;
    // The worker holds the only strong reference: the object goes when the
    // transfer has ended.
    Dispatcher.StartThread([thread = std::move(thread)](std::stop_token shutdown) mutable {
        thread->impl_->Execute(std::move(shutdown));
        thread.reset();
    });
    return handle;
}

void TFileDownLoadThread::Terminate() {
    impl_->FStop.Raise();
}
bool TFileDownLoadThread::Terminated() const {
    return impl_->FStop.Raised();
}
const std::string& TFileDownLoadThread::URL() const {
    return impl_->FURL;
}
const std::string& TFileDownLoadThread::FileName() const {
    return impl_->FFileName;
}

} // namespace zor::net
