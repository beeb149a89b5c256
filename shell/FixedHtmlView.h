#pragma once
// The game shell's browser view: a child of the frame that fills its client area and
// hosts one web view, kept 2 pixels beyond each edge of the view (the view clips it), so
// that the web view's border is never seen.
//
// The view is the controller of its widgets: a clipping container of its own and the web
// view inside it. It screens key presses for the frame (PreTranslateMessage), keeps the
// web view's geometry at every size change (OnSize), shows the page's own questions as
// modal dialogs of the frame (silent mode hides the web view's own boxes), opens the
// windows a page asks for at the player's click through its owner, and closes its frame
// when the page closes its own window.

#include "platform/GObjectPtr.h"
#include "ShellGeometry.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkContainer GtkContainer;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace zor::shell {

// The web view: a typed wrapper over the operations the view needs of it.
class CWebBrowser2 {
public:
    // Makes the web view with `context`, or adopts `adopted`, a web view WebKit made for a
    // window that a page asked for. Puts it at `rect` inside `clip`, the view's container.
    bool Create(GtkWidget* clip, const TControlRect& rect, WebKitWebContext* context, WebKitWebView* adopted);
    void Destroy();
    ~CWebBrowser2();

    WebKitWebView* WebView() const { return view_.get(); }
    GtkWidget* Widget() const;
    // The rectangle in the view's coordinates.
    TControlRect Rect() const { return rect_; }
    void Move(const TControlRect& rect);

    std::optional<int> GetWidth() const;
    std::optional<int> GetHeight() const;
    void SetWidth(int width);
    void SetHeight(int height);
    void SetSilent(bool silent);
    bool Silent() const { return silent_; }

private:
    GtkWidget* clip_ = nullptr;
    platform::GObjectPtr<WebKitWebView> view_;
    TControlRect rect_;
    bool silent_ = false;
};

// Size types of a size message to the view.
enum : unsigned { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };

class CFixedHtmlView {
public:
    // Opens a window for a web view WebKit made for a page's new window.
    using TOpenWindow = std::function<void(WebKitWebView*)>;

    CFixedHtmlView();
    ~CFixedHtmlView();
    CFixedHtmlView(const CFixedHtmlView&) = delete;
    CFixedHtmlView& operator=(const CFixedHtmlView&) = delete;

    // Creates the view's window in `parent` with the size `width` x `height`, and the web
    // view in it 2 pixels beyond every edge, made with `context` (or the adopted one).
    bool Create(GtkContainer* parent, int width, int height, WebKitWebContext* context,
                WebKitWebView* adopted = nullptr);
    void SetOpenWindow(TOpenWindow openWindow) { openWindow_ = std::move(openWindow); }

    GtkWidget* Widget() const { return clip_.get(); }
    WebKitWebView* WebView() const { return browser_.WebView(); }
    GtkWidget* BrowserWidget() const { return browser_.Widget(); }

    // Navigates to `url`, passed on unchanged (the empty text included). Extra `headers`
    // ("Name: value" lines) go with the request; flags, target frame and post data are
    // not used.
    void Navigate(const std::string& url, unsigned flags = 0, const char* targetFrameName = nullptr,
                  const char* headers = nullptr, const void* postData = nullptr, unsigned postDataLength = 0);
    std::optional<int> GetControlWidth() const;
    std::optional<int> GetControlHeight() const;
    void SetSilent(bool silent);
    void GrabFocus();

    // A key press or release aimed at the view: true when it is the web view's to handle
    // as it does (offered to its own key handling), false when it goes on to the frame's
    // accelerator table and then to the page as an ordinary key event.
    bool PreTranslateMessage(const GdkEventKey* event);
    // A size message: the view is now `cx` x `cy`.
    void OnSize(unsigned type, int cx, int cy);

    const std::string& URL() const { return url_; }

private:
    struct Signals;
    friend struct Signals;
    void ConnectSignals();
    void PostCloseToFrame();

    platform::GObjectPtr<GtkWidget> clip_;
    CWebBrowser2 browser_;
    std::string url_;
    TOpenWindow openWindow_;
    // Web views made for a page's new window, waiting to be ready to show.
    std::vector<platform::GObjectPtr<WebKitWebView>> pendingWindows_;
    platform::ScopedSource closeSource_;
};

} // namespace zor::shell
