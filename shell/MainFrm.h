#pragma once
// The game shell's frame: a window of 1024 x 768 pixels (decorations included) centred on
// the screen, titled with the application title, without menu, tool or status bar, whose
// whole client area is the browser view.
//
// The frame screens the keys of its window: first the view's key rule, then the frame's
// accelerator table, whose keys it consumes. It tells the view of its size changes and
// gives it the focus whenever the window gains it.

#include "platform/GObjectPtr.h"

#include <functional>
#include <memory>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace zor::shell {

class CFixedHtmlView;

// The application title, the frame's caption.
extern const char* const kAppTitle;
// The frame's outer size.
inline constexpr int kFrameWidth = 1024;
inline constexpr int kFrameHeight = 768;

class CMainFrame {
public:
    CMainFrame();
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // Creates the window and its client area: the view, with a web view made with
    // `context` (or `adopted`, one WebKit made for a page's new window), in silent mode.
    // False when the window or the view cannot be made.
    bool LoadFrame(WebKitWebContext* context, WebKitWebView* adopted = nullptr);
    // Shows the window where the system puts it, then centres it on the screen.
    void ShowWindow();
    void CenterWindow();

    GtkWindow* Window() const { return window_.get(); }
    CFixedHtmlView* GetView() const { return view_.get(); }
    // Called once the window has been destroyed (closed by the player, the window
    // manager or the page).
    void SetOnDestroyed(std::function<void()> onDestroyed) { onDestroyed_ = std::move(onDestroyed); }
    bool IsDestroyed() const { return destroyed_; }

    // The frame's key handling for a press or release in its window: true when the key
    // is consumed here and reaches nothing else.
    bool OnKey(const GdkEventKey* event);
    // A size change of the window: the view is told of its client size (posted).
    void OnSize(unsigned type, int width, int height);

private:
    struct Signals;
    friend struct Signals;
    bool OnCreateClient(WebKitWebContext* context, WebKitWebView* adopted);
    bool OnCmdMsg(unsigned command);
    void PostSizeToView(unsigned type, int width, int height);
    void FitOuterSize();

    platform::GObjectPtr<GtkWindow> window_;
    std::unique_ptr<CFixedHtmlView> view_;
    std::function<void()> onDestroyed_;
    bool destroyed_ = false;
    bool outerFitted_ = false;
    platform::ScopedSources posted_;
    // The key press last seen, to know it again when the web view hands it back.
    struct TKeySeen {
        unsigned time = 0, keyval = 0, state = 0, keycode = 0;
        bool valid = false;
    } lastPress_;
    std::vector<unsigned> consumedKeycodes_;
};

} // namespace zor::shell
