// The launcher's embedded browser: a WebKit view whose scroll bars, border and context
// menu follow four switches, and which reports every navigation to its owner first.
//
// The switches are read each time the view needs them (the next page load for the scroll
// bars and border, the next right click for the context menu); nothing is cached. Pages
// get no host object. The view never shows a white background before the page paints: it
// is cleared with the background colour of the panel that holds it.
//
// Navigate() takes an address or a local file name. A local MHTML archive (".mht") is
// shown by the browser itself: its root HTML part is the page and its other parts are
// served to it by Content-Location and Content-ID; a damaged or missing archive shows an
// empty page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace zor::platform {
class TWebData;
}

namespace zor::launcher {

class TEnhancedWebBrowserUI {
public:
    bool EnableScrollBars = true;
    bool EnableFlatScrollBars = false;
    bool EnableContextMenu = true;
    bool Enable3DBorder = true;
};

class TWebBrowserWithUI {
public:
    // Cancel starts false; setting it stops the navigation.
    using TBeforeNavigate2Event = std::function<void(TWebBrowserWithUI& Sender, std::string_view URL, bool& Cancel)>;

    explicit TWebBrowserWithUI(platform::TWebData& webData);
    ~TWebBrowserWithUI();
    TWebBrowserWithUI(const TWebBrowserWithUI&) = delete;
    TWebBrowserWithUI& operator=(const TWebBrowserWithUI&) = delete;

    GtkWidget* Widget() const;        // what the owner places (the view and its frame)
    WebKitWebView* WebView() const;

    TEnhancedWebBrowserUI& UISettings();
    const TEnhancedWebBrowserUI& UISettings() const;
    // Whether the page's context menu is shown now (EnableContextMenu).
    bool ShowsContextMenu() const;

    // The colour shown before a page paints (the holding panel's), 0xRRGGBB.
    void SetBackgroundColor(std::uint32_t rgb);

    // Addresses that end in `suffix` (compared case-sensitively) are never loaded, in
    // any frame. When the page itself (the top-level document) goes to one, the browser
    // stops and reports it to OnBeforeNavigate2 (Cancel already set); a frame inside the
    // page that goes to one is stopped without a report, and a new window for one is
    // not reported either.
    void ReserveAddressesEndingIn(std::string_view suffix);

    // An address, or the path of a local file.
    void Navigate(std::string_view address);
    // The address of the page shown (empty before the first load).
    std::string LocationURL() const;

    // Every navigation the page or its frames start, before it goes anywhere (a reserved
    // address: see ReserveAddressesEndingIn).
    TBeforeNavigate2Event OnBeforeNavigate2;
    // The page asks for a new window (a link with target="_blank", window.open) showing
    // URL. The browser opens no window of its own; the handler decides where the address
    // goes (Cancel is handed on to it, false).
    TBeforeNavigate2Event OnNewWindow2;
    // A page (main frame) has finished loading.
    std::function<void(TWebBrowserWithUI& Sender, std::string_view URL)> OnDocumentComplete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zor::launcher
