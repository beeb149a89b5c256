#include "HttGet.h"

#include "AtomicFile.h"
#include "Dispatcher.h"

#include <curl/curl.h>
#include <glib.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace zor::net {

namespace {

using Clock = std::chrono::steady_clock;

// ===========================================================================
// Temporary file beside the target
// ===========================================================================

// Receives the data of one transfer: target + ".part-" + 8 hex digits. Created
// on the first write, so a transfer that fails early leaves nothing behind;
// removed again unless Commit() has renamed it over the target.
class PartFile {
public:
  explicit PartFile(std::string target) : file_(std::move(target), kTag, platform::AtomicFile::Mode::New) {}

  bool Write(const char* data, std::size_t size) { return file_.Open() && file_.Write(data, size); }

  // Flushes the complete data to disk and puts it in the target's place.
  bool Commit() {
    return file_.Open() && file_.Commit();  // an empty resource is a file too
  }

  // The temporary file, created (empty) if no data has come.
  const std::string* Path() { return file_.Open() ? &file_.TempPath() : nullptr; }

  // Removes the temporary files of earlier transfers into the same target.
  void RemoveStale() const {
    const std::string& target = file_.Target();
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + kTag;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* entry = ::readdir(d)) {
      const std::string_view name(entry->d_name);
      if (name.size() != prefix.size() + 8 || !name.starts_with(prefix)) continue;
      if (name.substr(prefix.size()).find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
      struct stat st {};
      const std::string path = dir + std::string(name);
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    }
    ::closedir(d);
  }

private:
  static constexpr char kTag[] = ".part-";
  platform::AtomicFile file_;
};

// ===========================================================================
// Result codes
// ===========================================================================

struct TransferOutcome {
  CURLcode code = CURLE_OK;
  long httpStatus = 0;
  bool aborted = false;     // a progress report answered "abort"
  bool fileFailed = false;  // the local file could not be written or renamed
  bool tooLarge = false;    // the body exceeded its limit or its announced size
  bool refused = false;     // the data did not pass its verification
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

}  // namespace

// ===========================================================================
// Download thread and its progress monitor
// ===========================================================================

namespace {
class TDownLoadMonitor;
}

struct TFileDownLoadThread::Impl {
  Impl(platform::Dispatcher& dispatcher, std::string url, std::string fileName,
       TDownloadProgressEvent onProgress, TDownloadCompleteEvent onComplete,
       TDownloadErrorEvent onError, const TDownloadOptions& options)
      : Dispatcher(dispatcher), FURL(std::move(url)), FFileName(std::move(fileName)),
        FOnProgress(std::move(onProgress)), FOnComplete(std::move(onComplete)),
        FOnError(std::move(onError)), Options(options) {}

  void Execute();
  void ReportProgress(std::uint64_t Progress, std::uint64_t ProgressMax, std::uint32_t StatusCode,
                      const std::string& StatusText);
  void DoProgress() {
    if (FOnProgress) FOnProgress(*Self, FProgress, FProgressMax);
  }
  // Runs fn on the user-interface thread and waits for it. A refused
  // hand-over (dispatcher shut down) or a failing handler stops the download.
  void Synchronize(const std::function<void()>& fn);

  platform::Dispatcher& Dispatcher;
  TFileDownLoadThread* Self = nullptr;
  const std::string FURL;
  const std::string FFileName;
  // Written by the worker before each hand-over, read by the handler during
  // it; the hand-over orders the two.
  std::uint32_t FProgress = 0;
  std::uint32_t FProgressMax = 0;
  const TDownloadProgressEvent FOnProgress;
  const TDownloadCompleteEvent FOnComplete;
  const TDownloadErrorEvent FOnError;
  std::shared_ptr<TDownLoadMonitor> FMonitor;  // set while the transfer runs
  const TDownloadOptions Options;
  std::atomic<bool> FTerminated{false};
};

namespace {

// Receives the progress notifications of one transfer on the worker; once
// the thread has been asked to stop, every answer is "abort".
class TDownLoadMonitor {
public:
  explicit TDownLoadMonitor(TFileDownLoadThread::Impl* thread) : FThread(thread) {}

  std::int32_t OnProgress(std::uint64_t Progress, std::uint64_t ProgressMax,
                          std::uint32_t StatusCode, const std::string& StatusText) {
    if (FThread) FThread->ReportProgress(Progress, ProgressMax, StatusCode, StatusText);
    return FAbort ? E_ABORT : S_OK;
  }

  bool FAbort = false;  // written by the worker only
  TFileDownLoadThread::Impl* FThread;  // not owned
};

// ===========================================================================
// The transfer
// ===========================================================================

class Transfer {
public:
  Transfer(const std::string& url, const std::string& fileName, TDownLoadMonitor& monitor,
           TFileDownLoadThread::Impl& thread)
      : url_(url), file_(fileName), monitor_(monitor), thread_(thread) {
    if (!thread.Options.Sha256.empty()) digest_.reset(g_checksum_new(G_CHECKSUM_SHA256));
  }

  std::int32_t Run() {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return ResultCode({CURLE_OUT_OF_MEMORY});
    curl_ = handle.get();
    const auto& o = thread_.Options;
    TransferOutcome outcome;
    outcome.code = Setup(o);
    if (outcome.code == CURLE_OK) {
      file_.RemoveStale();
      Notify(BINDSTATUS_FINDINGRESOURCE, url_);
      if (!aborted_) outcome.code = curl_easy_perform(curl_);
    }
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &outcome.httpStatus);
    outcome.aborted = aborted_;
    outcome.fileFailed = fileFailed_;
    outcome.tooLarge = tooLarge_;
    // A body shorter than its exact length, or with another digest, is not the file
    // that was announced.
    if (ResultCode(outcome) == S_OK && o.ExactBytes && received_ != *o.ExactBytes) outcome.refused = true;
    if (ResultCode(outcome) == S_OK && digest_ &&
        g_ascii_strcasecmp(g_checksum_get_string(digest_.get()), o.Sha256.c_str()) != 0) {
      outcome.refused = true;
    }
    if (ResultCode(outcome) == S_OK) {
      Notify(BINDSTATUS_ENDDOWNLOADDATA, url_);
      outcome.aborted = aborted_;
      if (!outcome.aborted && o.Verify) {
        const std::string* path = file_.Path();
        bool accepted = false;
        if (path == nullptr) {
          outcome.fileFailed = true;
        } else {
          thread_.Synchronize([&] { accepted = o.Verify(*path); });
          outcome.aborted = thread_.FTerminated.load();
          outcome.refused = !accepted;
        }
      }
      if (ResultCode(outcome) == S_OK && !file_.Commit()) outcome.fileFailed = true;
    }
    return ResultCode(outcome);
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
    if (o.Deadline.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(o.Deadline.count()));
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, o.MaxRedirects);
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.ConnectTimeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, o.LowSpeedLimit);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.LowSpeedTime.count()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_BUFFERSIZE, 128L * 1024);
    set(CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_PREREQFUNCTION, &Transfer::OnRequest);
    set(CURLOPT_PREREQDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::OnIdle);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    // Proxies come from the usual environment variables (libcurl's default).
    return rc;
  }

  // The largest body taken, if any.
  std::optional<std::uint64_t> Limit() const {
    const auto& o = thread_.Options;
    if (!o.ExactBytes) return o.MaxBytes != 0 ? std::optional(o.MaxBytes) : std::nullopt;
    return o.MaxBytes != 0 ? std::min(o.MaxBytes, *o.ExactBytes) : *o.ExactBytes;
  }

  bool Notify(std::uint32_t status, const std::string& text) {
    if (aborted_) return false;
    lastReport_ = Clock::now();
    if (monitor_.OnProgress(received_, total_, status, text) == E_ABORT) aborted_ = true;
    return !aborted_;
  }

  static std::size_t OnWrite(char* data, std::size_t, std::size_t size, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->aborted_) return 0;
    const bool first = !t->begun_;
    if (first) {
      t->begun_ = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(t->curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length > 0) {
        t->total_ = static_cast<std::uint64_t>(length);
      }
    }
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
    if (t->digest_)
      g_checksum_update(t->digest_.get(), reinterpret_cast<const guchar*>(data),
                        static_cast<gssize>(size));
    t->received_ += size;
    if (first) {
      if (!t->Notify(BINDSTATUS_BEGINDOWNLOADDATA, t->url_)) return 0;
    } else if (Clock::now() - t->lastReport_ >= t->thread_.Options.ProgressInterval) {
      if (!t->Notify(BINDSTATUS_DOWNLOADINGDATA, t->url_)) return 0;
    }
    return size;
  }

  static int OnRequest(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    const char* effective = nullptr;
    curl_easy_getinfo(t->curl_, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string target = effective ? effective : t->url_;
    if (t->requests_++ > 0 && !t->Notify(BINDSTATUS_REDIRECTING, target)) {
      return CURL_PREREQFUNC_ABORT;
    }
    return t->Notify(BINDSTATUS_SENDINGREQUEST, target) ? CURL_PREREQFUNC_OK
                                                        : CURL_PREREQFUNC_ABORT;
  }

  // Called by libcurl often while data flows and about once a second while
  // it waits: a stop request is reported (and answered) here at the latest.
  static int OnIdle(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->aborted_) return 1;
    if (t->thread_.FTerminated.load() || t->thread_.Dispatcher.IsShutDown()) {
      t->Notify(t->begun_ ? BINDSTATUS_DOWNLOADINGDATA : BINDSTATUS_FINDINGRESOURCE, t->url_);
    }
    return t->aborted_ ? 1 : 0;
  }

  const std::string& url_;
  PartFile file_;
  TDownLoadMonitor& monitor_;
  TFileDownLoadThread::Impl& thread_;
  CURL* curl_ = nullptr;
  std::uint64_t received_ = 0;
  std::uint64_t total_ = 0;
  bool begun_ = false;
  bool aborted_ = false;
  bool fileFailed_ = false;
  bool tooLarge_ = false;
  int requests_ = 0;
  Clock::time_point lastReport_{};
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> digest_{nullptr, &g_checksum_free};
};

}  // namespace

void TFileDownLoadThread::Impl::Synchronize(const std::function<void()>& fn) {
  bool handed = false;
  try {
    handed = Dispatcher.Invoke(fn);
  } catch (...) {
    // A handler that fails stops the download; the error has nowhere to go.
  }
  if (!handed) FTerminated.store(true);
}

void TFileDownLoadThread::Impl::ReportProgress(std::uint64_t Progress, std::uint64_t ProgressMax,
                                               std::uint32_t, const std::string&) {
  std::tie(FProgress, FProgressMax) = Counts32(Progress, ProgressMax);
  if (FOnProgress) {
    Synchronize([this] { DoProgress(); });
  } else if (Dispatcher.IsShutDown()) {
    FTerminated.store(true);
  }
  if (FTerminated.load() && FMonitor) FMonitor->FAbort = true;
}

void TFileDownLoadThread::Impl::Execute() {
  auto monitor = std::make_shared<TDownLoadMonitor>(this);
  FMonitor = monitor;
  const std::int32_t result = Transfer(FURL, FFileName, *monitor, *this).Run();
  if (result == S_OK) {
    if (FOnComplete) Synchronize([this] { FOnComplete(*Self); });
  } else {
    if (FOnError) Synchronize([this, result] { FOnError(*Self, result); });
  }
  FMonitor.reset();
}

// ===========================================================================
// Public surface
// ===========================================================================

TFileDownLoadThread::TFileDownLoadThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->Self = this;
}

TFileDownLoadThread::~TFileDownLoadThread() = default;

std::weak_ptr<TFileDownLoadThread> TFileDownLoadThread::Create(
    platform::Dispatcher& Dispatcher, std::string URL, std::string FileName,
    TDownloadProgressEvent OnProgress, TDownloadCompleteEvent OnComplete,
    TDownloadErrorEvent OnError, const TDownloadOptions& Options) {
  std::shared_ptr<TFileDownLoadThread> thread(new TFileDownLoadThread(std::make_unique<Impl>(
      Dispatcher, std::move(URL), std::move(FileName), std::move(OnProgress),
      std::move(OnComplete), std::move(OnError), Options)));
  std::weak_ptr<TFileDownLoadThread> handle = thread;
  // The worker holds the only strong reference: the object goes when the
  // transfer has ended.
  Dispatcher.StartThread([thread = std::move(thread)]() mutable {
    thread->impl_->Execute();
    thread.reset();
  });
  return handle;
}

void TFileDownLoadThread::Terminate() { impl_->FTerminated.store(true); }
bool TFileDownLoadThread::Terminated() const { return impl_->FTerminated.load(); }
const std::string& TFileDownLoadThread::URL() const { return impl_->FURL; }
const std::string& TFileDownLoadThread::FileName() const { return impl_->FFileName; }

}  // namespace zor::net
