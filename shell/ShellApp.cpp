/*
 * Builds, runs and tears down the shell around three owned pieces: the web data, the main frame,
 * and the frames opened for pages. InitInstance makes them in that order because every frame's
 * view is built on the web data's context. Run then blocks in the GLib loop until the main frame's
 * destroyed callback quits it. ExitInstance drops the pieces in the reverse direction and starts
 * the companion, after a failed start too.
 */
#include "ShellApp.h"

#include "platform/Debug.h"
#include "FixedHtmlView.h"
#include "shell/MainFrm.h"
#include "platform/Guarded.h"
#include "platform/Paths.h"
#include "ShellCommandLine.h"
#include "ShellExit.h"
#include "platform/WebData.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <exception>

namespace zor::shell {

CShellApp::CShellApp() = default;

// Windows go before the web data whose context they were made with. The loop is released last
// because the main frame's destroyed callback uses loop_.
CShellApp::~CShellApp() {
    sweepSource_.Remove();
    pageWindows_.clear();
    mainFrame_.reset();
    webData_.reset();
    if (loop_ != nullptr) g_main_loop_unref(loop_);
}

// ---------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------

bool CShellApp::InitInstance(const std::vector<std::string>& args) {
    // The store the launcher's page wrote its session into, before the first web view.
    // Without it the game cannot be shown: the reason goes to standard error and the start
    // fails, which still ends through ExitInstance.
    try {
        webData_ = std::make_unique<platform::TWebData>();
    } catch (const std::exception& e) {
        return FailStart(e.what());
    }

    CShellCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo, args);

    mainFrame_ = std::make_unique<CMainFrame>();
    // During start-up loop_ is still null, so a window destroyed that early leaves only
    // mainClosed_ behind, which Run checks.
    mainFrame_->SetOnDestroyed([this] {
        mainClosed_ = true;
        if (loop_ != nullptr) g_main_loop_quit(loop_);
    });
    if (!mainFrame_->LoadFrame(webData_->Context())) return FailStart("cannot create the window");
    // Set before Navigate, so the handler is in place when the first page asks for a window.
    mainFrame_->GetView()->SetOpenWindow([this](WebKitWebView* adopted) { OpenPageWindow(adopted); });

    mainFrame_->ShowWindow();
    mainFrame_->GetView()->Navigate(cmdInfo.URL);
    return true;
}

// Returns false so that InitInstance can return its result directly; startFailed_ later turns the
// exit code into 1.
bool CShellApp::FailStart(const char* reason) {
    startFailed_ = true;
    platform::OutputDebugString(std::string("qdgame: cannot start: ") + reason);
    g_printerr("qdgame: %s\n", reason);
    return false;
}

// The check comes first because a quit issued before g_main_loop_run has no effect on it: the loop
// would wait for a window that is already gone.
void CShellApp::Run() {
    if (mainFrame_ == nullptr || mainClosed_) return;
    if (loop_ == nullptr) loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
}

// ---------------------------------------------------------------------------------------
// Windows pages ask for
// ---------------------------------------------------------------------------------------

void CShellApp::OpenPageWindow(WebKitWebView* adopted) {
    // Owned locally until LoadFrame succeeds, so a failure destroys the frame on return. The raw
    // pointer stays usable after the move into pageWindows_.
    auto frame = std::make_unique<CMainFrame>();
    CMainFrame* raw = frame.get();
    frame->SetOnDestroyed([this] {
        // Forgotten once the signal that tells of it has returned.
        if (!sweepSource_.Pending()) {
            // Erasing the frame here would destroy it, and this callback with it, while its own
            // signal is running. Several closings before the idle call share one sweep.
            sweepSource_ = platform::ScopedSource(g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* app = static_cast<CShellApp*>(data);
                    app->sweepSource_.Remove(); // a window closed from here on asks again
                    platform::Guarded("qdgame: forget closed windows", [&] { app->ForgetClosedWindows(); });
                    return G_SOURCE_REMOVE;
                },
                this));
        }
    });
    if (!frame->LoadFrame(webData_->Context(), adopted)) return;
    raw->GetView()->SetOpenWindow([this](WebKitWebView* next) { OpenPageWindow(next); });
    pageWindows_.push_back(std::move(frame));
    raw->ShowWindow();
}

void CShellApp::ForgetClosedWindows() {
    std::erase_if(pageWindows_, [](const std::unique_ptr<CMainFrame>& frame) { return frame->IsDestroyed(); });
}

// A closed frame stays in pageWindows_ until the idle sweep, so it is filtered out here.
std::vector<CMainFrame*> CShellApp::PageWindows() const {
    std::vector<CMainFrame*> open;
    for (const auto& frame : pageWindows_) {
        if (!frame->IsDestroyed()) open.push_back(frame.get());
    }
    return open;
}

// ---------------------------------------------------------------------------------------
// Exit
// ---------------------------------------------------------------------------------------

int CShellApp::ExitInstance() {
    pageWindows_.clear();
    mainFrame_.reset();
    // Cookies and local storage are on disk before anything else starts.
    webData_.reset();
    StartCompanion(platform::ProgramDirectory());
    return startFailed_ ? 1 : 0;
}

} // namespace zor::shell
