#include "OverLayerFrm.h"

#include "platform/Debug.h"
#include "platform/Dispatcher.h"
#include "launcher/util/FileVersion.h"
#include "platform/Files.h"
#include "LauncherData.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ShellOpen.h"
#include "launcher/util/SpecialFolders.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#ifndef ZOR_UPDATE_SERVER_BASE_URL
#error "ZOR_UPDATE_SERVER_BASE_URL must be set by the build"
#endif
#ifndef ZOR_UPDATE_PUBLIC_KEY
#error "ZOR_UPDATE_PUBLIC_KEY must be set by the build"
#endif
#ifndef ZOR_ALLOW_UNSIGNED_UPDATES
#error "ZOR_ALLOW_UNSIGNED_UPDATES must be set by the build"
#endif

namespace zor::launcher {

namespace {

// ---------------------------------------------------------------------------------------
// Names, addresses and texts
// ---------------------------------------------------------------------------------------

constexpr std::string_view UpdateServerBaseUrl = ZOR_UPDATE_SERVER_BASE_URL;
constexpr std::string_view UpdatePublicKey = ZOR_UPDATE_PUBLIC_KEY;
constexpr bool AllowUnsignedUpdates = ZOR_ALLOW_UNSIGNED_UPDATES != 0;

// The downloaded files are kept in the folder kTempFolder (LauncherData.h): the manifest, the installer and
// one configuration per operator key.
constexpr std::string_view kManifestAddress = "xml/update/qd.xml";
constexpr std::string_view kManifestName = "qd.xml";
constexpr std::string_view kInstallerName = "霁岩安装包.exe";
constexpr std::string_view kConfigAddressFolder = "xml/";
constexpr std::string_view kConfigSuffix = ".xml";
constexpr std::string_view kGameShellProgram = "qdgame.exe";
constexpr std::string_view kBrowserProgram = "Internet Explorer\\iexplore.exe";
constexpr std::string_view kWebButtonMarker = "ZorGame: btnWebClick";

constexpr std::string_view kTextDataFileMissing = "DAT文件不存在，请联系游戏客服人员";
constexpr std::string_view kTextDataFileFailed = "加载DAT文件时出现异常，请联系游戏客服人员";
constexpr std::string_view kTextCheckFailed = "检查新版本时失败";
constexpr std::string_view kTextInstallerFailed = "下载新版本时失败";
constexpr std::string_view kTextConfigFailed = "下载配置文件时失败,请检查您的网络环境是否正常";
constexpr std::string_view kTextConfigFromCache = "从本地缓存加载配置文件成功";

// The progress text of a step; the percentage and a per-cent sign follow it.
std::string_view ProgressPrefix(TUpdateState state) {
    switch (state) {
    case usCheckVersion: return "正在检查新版本：";
    case usDownloadNewVersion: return "发现新版本，正在下载：";
    case usUpdateConfig: return "更新配置文件：";
    case usNone: break;
    }
    return {};
}

} // namespace

std::string FileSha256(const std::string& path) {
    g_autoptr(GMappedFile) mapped = g_mapped_file_new(path.c_str(), FALSE, nullptr);
    if (mapped == nullptr) return {};
    const gsize size = g_mapped_file_get_length(mapped);
    const char* data = g_mapped_file_get_contents(mapped);
    g_autofree gchar* hex = g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data ? data : ""), data ? size : 0);
    return hex ? hex : "";
}

bool IsWebAddress(std::string_view address) {
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    g_autoptr(GUri) uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    return scheme != nullptr &&
           (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) && host != nullptr &&
           *host != '\0';
}

namespace {

constexpr std::string_view kNewSignatureSuffix = ".minisig.new";

// The host of a web address in lower case; empty when it has none.
std::string HostOf(std::string_view address) {
    g_autoptr(GUri) uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return {};
    const char* host = g_uri_get_host(uri);
    g_autofree gchar* lower = host != nullptr ? g_ascii_strdown(host, -1) : nullptr;
    return lower != nullptr ? lower : "";
}

// Whether a downloaded file reads as what its step expects; it replaces the kept copy
// only then.
// The text of the exception being handled, for the debug channel.
std::string CurrentFailure() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

bool ReadsAsManifest(const std::string& path) {
    try {
        TUpdateManifest manifest(path);
        return true;
    } catch (...) {
        platform::OutputDebugString("ZorGame: downloaded manifest refused: cannot be read: " + CurrentFailure());
        return false;
    }
}

bool ReadsAsConfiguration(const std::string& path) {
    try {
        TConfigItem scratch;
        ReadOperatorConfig(path, scratch);
        return true;
    } catch (...) {
        platform::OutputDebugString("ZorGame: downloaded configuration refused: cannot be read: " + CurrentFailure());
        return false;
    }
}

// The installer's length from the manifest's "size": decimal digits only. Empty text (no
// length given) and anything else give none.
std::optional<std::uint64_t> InstallerLength(std::string_view text) {
    std::uint64_t length = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto [at, error] = std::from_chars(text.data(), end, length);
    if (error != std::errc() || at != end) return std::nullopt;
    return length;
}

// A step that fails before its transfer starts leaves the launcher as it is: the player
// can still choose an operator or close. Called from a handler; the reason goes to the
// debug channel.
void NoteStepNotStarted(std::string_view step) noexcept {
    try {
        platform::OutputDebugString(fmt::format("ZorGame: {} not started: {}", step, CurrentFailure()));
    } catch (...) {
        // Out of memory while writing the line: the step still ends quietly.
    }
}

} // namespace

std::string TransferHint(double bytesPerSecond, std::optional<std::chrono::seconds> left) {
    std::string text;
    if (bytesPerSecond < 1000) {
        text = fmt::format("{:.0f} B/s", bytesPerSecond);
    } else if (bytesPerSecond < 1000 * 1000) {
        text = fmt::format("{:.1f} kB/s", bytesPerSecond / 1000);
    } else {
        text = fmt::format("{:.1f} MB/s", bytesPerSecond / (1000 * 1000));
    }
    if (!left) return text;
    const auto s = left->count();
    if (s < 60) return fmt::format("{}, {} s left", text, s);
    const auto minutes = (s + 59) / 60;
    if (minutes < 60) return fmt::format("{}, {} min left", text, minutes);
    return fmt::format("{}, {} h {} min left", text, minutes / 60, minutes % 60);
}

net::TDownloadOptions LauncherDownloadOptions() {
    net::TDownloadOptions options;
    options.Retries = 3;
    return options;
}

std::string_view DefaultUpdateServerBaseUrl() { return UpdateServerBaseUrl; }
std::string_view DefaultUpdatePublicKey() { return UpdatePublicKey; }
bool DefaultAllowsUnsignedUpdates() {
    return AllowUnsignedUpdates;
}

std::string UpdateTrustText() {
    if (!UpdatePublicKey.empty()) {
        const auto key = TUpdateKey::FromBase64(UpdatePublicKey);
        return key ? "updates signed by minisign key " + key->KeyIdText()
                   : std::string("update key unusable: every update file is refused");
    }
    if (AllowUnsignedUpdates) {
        return "UNSIGNED updates allowed (built with ZOR_ALLOW_UNSIGNED_UPDATES=ON): any installer the network "
               "offers runs";
    }
    return "no update key: every update file is refused";
}

std::string_view ControlName(TOverLayerControl control) {
    switch (control) {
    case TOverLayerControl::cbOperators: return "cbOperators";
    case TOverLayerControl::btnWeb: return "btnWeb";
    case TOverLayerControl::btnMall: return "btnMall";
    case TOverLayerControl::btnBBS: return "btnBBS";
    case TOverLayerControl::btnCS: return "btnCS";
    case TOverLayerControl::btnClose: return "btnClose";
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Programs started through the platform layer
// ---------------------------------------------------------------------------------------

namespace {

class TPlatformPrograms final : public IOverLayerPrograms {
public:
    explicit TPlatformPrograms(std::string programDir) : programDir_(std::move(programDir)) {}

    void RunProgram(const std::vector<std::string>& argv, platform::ShowMode show) override {
        NoteStart(platform::RunProgram(argv, show, programDir_),
                  argv.empty() ? std::string_view() : std::string_view(argv.front()));
    }
    void ShellOpen(std::string_view program, std::string_view parameters) override {
        NoteStart(platform::ShellOpen(program, parameters, programDir_), program);
    }
    void RunInstallScript(const std::vector<std::string>& argv, std::function<void(bool)> ended) override {
        std::vector<std::string> resolved = argv;
        int statusFd = -1;
        if (!resolved.empty())
            resolved.front() = platform::ResolveProgram(argv.front(), programDir_, std::getenv("PATH"));
        if (resolved.empty() || resolved.front().empty() ||
            !platform::StartWatchedProcess(resolved, platform::ShowMode::Hidden, statusFd)) {
            NoteStart(false, argv.empty() ? std::string_view() : std::string_view(argv.front()));
            ended(false);
            return;
        }
        // The program's wait status arrives on the pipe; it is read on the main loop.
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, statusFd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnEnded,
                           new TEnded{std::move(ended), argv.front()},
                           [](gpointer data) { delete static_cast<TEnded*>(data); });
    }

private:
    struct TEnded {
        std::function<void(bool)> ended;
        std::string program;
    };
    static gboolean OnEnded(gint fd, GIOCondition, gpointer data) {
        int status = 0;
        ssize_t got;
        do {
            got = ::read(fd, &status, sizeof status);
        } while (got < 0 && errno == EINTR);
        ::close(fd);
        const bool known = got == static_cast<ssize_t>(sizeof status);
        const bool succeeded = known && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        auto* ended = static_cast<TEnded*>(data);
        try {
            if (!succeeded) {
                platform::OutputDebugString(
                    !known ? fmt::format("ZorGame: {} ended with an unknown status", ended->program)
                    : WIFEXITED(status)
                        ? fmt::format("ZorGame: {} failed with status {}", ended->program, WEXITSTATUS(status))
                        : fmt::format("ZorGame: {} ended by signal {}", ended->program,
                                      WIFSIGNALED(status) ? WTERMSIG(status) : 0));
            }
            ended->ended(succeeded);
        } catch (...) {
            // Nothing thrown reaches the main loop; the controller swallows its failures itself.
        }
        return G_SOURCE_REMOVE;
    }

public:
private:
    // The controller goes on whether or not a program starts (the player sees that it did
    // not); a program that did not start is named on the debug channel.
    static void NoteStart(bool started, std::string_view program) {
        if (!started) platform::OutputDebugString(fmt::format("ZorGame: cannot start {}", program));
    }

    std::string programDir_;
};

} // namespace

std::unique_ptr<IOverLayerPrograms> MakePlatformPrograms(std::string programDir) {
    if (programDir.empty()) programDir = platform::ProgramDirectory();
    return std::make_unique<TPlatformPrograms>(std::move(programDir));
}

// ---------------------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------------------

TFrmOverLayer::TFrmOverLayer(IOverLayerView& view, IOverLayerPrograms& programs, platform::Dispatcher& dispatcher,
                             TOverLayerSettings settings)
    : FView(view), FPrograms(programs), FDispatcher(dispatcher), FSettings(std::move(settings)),
      FSelf(std::make_shared<TFrmOverLayer*>(this)) {
    if (FSettings.ProgramDir.empty()) FSettings.ProgramDir = platform::ProgramDirectory();
    if (FSettings.UpdateServerBaseUrl.empty()) FSettings.UpdateServerBaseUrl = UpdateServerBaseUrl;
    const std::string keyText = FSettings.UpdatePublicKey.value_or(std::string(UpdatePublicKey));
    // Fail closed: without a key, only the opt-out by name lets unsigned files in.
    FSignedUpdates = !keyText.empty() || !FSettings.AllowUnsignedUpdates.value_or(AllowUnsignedUpdates);
    if (!keyText.empty()) FUpdateKey = TUpdateKey::FromBase64(keyText);
    if (FSignedUpdates && !FUpdateKey) {
        platform::OutputDebugString("ZorGame: no usable update key: every update file is refused");
    }
}

TFrmOverLayer::~TFrmOverLayer() { FormDestroy(); }

void TFrmOverLayer::FormCreate() {
    FUpdateState = usNone;
    FLocalPageShown = false;
    FConfigItem = std::make_unique<TConfigItem>();
    FOperatorKeys.clear();

    TOperatorList list;
    const TOperatorListOutcome outcome = LoadOperatorList(ProgramFile(kDataFile), list);
    for (size_t i = 0; i < list.Names.size(); ++i) {
        FView.ComboAddItem(list.Names[i]);
        FOperatorKeys.push_back(list.Keys[i]);
    }
    switch (outcome) {
    case TOperatorListOutcome::Loaded: {
        const bool inList = list.Default >= 0 && static_cast<size_t>(list.Default) < FOperatorKeys.size();
        FView.ComboSetItemIndex(inList ? list.Default : -1);
        break;
    }
    case TOperatorListOutcome::Missing: FOperatorListFailure = kTextDataFileMissing; break;
    case TOperatorListOutcome::Failed: FOperatorListFailure = kTextDataFileFailed; break;
    }
    if (!FOperatorListFailure.empty()) {
        FView.SetInfoCaption(FOperatorListFailure);
    }

    CheckNewVersion();
}

void TFrmOverLayer::FormDestroy() {
    // Downloads still running find the controller gone; their transfers end with the
    // dispatcher.
    FSelf.reset();
    FConfigItem.reset();
    FOperatorKeys.clear();
}

// ---------------------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------------------

std::string TFrmOverLayer::ProgramFile(std::string_view relative) const {
    return platform::JoinPath(FSettings.ProgramDir, relative);
}

std::string TFrmOverLayer::TempFolder() const { return ProgramFile(kTempFolder); }

std::string TFrmOverLayer::TempFile(std::string_view name) const {
    return platform::JoinPath(TempFolder(), name);
}

std::string TFrmOverLayer::ConfigFile(const std::string& key) const {
    return TempFile(key + std::string(kConfigSuffix));
}

void TFrmOverLayer::ForceTempFolder() const {
    const std::string folder = TempFolder();
    if (platform::ForceDirectories(folder)) return;
    // Nothing more to do here: the transfer that follows cannot write its file and fails,
    // and the step takes its own failure path.
    const int error = errno;
    platform::OutputDebugString(fmt::format("ZorGame: cannot create {}: {}", folder, std::strerror(error)));
}

const std::string* TFrmOverLayer::SelectedKey() const {
    const int index = FView.ComboGetItemIndex();
    if (index < 0 || static_cast<size_t>(index) >= FOperatorKeys.size()) return nullptr;
    const std::string& key = FOperatorKeys[static_cast<size_t>(index)];
    return IsValidOperatorKey(key) ? &key : nullptr;
}

// The local page is loaded only when another page is shown: loading it again while it is
// on the screen would repaint the panel for nothing at every step.
void TFrmOverLayer::ShowLocalPage() {
    if (FLocalPageShown) return;
    FView.Navigate(ProgramFile(kLocalPage));
    FLocalPageShown = true;
}

void TFrmOverLayer::ShowPage(const std::string& URL) {
    FView.Navigate(URL);
    FLocalPageShown = false;
}

void TFrmOverLayer::EnableControls(bool Enabled) {
    if (!Enabled) {
        ShowLocalPage();
        FView.SetProgressPosition(0);
        FView.SetProgressHint({});
        FRateSamples.clear();
    }
    for (TOverLayerControl control : {TOverLayerControl::cbOperators, TOverLayerControl::btnWeb,
                                      TOverLayerControl::btnMall, TOverLayerControl::btnBBS,
                                      TOverLayerControl::btnCS}) {
        FView.SetControlEnabled(control, Enabled);
    }
}

void TFrmOverLayer::StartTransfer(const std::string& URL, const std::string& FileName, net::TDownloadOptions options,
                                  bool reportsProgress, std::function<void(TFrmOverLayer&, bool)> finished) {
    // The callbacks reach the controller only while it lives.
    std::weak_ptr<TFrmOverLayer*> self = FSelf;
    auto ended = [self, finished](bool succeeded) {
        if (auto alive = self.lock()) {
            TFrmOverLayer& form = **alive;
            --form.FPendingDownloads;
            finished(form, succeeded);
        }
    };
    net::TDownloadProgressEvent progress;
    if (reportsProgress) {
        progress = [self](net::TFileDownLoadThread& sender, std::uint32_t done, std::uint32_t total) {
            if (auto alive = self.lock()) (*alive)->DownloadProgress(&sender, done, total);
        };
    }
    ++FPendingDownloads;
    try {
        net::TFileDownLoadThread::Create(
            FDispatcher, URL, FileName, std::move(progress), [ended](net::TFileDownLoadThread&) { ended(true); },
            [ended](net::TFileDownLoadThread&, std::int32_t) { ended(false); }, options);
    } catch (...) {
        // No callback will come.
        --FPendingDownloads;
    }
}

void TFrmOverLayer::StartDownload(const std::string& URL, const std::string& FileName, TTransfer kind,
                                  std::function<bool(const std::string&)> check) {
    // A small file (or a signature) is limited in size and in time; an installer in time,
    // and in size by the length its manifest gives. A server that takes the connection and
    // sends nothing is not waited for again: the player would see the step stand still for
    // each retry.
    auto limited = [this](std::uint64_t maxBytes) {
        net::TDownloadOptions limitedOptions = FSettings.DownloadOptions;
        limitedOptions.MaxBytes = maxBytes;
        limitedOptions.Deadline = FSettings.SmallFileDeadline;
        limitedOptions.RetryUnanswered = false;
        return limitedOptions;
    };
    net::TDownloadOptions options = limited(kSmallFileLimit);
    // A manifest or configuration is asked for only if it changed since the kept copy.
    options.Revalidate = true;
    if (kind == TTransfer::Installer) {
        options = FSettings.DownloadOptions;
        // An installer that breaks off continues where it stopped at the next try.
        options.Resume = true;
        options.Deadline = FSettings.InstallerDeadline;
        options.ExactBytes = InstallerLength(FInstallerSize);
        // The installer is code that the installation script runs: when the manifest gives
        // its digest (with signed updates it must), a download that does not match never
        // replaces the installer file. The digest is taken while the data arrives, on the
        // transfer's own thread, so that a large installer does not hold up the window.
        options.Sha256 = FInstallerSha256;
    }
    auto stepEnded = [](TFrmOverLayer& form, bool succeeded) { form.DownloadFinished(succeeded); };
    if (kind != TTransfer::SmallFile || !FSignedUpdates) {
        options.Verify = std::move(check);
        StartTransfer(URL, FileName, std::move(options), true, stepEnded);
        return;
    }

    // Signed: the signature comes first, beside the kept one; the file is accepted only
    // when it verifies (before anything reads it), and then its signature is kept with it.
    const std::string newSignature = FileName + std::string(kNewSignatureSuffix);
    const std::string keptSignature = FileName + std::string(kSignatureSuffix);
    std::weak_ptr<TFrmOverLayer*> self = FSelf;
    // The name the file is fetched as: the last segment of its address.
    const std::string name = URL.substr(URL.find_last_of('/') + 1);
    options.Verify = [self, check, newSignature, keptSignature, name, FileName](const std::string& path) {
        auto alive = self.lock();
        const bool accepted = alive && (*alive)->FetchedSignatureAccepted(path, newSignature, name, FileName) &&
                              (!check || check(path)) && platform::ReplaceFileAtomically(newSignature, keptSignature);
        // A new signature left behind is never read: the next download of it replaces it,
        // and only the kept one is checked.
        if (!accepted) (void)platform::DeleteFile(newSignature);
        return accepted;
    };
    StartTransfer(URL + std::string(kSignatureSuffix), newSignature, limited(kSignatureLimit), false,
                  [URL, FileName, options, stepEnded](TFrmOverLayer& form, bool succeeded) {
                      if (!succeeded) {
                          form.DownloadFinished(false);  // no signature: the step fails
                          return;
                      }
                      form.StartTransfer(URL, FileName, options, true, stepEnded);
                  });
}

bool TFrmOverLayer::FetchedSignatureAccepted(const std::string& file, const std::string& signatureFile,
                                             std::string_view name, const std::string& keptFile) const {
    std::string data, signature, keptData, keptSignature;
    if (!FUpdateKey || !platform::ReadFileToString(file, data, kSmallFileLimit) ||
        !platform::ReadFileToString(signatureFile, signature, kSignatureLimit)) {
        platform::OutputDebugString(fmt::format("ZorGame: {} refused: no update key or signature", name));
        return false;
    }
    // A kept copy that cannot be read counts as none.
    if (!platform::ReadFileToString(keptFile, keptData, kSmallFileLimit) ||
        !platform::ReadFileToString(keptFile + std::string(kSignatureSuffix), keptSignature, kSignatureLimit)) {
        keptData.clear();
        keptSignature.clear();
    }
    const TSignatureVerdict verdict = FUpdateKey->CheckFetched(data, signature, name, keptData, keptSignature);
    if (verdict == TSignatureVerdict::Accepted) return true;
    platform::OutputDebugString(fmt::format("ZorGame: {} refused: {}", name, VerdictText(verdict)));
    return false;
}

bool TFrmOverLayer::KeptSignatureAccepted(const std::string& keptFile) const {
    std::string data, signature;
    const std::string name = keptFile.substr(keptFile.find_last_of('/') + 1);
    if (!FUpdateKey || !platform::ReadFileToString(keptFile, data, kSmallFileLimit) ||
        !platform::ReadFileToString(keptFile + std::string(kSignatureSuffix), signature, kSignatureLimit)) {
        platform::OutputDebugString(fmt::format("ZorGame: kept {} refused: no update key or signature", name));
        return false;
    }
    const TSignatureVerdict verdict = FUpdateKey->CheckKept(data, signature, name);
    if (verdict == TSignatureVerdict::Accepted) return true;
    platform::OutputDebugString(fmt::format("ZorGame: kept {} refused: {}", name, VerdictText(verdict)));
    return false;
}

void TFrmOverLayer::CheckNewVersion() {
    try {
        EnableControls(false);
        FUpdateState = usCheckVersion;
        ShowProgressText(0);
        ForceTempFolder();
        StartDownload(FSettings.UpdateServerBaseUrl + std::string(kManifestAddress), TempFile(kManifestName),
                      TTransfer::SmallFile, ReadsAsManifest);
    } catch (...) {
        NoteStepNotStarted("version check");
    }
}

void TFrmOverLayer::ProcessUpdateManifest() {
    const std::string manifestFile = TempFile(kManifestName);
    if (!platform::FileExists(manifestFile)) {
        platform::OutputDebugString("ZorGame: waiting: no manifest file after its download");
        return;
    }
    try {
        const TUpdateManifest manifest(manifestFile);
        const std::string onOff = manifest.Switch();
        if (onOff == "false") {
            UpdateOperatorConfig();
        } else if (onOff == "true") {
            // The game executable by the ".exe" rule: installed on Linux without it.
            const std::string current =
                GetFileVersionString(platform::ResolveProgram(kGameExecutable, FSettings.ProgramDir, ""));
            if (IsNewerVersion(manifest.Version(), current)) {
                FInstallerSha256 = manifest.InstallerSha256();
                FInstallerSize = manifest.InstallerSize();
                DownloadNewVersion(manifest.InstallerUrl());
            } else {
                UpdateOperatorConfig();
            }
        } else {
            // Any other switch value: the launcher waits in the version check.
            platform::OutputDebugString(
                fmt::format("ZorGame: waiting: the manifest's on-off \"{}\" is neither \"true\" nor \"false\"", onOff));
        }
    } catch (...) {
        // An unreadable manifest or a version that cannot be compared ends the step.
        platform::OutputDebugString("ZorGame: waiting: the manifest cannot be read or its version compared: " +
                                    CurrentFailure());
    }
}

void TFrmOverLayer::DownloadNewVersion(const std::string& URL) {
    try {
        EnableControls(false);
        FUpdateState = usDownloadNewVersion;
        // With signed updates only an installer named by its digest in the signed
        // manifest is taken: without one the step fails at once.
        if (FSignedUpdates && FInstallerSha256.empty()) {
            platform::OutputDebugString("ZorGame: installer refused: the signed manifest gives no sha256");
            DownloadFinished(false);
            return;
        }
        // A length that is not a whole number of bytes announces no file that could come.
        if (!FInstallerSize.empty() && !InstallerLength(FInstallerSize)) {
            platform::OutputDebugString("ZorGame: installer refused: the manifest's size is not a number of bytes");
            DownloadFinished(false);
            return;
        }
        ShowProgressText(0);
        ForceTempFolder();
        StartDownload(URL, TempFile(kInstallerName), TTransfer::Installer);
    } catch (...) {
        NoteStepNotStarted("installer download");
    }
}

void TFrmOverLayer::RunInstaller() {
    // Without a known program directory the script's name would be relative to the
    // current folder: the platform refuses to resolve it.
    std::weak_ptr<TFrmOverLayer*> self = FSelf;
    FPrograms.RunInstallScript({ProgramFile(kInstallScript)}, [self](bool succeeded) {
        if (auto alive = self.lock()) (*alive)->InstallerEnded(succeeded);
    });
}

// A script that cannot start or fails leaves the player where a failed installer
// download does: the failure text, then the configuration step. A script that succeeds
// (the installer takes over, and may end and restart the launcher) changes nothing.
void TFrmOverLayer::InstallerEnded(bool succeeded) {
    if (succeeded || FUpdateState != usDownloadNewVersion) return;
    platform::OutputDebugString("ZorGame: the installation script failed: counted as a failed installer download");
    UpdateOperatorConfig(kTextInstallerFailed);
}

void TFrmOverLayer::UpdateOperatorConfig(std::string_view failure) {
    try {
        EnableControls(false);
        FUpdateState = usUpdateConfig;
        const std::string* key = SelectedKey();
        // The failure of the step before stays readable until this step's first data
        // replaces it; otherwise the step's text shows at 0 as its transfer starts. With
        // no operator list nothing more can come: the label says why while it waits.
        const std::string_view told = key == nullptr && !FOperatorListFailure.empty() ? FOperatorListFailure : failure;
        if (told.empty() && key != nullptr) {
            ShowProgressText(0);
        } else {
            FView.SetInfoCaption(told);
        }
        if (key == nullptr) {
            platform::OutputDebugString("ZorGame: waiting: no operator is selected (or its key names no file)");
            return;
        }
        ForceTempFolder();
        StartDownload(FSettings.UpdateServerBaseUrl + std::string(kConfigAddressFolder) + *key +
                          std::string(kConfigSuffix),
                      ConfigFile(*key), TTransfer::SmallFile, ReadsAsConfiguration);
    } catch (...) {
        NoteStepNotStarted("configuration download");
    }
}

bool TFrmOverLayer::LoadOperatorConfig() {
    try {
        const std::string* key = SelectedKey();
        if (key == nullptr) {
            platform::OutputDebugString("ZorGame: no configuration: no operator is selected");
            return false;
        }
        const std::string configFile = ConfigFile(*key);
        if (!platform::FileExists(configFile)) {
            platform::OutputDebugString("ZorGame: no configuration: " + *key + ".xml is not kept");
            return false;
        }
        // A kept configuration counts only while its kept signature still verifies.
        if (FSignedUpdates && !KeptSignatureAccepted(configFile)) return false;
        if (!FConfigItem) FConfigItem = std::make_unique<TConfigItem>();
        ReadOperatorConfig(configFile, *FConfigItem);
        EnableControls(true);
        // An address that is not a web page is not shown; the local page stays.
        if (IsWebAddress(FConfigItem->LoginPage)) {
            ShowPage(FConfigItem->LoginPage);
        } else {
            platform::OutputDebugString("ZorGame: the loginPage is not a web address: the local page stays");
            ShowLocalPage();
        }
        return true;
    } catch (...) {
        platform::OutputDebugString("ZorGame: the configuration cannot be read: " + CurrentFailure());
        return false;
    }
}

void TFrmOverLayer::ShowProgressText(unsigned Percent) {
    const std::string_view prefix = ProgressPrefix(FUpdateState);
    FView.SetInfoCaption(prefix.empty() ? std::string() : fmt::format("{}{}{}", prefix, Percent, "%"));
}

bool TFrmOverLayer::IsGameHost(std::string_view url) const {
    if (!FConfigItem) return false;
    const std::string host = HostOf(url);
    if (host.empty()) return false;
    if (host == HostOf(FConfigItem->LoginPage)) return true;
    g_auto(GStrv) names = g_strsplit_set(FConfigItem->GameHosts.c_str(), " \t\r\n", -1);
    bool named = false;
    for (gchar** name = names; *name != nullptr && !named; ++name)
        named = **name != '\0' && g_ascii_strcasecmp(*name, host.c_str()) == 0;
    return named;
}

void TFrmOverLayer::OpenPage(const std::string& URL) {
    if (!IsWebAddress(URL)) {
        platform::OutputDebugString("ZorGame: page not opened: not a web address");
        return;
    }
    const std::string program = GetSpecialFolderPath(CSIDL_PROGRAM_FILES) + std::string(kBrowserProgram);
    FPrograms.ShellOpen(program, URL);
}

// ---------------------------------------------------------------------------------------
// Download callbacks: the state table
// ---------------------------------------------------------------------------------------

void TFrmOverLayer::DownloadProgress(net::TFileDownLoadThread*, std::uint32_t Progress, std::uint32_t ProgressMax) {
    if (Progress == 0 || ProgressMax == 0) return;
    const auto percent = static_cast<unsigned>(std::uint64_t{Progress} * 100u / ProgressMax);
    FView.SetProgressPosition(static_cast<int>(percent));
    ShowProgressText(percent);
    ShowTransferHint(Progress, ProgressMax);
}

// The rate over the last few seconds of reports, shown a few times a second at most.
void TFrmOverLayer::ShowTransferHint(std::uint32_t Progress, std::uint32_t ProgressMax) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    // A report below the last one starts a new transfer (or a transfer started over).
    if (!FRateSamples.empty() && Progress < FRateSamples.back().second) FRateSamples.clear();
    FRateSamples.emplace_back(now, Progress);
    while (FRateSamples.size() > 2 && now - FRateSamples.front().first > seconds(5)) {
        FRateSamples.erase(FRateSamples.begin());
    }
    if (now - FHintShown < FSettings.ProgressHintInterval) return;
    const auto& [since, from] = FRateSamples.front();
    const double elapsed = duration<double>(now - since).count();
    if (elapsed <= 0 || Progress <= from) return;
    const double rate = (Progress - from) / elapsed;
    FHintShown = now;
    const double left = (ProgressMax > Progress ? ProgressMax - Progress : 0) / rate;
    FView.SetProgressHint(TransferHint(rate, seconds(static_cast<seconds::rep>(std::ceil(left)))));
}

void TFrmOverLayer::DownloadComplete(net::TFileDownLoadThread*) { DownloadFinished(true); }

void TFrmOverLayer::DownloadError(net::TFileDownLoadThread*, std::int32_t) { DownloadFinished(false); }

// What the end of a transfer leads to depends on the step in progress now, not on the
// step that started the transfer.
void TFrmOverLayer::DownloadFinished(bool succeeded) {
    if (!succeeded) {
        static constexpr std::string_view kSteps[] = {"manifest", "installer", "configuration"};
        platform::OutputDebugString(
            fmt::format("ZorGame: {} download failed", FUpdateState <= usUpdateConfig ? kSteps[FUpdateState] : "a"));
    }
    switch (FUpdateState) {
    case usCheckVersion:
        if (succeeded) {
            ProcessUpdateManifest();                   // -> usDownloadNewVersion, usUpdateConfig or stay
        } else {
            UpdateOperatorConfig(kTextCheckFailed);    // -> usUpdateConfig
        }
        break;
    case usDownloadNewVersion:
        if (succeeded) {
            RunInstaller();                            // stay: the script takes over
        } else {
            UpdateOperatorConfig(kTextInstallerFailed); // -> usUpdateConfig
        }
        break;
    case usUpdateConfig:
        if (succeeded) {
            LoadOperatorConfigLater();                 // stay: read on a later turn
        } else {
            FView.SetInfoCaption(kTextConfigFailed);
            if (LoadOperatorConfig()) {                // the copy kept from an earlier run
                FView.SetInfoCaption(kTextConfigFromCache);
            } else {
                FView.SetControlEnabled(TOverLayerControl::cbOperators, true);
            }
        }
        break;
    case usNone:
        if (!succeeded) FView.SetInfoCaption({});
        break;
    }
}

// The configuration is read once the transfer's hand-over has returned, on a later turn of
// the loop; a controller gone by then reads nothing.
void TFrmOverLayer::LoadOperatorConfigLater() {
    std::weak_ptr<TFrmOverLayer*> self = FSelf;
    ++FPendingDownloads;
    const bool queued = FDispatcher.Post([self] {
        if (auto alive = self.lock()) {
            TFrmOverLayer& form = **alive;
            --form.FPendingDownloads;
            form.LoadOperatorConfig();
        }
    });
    if (!queued) --FPendingDownloads;
}

// ---------------------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------------------

void TFrmOverLayer::btnWebClick() {
    platform::OutputDebugString(kWebButtonMarker);
    if (FConfigItem) OpenPage(FConfigItem->WebPage);
}

void TFrmOverLayer::btnMallClick() {
    if (FConfigItem) OpenPage(FConfigItem->PayPage);
}

void TFrmOverLayer::btnBBSClick() {
    if (FConfigItem) OpenPage(FConfigItem->BbsPage);
}

void TFrmOverLayer::btnCSClick() {
    if (FConfigItem) OpenPage(FConfigItem->CsPage);
}

void TFrmOverLayer::cbOperatorsChange() {
    UpdateOperatorConfig();
    try {
        SaveDefaultOperator(ProgramFile(kDataFile), FView.ComboGetItemIndex());
    } catch (const std::exception& e) {
        FView.ReportError(e.what());
    }
}

// A data file that cannot be saved is reported, and the launcher still closes.
void TFrmOverLayer::btnCloseClick() {
    try {
        SaveDefaultOperator(ProgramFile(kDataFile), FView.ComboGetItemIndex());
    } catch (const std::exception& e) {
        FView.ReportError(e.what());
    }
    FView.CloseMainForm();
}

// The login page hands over to the game shell by navigating to an address that ends in
// the marker.
// Only a web address is handed over, and as one argument: the page cannot add
// arguments of its own to the game shell. It must be on the login page's own host or one
// the operator's signed configuration names, so that nothing else the page shows can
// hand the player (and the session's cookies) to a host of its choice. Any other address
// with the marker is not navigated to either.
void TFrmOverLayer::WBStartBeforeNavigate2(std::string_view url, bool& cancel) {
    if (!url.ends_with(kHandOffMarker)) return;
    cancel = true;
    if (!IsWebAddress(url)) {
        platform::OutputDebugString("ZorGame: hand-off refused: not a web address");
        return;
    }
    if (!IsGameHost(url)) {
        platform::OutputDebugString(fmt::format("ZorGame: game address refused, not a game host: {}", url));
        return;
    }
    FPrograms.RunProgram({std::string(kGameShellProgram), std::string(url)}, platform::ShowMode::Shown);
    FView.CloseMainForm();
}

// A page's new window (a "register" or "forgotten password" link) opens in the player's
// browser, by the page buttons' rule: web addresses only.
void TFrmOverLayer::WBStartNewWindow2(std::string_view url, bool& cancel) {
    if (cancel) return;
    OpenPage(std::string(url));
}

} // namespace zor::launcher
