// Pages cannot write into the player's files. In the game shell and in the launcher's
// browser a page tries every way to save a file: a link with "download" clicked by the
// player, a blob saved from a click and from a script twenty times, a page sent as an
// attachment and a response no view can show. Nothing appears or changes on disk: no new
// file anywhere in HOME (the download folder included), and a file already there under
// the downloaded name keeps its inode, content and mode. Pages come from a real server on
// 127.0.0.1; the clicks are real input.
#include "shell/FixedHtmlView.h"
#include "tests/gui/GuiBench.h"
#include "shell/MainFrm.h"
#include "shell/ShellApp.h"
#include "ShellTestSupport.h"
#include "launcher/controls/WebBrowserWithUI.h"
#include "platform/WebData.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gdk/gdkx.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace zor {
namespace {

using namespace zor::test::gui;
using zor::test::HttpServer;
using zor::test::shell::EvalInPage;

// The page the player downloads from: a link to click, and a second one that saves a
// blob twenty times (WebKit may start only some of them).
const char* const kDownloadPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body style="margin:0;background:#2050a0">
<a id="file" href="/file.exe" download="report.exe"
   style="position:absolute;left:0;top:0;width:200px;height:80px;background:#a02050">file</a>
<a id="blob" href="#"
   style="position:absolute;left:0;top:120px;width:200px;height:80px;background:#20a050">blob</a>
<script>
function save(name) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['new bytes'], {type: 'application/octet-stream'}));
    a.download = name;
    document.body.appendChild(a);
    a.click();
}
document.getElementById('blob').addEventListener('click', e => {
    e.preventDefault();
    for (let i = 0; i < 20; ++i) save('report.exe');
    document.title = 'saved';
});
</script>
</body></html>)";

// HOME without a final "/".
std::string Home() {
    std::string home = g_get_home_dir();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

// What a file is on disk.
struct FileState {
    ino_t inode = 0;
    mode_t mode = 0;
    std::string content;
    bool operator==(const FileState&) const = default;
};

// Every file under HOME, but the web data and cache folders (the browser's own), the
// runtime folder and the bench's own.
std::map<std::string, FileState> FilesOfHome() {
    namespace fs = std::filesystem;
    const std::string skipped[] = {std::string(g_get_user_data_dir()) + "/zor", std::string(g_get_user_cache_dir()),
                                   std::string(g_get_user_runtime_dir()), Home() + "/.bench"};
    std::map<std::string, FileState> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(Home(), error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string path = it->path().string();
        bool skip = false;
        for (const std::string& folder : skipped) skip = skip || path.rfind(folder, 0) == 0;
        if (skip) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        std::ifstream in(path, std::ios::binary);
        files[path] = FileState{st.st_ino, st.st_mode, {std::istreambuf_iterator<char>(in), {}}};
    }
    return files;
}

// Counts the downloads the web contexts of this process start and end.
struct DownloadWatch {
    guint signal = 0;
    gulong hook = 0;
    int started = 0;
    int ended = 0;
    DownloadWatch() {
        gpointer contextClass = g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT);
        signal = g_signal_lookup("download-started", WEBKIT_TYPE_WEB_CONTEXT);
        g_type_class_unref(contextClass);
        hook = g_signal_add_emission_hook(
            signal, 0,
            [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
                auto* self = static_cast<DownloadWatch*>(data);
                ++self->started;
                auto ended = +[](WebKitDownload*, gpointer watch) { ++static_cast<DownloadWatch*>(watch)->ended; };
                GObject* download = G_OBJECT(g_value_get_object(&values[1]));
                g_signal_connect(download, "finished", G_CALLBACK(ended), self);
                return TRUE;
            },
            this, nullptr);
    }
    ~DownloadWatch() { g_signal_remove_emission_hook(signal, hook); }
    DownloadWatch(const DownloadWatch&) = delete;
    DownloadWatch& operator=(const DownloadWatch&) = delete;
};

// The top left of a widget on the screen.
GdkPoint ScreenOrigin(GtkWidget* widget) {
    GdkPoint p{};
    gdk_window_get_origin(gtk_widget_get_window(widget), &p.x, &p.y);
    if (!gtk_widget_get_has_window(widget)) {
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        p.x += a.x;
        p.y += a.y;
    }
    return p;
}

class PageDownloadsTest : public testing::Test {
protected:
    void SetUp() override {
        server_.Put("/downloads", kDownloadPage);
        server_.Put("/file.exe", "new bytes", "application/octet-stream");
        server_.Put("/attachment", "<html><body>new bytes</body></html>", HttpServer::kHtml,
                    {{"Content-Disposition", "attachment; filename=\"report.exe\""}});
        server_.Put("/program", "new bytes", "application/x-msdownload");

        // The player's download folder, named as the desktop names it, and a file there
        // and in HOME under the name the pages use.
        const std::string home = Home();
        const std::string downloads = home + "/Downloads";
        ASSERT_EQ(g_mkdir_with_parents(downloads.c_str(), 0755), 0);
        ASSERT_EQ(g_mkdir_with_parents(g_get_user_config_dir(), 0700), 0);
        std::ofstream(std::string(g_get_user_config_dir()) + "/user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
        g_reload_user_special_dirs_cache();
        ASSERT_EQ(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), downloads);
        for (const std::string& folder : {home, downloads}) {
            const std::string file = folder + "/report.exe";
            std::ofstream(file) << "old bytes";
            ASSERT_EQ(chmod(file.c_str(), 0755), 0);
        }
        before_ = FilesOfHome();
    }

    // Clicks the two links of the download page shown in `view` and waits until every
    // download has started and ended.
    void ClickDownloads(WebKitWebView* view) {
        const GdkPoint origin = ScreenOrigin(GTK_WIDGET(view));
        const int x = std::max(origin.x, 0), y = std::max(origin.y, 0);
        Click(x + 100, y + 40);
        ASSERT_TRUE(WaitUntil([&] { return watch_.started >= 1; })) << "the link starts a download";
        Click(x + 100, y + 160);
        ASSERT_TRUE(WaitUntil([&] { return EvalInPage(view, "document.title") == "saved" && watch_.started >= 2; }));
        Settle();
        ASSERT_TRUE(WaitUntil([&] { return watch_.ended == watch_.started; }));
        started_ = watch_.started;
    }

    // Navigates the page to `path` and waits until the response has come and the view
    // has stopped loading.
    void Visit(WebKitWebView* view, const std::string& path) {
        EvalInPage(view, "location.href = '" + path + "'; 1");
        ASSERT_TRUE(WaitUntil([&] { return !server_.Requests(path).empty() && !webkit_web_view_is_loading(view); }));
    }

    void ExpectNothingWritten() {
        Settle();
        const auto after = FilesOfHome();
        EXPECT_EQ(after.size(), before_.size()) << "no new file";
        for (const auto& [path, state] : before_) {
            SCOPED_TRACE(path);
            const auto it = after.find(path);
            ASSERT_NE(it, after.end());
            EXPECT_EQ(it->second.inode, state.inode);
            EXPECT_EQ(it->second.mode, state.mode);
            EXPECT_EQ(it->second.content, state.content);
        }
        for (const auto& [path, state] : after) EXPECT_TRUE(before_.count(path)) << "new file " << path;
    }

    HttpServer server_;
    DownloadWatch watch_;
    int started_ = 0;  // downloads the clicks started
    std::map<std::string, FileState> before_;
};

TEST_F(PageDownloadsTest, LauncherBrowserSavesNothing) {
    auto webData = std::make_unique<platform::TWebData>();
    {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_move(GTK_WINDOW(window), 50, 50);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        launcher::TWebBrowserWithUI browser(*webData);
        int loaded = 0;
        browser.OnDocumentComplete = [&](launcher::TWebBrowserWithUI&, std::string_view) { ++loaded; };
        gtk_container_add(GTK_CONTAINER(window), browser.Widget());
        gtk_widget_show_all(window);
        browser.Navigate(server_.Url("/downloads"));
        ASSERT_TRUE(WaitUntil([&] { return loaded == 1; }));
        Settle();
        FocusWindow(GDK_WINDOW_XID(gtk_widget_get_window(window)));
        ClickDownloads(browser.WebView());
        Visit(browser.WebView(), "/attachment");
        Visit(browser.WebView(), "/program");
        EXPECT_EQ(watch_.started, started_) << "the attachment and the program are not downloads";
        gtk_widget_destroy(window);
    }
    webData.reset();
    ExpectNothingWritten();
}

TEST_F(PageDownloadsTest, GameShellSavesNothing) {
    auto app = std::make_unique<shell::CShellApp>();
    ASSERT_TRUE(app->InitInstance({"qdgame", server_.Url("/downloads")}));
    const auto window = WaitForWindow(shell::kAppTitle);
    ASSERT_TRUE(window.has_value());
    WebKitWebView* view = app->MainFrame()->GetView()->WebView();
    ASSERT_TRUE(WaitUntil([&] { return EvalInPage(view, "document.readyState") == "complete"; }));
    FocusWindow(window->id);
    Settle();
    ClickDownloads(view);
    Visit(view, "/attachment");
    Visit(view, "/program");
    EXPECT_EQ(watch_.started, started_) << "the attachment and the program are not downloads";
    gtk_widget_destroy(GTK_WIDGET(app->MainFrame()->Window()));
    app->ExitInstance();
    app.reset();
    ExpectNothingWritten();
}

}  // namespace
}  // namespace zor
