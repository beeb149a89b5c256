#include "ZorGameApp.h"

#include "platform/Debug.h"
#include "launcher/controls/DesignFont.h"
#include "launcher/util/FileVersion.h"
#include "platform/Dispatcher.h"
#include "platform/GObjectPtr.h"
#include "GameFolder.h"
#include "launcher/MainFrm.h"
#include "OverLayerFrm.h"
#include "OverLayerFrmView.h"
#include "platform/Paths.h"
#include "platform/Picture.h"
#include "platform/WebData.h"
#include "ZorGame.h"
#include "xml/ZorXmlResource.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace zor::launcher {

namespace {

// ---------------------------------------------------------------------------------------
// Names and texts
// ---------------------------------------------------------------------------------------

// The desktop's name for the launcher: its desktop entry, its icon and the class of its
// windows. The application id on the session bus adds the game folder (below).
constexpr const char* kApplicationId = "org.zor.ZorGame";
constexpr const char* kApplicationTitle = "霁岩";
constexpr std::string_view kIconType = "icon";
constexpr std::string_view kIconNames[] = {"16", "32", "48", "svg"};

// The window icons carried by the program, largest last.
void SetDefaultIcons() {
    GList* icons = nullptr;
    for (std::string_view name : kIconNames) {
        const zorxml::TXmlResourceEntry* entry = zorxml::FindResource(kIconType, name);
        if (entry == nullptr) continue;
        if (platform::GObjectPtr<GdkPixbuf> icon = platform::DecodePicture(entry->Data, entry->Size))
            icons = g_list_append(icons, icon.release());
    }
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// One launcher runs per game folder: the session bus name carries a digest of the folder's
// real path, so that a second start of the same folder finds the first and a launcher of
// another installation runs on its own.
std::string FolderApplicationId(const std::string& folder) {
    std::string path = folder;
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a, 64 bits
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return fmt::format("{}.f{:016x}", kApplicationId, hash);
}

// ---------------------------------------------------------------------------------------
// The running launcher
// ---------------------------------------------------------------------------------------

// libcurl's global state, for as long as the launcher runs.
struct TCurlGlobal {
    TCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~TCurlGlobal() { curl_global_cleanup(); }
    TCurlGlobal(const TCurlGlobal&) = delete;
    TCurlGlobal& operator=(const TCurlGlobal&) = delete;
};

// What the entry creates, in creation order. Each member may rely on those declared
// before it, which outlive it: the members go in reverse order once the loop is over.
// The main window owns the overlay, whose end aborts and joins the downloads while the
// dispatcher, the programs and the web data are still there; the web data closes once
// the windows are gone (it writes the cookies out, and refuses while a web view is
// left), and libcurl goes last.
struct TLauncher {
    TCurlGlobal curl;
    TZorGameOptions options;
    TGameFolder folder;
    platform::GObjectPtr<GtkApplication> application;
    bool started = false;
    int exitStatus = 0;

    std::unique_ptr<platform::TWebData> webData;
    std::unique_ptr<platform::Dispatcher> dispatcher;
    std::unique_ptr<IOverLayerPrograms> programs;
    std::unique_ptr<TFrmMain> FrmMain;
    TOverLayerWindow* FrmOverLayer = nullptr; // owned by FrmMain

    void Start();
    void Quit();
    void OnActivate(GApplication*);
};

void TLauncher::Start() {
    const std::string& dir = folder.GameDir;
    // The run log support asks for: this run's start, then every debug line.
    {
        g_autoptr(GDateTime) now = g_date_time_new_now_utc();
        g_autofree gchar* when = g_date_time_format_iso8601(now);
        (void)platform::OpenRunLog("ZorGame", fmt::format("== ZorGame {} started {} (pid {}) in {}; {}",
                                                          GetFileVersionString("/proc/self/exe"), when,
                                                          static_cast<long>(getpid()), dir, UpdateTrustText()));
    }
    // A player's own game folder (the launcher's folder is not the player's to write):
    // seeded from the packaged folder, given the packaged operator list when it is new.
    for (const std::string& failure : SeedGameFolder(folder))
        platform::OutputDebugString("ZorGame: game folder " + folder.GameDir + ": " + failure);

    // The operator file an update delivered: merged into the data file, or left for the
    // next start when it cannot be.
    const TDeliveredFileResult delivered = MergeDeliveredOperatorFile(dir);
    if (delivered.outcome == TDeliveredFileResult::Failed) {
        platform::OutputDebugString("ZorGame: qd.dat not merged: " + delivered.error);
    }

    g_set_application_name(kApplicationTitle);
    // GTK sets the class from the program name when it starts: set it once it has.
    gdk_set_program_class(kApplicationId);
    SetDefaultIcons();
    if (!RegisterDesignFonts()) platform::OutputDebugString("ZorGame: the design font is not available");
    webData = std::make_unique<platform::TWebData>();
    dispatcher = platform::MakeMainContextDispatcher();
    // The game shell is one of the launcher's own programs; the game and the installation
    // script are named by full paths in the game folder.
    programs = MakePlatformPrograms(folder.ProgramDir);

    FrmMain = std::make_unique<TFrmMain>(application.get());
    TOverLayerSettings settings;
    settings.ProgramDir = dir;
    settings.UpdateServerBaseUrl = options.UpdateServerBaseUrl;
    settings.UpdatePublicKey = options.UpdatePublicKey;
    settings.AllowUnsignedUpdates = options.AllowUnsignedUpdates;
    settings.DownloadOptions.ExtraCaFile = options.ExtraCaFile;
    FrmOverLayer =
        &TOverLayerWindow::Create(*FrmMain, *webData, *programs, *dispatcher, std::move(settings), [this] { Quit(); });
    // Closed by the window manager: the same end as the close button, without saving.
    FrmMain->OnCloseQuery = [this] {
        FrmOverLayer->FormDestroy();
        Quit();
    };
    FrmOverLayer->FormCreate();
    FrmMain->Show();
}

void TLauncher::Quit() {
    if (FrmMain) gtk_widget_hide(GTK_WIDGET(FrmMain->Window()));
    g_application_quit(G_APPLICATION(application.get()));
}

void TLauncher::OnActivate(GApplication*) {
    if (started) {
        // Started again while running: the running window comes to the front.
        if (FrmMain) gtk_window_present(FrmMain->Window());
        return;
    }
    started = true;
    try {
        Start();
    } catch (const std::exception& e) {
        platform::OutputDebugString(std::string("ZorGame: cannot start: ") + e.what());
        g_printerr("ZorGame: %s\n", e.what());
        exitStatus = 1;
        Quit();
    }
}

} // namespace

int RunZorGame(const TZorGameOptions& options) {
    TLauncher launcher;
    launcher.options = options;
    launcher.folder = ChooseGameFolder(options.ProgramDir.empty() ? platform::ProgramDirectory() : options.ProgramDir);
    // The class of the windows (X11) and the application id of the window (Wayland)
    // name the desktop entry, so that docks and task bars match the window to it.
    g_set_prgname(kApplicationId);
    launcher.application.reset(
        gtk_application_new(FolderApplicationId(launcher.folder.GameDir).c_str(), G_APPLICATION_DEFAULT_FLAGS));
    platform::Connect<"OnActivate", &TLauncher::OnActivate>(launcher.application.get(), "activate", &launcher);
    const int status = g_application_run(G_APPLICATION(launcher.application.get()), 0, nullptr);
    return status != 0 ? status : launcher.exitStatus;
}

} // namespace zor::launcher
