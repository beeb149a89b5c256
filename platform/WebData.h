// The web data both programs share: cookies, local storage and the cache.
//
// The player logs in on the launcher's page and plays in the game shell, a second
// process started afterwards; both must see one session, so both keep their cookies in
// one store: a login on the launcher's page holds in the game shell. TWebData is
// the one place that sets that store up: website data under $XDG_DATA_HOME/zor and the
// cache under $XDG_CACHE_HOME/zor (GLib's user data and cache folders), cookies kept in a
// SQLite file there and accepted only from the page's own site (no third-party cookies).
// Both folders are the player's alone (mode 0700): a looser one is tightened, and one that
// belongs to another user is refused: the constructor throws std::runtime_error with a
// message naming the folder, as it does when a folder cannot be made.
//
// Pages never write into the player's files: neither program has a reason to download
// from a page. Every download started in the context (a link with "download", a response
// sent as an attachment, a blob, a menu's "save") is cancelled before it has a file.
//
// One object per program, made on the GTK thread before the first web view and closed
// (Close, or its destruction) after the last web view has gone, once the loop has ended:
// closing makes sure the cookies and local storage are on disk before the process exits.
#pragma once

#include <memory>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace zor::platform {

class TWebData {
public:
    TWebData();
    // Closes (see Close) unless closed already; where Close refuses, the refusal goes to
    // standard error and the data is let go without waiting.
    ~TWebData();
    TWebData(const TWebData&) = delete;
    TWebData& operator=(const TWebData&) = delete;

    // The context every web view of the program is made with.
    WebKitWebContext* Context() const;
    WebKitWebsiteDataManager* DataManager() const;
    // The folders in use (each ends in "/").
    const std::string& DataFolder() const;
    const std::string& CacheFolder() const;
    // The content filter compiled from `rules` (WebKit's content rules, JSON) under the
    // name `identifier`: made on the first call (kept below the cache folder) and the same
    // one afterwards. Null when it cannot be made; the reason goes to the debug log.
    WebKitUserContentFilter* ContentFilter(const std::string& identifier, const std::string& rules);
    // Writes the cookies and local storage out, lets go of the context and waits (at most
    // a few seconds) until WebKit's network process has ended, so that the data is on disk
    // for the next program. The wait turns the default main context, so it is refused
    // with std::logic_error, before anything changes, where that would run other work
    // under a caller: inside a dispatched callback (a signal handler, an idle, a nested
    // loop), and while anything else (a web view) still holds the context. Idempotent;
    // Context() and DataManager() are null afterwards.
    void Close();
    bool Closed() const;

private:
    void Flush();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A page that cannot be loaded (no connection, no answer, a broken response) shows a page
// of the programs' own instead of WebKit's English error text: in Chinese, in the start
// page's colours, with a button "重试" that loads the address again. So does a page whose
// server answers with an error status (400 and above) and no page of the site's own: a
// body that is not HTML ("404 Not Found" as plain text) or announced as empty. A site's
// own HTML error or maintenance page is shown as it came. A load stopped on purpose (by
// the player, by the program, or by the rule below) shows none.
void ShowOwnErrorPage(WebKitWebView* view);

// The view's half of the rule above, for every web view of the programs: a response the
// view cannot show, or one sent as an attachment, is answered with "ignore" (nothing is
// shown and nothing is downloaded) instead of becoming a download.
void RefuseDownloads(WebKitWebView* view);

} // namespace zor::platform
