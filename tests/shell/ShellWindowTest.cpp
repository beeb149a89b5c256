// The game shell's windows in this process, on the bench: the frame, the view's key rule
// and geometry, the page's dialogs, new windows and the page closing its window. Pages
// come from a real server on 127.0.0.1; keys and clicks are real input.
#include "shell/FixedHtmlView.h"
#include "tests/gui/GuiBench.h"
#include "shell/MainFrm.h"
#include "shell/ShellApp.h"
#include "ShellTestSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <string>

namespace zor::shell {
namespace {

using namespace zor::test::gui;
using zor::test::HttpServer;
using zor::test::shell::EvalInPage;

constexpr std::uint32_t kPageColour = 0x2050a0;

// The game page: records every keydown with the server, has text to select and a field.
const char* const kGamePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>page title</title></head>
<body style="margin:0;background:#2050a0;color:#ffffff">
<p id="text" style="margin:0 0 0 300px">霁岩 selectable words</p>
<input id="field" style="margin-left:300px">
<a id="link" href="/popup" target="_blank"
   style="position:absolute;left:0;top:0;width:200px;height:60px;background:#a02050">new window</a>
<script>
document.addEventListener('keydown', e =>
    fetch('/key?key=' + encodeURIComponent(e.key) + '&ctrl=' + e.ctrlKey + '&shift=' + e.shiftKey + '&alt=' + e.altKey));
</script>
</body></html>)";

class ShellWindowTest : public testing::Test {
protected:
    void SetUp() override {
        server_.Put("/game", kGamePage);
        server_.Put("/popup", "<!doctype html><html><body style='background:#20a050'>popup</body></html>");
    }

    void TearDown() override {
        if (app_ == nullptr) return;
        if (CMainFrame* frame = app_->MainFrame(); frame != nullptr && !frame->IsDestroyed()) {
            gtk_widget_destroy(GTK_WIDGET(frame->Window()));
        }
        app_->ExitInstance();
        app_.reset();
        Settle();
    }

    // Starts the shell in this process on `target` of the server and waits until the
    // page has loaded and the window has the keyboard.
    void Start(const std::string& target) {
        app_ = std::make_unique<CShellApp>();
        ASSERT_TRUE(app_->InitInstance({"qdgame", server_.Url(target)}));
        const auto window = WaitForWindow(kAppTitle);
        ASSERT_TRUE(window.has_value());
        window_ = *window;
        ASSERT_TRUE(WaitUntil([&] { return !webkit_web_view_is_loading(View()->WebView()) && Uri() != ""; }));
        ASSERT_TRUE(WaitUntil([&] { return EvalInPage(View()->WebView(), "document.readyState") == "complete"; }));
        FocusWindow(window_.id);
        Settle();
        if (Bench::Current()->Options().windowManager) {
            // The manager's decorations take their part of the 1024 x 768 once they are
            // known; the client area is the window's own.
            WaitUntil([&] {
                const auto found = FindWindows(kAppTitle);
                if (!found.empty()) window_ = found.front();
                return window_.width == kFrameWidth && window_.height == kFrameHeight;
            });
            outer_ = window_;
            window_.x = outer_.clientX;
            window_.y = outer_.clientY;
            window_.width = outer_.clientWidth;
            window_.height = outer_.clientHeight;
            Settle();
        }
        if (CurrentDesktop() == Desktop::Wayland) {
            // The surface holds the title bar and shadow the window draws itself: the
            // client area is where the view lies in it.
            const auto [x, y] = ScreenPosition(Frame()->Window());
            int viewX = 0, viewY = 0;
            gtk_widget_translate_coordinates(View()->Widget(), GTK_WIDGET(Frame()->Window()), 0, 0, &viewX, &viewY);
            window_.x = x + viewX;
            window_.y = y + viewY;
            window_.width = gtk_widget_get_allocated_width(View()->Widget());
            window_.height = gtk_widget_get_allocated_height(View()->Widget());
        }
    }

    // The height of the title bar the window draws itself (Wayland); 0 without one.
    int OwnTitleBarHeight() const {
        GtkWidget* headerBar = nullptr;
        gtk_container_forall(
            GTK_CONTAINER(Frame()->Window()),
            [](GtkWidget* child, gpointer found) {
                if (GTK_IS_HEADER_BAR(child)) *static_cast<GtkWidget**>(found) = child;
            },
            &headerBar);
        return headerBar != nullptr ? gtk_widget_get_allocated_height(headerBar) : 0;
    }

    CMainFrame* Frame() const { return app_->MainFrame(); }
    CFixedHtmlView* View() const { return app_->MainFrame()->GetView(); }
    std::string Uri() const {
        const char* uri = webkit_web_view_get_uri(View()->WebView());
        return uri != nullptr ? uri : "";
    }
    std::string Eval(const std::string& script) { return EvalInPage(View()->WebView(), script); }

    static GtkAllocation Allocation(GtkWidget* widget) {
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        return a;
    }

    // The keys the page has recorded so far, as "key[+ctrl][+shift][+alt]".
    std::vector<std::string> RecordedKeys() const {
        std::vector<std::string> keys;
        for (const auto& request : server_.Requests("/key")) {
            auto param = [&](const char* name) {
                auto it = request.params.find(name);
                return it != request.params.end() ? it->second : std::string();
            };
            std::string key = param("key");
            if (key == "Control" || key == "Shift" || key == "Alt") continue;  // modifiers alone
            if (param("ctrl") == "true") key += "+ctrl";
            if (param("shift") == "true") key += "+shift";
            if (param("alt") == "true") key += "+alt";
            keys.push_back(key);
        }
        return keys;
    }

    // Sends `keys` and then a plain "x" through the X server; waits until the page has
    // recorded the "x", so that everything sent before it has been through the page.
    std::vector<std::string> KeysReachingThePage(const std::string& keys) {
        const size_t before = RecordedKeys().size();
        Key(keys);
        Key("x");
        EXPECT_TRUE(WaitUntil([&] {
            const auto all = RecordedKeys();
            return std::find(all.begin() + std::min(before, all.size()), all.end(), "x") != all.end();
        }));
        auto all = RecordedKeys();
        std::vector<std::string> reached(all.begin() + std::min(before, all.size()), all.end());
        reached.erase(std::find(reached.begin(), reached.end(), "x"), reached.end());
        return reached;
    }

    HttpServer server_;
    std::unique_ptr<CShellApp> app_;
    WindowInfo window_; // the client area
    WindowInfo outer_;  // the window with a manager's decorations
};

// ---------------------------------------------------------------------------------------
// The frame
// ---------------------------------------------------------------------------------------

TEST_F(ShellWindowTest, FrameIsCentredWithItsOwnTitleAndIcons) {
    Start("/game");
    if (CurrentDesktop() == Desktop::Wayland) {
        // The window draws its own title bar; with the client area it makes 1024 x 768.
        // Wayland lets no program place its window: weston chooses where it goes.
        ASSERT_TRUE(WaitUntil([&] { return window_.height + OwnTitleBarHeight() == kFrameHeight; }));
        EXPECT_GT(OwnTitleBarHeight(), 0);
        EXPECT_EQ(window_.width, kFrameWidth);
    } else if (Bench::Current()->Options().windowManager) {
        // The manager's decorations and the client area make 1024 x 768, centred.
        EXPECT_EQ(outer_.width, kFrameWidth);
        EXPECT_EQ(outer_.height, kFrameHeight);
        EXPECT_EQ(outer_.x, (1280 - kFrameWidth) / 2);
        EXPECT_EQ(outer_.y, (1024 - kFrameHeight) / 2);
        EXPECT_LT(window_.width, kFrameWidth);
        EXPECT_LT(window_.height, kFrameHeight);
    } else {
        // No window manager: no decorations, so the client area is the whole
        // 1024 x 768, centred on the 1280 x 1024 screen.
        EXPECT_EQ(window_.width, kFrameWidth);
        EXPECT_EQ(window_.height, kFrameHeight);
        EXPECT_EQ(window_.x, (1280 - kFrameWidth) / 2);
        EXPECT_EQ(window_.y, (1024 - kFrameHeight) / 2);
    }
    // The page's title does not become the caption.
    EXPECT_EQ(Eval("document.title"), "page title");
    EXPECT_STREQ(gtk_window_get_title(Frame()->Window()), "霁岩 - 雨霁天青，岩立千秋");
    GList* icons = gtk_window_get_icon_list(Frame()->Window());
    std::vector<int> sizes;
    for (GList* item = icons; item != nullptr; item = item->next) sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(item->data)));
    g_list_free(icons);
    EXPECT_EQ(sizes, (std::vector<int>{48, 32, 16}));
}

TEST_F(ShellWindowTest, PageFillsTheClientAreaUpToEveryEdge) {
    Start("/game");
    // The outermost device pixels of the client area.
    const int scale = CurrentScale();
    const int left = window_.x * scale, top = window_.y * scale;
    const int right = (window_.x + window_.width) * scale - 1;
    const int bottom = (window_.y + window_.height) * scale - 1;
    // The corners away from the page's link show the page's own colour once the page has
    // been painted: no border of the web view, no gap beside it.
    const std::pair<int, int> corners[] = {{right, top}, {left, bottom}, {right, bottom}};
    Screenshot shot;
    const bool painted = WaitUntil([&] {
        shot = TakeScreenshot();
        return std::all_of(std::begin(corners), std::end(corners),
                           [&](auto corner) { return Near(shot.At(corner.first, corner.second), kPageColour); });
    });
    EXPECT_TRUE(painted);
    for (auto [x, y] : corners) EXPECT_TRUE(Near(shot.At(x, y), kPageColour)) << x << "," << y << ": " << std::hex << shot.At(x, y);
}

// The page is drawn at the screen's device pixels: a picture made for two device pixels per
// pixel shows every one of its pixels.
TEST_F(ShellWindowTest, PageIsDrawnAtDeviceResolution) {
    if (CurrentScale() < 2) GTEST_SKIP() << "a screen of two device pixels per pixel";
    constexpr int kLeft = 300, kTop = 100, kSize = 24; // the picture in the page, page pixels
    server_.Put("/checkerboard", CheckerboardPage(kPageColour, kLeft, kTop, kSize));
    Start("/checkerboard");
    const auto [x, y] = ScreenPosition(Frame()->Window());
    int pageX = 0, pageY = 0;
    ASSERT_TRUE(
        gtk_widget_translate_coordinates(View()->BrowserWidget(), GTK_WIDGET(Frame()->Window()), 0, 0, &pageX, &pageY));
    const int left = 2 * (x + pageX + kLeft), top = 2 * (y + pageY + kTop);
    const Screenshot shot = WaitForCheckerboard(kPageColour, left, top, 2 * kSize);
    std::string first;
    EXPECT_EQ(CheckerboardMismatches(shot, left, top, 2 * kSize, &first), 0) << first;
}

// ---------------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------------

TEST_F(ShellWindowTest, WebViewStaysTwoPixelsBeyondTheViewAtEverySize) {
    Start("/game");
    GtkWidget* client = View()->Widget();
    GtkWidget* browser = View()->BrowserWidget();
    auto fits = [&] {
        const GtkAllocation view = Allocation(client);
        const GtkAllocation web = Allocation(browser);
        return web.x == -2 && web.y == -2 && web.width == view.width + 4 && web.height == view.height + 4;
    };
    EXPECT_TRUE(fits());
    for (auto [width, height] : {std::pair{800, 600}, std::pair{1200, 1000}, std::pair{333, 211}, std::pair{1024, 768}}) {
        gtk_window_resize(Frame()->Window(), width, height);
        EXPECT_TRUE(WaitUntil([&] {
            const GtkAllocation view = Allocation(client);
            return view.width == width && view.height == height && fits();
        })) << width << "x" << height;
    }

    // A minimised frame tells the view of a size of nothing: the web view keeps its size;
    // a zero width or height alone leaves only that dimension.
    // (The bench has no window manager to minimise it, so the frame is told as one would.)
    const GtkAllocation before = Allocation(browser);
    auto tellState = [&](GdkWindowState state) {
        GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
        event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(Frame()->Window()))));
        event->window_state.send_event = TRUE;
        event->window_state.changed_mask = GDK_WINDOW_STATE_ICONIFIED;
        event->window_state.new_window_state = state;
        gtk_main_do_event(event);
        gdk_event_free(event);
        Settle();
    };
    tellState(GDK_WINDOW_STATE_ICONIFIED);
    tellState(GdkWindowState(0));
    GtkAllocation after = Allocation(browser);
    EXPECT_EQ(std::tuple(after.x, after.y, after.width, after.height),
              std::tuple(before.x, before.y, before.width, before.height));
    View()->OnSize(SIZE_RESTORED, 0, 500);
    Settle();
    after = Allocation(browser);
    EXPECT_EQ(std::tuple(after.x, after.y, after.width, after.height), std::tuple(-2, -2, before.width, 504));
}

// ---------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------

TEST_F(ShellWindowTest, KeysNotOfferedReachThePageAndNoShortcutRuns) {
    Start("/game");
    ASSERT_EQ(Eval("window.marker = 'first load'"), "first load");
    struct Case {
        const char* keys;
        std::vector<std::string> reaching;
    };
    const Case cases[] = {
        {"F5", {"F5"}},
        {"ctrl+r", {"r+ctrl"}},
        {"ctrl+n", {"n+ctrl"}},
        {"ctrl+f", {"f+ctrl"}},
        {"ctrl+p", {"p+ctrl"}},
        {"Escape", {"Escape"}},
        {"F11", {"F11"}},
        {"ctrl+Return", {"Enter+ctrl"}},
        {"Return", {"Enter"}},
        // Selecting the whole page is one of the web view's own key bindings.
        {"ctrl+a", {"a+ctrl"}},
        // The view's keyboard context menu is one of its own shortcuts.
        {"shift+F10", {"F10+shift"}},
        // The frame's accelerators: consumed, nothing reaches the page.
        {"F6", {}},
        {"shift+F6", {}},
        {"alt+BackSpace", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(KeysReachingThePage(c.keys), c.reaching) << c.keys;
    // Nothing reloaded the page, selected it, opened a window or took the focus from the page.
    EXPECT_EQ(Eval("window.marker"), "first load");
    EXPECT_EQ(Eval("getSelection().toString()"), "");
    EXPECT_EQ(server_.Requests("/game").size(), 1u);
    EXPECT_TRUE(app_->PageWindows().empty());
    const auto windows = FindWindows();
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(), [](const WindowInfo& w) { return w.popup; }));
    EXPECT_TRUE(gtk_widget_has_focus(View()->BrowserWidget()));
}

// In a text field the keys not offered run none of the web view's editing commands
// (select all, word moves and deletions), while those offered still do theirs.
TEST_F(ShellWindowTest, KeysNotOfferedRunNoEditingCommandInAField) {
    Start("/game");
    struct Case {
        const char* keys;
        const char* value; // after typing "abc def", the keys and then "z"
    };
    const Case cases[] = {
        {"ctrl+a", "abc defz"},
        {"ctrl+BackSpace", "abc defz"},
        {"ctrl+Left", "abc defz"},
        {"ctrl+Home", "abc defz"},
        {"alt+b", "abc defz"},
        {"Escape", "abc defz"},
        // Offered: the web view's own bindings act.
        {"shift+Home", "z"},
        {"Left", "abc dezf"},
        {"BackSpace", "abc dez"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Eval("document.getElementById('field').value = ''; document.getElementById('field').focus(); "
                       "document.activeElement.id"),
                  "field");
        TypeText("abc def");
        Key(c.keys);
        TypeText("z");
        EXPECT_TRUE(
            WaitUntil([&] { return Eval("document.getElementById('field').value").find('z') != std::string::npos; }));
        EXPECT_EQ(Eval("document.getElementById('field').value"), c.value) << c.keys;
    }
}

TEST_F(ShellWindowTest, KeysOfferedWorkInThePage) {
    Start("/game");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, "before", -1);
    ASSERT_EQ(Eval("var r = document.createRange(); r.selectNodeContents(document.getElementById('text'));"
                   "getSelection().removeAllRanges(); getSelection().addRange(r); getSelection().toString()"),
              "霁岩 selectable words");
    EXPECT_EQ(KeysReachingThePage("ctrl+c"), std::vector<std::string>{"c+ctrl"});
    std::optional<std::string> copied;
    EXPECT_TRUE(WaitUntil([&] {
        g_autofree char* text = gtk_clipboard_wait_for_text(clipboard);
        if (text != nullptr && std::string(text) != "before") copied = text;
        return copied.has_value();
    }));
    EXPECT_EQ(copied.value_or(""), "霁岩 selectable words");

    // Letters type into a field, and Ctrl+V pastes there.
    ASSERT_EQ(Eval("document.getElementById('field').focus(); document.activeElement.id"), "field");
    TypeText("abc");
    Key("ctrl+v");
    EXPECT_TRUE(WaitUntil([&] { return Eval("document.getElementById('field').value") == "abc霁岩 selectable words"; }))
        << Eval("document.getElementById('field').value");
}

// ---------------------------------------------------------------------------------------
// The page's dialogs, new windows, closing
// ---------------------------------------------------------------------------------------

// The page's questions, asked from a timer so that the page's scripts are free until then;
// each answer goes to the server as text.
const char* const kAskingPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body style="margin:0;background:#2050a0">
<script>
function ask(kind) {
    setTimeout(() => {
        let answer;
        if (kind === 'alert') answer = alert('服务器将在五分钟后维护');
        else if (kind === 'confirm') answer = confirm('退出游戏？');
        else answer = prompt('角色名', '霁岩');
        fetch('/answer?kind=' + kind + '&value=' + encodeURIComponent(String(answer)));
    }, 0);
    return 'asked';
}
</script></body></html>)";

// The dialog over the frame: the other window with the frame's title.
std::optional<WindowInfo> WaitForPageDialog(unsigned long frame) {
    std::optional<WindowInfo> found;
    WaitUntil([&] {
        for (const WindowInfo& w : FindWindows(kAppTitle)) {
            if (w.id != frame) found = w;
        }
        return found.has_value();
    });
    return found;
}

TEST_F(ShellWindowTest, PlayerAnswersThePagesQuestionsWithTheKeyboard) {
    server_.Put("/asking", kAskingPage);
    Start("/asking");
    struct Case {
        const char* kind;
        const char* typed; // text typed into the dialog first
        const char* keys;
        const char* answer;
    };
    const Case cases[] = {
        {"confirm", "", "Return", "true"},
        {"confirm", "", "Escape", "false"},
        {"prompt", "zor7", "Return", "zor7"},
        {"prompt", "", "Return", "霁岩"},
        {"prompt", "zor7", "Escape", "null"},
        {"alert", "", "Return", "undefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.typed + " " + c.keys);
        const size_t before = server_.Requests("/answer").size();
        ASSERT_EQ(Eval(std::string("ask('") + c.kind + "')"), "asked");
        const auto dialog = WaitForPageDialog(window_.id);
        ASSERT_TRUE(dialog.has_value());
        FocusWindow(dialog->id);
        Settle();
        if (*c.typed != '\0') TypeText(c.typed);
        Key(c.keys);
        ASSERT_TRUE(WaitUntil([&] { return server_.Requests("/answer").size() > before; }));
        const auto answer = server_.Requests("/answer").back();
        EXPECT_EQ(answer.params.at("kind"), c.kind);
        EXPECT_EQ(answer.params.at("value"), c.answer);
        EXPECT_TRUE(WaitUntil([&] { return FindWindows(kAppTitle).size() == 1; }));
    }
    EXPECT_FALSE(app_->MainWindowClosed());
}

// The confirmation is a modal dialog of the frame, titled like it, that a screen reader
// finds by its name with the question and both buttons; a click on a button answers too.
TEST_F(ShellWindowTest, PageConfirmationIsAModalDialogOfTheFrame) {
    server_.Put("/asking", kAskingPage);
    Start("/asking");
    ASSERT_EQ(Eval("ask('confirm')"), "asked");
    const auto window = WaitForPageDialog(window_.id);
    ASSERT_TRUE(window.has_value());
    GtkWindow* dialog = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            dialog = GTK_WINDOW(item->data);
    }
    g_list_free(toplevels);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(dialog), Frame()->Window());
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    EXPECT_STREQ(gtk_window_get_title(dialog), kAppTitle);

    // One reading of the tree: while the page waits for its answer, the page's own part of
    // the tree does not answer and each reading waits for it.
    std::vector<Accessible> tree;
    ASSERT_TRUE(WaitUntil([&] {
        tree = AccessibleTree();
        return FindAccessible(tree, "dialog", kAppTitle).has_value();
    }));
    EXPECT_TRUE(FindAccessible(tree, "label", "退出游戏？").has_value());
    EXPECT_TRUE(FindAccessible(tree, "push button", "确定").has_value());
    const auto cancel = FindAccessible(tree, "push button", "取消");
    ASSERT_TRUE(cancel.has_value());

    Settle();
    TakeScreenshot().SavePng(ZOR_SHELL_SCREENSHOTS "/page-confirm.png");
    Click(cancel->x + cancel->width / 2, cancel->y + cancel->height / 2);
    ASSERT_TRUE(WaitUntil([&] { return !server_.Requests("/answer").empty(); }));
    EXPECT_EQ(server_.Requests("/answer").front().params.at("value"), "false");
    EXPECT_TRUE(WaitUntil([&] { return FindWindows(kAppTitle).size() == 1; }));
}

// Scripts open no window of their own accord: window.open, a script's click on a link to
// a new window and a form aimed at one all come to nothing until the player clicks.
TEST_F(ShellWindowTest, ScriptsOpenNoWindowWithoutThePlayer) {
    server_.Put("/opening", R"(<!doctype html><html><body style="margin:0">
        <a id="link" href="/popup" target="_blank"
           style="position:absolute;left:0;top:0;width:200px;height:60px;background:#a02050">new window</a>
        <a id="scripted" href="/popup?scripted" target="_blank">scripted</a>
        <form id="form" action="/popup" target="_blank"><input name="form" value="1"></form>
        <script>
        addEventListener('load', () => {
            const opened = [];
            for (let i = 0; i < 8; ++i) opened.push(window.open('/popup?open=' + i) !== null);
            setTimeout(() => window.open('/popup?timer'), 0);
            document.getElementById('scripted').click();
            document.getElementById('form').submit();
            setTimeout(() => fetch('/tried?opened=' + opened.filter(o => o).length), 50);
        });
        </script></body></html>)");
    Start("/opening");
    ASSERT_TRUE(WaitUntil([&] { return !server_.Requests("/tried").empty(); }));
    EXPECT_EQ(server_.Requests("/tried").front().params.at("opened"), "0");

    // The player's click opens one window; nothing the scripts asked for came before it.
    Click(window_.x + 60, window_.y + 20);
    ASSERT_TRUE(WaitUntil([&] { return app_->PageWindows().size() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return !server_.Requests("/popup").empty(); }));
    Settle();
    const auto popups = server_.Requests("/popup");
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups.front().target, "/popup");
    EXPECT_EQ(app_->PageWindows().size(), 1u);
    EXPECT_EQ(FindWindows(kAppTitle).size(), 2u);
}

TEST_F(ShellWindowTest, LinkToANewWindowOpensASecondWindowClosedWithItsPage) {
    Start("/game");
    Click(window_.x + 60, window_.y + 20);
    ASSERT_TRUE(WaitUntil([&] { return app_->PageWindows().size() == 1; }));
    CMainFrame* popup = app_->PageWindows().front();
    ASSERT_TRUE(WaitUntil([&] { return !server_.Requests("/popup").empty(); }));
    // On the screen as well (a Wayland compositor shows it a little later).
    EXPECT_TRUE(WaitUntil([&] { return FindWindows(kAppTitle).size() == 2u; }));
    // The new window's page closes itself once it has loaded (a close while the window still
    // shows its first empty document may be dropped by WebKit): that window goes, the game stays.
    ASSERT_TRUE(WaitUntil([&] {
        return EvalInPage(popup->GetView()->WebView(), "location.pathname + ' ' + document.readyState") ==
               "/popup complete";
    }));
    EvalInPage(popup->GetView()->WebView(), "window.close()");
    EXPECT_TRUE(WaitUntil([&] { return app_->PageWindows().empty(); }));
    EXPECT_FALSE(app_->MainWindowClosed());
    EXPECT_TRUE(WaitUntil([&] { return FindWindows(kAppTitle).size() == 1; }));
}

TEST_F(ShellWindowTest, PageClosingItsWindowClosesTheFrame) {
    server_.Put("/closing", R"(<!doctype html><html><body>
        <script>addEventListener('load', () => setTimeout(() => window.close(), 50));</script></body></html>)");
    app_ = std::make_unique<CShellApp>();
    ASSERT_TRUE(app_->InitInstance({"qdgame", server_.Url("/closing")}));
    EXPECT_TRUE(WaitUntil([&] { return app_->MainWindowClosed(); }));
    EXPECT_TRUE(WaitUntil([&] { return FindWindows(kAppTitle).empty(); }));
}

TEST_F(ShellWindowTest, NoUrlNavigatesToTheEmptyText) {
    app_ = std::make_unique<CShellApp>();
    ASSERT_TRUE(app_->InitInstance({"qdgame", "-x"}));
    ASSERT_TRUE(WaitForWindow(kAppTitle).has_value());
    EXPECT_EQ(View()->URL(), "");
    // WebKit shows an empty page for it (its address becomes "about:blank" once WebKit
    // has made the empty document), and the shell goes on.
    EXPECT_TRUE(WaitUntil([&] { return !webkit_web_view_is_loading(View()->WebView()); }));
    EXPECT_TRUE(Uri() == "" || Uri() == "about:blank") << Uri();
    EXPECT_EQ(Eval("document.body ? document.body.innerHTML : ''"), "");
    EXPECT_FALSE(app_->MainWindowClosed());
}

} // namespace
} // namespace zor::shell
