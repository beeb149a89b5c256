#pragma once
// The update and configuration controller of the overlay window.
//
// From FormCreate on, the controller runs one fixed sequence: it downloads the update
// manifest and, when the server announces a newer game version, the installer, which the
// installation script then runs; otherwise, or after a failure, it downloads the selected
// operator's page configuration (falling back to the copy kept from an earlier run) and
// shows the operator's login page. It then reacts to the page buttons, the close button,
// a change of operator and the login page's navigation to the game address, which hands
// over to the game shell.
//
// The controller touches the screen and starts programs only through IOverLayerView and
// IOverLayerPrograms, which the overlay window implements (tests record them). Everything
// runs on the user-interface thread; downloads hand their callbacks to it through the
// dispatcher.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/net/HttGet.h"
#include "LauncherData.h"
#include "platform/Process.h"
#include "UpdateSignature.h"

namespace zor::platform {
class Dispatcher;
}

namespace zor::launcher {

// The step in progress.
enum TUpdateState : std::uint8_t {
    usCheckVersion = 0,        // downloading the update manifest
    usDownloadNewVersion = 1,  // downloading the installer
    usUpdateConfig = 2,        // downloading the operator configuration
    usNone = 255,              // no step begun
};

// The ending of the game address: the login page hands the player to the game shell by
// going there.
inline constexpr std::string_view kHandOffMarker = "_for_zor_pc_client";

// The overlay's controls that the controller enables and disables.
enum class TOverLayerControl { cbOperators, btnWeb, btnMall, btnBBS, btnCS, btnClose };
std::string_view ControlName(TOverLayerControl control);

// The operations of the overlay window's controls.
class IOverLayerView {
public:
    virtual ~IOverLayerView() = default;
    virtual void SetInfoCaption(std::string_view caption) = 0;  // lblInfo
    virtual void SetProgressPosition(int position) = 0;          // DownProgress, 0 to 100
    // DownProgress's tooltip and accessible description: the transfer's rate and time left
    // ("12.3 MB/s, 1 min left"); empty text removes it.
    virtual void SetProgressHint(std::string_view) {}
    virtual void SetControlEnabled(TOverLayerControl control, bool enabled) = 0;
    // cbOperators: its entries and its selected index (-1: none). Setting the index from
    // here is not a change of selection by the player: it must not reach cbOperatorsChange.
    virtual void ComboAddItem(std::string_view text) = 0;
    virtual void ComboSetItemIndex(int index) = 0;
    virtual int ComboGetItemIndex() = 0;
    // WBStart: an address, or the path of a local file.
    virtual void Navigate(std::string_view address) = 0;
    // Closes the main window FrmMain, which ends the launcher.
    virtual void CloseMainForm() = 0;
    // The application's top-level error report (a message box with the text). Returns at
    // once: the box is modal but runs no loop of its own, and a CloseMainForm asked for
    // while a box is open waits until the player has answered it.
    virtual void ReportError(std::string_view message) = 0;
};

// Starting other programs; none of them waits.
class IOverLayerPrograms {
public:
    virtual ~IOverLayerPrograms() = default;
    // Runs argv[0] with exactly the arguments argv[1..] (never split, never a shell).
    virtual void RunProgram(const std::vector<std::string>& argv, platform::ShowMode show) = 0;
    // The shell's "open" of `program` with the parameter string `parameters`, shown.
    virtual void ShellOpen(std::string_view program, std::string_view parameters) = 0;
    // Runs argv hidden, as RunProgram, and reports its end on the user-interface thread
    // (possibly before returning): true when it ended with status 0, false when it could
    // not start or ended otherwise. By default it only starts the program and never
    // reports.
    virtual void RunInstallScript(const std::vector<std::string>& argv, std::function<void(bool succeeded)> ended) {
        (void)ended;
        RunProgram(argv, platform::ShowMode::Hidden);
    }
};

// Programs started through the platform layer (platform/ShellOpen.h): program names
// resolved against `programDir` first (a name ending in ".exe" also without it), then
// PATH; ShellOpen as zor::platform::ShellOpen.
std::unique_ptr<IOverLayerPrograms> MakePlatformPrograms(std::string programDir);

// ---------------------------------------------------------------------------------------
// The rules the controller applies to the update server's files (also for the tools that
// check a site as launchers read it)
// ---------------------------------------------------------------------------------------

// Manifests and configurations are small; a larger body is not one of them. Their
// transfers also have an overall deadline, so that a trickling server cannot hold a step
// for ever.
inline constexpr std::uint64_t kSmallFileLimit = 1 << 20;
inline constexpr std::uint64_t kSignatureLimit = 64 << 10;
// A signature lies beside its file, under the file's address with this suffix.
inline constexpr std::string_view kSignatureSuffix = ".minisig";
// The addresses the launcher hands to a browser or the game shell: http or https, with a
// host, and without blanks or control characters (as a web view reports them,
// normalised). Anything else (file:, smb:, a local path, a scheme of an installed
// program) is never opened.
bool IsWebAddress(std::string_view address);
// The SHA-256 of a file as lower-case hex, or empty text when it cannot be read.
std::string FileSha256(const std::string& path);

// The build setting: the update server's base address, ending in "/".
std::string_view DefaultUpdateServerBaseUrl();
// The build setting UpdatePublicKey: a minisign public key, or empty text.
std::string_view DefaultUpdatePublicKey();
// The build setting ZOR_ALLOW_UNSIGNED_UPDATES: whether a launcher built without a key
// takes unsigned files. Without a key and without it, every file is refused.
bool DefaultAllowsUnsignedUpdates();
// One line on how this build trusts its update files ("update key 1A2B..." or
// "UNSIGNED updates allowed ..."), for `ZorGame --version`.
std::string UpdateTrustText();

// The hint of a running transfer: its rate and, when known, the time left
// ("12.3 MB/s, 1 min left", "850 B/s", "1.5 kB/s, 2 h 5 min left").
std::string TransferHint(double bytesPerSecond, std::optional<std::chrono::seconds> left);

// The download settings of the launcher's transfers: a few retries of transient failures.
net::TDownloadOptions LauncherDownloadOptions();

struct TOverLayerSettings {
    // The program directory; empty: the directory of the running executable.
    std::string ProgramDir;
    // Empty: DefaultUpdateServerBaseUrl().
    std::string UpdateServerBaseUrl;
    // The base64 line of the minisign public key that signs the manifest and the operator
    // configurations; none: DefaultUpdatePublicKey(); empty: no key.
    std::optional<std::string> UpdatePublicKey;
    // Without a key: whether unsigned files are taken (none: DefaultAllowsUnsignedUpdates()).
    // Without a key and without this, no manifest or configuration is ever accepted.
    std::optional<bool> AllowUnsignedUpdates;
    // The time a manifest or configuration transfer (with its signature) may take.
    std::chrono::milliseconds SmallFileDeadline{120000};
    // The shortest time between two updates of the download bar's hint.
    std::chrono::milliseconds ProgressHintInterval{500};
    // The time an installer transfer may take.
    std::chrono::milliseconds InstallerDeadline{std::chrono::hours(2)};
    net::TDownloadOptions DownloadOptions = LauncherDownloadOptions();
};

class TFrmOverLayer {
public:
    TFrmOverLayer(IOverLayerView& view, IOverLayerPrograms& programs, platform::Dispatcher& dispatcher,
                  TOverLayerSettings settings = {});
    ~TFrmOverLayer();
    TFrmOverLayer(const TFrmOverLayer&) = delete;
    TFrmOverLayer& operator=(const TFrmOverLayer&) = delete;

    // Event handlers, wired by the window. FormCreate runs once the controls are laid out.
    void FormCreate();
    void FormDestroy();
    void btnMallClick();
    void btnBBSClick();
    void btnCSClick();
    void btnWebClick();
    void btnCloseClick();
    void cbOperatorsChange();
    // The page itself (the top-level document; the browser does not report its frames'
    // game addresses) is about to go to `url`.
    void WBStartBeforeNavigate2(std::string_view url, bool& cancel);
    // The page asks for a new window: unless cancel is set, the address opens in the
    // player's browser as the page buttons' pages do.
    void WBStartNewWindow2(std::string_view url, bool& cancel);

    // Download callbacks (Sender is not used and may be null).
    void DownloadProgress(net::TFileDownLoadThread* Sender, std::uint32_t Progress, std::uint32_t ProgressMax);
    void DownloadComplete(net::TFileDownLoadThread* Sender);
    void DownloadError(net::TFileDownLoadThread* Sender, std::int32_t ErrorCode);

    TUpdateState UpdateState() const { return FUpdateState; }
    const TConfigItem* ConfigItem() const { return FConfigItem.get(); }
    const std::vector<std::string>& OperatorKeys() const { return FOperatorKeys; }
    // Downloads started whose completion or failure has not been handled yet (a downloaded
    // configuration counts until it has been read).
    int PendingDownloads() const { return FPendingDownloads; }

private:
    void CheckNewVersion();
    void ProcessUpdateManifest();
    void DownloadNewVersion(const std::string& URL);
    void RunInstaller();
    // The end of the installation script: a failure counts as a failed installer download.
    void InstallerEnded(bool succeeded);
    // `failure`: the text of the step before that failed, shown until this step's first data.
    void UpdateOperatorConfig(std::string_view failure = {});
    bool LoadOperatorConfig();
    void LoadOperatorConfigLater();
    void EnableControls(bool Enabled);
    // WBStart shows the local page (loaded only when it is not already the page shown) or
    // an address.
    void ShowLocalPage();
    void ShowPage(const std::string& URL);
    void ShowProgressText(unsigned Percent);
    // What a transfer carries: its limits and checks follow from it.
    enum class TTransfer { SmallFile, Installer };
    // `check`: the step's test of the complete data (its temporary file) before it
    // replaces FileName. With an update key, a small file is accepted only with a valid
    // signature, downloaded first from URL + ".minisig" as part of the same step.
    void StartDownload(const std::string& URL, const std::string& FileName, TTransfer kind = TTransfer::SmallFile,
                       std::function<bool(const std::string&)> check = {});
    void StartTransfer(const std::string& URL, const std::string& FileName, net::TDownloadOptions options,
                       bool reportsProgress, std::function<void(TFrmOverLayer&, bool)> finished);
    // Whether `file`, fetched as `name`, is taken with its signature `signatureFile`: signed
    // by the update key for that name, and not before the copy kept as `keptFile`.
    bool FetchedSignatureAccepted(const std::string& file, const std::string& signatureFile, std::string_view name,
                                  const std::string& keptFile) const;
    // Whether the copy `keptFile` kept from an earlier run still counts, by its kept signature.
    bool KeptSignatureAccepted(const std::string& keptFile) const;
    void OpenPage(const std::string& URL);
    // Whether `url` is on a host the login page may hand the player to.
    bool IsGameHost(std::string_view url) const;
    // The end of a transfer, successful or not, by step.
    void DownloadFinished(bool succeeded);
    std::string ProgramFile(std::string_view relative) const;
    // The folder of the downloaded files, a file in it, and the kept configuration of an
    // operator key.
    std::string TempFolder() const;
    std::string TempFile(std::string_view name) const;
    std::string ConfigFile(const std::string& key) const;
    // Creates the folder of the downloaded files when it is missing.
    void ForceTempFolder() const;
    // The key of the operator selected in cbOperators; null when none is selected or the
    // key cannot name an operator.
    const std::string* SelectedKey() const;

    IOverLayerView& FView;
    IOverLayerPrograms& FPrograms;
    platform::Dispatcher& FDispatcher;
    TOverLayerSettings FSettings;
    // Dropped on destruction: callbacks of downloads still running find it gone.
    std::shared_ptr<TFrmOverLayer*> FSelf;

    TUpdateState FUpdateState = usNone;
    std::unique_ptr<TConfigItem> FConfigItem;
    std::vector<std::string> FOperatorKeys;
    std::string_view FOperatorListFailure; // why the operator list could not be read, if so
    std::string FInstallerSha256;  // the digest the manifest gives for the installer
    std::string FInstallerSize;    // the length in bytes the manifest gives for it, as text
    // Signed updates: always, unless there is no key and unsigned files are allowed by
    // name. A key text that is not a key (or none) verifies nothing.
    bool FSignedUpdates = false;
    std::optional<TUpdateKey> FUpdateKey;
    int FPendingDownloads = 0;
    // Whether the page the controller last showed is the local page.
    bool FLocalPageShown = false;
    // The download bar's hint: recent progress reports (time, bytes) of the transfer in
    // progress, and when the hint was last shown.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint32_t>> FRateSamples;
    std::chrono::steady_clock::time_point FHintShown{};
    void ShowTransferHint(std::uint32_t Progress, std::uint32_t ProgressMax);
};

} // namespace zor::launcher
