#pragma once
// The game shell application: the web data shared with the launcher, the frame showing
// the game address from the command line, the windows pages ask for, and the companion
// program started once the loop has ended.

#include "platform/GObjectPtr.h"

#include <memory>
#include <string>
#include <vector>

typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebView WebKitWebView;

namespace zor::platform {
class TWebData;
}

namespace zor::shell {

class CMainFrame;

class CShellApp {
public:
    CShellApp();
    ~CShellApp();
    CShellApp(const CShellApp&) = delete;
    CShellApp& operator=(const CShellApp&) = delete;

    // Start-up with the program's arguments (`args[0]` the program): web data, command
    // line, frame shown and centred, navigation to the URL. GTK must be initialised.
    // False when the web data or the window cannot be made (the reason on standard error).
    bool InitInstance(const std::vector<std::string>& args);
    // The loop, until the main window has been destroyed.
    void Run();
    // After the loop, or after a failed start: the windows and the web data go (cookies
    // written), then the companion program beside the shell starts if it is there. The
    // exit code: 0, or 1 when the start failed.
    int ExitInstance();

    CMainFrame* MainFrame() const { return mainFrame_.get(); }
    // The windows that pages asked for and that are still open.
    std::vector<CMainFrame*> PageWindows() const;
    bool MainWindowClosed() const { return mainClosed_; }

private:
    bool FailStart(const char* reason);
    void OpenPageWindow(WebKitWebView* adopted);
    void ForgetClosedWindows();

    std::unique_ptr<platform::TWebData> webData_;
    std::unique_ptr<CMainFrame> mainFrame_;
    std::vector<std::unique_ptr<CMainFrame>> pageWindows_;
    GMainLoop* loop_ = nullptr;
    bool mainClosed_ = false;
    bool startFailed_ = false;
    platform::ScopedSource sweepSource_;
};

} // namespace zor::shell
