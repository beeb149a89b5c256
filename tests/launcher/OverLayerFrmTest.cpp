/*
 * Runs the launcher's controller, TFrmOverLayer, against a local HTTP server, a program folder
 * made for the test and a view that only records calls. A usual test fills the data file and the
 * server's paths through Launcher, calls Create, and turns the loop with Settle until no download
 * is pending; then it compares the recorded log, the server's request list and the files under
 * temp. Settings are handed over in Create, so a test changes them before it. SignedLauncher adds
 * a minisign key, and Forge with ServeSigned serves files whose signature fails in one chosen way.
 * Two tests use another server: a port that stays silent, and nginx for a resumed transfer.
 */
#include "launcher/OverLayerFrm.h"

#include "platform/Dispatcher.h"
#include "platform/Files.h"
#include "launcher/LauncherData.h"
#include "LauncherTestSupport.h"
#include "MinisignKey.h"
#include "tests/support/NginxServer.h"
#include "platform/Paths.h"
#include "launcher/util/SpecialFolders.h"
#include "tests/platform/TestSupport.h"
#include "xml/ZorXml.h"

#include <curl/curl.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zor::launcher {
namespace {

using namespace std::chrono_literals;
using platform::LoopDispatcher;
using test::MinisignKey;
using test::ReadText;
using test::TempDir;
using test::UpdateServer;
using test::WriteText;
using test::WriteXml;
using test::XmlForm;

// ---------------------------------------------------------------------------------------
// A recording overlay
// ---------------------------------------------------------------------------------------

// Records every operation in order and keeps the controls' state.
class RecordingOverLayer final : public IOverLayerView, public IOverLayerPrograms {
public:
    // Like the other setters, it keeps the newest value and also logs the call, so a test can ask
    // both what is on the screen now and in which order it came there. Log entries are a kind, a
    // colon and the value; FoldProgress and many expectations match these prefixes literally, so a
    // changed spelling here breaks them.
    void SetInfoCaption(std::string_view text) override {
        caption = text;
        Log("caption:" + caption);
    }
    void SetProgressPosition(int value) override {
        position = value;
        Log("progress:" + std::to_string(value));
    }
    // Kept apart from the log: the hint comes with the timing of the reports.
    void SetProgressHint(std::string_view text) override { hints.emplace_back(text); }
    void SetControlEnabled(TOverLayerControl control, bool on) override {
        enabled[std::string(ControlName(control))] = on;
        Log("enable:" + std::string(ControlName(control)) + (on ? "=1" : "=0"));
    }
    void ComboAddItem(std::string_view text) override {
        items.emplace_back(text);
        Log("combo-add:" + std::string(text));
    }
    void ComboSetItemIndex(int value) override {
        // An index outside the items becomes -1, no selection, while the log keeps the value that
        // was asked for: 5 with one item gives `index` -1 and "combo-index:5". The test of a
        // default outside the list expects "combo-index:-1", so there the controller must already
        // have passed -1 itself.
        index = value >= 0 && static_cast<size_t>(value) < items.size() ? value : -1;
        Log("combo-index:" + std::to_string(value));
    }
    int ComboGetItemIndex() override { return index; }
    void Navigate(std::string_view address) override {
        page = address;
        Log("navigate:" + page);
    }
    void CloseMainForm() override {
        closed = true;
        Log("close");
    }
    void ReportError(std::string_view message) override { Log("error:" + std::string(message)); }
    void RunProgram(const std::vector<std::string>& argv, platform::ShowMode show) override {
        // Any mode other than Hidden is logged as shown, so the prefix tells the installation
        // script ("argv-hidden:") from the game shell ("argv-shown:").
        std::string entry = show == platform::ShowMode::Hidden ? "argv-hidden:" : "argv-shown:";
        for (size_t i = 0; i < argv.size(); ++i) entry += (i ? "|" : "") + argv[i];
        Log(entry);
    }
    void ShellOpen(std::string_view program, std::string_view parameters) override {
        Log("open:" + std::string(program) + "|" + std::string(parameters));
    }
    // Recorded as a hidden program; its end is the test's to report (`startFails`: at once).
    void RunInstallScript(const std::vector<std::string>& argv, std::function<void(bool)> ended) override {
        RunProgram(argv, platform::ShowMode::Hidden);
        // The program is logged before this branch, so the install command stands in the log even
        // when the start fails. The callback then runs inside the call itself: the controller gets
        // its answer before RunInstallScript has returned.
        if (startFails) {
            ended(false);
        } else {
            // Nothing here calls the stored callback. Until a test does, the script counts as
            // still running, which is why a successful installer download leaves the controller in
            // usDownloadNewVersion.
            installEnded = std::move(ended);
        }
    }

    bool startFails = false;
    std::function<void(bool)> installEnded;

    // Compares whole entries, not prefixes: a text that continues after `entry` does not count as
    // a match.
    bool Logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
    // The map holds only controls that have been switched at least once, so before the first step
    // it is empty and the answer is false. Reading `enabled["btnMall"]` in a test adds a false
    // entry for a missing name, which leaves this answer unchanged.
    bool AnyEnabled() const {
        return std::any_of(enabled.begin(), enabled.end(), [](const auto& e) { return e.second; });
    }

    TFrmOverLayer* form = nullptr;
    std::vector<std::string> log;
    std::vector<std::string> hints;
    std::vector<std::string> items;
    // Tests write this field directly to play the player's choice and then call cbOperatorsChange.
    // Setting it alone tells the controller nothing.
    int index = -1;
    std::string caption, page;
    int position = 0;
    std::map<std::string, bool> enabled;
    bool closed = false;

private:
    void Log(std::string entry) { log.push_back(std::move(entry)); }
};

// ---------------------------------------------------------------------------------------
// A launcher in a program directory of its own, with a local update server
// ---------------------------------------------------------------------------------------

constexpr const char* kOperators = R"(<?xml version="1.0"?>
<operators default="1">
  <operator name="电信一区" url="dx1"/>
  <operator name="网通二区" url="wt2"/>
</operators>)";

// The padding sits in an XML comment, so it makes the file larger without changing what it says:
// 256 KiB gives a download several progress reports, 1 MiB puts it over the size limit. `login` is
// inserted as it stands and so must already be valid attribute text; the other four pages are
// fixed.
std::string Config(const std::string& login, const std::string& padding = {}) {
    return "<?xml version=\"1.0\"?><config><!--" + padding + "--><operator name=\"n\" webPage=\"http://web/\" loginPage=\"" +
           login + "\" payPage=\"http://pay/\" bbsPage=\"http://bbs/\" csPage=\"http://cs/\"/></config>";
}

// `ver` and `url` are written even when empty, but `sha256` and `size` are left out altogether for
// an empty argument. That is how the tests build a manifest without a digest or without a length,
// as opposed to one with a value that cannot be read.
std::string Manifest(const std::string& onOff, const std::string& ver = "", const std::string& url = "",
                     const std::string& sha256 = "", const std::string& size = "") {
    std::string updata = "<updata on-off=\"" + onOff + "\" ver=\"" + ver + "\" url=\"" + url + "\"";
    if (!sha256.empty()) updata += " sha256=\"" + sha256 + "\"";
    if (!size.empty()) updata += " size=\"" + size + "\"";
    return "<?xml version=\"1.0\"?><update>" + updata + "/></update>";
}

// The length is passed along, so zero bytes within the data count too. GLib gives the digest in
// small letters; the test for capitals converts it. The returned string is a copy made before
// g_autofree releases the buffer.
std::string Sha256(const std::string& data) {
    g_autofree gchar* hex =
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, data.data(), static_cast<gssize>(data.size()));
    return hex;
}

// The order is that in which the controller is expected to switch the controls, since EnableAll
// turns it into log entries that are compared one by one. The five names must match those
// ControlName gives, and a sixth would also move the fixed tail of eight entries that the kept
// copy's test looks at.
const std::vector<std::string> kButtons = {"cbOperators", "btnWeb", "btnMall", "btnBBS", "btnCS"};

std::vector<std::string> EnableAll(bool on) {
    std::vector<std::string> entries;
    for (const auto& name : kButtons) entries.push_back("enable:" + name + (on ? "=1" : "=0"));
    return entries;
}

// Use goes in three stages: construct, then fill files, server and settings, then Create. `form`
// is null until Create or until a test builds it by hand, and Settle reads through it, so Settle
// must not come earlier. RunUntil needs no form as long as its condition does not use one.
class Launcher {
public:
    Launcher() {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow. DataFile writes into this folder. The temp folder is left out here, so
        // tests that plant kept copies create it themselves first.
        EXPECT_TRUE(platform::ForceDirectories(dir / "bin"));
        settings.ProgramDir = dir.path();
        settings.UpdateServerBaseUrl = server.BaseUrl();
        // A zero interval keeps time from thinning the progress reports, since local transfers are
        // over quickly. The 10 ms retry delay keeps tests with failing answers short, and the 20 s
        // connection limit stays below the 60 s after which Settle gives up.
        settings.DownloadOptions.ProgressInterval = 0ms;
        settings.DownloadOptions.ConnectTimeout = 20s;
        settings.DownloadOptions.RetryDelay = 10ms;
        // The controller's road without signatures, as a build with the opt-out runs it;
        // SignedLauncher below gives a key.
        settings.UpdatePublicKey = "";
        settings.AllowUnsignedUpdates = true;
    }
    ~Launcher() {
        // The form goes first, while the view, the loop and the server it works with still exist;
        // only then is the loop shut down. In the test with CountingDispatcher the loop has
        // already been shut down once at this point, so Shutdown must bear a second call.
        form.reset();
        view.form = nullptr;
        loop.Shutdown();
    }

    void DataFile(const std::string& xml, XmlForm form = XmlForm::Binary) { WriteXml(dir / "bin/qd.dat", xml, form); }
    void ServeManifest(const std::string& xml) { server.Put("/xml/update/qd.xml", xml); }
    // The key is an operator's `url` attribute. kOperators has default 1, which is the second
    // entry with url "wt2", so the configuration asked for at start is /xml/wt2.xml, and choosing
    // index 0 leads to /xml/dx1.xml.
    void ServeConfig(const std::string& key, const std::string& xml) { server.Put("/xml/" + key + ".xml", xml); }
    void GameVersion(const std::string& version) { WriteText(dir / "霁岩.exe", test::MakeVersionedExe(version)); }

    void Create() {
        // The view is passed twice because one recording object serves both interfaces, so screen
        // changes and started programs land in a single log with their true order. Constructing
        // the form starts no step; FormCreate does.
        form = std::make_unique<TFrmOverLayer>(view, view, loop, settings);
        view.form = form.get();
        form->FormCreate();
    }
    // The launcher closed and started again in the same folder, its log cleared.
    void Restart() {
        // The old form must be gone before the log is cleared, or it could still write into it.
        // The items and the index are reset because the new form adds the operators again.
        // Captions, hints and the server's record of answers stay, so a test that compares runs
        // has to remember where the second one began.
        form.reset();
        view.form = nullptr;
        view.log.clear();
        view.items.clear();
        view.index = -1;
        Create();
    }
    // Runs the loop until no download is pending (a configuration counts until it is read).
    bool Settle() {
        // False means 60 s went by with a download still pending, so callers assert the result. An
        // installation script still running does not count as pending: Settle returns while the
        // controller waits for it.
        return loop.RunFor(60s, [this] { return form->PendingDownloads() == 0; });
    }
    bool RunUntil(const std::function<bool()>& done) { return loop.RunFor(60s, done); }

    std::string LocalPage() const { return dir / "bin/霁岩.mht"; }
    std::string InstallerFile() const { return dir / "temp/霁岩安装包.exe"; }
    // The exact text RunProgram logs for a hidden program whose argv has this one element. A
    // script started with further arguments would give another entry and not be found.
    std::string InstallCommand() const { return "argv-hidden:" + (dir / "bin/install.bat"); }
    bool Requested(const std::string& path) const {
        const auto requests = server.Requests();
        return std::find(requests.begin(), requests.end(), path) != requests.end();
    }

    TempDir dir;
    UpdateServer server;
    LoopDispatcher loop;
    RecordingOverLayer view;
    TOverLayerSettings settings;
    std::unique_ptr<TFrmOverLayer> form;
};

// Folds each run of progress reports of one step ("progress:N", "caption:<text>N%") into
// one entry "<text>…", after checking that the percentages rise and end at 100.
std::vector<std::string> FoldProgress(const std::vector<std::string>& log) {
    static const std::string prefixes[] = {"正在检查新版本：", "发现新版本，正在下载：", "更新配置文件："};
    std::vector<std::string> folded;
    for (size_t i = 0; i < log.size();) {
        const std::string* prefix = nullptr;
        // A zero position stays out of the folding because it announces a step rather than
        // reporting data. So "progress:0", five switches, "caption:…0%", then pairs for 40 and 100
        // become the same first entries followed by one folded entry. The check for a following
        // entry keeps i + 1 inside the log.
        if (log[i].rfind("progress:", 0) == 0 && log[i] != "progress:0" && i + 1 < log.size()) {
            for (const auto& p : prefixes) {
                if (log[i + 1].rfind("caption:" + p, 0) == 0) prefix = &p;
            }
        }
        // Whatever does not start a run is copied as it is, so the folded log still shows
        // switches, navigations and failures in their places.
        if (prefix == nullptr) {
            folded.push_back(log[i++]);
            continue;
        }
        int last = 0;
        // The run goes on only with the same prefix, so the reports of two steps are not merged
        // even if they follow each other directly. Entries are taken in pairs, position then
        // caption.
        while (i + 1 < log.size() && log[i].rfind("progress:", 0) == 0 && log[i + 1].rfind("caption:" + *prefix, 0) == 0) {
            // Nine characters is the length of "progress:". The caption must then show the same
            // number, so a position and a text that drift apart are noticed.
            const int percent = std::stoi(log[i].substr(9));
            EXPECT_EQ(log[i + 1], "caption:" + *prefix + std::to_string(percent) + "%");
            // Equal neighbours are allowed, since small blocks of a large file can give the same
            // whole percentage twice; only a fall is an error.
            EXPECT_GE(percent, last) << "percentages must rise";
            last = percent;
            i += 2;
        }
        EXPECT_EQ(last, 100) << *prefix;
        folded.push_back(*prefix + "…");
    }
    return folded;
}

// Takes whole lists in braces, so an expected log can mix literal entries with the results of
// EnableAll.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ---------------------------------------------------------------------------------------
// The road of a normal start
// ---------------------------------------------------------------------------------------

TEST(Controller, NormalStartShowsPagesTextsAndControlsInOrder) {
    Launcher l;
    l.DataFile(kOperators);
    // Large enough for several progress reports per step.
    l.ServeManifest("<?xml version=\"1.0\"?><update><!--" + std::string(256 * 1024, 'x') +
                    "--><updata on-off=\"false\"/></update>");
    l.ServeConfig("wt2", Config("http://login/wt2", std::string(256 * 1024, 'x')));
    l.Create();
    ASSERT_TRUE(l.Settle());

    // The local page is loaded once: it is still shown when the next step disables the
    // controls again. Each step tells what it does at once, at 0, before its first data.
    const std::vector<std::string> disabled = Concat({{"progress:0"}, EnableAll(false)});
    // The entire folded log is compared, so an extra, missing or moved call fails, not just a
    // wrong value. `disabled` stands twice because the version check and the configuration step
    // each reset the bar and switch the five controls off; the controls come back before the login
    // page is loaded.
    const std::vector<std::string> expected = Concat({
        {"combo-add:电信一区", "combo-add:网通二区", "combo-index:1", "navigate:" + l.LocalPage()},
        disabled,
        {"caption:正在检查新版本：0%", "正在检查新版本：…"},
        disabled,
        {"caption:更新配置文件：0%", "更新配置文件：…"},
        EnableAll(true),
        {"navigate:http://login/wt2"},
    });
    EXPECT_EQ(FoldProgress(l.view.log), expected);
    EXPECT_EQ(l.form->UpdateState(), usUpdateConfig);
    EXPECT_EQ(l.form->OperatorKeys(), (std::vector<std::string>{"dx1", "wt2"}));
    // The list is exact: one request per step and none for a ".minisig", because the key is empty
    // and unsigned files are allowed.
    EXPECT_EQ(l.server.Requests(), (std::vector<std::string>{"/xml/update/qd.xml", "/xml/wt2.xml"}));
    // The configuration stays as the copy for later runs.
    EXPECT_TRUE(platform::FileExists(l.dir / "temp/wt2.xml"));
}

TEST(Controller, PageButtonsOpenTheConfiguredPagesInTheBrowser) {
    Launcher l;
    l.DataFile(kOperators);
    l.ServeManifest(Manifest("false"));
    l.ServeConfig("wt2", Config("http://login/wt2"));
    l.Create();
    ASSERT_TRUE(l.Settle());
    // Cleared so that the four clicks alone make up the log. The configuration names the pages
    // webPage, payPage, bbsPage and csPage; btnMall is the one that opens payPage.
    l.view.log.clear();
    l.form->btnWebClick();
    l.form->btnMallClick();
    l.form->btnBBSClick();
    l.form->btnCSClick();
    const std::string browser = "open:" + GetSpecialFolderPath(CSIDL_PROGRAM_FILES) + "Internet Explorer\\iexplore.exe|";
    EXPECT_EQ(l.view.log, (std::vector<std::string>{browser + "http://web/", browser + "http://pay/",
                                                    browser + "http://bbs/", browser + "http://cs/"}));
}

// An operator's configuration may name any text as a page: only http and https addresses
// without blanks or control characters reach the desktop's opener.
TEST(Controller, PageButtonsOpenOnlyWebAddresses) {
    const struct {
        std::string page;
        bool opened;
    } cases[] = {
        {"https://pay.example.com/shop?a=1&amp;b=%20", true},  // written as XML
        {"HTTP://web.example.com/", true},
        {"file:///etc/passwd", false},
        {"smb://host/share", false},
        {"/home/player/Downloads/game.desktop", false},
        {"web.example.com", false},
        {"http://web.example.com/a b", false},
        {"http://web.example.com/\tx", false},
        {"http:///nohost", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        Launcher l;
        l.DataFile(kOperators);
        l.ServeManifest(Manifest("false"));
        // The page goes into the XML unescaped, which is why the first case writes "&amp;" for an
        // ampersand. Without a loginPage the local page stays, and payPage is the only thing under
        // test.
        l.ServeConfig("wt2", "<config><operator payPage=\"" + c.page + "\"/></config>");
        l.Create();
        ASSERT_TRUE(l.Settle());
        l.view.log.clear();
        l.form->btnMallClick();
        // Only the number of entries is checked: one opening, or no call to the view at all. A
        // refused address therefore must not produce a caption or an error either.
        EXPECT_EQ(l.view.log.size(), c.opened ? 1u : 0u);
    }
}

TEST(Controller, WithoutDataFileTheLauncherWaitsWithTheLocalPage) {
    Launcher l;
    l.ServeManifest(Manifest("false"));
    l.Create();
    ASSERT_TRUE(l.Settle());
    // Guards the two indexed reads that follow; a shorter log would otherwise be read past its
    // end.
    ASSERT_GE(l.view.log.size(), 2u);
    EXPECT_EQ(l.view.log[0], "caption:DAT文件不存在，请联系游戏客服人员");
    EXPECT_EQ(l.view.log[1], "navigate:" + l.LocalPage());
    // While it waits, the player reads why.
    EXPECT_EQ(l.view.caption, "DAT文件不存在，请联系游戏客服人员");
    EXPECT_EQ(l.view.page, l.LocalPage());
    EXPECT_FALSE(l.view.AnyEnabled());
    EXPECT_EQ(l.form->UpdateState(), usUpdateConfig);
    // The manifest's "false" moves the controller on to usUpdateConfig, but without a list there
    // is no selected operator and so no key to build a configuration path from. The version check
    // is the only request.
    EXPECT_EQ(l.server.Requests(), (std::vector<std::string>{"/xml/update/qd.xml"}));
}

TEST(Controller, DataFileProblemsStillStartTheVersionCheck) {
    const struct {
        const char* what;
        std::string xml;
        bool garbage;
        std::vector<std::string> firstEntries;
        const char* waitingCaption;
    } cases[] = {
        {"unreadable", "not xml", true, {"caption:加载DAT文件时出现异常，请联系游戏客服人员"},
         "加载DAT文件时出现异常，请联系游戏客服人员"},
        {"default outside the list", R"(<operators default="5"><operator name="a" url="k"/></operators>)", false,
         {"combo-add:a", "combo-index:-1"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l;
        if (c.garbage) {
            // Plain bytes are written past WriteXml, since the helper takes XML and this case
            // needs a file that is not.
            WriteText(l.dir / "bin/qd.dat", c.xml);
        } else {
            l.DataFile(c.xml);
        }
        l.ServeManifest(Manifest("false"));
        l.ServeConfig("k", Config("http://login/k"));
        l.Create();
        ASSERT_TRUE(l.Settle());
        // Only the first entries are compared, because the steps after them are the same as in
        // other tests. For a default of 5 with one operator the list is still shown, with no item
        // selected.
        const std::vector<std::string> head(l.view.log.begin(),
                                            l.view.log.begin() + static_cast<long>(c.firstEntries.size()));
        EXPECT_EQ(head, c.firstEntries);
        // No selection: the configuration step starts nothing.
        EXPECT_EQ(l.server.Requests(), (std::vector<std::string>{"/xml/update/qd.xml"}));
        EXPECT_EQ(l.view.page, l.LocalPage());
        EXPECT_FALSE(l.view.AnyEnabled());
        // The two cases wait with different texts: an unreadable data file keeps its message on
        // the screen, while a list without a selection ends with an empty caption.
        EXPECT_EQ(l.view.caption, c.waitingCaption);
    }
}

// ---------------------------------------------------------------------------------------
// Version check
// ---------------------------------------------------------------------------------------

TEST(Controller, VersionCheckDecidesBetweenInstallerConfigurationAndWaiting) {
    // Installer and Configuration are the two steps that may follow the check. Waiting means
    // neither: the controller stays in usCheckVersion and asks for nothing more.
    enum Next { Installer, Configuration, Waiting };
    const struct {
        const char* what;
        std::string manifest;
        const char* gameVersion;  // nullptr: no game executable
        Next next;
    } cases[] = {
        {"equal versions", Manifest("true", "1.0.0.6", "INSTALLER"), "1.0.0.6", Configuration},
        {"1.0.0.10 against 1.0.0.9", Manifest("true", "1.0.0.10", "INSTALLER"), "1.0.0.9", Installer},
        {"1.0.1 against 1.0.0.9", Manifest("true", "1.0.1", "INSTALLER"), "1.0.0.9", Installer},
        {"1.0.0 against 1.0.0.0", Manifest("true", "1.0.0", "INSTALLER"), "1.0.0.0", Configuration},
        {"older manifest", Manifest("true", "1.0.0.5", "INSTALLER"), "1.0.0.6", Configuration},
        {"no game executable", Manifest("true", "1.0.0.1", "INSTALLER"), nullptr, Installer},
        {"switch false ignores the version", Manifest("false", "9.9.9.9", "INSTALLER"), "1.0.0.6", Configuration},
        {"switch in capitals", Manifest("TRUE", "9.9.9.9", "INSTALLER"), "1.0.0.6", Waiting},
        {"switch with a blank", Manifest("true ", "9.9.9.9", "INSTALLER"), "1.0.0.6", Waiting},
        {"no switch", "<update><updata ver=\"9.9.9.9\"/></update>", "1.0.0.6", Waiting},
        // A manifest that does not read as one is a failed download (see below).
        {"no updata element", "<update><update on-off=\"false\"/></update>", "1.0.0.6", Configuration},
        {"manifest not XML", "<update", "1.0.0.6", Configuration},
        {"version that is not a number", Manifest("true", "1.0.x", "INSTALLER"), "1.0.0.6", Waiting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l;
        l.DataFile(kOperators);
        std::string manifest = c.manifest;
        const std::string installerUrl = l.server.BaseUrl() + "dl/setup.exe";
        // The table is built before a server exists, so it carries a placeholder of nine letters
        // that is replaced by the real address here. Cases without the placeholder are served
        // unchanged.
        if (const auto at = manifest.find("INSTALLER"); at != std::string::npos) manifest.replace(at, 9, installerUrl);
        l.ServeManifest(manifest);
        l.ServeConfig("wt2", Config("http://login/wt2"));
        l.server.Put("/dl/setup.exe", "installer bytes");
        if (c.gameVersion) l.GameVersion(c.gameVersion);
        l.Create();
        ASSERT_TRUE(l.Settle());

        switch (c.next) {
        case Installer:
            EXPECT_EQ(l.form->UpdateState(), usDownloadNewVersion);
            // No configuration is asked for: the recording view does not report an end of the
            // script, so the controller remains in the installer step with the controls off.
            EXPECT_EQ(l.server.Requests(), (std::vector<std::string>{"/xml/update/qd.xml", "/dl/setup.exe"}));
            EXPECT_EQ(ReadText(l.InstallerFile()), "installer bytes");
            EXPECT_EQ(l.view.log.back(), l.InstallCommand());
            EXPECT_TRUE(l.view.Logged("caption:发现新版本，正在下载：100%"));
            EXPECT_FALSE(l.view.AnyEnabled());
            break;
        case Configuration:
            EXPECT_EQ(l.form->UpdateState(), usUpdateConfig);
            EXPECT_EQ(l.server.Requests(), (std::vector<std::string>{"/xml/update/qd.xml", "/xml/wt2.xml"}));
            EXPECT_EQ(l.view.page, "http://login/wt2");
            break;
        case Waiting:
            EXPECT_EQ(l.form->UpdateState(), usCheckVersion);
            EXPECT_EQ(l.server.Requests(), (std::vector<std::string>{"/xml/update/qd.xml"}));
            // The download itself was complete, so the bar stands at 100%; only the decision is
            // missing. This tells waiting apart from a failed check, whose caption would be the
            // failure text.
            EXPECT_EQ(l.view.caption, "正在检查新版本：100%");
            EXPECT_EQ(l.view.page, l.LocalPage());
            EXPECT_FALSE(l.view.AnyEnabled());
            break;
        }
        if (c.next != Installer) {
            EXPECT_FALSE(l.view.Logged(l.InstallCommand()));
        }
    }
}

// Every wait and every refusal names its cause on the debug channel, in one line.
TEST(Controller, WaitsAndRefusalsNameTheirCauseOnTheDebugChannel) {
    // Lines that end in a colon and a blank are followed by a reason from the parser, which the
    // test leaves open. Only the beginning of the line is matched.
    const struct {
        const char* what;
        std::string manifest;
        std::optional<std::string> config; // none: not served
        const char* line;
    } cases[] = {
        {"switch in capitals", Manifest("TRUE", "9.0"), std::nullopt,
         "ZorGame: waiting: the manifest's on-off \"TRUE\" is neither \"true\" nor \"false\""},
        {"version that cannot be compared", Manifest("true", "1.x"), std::nullopt,
         "ZorGame: waiting: the manifest cannot be read or its version compared: "},
        {"manifest without its element", "<?xml version=\"1.0\"?><update/>", std::nullopt,
         "ZorGame: downloaded manifest refused: cannot be read: "},
        {"configuration that is not one", Manifest("false"), "<config/>",
         "ZorGame: downloaded configuration refused: cannot be read: "},
        {"configuration not served", Manifest("false"), std::nullopt, "ZorGame: configuration download failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedEnv debug("ZOR_DEBUG", "1");
        Launcher l;
        l.DataFile(kOperators);
        l.GameVersion("1.0.0.6");
        l.ServeManifest(c.manifest);
        if (c.config) l.ServeConfig("wt2", *c.config);
        // The capture must be ended again before an assertion can leave the test, because
        // googletest does not allow a second capture while one is active. That is why the result
        // of Settle is stored first and asserted only after the text has been fetched.
        testing::internal::CaptureStderr();
        l.Create();
        const bool settled = l.Settle();
        // The added line break lets the very first line match too: the search looks for a break
        // followed by the message, which proves that the message starts its line.
        const std::string output = "\n" + testing::internal::GetCapturedStderr();
        ASSERT_TRUE(settled);
        EXPECT_NE(output.find(std::string("\n") + c.line), std::string::npos) << output;
    }
}

TEST(Controller, FailedManifestOrInstallerDownloadGoesOnToTheConfiguration) {
    const struct {
        const char* what;
        bool manifestServed;
        std::string installer;     // served installer, empty: 404
        std::string sha256;        // in the manifest
        const char* failureText;
    } cases[] = {
        {"manifest download fails", false, "", "", "caption:检查新版本时失败"},
        {"manifest cut short", true, "", "", "caption:检查新版本时失败"},
        {"portal page instead of the manifest", true, "", "", "caption:检查新版本时失败"},
        {"manifest over its size limit", true, "", "", "caption:检查新版本时失败"},
        {"installer download fails", true, "", "", "caption:下载新版本时失败"},
        {"installer does not match its digest", true, "tampered bytes", Sha256("installer bytes"),
         "caption:下载新版本时失败"},
        {"digest that is not one", true, "installer bytes", "not-hex", "caption:下载新版本时失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l;
        l.DataFile(kOperators);
        if (c.manifestServed) l.ServeManifest(Manifest("true", "2.0", l.server.BaseUrl() + "dl/setup.exe", c.sha256));
        // The name of the case also chooses its manifest: the lines below replace the one just
        // served. Rewording an entry of the table without these comparisons would silently test
        // the ordinary manifest instead.
        const std::string what = c.what;
        if (what == "manifest cut short") l.ServeManifest("<?xml version=\"1.0\"?><update><updata on-off=\"false\"");
        if (what == "portal page instead of the manifest") l.ServeManifest("<html><body>Sign in</body></html>");
        if (what == "manifest over its size limit") {
            // Apart from its length the manifest is valid and says "false". The failure text can
            // therefore come only from the size limit, which 2^20 characters of padding plus the
            // tags exceed.
            l.ServeManifest("<update><!--" + std::string(1 << 20, 'x') + "--><updata on-off=\"false\"/></update>");
        }
        if (!c.installer.empty()) l.server.Put("/dl/setup.exe", c.installer);
        l.ServeConfig("wt2", Config("http://login/wt2"));
        l.GameVersion("1.0.0.6");
        l.Create();
        ASSERT_TRUE(l.Settle());

        const auto failure = std::find(l.view.log.begin(), l.view.log.end(), c.failureText);
        ASSERT_NE(failure, l.view.log.end());
        // The configuration step follows at once, over the local page that is still shown.
        // The failure stays readable until the configuration's first data replaces it with
        // the step's progress (no empty label and no 0 in between).
        ASSERT_LT(failure + 2, l.view.log.end());
        EXPECT_EQ(*(failure + 1), "progress:100");
        EXPECT_EQ(*(failure + 2), "caption:更新配置文件：100%");
        // The announcement at 0 stands once before the failure: retries within the version check
        // do not start the step anew on the screen.
        EXPECT_EQ(std::count_if(l.view.log.begin(), failure,
                                [](const std::string& e) { return e == "caption:正在检查新版本：0%"; }),
                  1);
        EXPECT_EQ(l.view.page, "http://login/wt2");
        EXPECT_EQ(l.view.caption, "更新配置文件：100%");
        EXPECT_EQ(l.form->UpdateState(), usUpdateConfig);
        EXPECT_FALSE(l.view.Logged(l.InstallCommand()));
        // A mismatching installer is not left for the installation script.
        EXPECT_FALSE(platform::FileExists(l.InstallerFile()));
        // A manifest that is not one is not kept either.
        if (!c.manifestServed || what.rfind("manifest", 0) == 0 || what.rfind("portal", 0) == 0) {
            EXPECT_FALSE(platform::FileExists(l.dir / "temp/qd.xml"));
        }
    }
}

// An update server that takes the connection and never answers. The player sees what the
// launcher waits for from the start; then the failure, which stays while the configuration
// is awaited from the same silent server; then the configuration's failure. Each file is
// asked for once: a server that sent nothing is not waited for again.
TEST(Controller, SilentUpdateServerShowsEachStepAtOnceAndItsFailureAfterOneWait) {
    test::ClosedPort silent(/*listening=*/true);
    Launcher l;
    l.DataFile(kOperators);
    // Replaces the address of the ordinary server, so both the manifest and the configuration are
    // asked from the port that accepts and stays silent.
    l.settings.UpdateServerBaseUrl = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    l.settings.DownloadOptions.LowSpeedTime = 1s;
    // With no retries configured, the count of two connections below would prove nothing. This
    // makes sure that they were available and were not used for a server that sent nothing.
    ASSERT_GT(l.settings.DownloadOptions.Retries, 0) << "the launcher's retries stay for other failures";
    l.Create();
    // This waits without turning the loop, so the caption and the page checked next are what
    // Create itself left on the screen, not the result of a later callback.
    ASSERT_TRUE(silent.AwaitRequest(60s));
    EXPECT_EQ(l.view.caption, "正在检查新版本：0%");
    EXPECT_EQ(l.view.page, l.LocalPage());
    ASSERT_TRUE(l.RunUntil([&] { return l.form->UpdateState() == usUpdateConfig; }));
    EXPECT_EQ(l.view.caption, "检查新版本时失败");
    ASSERT_TRUE(silent.AwaitRequest(60s));
    EXPECT_EQ(l.view.caption, "检查新版本时失败");
    ASSERT_TRUE(l.Settle());

    std::vector<std::string> captions;
    for (const auto& entry : l.view.log) {
        if (entry.rfind("caption:", 0) == 0) captions.push_back(entry.substr(8));
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"正在检查新版本：0%", "检查新版本时失败",
                                                  "下载配置文件时失败,请检查您的网络环境是否正常"}));
    // One connection for the manifest and one for the configuration. A repeated attempt at either
    // would raise the count.
    EXPECT_EQ(silent.Connections(), 2);
    // No copy kept: the local page stays, and another operator may be chosen.
    EXPECT_EQ(l.view.page, l.LocalPage());
    // The list is switched on again although nothing could be loaded, so the player is not stuck
    // with an operator whose server is silent.
    EXPECT_TRUE(l.view.enabled["cbOperators"]);
}

// The digest is hexadecimal text and must be accepted in both spellings. No game version is set,
// so the manifest's 2.0 leads to the installer.
TEST(Controller, InstallerMatchingItsDigestIsRun) {
    for (const bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "digest in capitals" : "digest in small letters");
        Launcher l;
        l.DataFile(kOperators);
        std::string digest = Sha256("installer bytes");
        if (upper) std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
        l.ServeManifest(Manifest("true", "2.0", l.server.BaseUrl() + "dl/setup.exe", digest));
        l.server.Put("/dl/setup.exe", "installer bytes");
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_EQ(l.view.log.back(), l.InstallCommand());
        EXPECT_EQ(l.form->UpdateState(), usDownloadNewVersion);
    }
}

// The installer transfer has bounds: the length the manifest gives (a body must be exactly
// that long), an overall deadline and a low-speed limit. Past any of them the step is a
// failed installer download and nothing of the transfer stays on disk.
TEST(Controller, InstallerTransferEndsAtItsBounds) {
    using Endless = test::UpdateServer::Endless;
    // "installer bytes" is 15 characters long: a size of 15 runs it, 1000 finds the body too
    // short, and 100000 stops an endless one. A size that is no number, or is too large to hold,
    // refuses the step before a request is made, hence `requested` is false there. Without a size,
    // only the deadline or the low-speed limit can end a stream.
    const struct {
        const char* what;
        std::optional<Endless> stream; // else "installer bytes"
        std::string size;              // in the manifest
        bool shortDeadline;
        bool lowSpeedLimit; // above the trickle's rate
        bool runs;
        bool requested;
    } cases[] = {
        {"endless body passes the manifest's size", Endless::Zeros, "100000", false, false, false, true},
        {"endless body without a size passes the deadline", Endless::Zeros, "", true, false, false, true},
        {"trickle stays below the low-speed limit", Endless::Trickle, "", false, true, false, true},
        {"body shorter than the manifest's size", std::nullopt, "1000", false, false, false, true},
        {"size that is not a number", std::nullopt, "15 bytes", false, false, false, false},
        {"size that is too large for any file", std::nullopt, "99999999999999999999999", false, false, false, false},
        {"body of exactly the manifest's size", std::nullopt, "15", false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l;
        if (c.shortDeadline) l.settings.InstallerDeadline = 2s;
        if (c.lowSpeedLimit) {
            l.settings.DownloadOptions.LowSpeedLimit = 1000;
            l.settings.DownloadOptions.LowSpeedTime = 1s;
        }
        l.DataFile(kOperators);
        // The digest is left out so that a refusal comes from the bounds under test and not from a
        // mismatch of contents.
        l.ServeManifest(Manifest("true", "2.0", l.server.BaseUrl() + "dl/setup.exe", "", c.size));
        if (c.stream) {
            l.server.Stream("/dl/setup.exe", *c.stream);
        } else {
            l.server.Put("/dl/setup.exe", "installer bytes");
        }
        l.ServeConfig("wt2", Config("http://login/wt2"));
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_EQ(l.Requested("/dl/setup.exe"), c.requested);
        EXPECT_EQ(l.view.Logged(l.InstallCommand()), c.runs);
        if (c.runs) {
            EXPECT_EQ(ReadText(l.InstallerFile()), "installer bytes");
            continue;
        }
        EXPECT_TRUE(l.view.Logged("caption:下载新版本时失败"));
        EXPECT_EQ(l.view.page, "http://login/wt2");
        // The folder must hold just the manifest and the configuration, each with its validator
        // file. A leftover installer or a partial file would appear as a further name. The list is
        // sorted because directory iteration has no defined order.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(l.dir / "temp")) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"qd.xml", "qd.xml.validator", "wt2.xml", "wt2.xml.validator"}));
    }
}

// ---------------------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------------------

TEST(Controller, FailedConfigurationDownloadFallsBackToTheKeptCopy) {
    Launcher l;
    l.DataFile(kOperators);
    l.ServeManifest(Manifest("false"));
    ASSERT_TRUE(platform::ForceDirectories(l.dir / "temp"));
    // The configuration is not served, so the request fails and this planted copy is the only
    // source. Its login page differs from the one used elsewhere, which shows where the final page
    // came from.
    WriteText(l.dir / "temp/wt2.xml", Config("http://login/kept"));
    l.Create();
    ASSERT_TRUE(l.Settle());
    // Eight entries are one failure text, five switches, one navigation and one closing text. The
    // failure is replaced on the screen by the notice about the local copy but remains in the log.
    const std::vector<std::string> tail(l.view.log.end() - 8, l.view.log.end());
    EXPECT_EQ(tail, Concat({{"caption:下载配置文件时失败,请检查您的网络环境是否正常"},
                            EnableAll(true),
                            {"navigate:http://login/kept", "caption:从本地缓存加载配置文件成功"}}));
    EXPECT_EQ(ReadText(l.dir / "temp/wt2.xml"), Config("http://login/kept"));
}

TEST(Controller, FailedConfigurationDownloadWithoutCopyEnablesOnlyTheOperatorList) {
    for (const bool unreadableCopy : {false, true}) {
        SCOPED_TRACE(unreadableCopy ? "unreadable copy" : "no copy");
        Launcher l;
        l.DataFile(kOperators);
        l.ServeManifest(Manifest("false"));
        if (unreadableCopy) {
            ASSERT_TRUE(platform::ForceDirectories(l.dir / "temp"));
            // An element that is not closed cannot be read as a configuration, so a file in place
            // must give the same result as no file.
            WriteText(l.dir / "temp/wt2.xml", "<config>");
        }
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_EQ(l.view.log.back(), "enable:cbOperators=1");
        EXPECT_EQ(l.view.caption, "下载配置文件时失败,请检查您的网络环境是否正常");
        // Comparing the entire map also proves that the four page buttons were switched off
        // explicitly and that no other control was touched. They have no pages to open without a
        // configuration.
        EXPECT_EQ(l.view.enabled, (std::map<std::string, bool>{
                                      {"cbOperators", true}, {"btnWeb", false}, {"btnMall", false},
                                      {"btnBBS", false}, {"btnCS", false}}));
        EXPECT_EQ(l.view.page, l.LocalPage());
    }
}

// A download that does not read as a configuration (cut short, a portal's page, no
// operator element, too large) never replaces the kept copy: the step counts as a failed
// download and the kept copy is used.
TEST(Controller, DownloadedConfigurationThatIsNotOneKeepsTheKeptCopy) {
    const struct {
        const char* what;
        std::string served;
    } cases[] = {
        {"cut short", "<?xml version=\"1.0\"?><config><operator name=\"n\" loginPage=\"http://login/new\">"},
        {"portal page", "<html><head><title>Wi-Fi</title></head><body>Sign in</body></html>"},
        {"no operator element", "<config><operators/></config>"},
        {"over the size limit", Config("http://login/new", std::string(1 << 20, 'x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l;
        l.DataFile(kOperators);
        l.ServeManifest(Manifest("false"));
        l.ServeConfig("wt2", c.served);
        ASSERT_TRUE(platform::ForceDirectories(l.dir / "temp"));
        WriteText(l.dir / "temp/wt2.xml", Config("http://login/kept"));
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_TRUE(l.view.Logged("caption:下载配置文件时失败,请检查您的网络环境是否正常"));
        EXPECT_EQ(l.view.caption, "从本地缓存加载配置文件成功");
        EXPECT_EQ(l.view.page, "http://login/kept");
        EXPECT_EQ(ReadText(l.dir / "temp/wt2.xml"), Config("http://login/kept"));
    }
}

// A server that answers a small file's request and then sends nothing would hold the
// step for ever: past its deadline the transfer is a failed download.
TEST(Controller, ConfigurationTransferPastItsDeadlineUsesTheKeptCopy) {
    Launcher l;
    l.settings.SmallFileDeadline = 1s;
    l.DataFile(kOperators);
    l.ServeManifest(Manifest("false"));
    // What is held back is a valid configuration, so the shortened deadline is the only thing that
    // can make this step fail.
    l.ServeConfig("wt2", Config("http://login/new"));
    l.server.Hold("/xml/wt2.xml");
    ASSERT_TRUE(platform::ForceDirectories(l.dir / "temp"));
    WriteText(l.dir / "temp/wt2.xml", Config("http://login/kept"));
    l.Create();
    ASSERT_TRUE(l.Settle());
    EXPECT_EQ(l.view.caption, "从本地缓存加载配置文件成功");
    EXPECT_EQ(l.view.page, "http://login/kept");
}

// Only web addresses are shown as the login page; anything else leaves the local page.
TEST(Controller, LoginPageThatIsNotAWebAddressShowsTheLocalPage) {
    for (const std::string login : {"", "file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
                                    "/home/player/x.desktop", "http://a b/"}) {
        SCOPED_TRACE(login);
        Launcher l;
        l.DataFile(kOperators);
        l.ServeManifest(Manifest("false"));
        l.ServeConfig("wt2", Config(login));
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_EQ(l.view.page, l.LocalPage());
        // One navigation in the log is the local page from the start. A second one, even to the
        // same page, would make the panel repaint.
        EXPECT_EQ(std::count_if(l.view.log.begin(), l.view.log.end(),
                                [](const std::string& e) { return e.rfind("navigate:", 0) == 0; }),
                  1)
            << "the local page is not loaded again over itself";
        // An address refused as login page does not spoil the rest: the configuration is accepted
        // and its other pages can still be opened.
        EXPECT_TRUE(l.view.enabled["btnMall"]);
    }
}

// While an update runs, every step disables the controls; the local page is loaded only
// when another page is on the screen, so the panel does not repaint at every step.
TEST(Controller, LocalPageIsLoadedOnlyOverAnotherPage) {
    Launcher l;
    l.DataFile(kOperators, XmlForm::Text);
    l.ServeManifest(Manifest("true", "2.0", l.server.BaseUrl() + "dl/setup.exe"));
    l.ServeConfig("wt2", Config("http://login/wt2"));
    l.ServeConfig("dx1", Config("http://login/dx1"));
    l.GameVersion("1.0.0.6"); // the installer download fails (not served): three steps
    l.Create();
    ASSERT_TRUE(l.Settle());
    // Reads the log anew at each call, so the second comparison holds the pages of both rounds:
    // two before the change of operator and two after it.
    auto navigations = [&] {
        std::vector<std::string> pages;
        for (const std::string& e : l.view.log)
            if (e.rfind("navigate:", 0) == 0) pages.push_back(e.substr(9));
        return pages;
    };
    EXPECT_TRUE(l.view.Logged("caption:下载新版本时失败"));
    EXPECT_EQ(navigations(), (std::vector<std::string>{l.LocalPage(), "http://login/wt2"}));

    // Over the login page, the next step shows the local page again, once.
    l.view.index = 0;
    l.form->cbOperatorsChange();
    ASSERT_TRUE(l.Settle());
    EXPECT_EQ(navigations(),
              (std::vector<std::string>{l.LocalPage(), "http://login/wt2", l.LocalPage(), "http://login/dx1"}));
}

TEST(Controller, ChangeOfOperatorLoadsItsConfigurationAndSavesTheDefault) {
    Launcher l;
    // The file starts as text so that the later check for the binary form proves it was written
    // anew when the operator changed, and not just left in place.
    l.DataFile(kOperators, XmlForm::Text);
    l.ServeManifest(Manifest("false"));
    l.ServeConfig("wt2", Config("http://login/wt2"));
    l.ServeConfig("dx1", Config("http://login/dx1"));
    l.Create();
    ASSERT_TRUE(l.Settle());

    l.view.index = 0;
    l.form->cbOperatorsChange();
    ASSERT_TRUE(l.Settle());
    EXPECT_EQ(l.view.page, "http://login/dx1");
    EXPECT_EQ(l.server.Requests().back(), "/xml/dx1.xml");
    EXPECT_TRUE(test::IsBinaryXml(l.dir / "bin/qd.dat"));
    // Reads the file back with the loader a next start would use. Index 0 is "dx1", where the file
    // had named 1 before.
    TOperatorList list;
    ASSERT_EQ(LoadOperatorList(l.dir / "bin/qd.dat", list), TOperatorListOutcome::Loaded);
    EXPECT_EQ(list.Default, 0);
}

TEST(Controller, RefusedOperatorKeyDownloadsAndReadsNothing) {
    // The string with the control character is written as two literals because a hex escape takes
    // every hex digit that follows: "\x01b" in one piece would be the single character 0x1B. The
    // other keys cover path separators, an empty key, and characters that have a meaning in an
    // address.
    for (const std::string& key : {std::string("../x"), std::string("a/b"), std::string("a\\b"), std::string(),
                                  std::string("a\x01" "b"), std::string("a?b"), std::string("a#b"), std::string("a%2fb"),
                                  std::string("a b")}) {
        SCOPED_TRACE("key \"" + key + "\"");
        Launcher l;
        auto document = zorxml::MakeXmlDocument();
        document->LoadFromText("<operators default=\"0\"><operator name=\"bad\"/></operators>");
        // The key is set on the parsed document and saved in binary form, because XML text does
        // not allow the character 0x01 and the file could otherwise not carry it.
        document->RootElement()->GetChildNodes()->GetItem(0)->SetAttrText("url", key);
        document->SaveAsBinary(l.dir / "bin/qd.dat", 0);
        l.ServeManifest(Manifest("false"));
        // Where the key would lead if it were taken as it is.
        const std::string target = platform::JoinPath(l.dir / "temp", key + ".xml");
        ASSERT_TRUE(platform::ForceDirectories(platform::DirectoryOf(target)));
        WriteText(target, Config("http://login/planted"));
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_EQ(l.form->UpdateState(), usUpdateConfig);
        EXPECT_EQ(l.server.Requests(), (std::vector<std::string>{"/xml/update/qd.xml"}));

        // A completion for the step (of a transfer that ended meanwhile) reads nothing either.
        l.form->DownloadComplete(nullptr);
        ASSERT_TRUE(l.Settle());
        EXPECT_EQ(l.view.page, l.LocalPage());
        EXPECT_FALSE(l.view.AnyEnabled());
    }
}

// ---------------------------------------------------------------------------------------
// Progress and the state table's corners
// ---------------------------------------------------------------------------------------

TEST(Controller, ProgressArithmetic) {
    Launcher l;
    // The held manifest keeps the controller in the version check while the test calls
    // DownloadProgress by hand. The loop is not turned after that, so no report of the real
    // transfer mixes into the log.
    l.server.Hold("/xml/update/qd.xml");
    l.Create();
    ASSERT_TRUE(l.RunUntil([&] { return l.server.IsWaiting("/xml/update/qd.xml"); }));
    ASSERT_EQ(l.form->UpdateState(), usCheckVersion);
    // Zero progress or a zero total is ignored, which also rules out a division by zero.
    // 3000000000 times 100 does not fit in 32 bits, so 75 comes out only with wider arithmetic.
    // Fractions are cut off, not rounded: 2 of 3 gives 66.
    const struct {
        std::uint32_t progress, total;
        const char* expected;  // nullptr: ignored
    } cases[] = {
        {0, 100, nullptr},
        {50, 0, nullptr},
        {0, 0, nullptr},
        {3000000000u, 4000000000u, "75"},
        {4294967295u, 4294967295u, "100"},
        {1, 3, "33"},
        {2, 3, "66"},
        {1, 4294967295u, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.progress) + " of " + std::to_string(c.total));
        l.view.log.clear();
        l.form->DownloadProgress(nullptr, c.progress, c.total);
        if (c.expected == nullptr) {
            EXPECT_TRUE(l.view.log.empty());
        } else {
            EXPECT_EQ(l.view.log, (std::vector<std::string>{std::string("progress:") + c.expected,
                                                            std::string("caption:正在检查新版本：") + c.expected + "%"}));
        }
    }
    // Lets the held transfer come to its end before the launcher is torn down.
    l.server.Release("/xml/update/qd.xml");
}

TEST(Controller, CallbacksBeforeTheFirstStep) {
    Launcher l;
    // Built without FormCreate, so no step has begun. The callbacks must bear that: progress moves
    // the bar, but the captions are empty because there is no step to name, and the state stays
    // usNone.
    l.form = std::make_unique<TFrmOverLayer>(l.view, l.view, l.loop, l.settings);
    l.form->DownloadProgress(nullptr, 3000000000u, 4000000000u);
    l.form->DownloadComplete(nullptr);
    l.form->DownloadError(nullptr, net::E_FAIL);
    EXPECT_EQ(l.view.log, (std::vector<std::string>{"progress:75", "caption:", "caption:"}));
    EXPECT_EQ(l.form->UpdateState(), usNone);
}

// ---------------------------------------------------------------------------------------
// Hand-off to the game shell and closing
// ---------------------------------------------------------------------------------------

// An address ending in the marker is never navigated to; only a web address on a game
// host is handed to the game shell, as its one argument, and only then does the launcher
// close.
TEST(Controller, HandOffMarker) {
    // `cancelled` asks whether the navigation is stopped, `handsOff` whether the game is started
    // as well. The marker counts only at the very end, in small letters and with its leading
    // underscore; a query, a fragment or a slash after it makes the address an ordinary one. With
    // the marker present, a blank in the address or a scheme other than http and https still stops
    // the navigation but starts nothing.
    const struct {
        std::string url;
        bool cancelled;
        bool handsOff;
    } cases[] = {
        {"http://game.example.com/start?u=1&s=2_for_zor_pc_client", true, true},
        {"https://game.example.com/start_for_zor_pc_client", true, true},
        {"zor:x --remote-debugging-port=9222 \"a b\" _for_zor_pc_client", true, false},
        {"http://game.example.com/a --remote-debugging-port=9222_for_zor_pc_client", true, false},
        {"file:///tmp/x_for_zor_pc_client", true, false},
        {"_for_zor_pc_client", true, false},
        {"http://game.example.com/start_FOR_ZOR_PC_CLIENT", false, false},
        {"http://game.example.com/start_for_zor_pc_client?x=1", false, false},
        {"http://game.example.com/start_for_zor_pc_client#top", false, false},
        {"http://game.example.com/start_for_zor_pc_client/", false, false},
        {"for_zor_pc_client", false, false},
        {"", false, false},
        {"http://login/wt2", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Launcher l;
        l.DataFile(kOperators);
        l.ServeManifest(Manifest("false"));
        // The login page lies on game.example.com, the host used by the two cases that hand off.
        // Without this the host rule would stop them too.
        l.ServeConfig("wt2", Config("http://game.example.com/login"));
        l.Create();
        ASSERT_TRUE(l.Settle());
        l.view.log.clear();
        bool cancel = false;
        l.form->WBStartBeforeNavigate2(c.url, cancel);
        EXPECT_EQ(cancel, c.cancelled);
        if (c.handsOff) {
            // The address goes over whole, marker included, as one argument, and the launcher
            // closes only after the program has been started.
            EXPECT_EQ(l.view.log, (std::vector<std::string>{"argv-shown:qdgame.exe|" + c.url, "close"}));
        } else {
            // For an ordinary address the controller does nothing but leave `cancel` false.
            EXPECT_TRUE(l.view.log.empty());
        }
    }
}

// The game shell is started only on the login page's own host or on one the operator's
// configuration names; any other game address is stopped and the launcher stays.
TEST(Controller, HandOffOnlyToGameHosts) {
    // Hosts are compared as a whole, without regard to case or port. A name below the login page's
    // host and a name that merely ends like it are both different hosts. `gameHosts` is a list
    // separated by blanks and adds to the login page's host rather than replacing it.
    const struct {
        const char* what;
        std::string gameHosts; // none: the attribute is absent
        std::string url;
        bool handsOff;
    } cases[] = {
        {"the login page's host", "", "http://login.example.com/play_for_zor_pc_client", true},
        {"its host in capitals, another port", "", "https://LOGIN.example.com:8443/p_for_zor_pc_client", true},
        {"another host", "", "http://attacker.invalid/phish_for_zor_pc_client", false},
        {"a host below the login page's", "", "http://x.login.example.com/p_for_zor_pc_client", false},
        {"a host that ends like it", "", "http://evillogin.example.com/p_for_zor_pc_client", false},
        {"a named game host", "play.example.com s2.example.com", "http://s2.example.com/p_for_zor_pc_client", true},
        {"named in capitals", "PLAY.example.com", "http://play.example.com/p_for_zor_pc_client", true},
        {"not among the named", "play.example.com", "http://attacker.invalid/p_for_zor_pc_client", false},
        {"the login page's host beside named ones", "play.example.com", "http://login.example.com/p_for_zor_pc_client",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l;
        l.DataFile(kOperators);
        l.ServeManifest(Manifest("false"));
        std::string config = "<config><operator loginPage=\"http://login.example.com/wt2\"";
        // For an empty entry the attribute is left out altogether, which is the case of an
        // operator that names no hosts.
        if (!c.gameHosts.empty()) config += " gameHosts=\"" + c.gameHosts + "\"";
        l.ServeConfig("wt2", config + "/></config>");
        l.Create();
        ASSERT_TRUE(l.Settle());
        l.view.log.clear();
        bool cancel = false;
        l.form->WBStartBeforeNavigate2(c.url, cancel);
        EXPECT_TRUE(cancel);
        EXPECT_EQ(l.view.closed, c.handsOff);
        EXPECT_EQ(l.view.Logged("argv-shown:qdgame.exe|" + c.url), c.handsOff);
    }
    // Before any configuration is shown there is no login page, and no game host.
    Launcher l;
    // This form has not loaded a configuration, so even an address on the usual login host is
    // stopped without starting the game.
    l.form = std::make_unique<TFrmOverLayer>(l.view, l.view, l.loop, l.settings);
    bool cancel = false;
    l.form->WBStartBeforeNavigate2("http://login.example.com/play_for_zor_pc_client", cancel);
    EXPECT_TRUE(cancel);
    EXPECT_TRUE(l.view.log.empty());
}

// A page's new window opens in the player's browser by the page buttons' rule, unless
// it was cancelled before it reached the controller.
TEST(Controller, NewWindowOpensWebAddressesInThePlayersBrowser) {
    const std::string browser =
        "open:" + GetSpecialFolderPath(CSIDL_PROGRAM_FILES) + "Internet Explorer\\iexplore.exe|";
    const struct {
        std::string url;
        bool cancelled;
        bool opened;
    } cases[] = {
        {"http://reg.example.com/register?from=zor", false, true},
        {"https://pw.example.com/forgot", false, true},
        {"https://pw.example.com/forgot", true, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"about:blank", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Launcher l;
        // No FormCreate and no configuration: the rule for new windows depends on the address and
        // the incoming flag alone.
        l.form = std::make_unique<TFrmOverLayer>(l.view, l.view, l.loop, l.settings);
        // The flag goes in with the case's value. An address that would be opened opens nothing if
        // the window had been cancelled before.
        bool cancel = c.cancelled;
        l.form->WBStartNewWindow2(c.url, cancel);
        EXPECT_EQ(l.view.log, c.opened ? std::vector<std::string>{browser + c.url} : std::vector<std::string>{});
        EXPECT_FALSE(l.view.closed);
    }
}

TEST(Controller, CloseSavesTheDefaultAndClosesEvenWhenSavingFails) {
    {
        SCOPED_TRACE("saving works");
        Launcher l;
        l.DataFile(kOperators, XmlForm::Text);
        l.ServeManifest(Manifest("false"));
        l.ServeConfig("wt2", Config("http://login/wt2"));
        l.Create();
        ASSERT_TRUE(l.Settle());
        // The selection is changed without calling cbOperatorsChange, so it must be the closing
        // itself that saves index 0.
        l.view.index = 0;
        l.view.log.clear();
        l.form->btnCloseClick();
        EXPECT_EQ(l.view.log, (std::vector<std::string>{"close"}));
        TOperatorList list;
        ASSERT_EQ(LoadOperatorList(l.dir / "bin/qd.dat", list), TOperatorListOutcome::Loaded);
        EXPECT_EQ(list.Default, 0);
    }
    {
        SCOPED_TRACE("the data file became unreadable");
        Launcher l;
        l.DataFile(kOperators);
        l.ServeManifest(Manifest("false"));
        l.ServeConfig("wt2", Config("http://login/wt2"));
        l.Create();
        ASSERT_TRUE(l.Settle());
        // The file is spoiled after it was loaded, so starting works and only the saving at the
        // end fails.
        WriteText(l.dir / "bin/qd.dat", "garbage");
        l.view.log.clear();
        l.form->btnCloseClick();
        ASSERT_EQ(l.view.log.size(), 2u);
        EXPECT_EQ(l.view.log[0].rfind("error:", 0), 0u);
        // "error:" is six characters long, so a longer entry proves that the report carries a
        // text. The order matters as well: the player is told first, then the form closes, and the
        // file that could not be read is not overwritten.
        EXPECT_GT(l.view.log[0].size(), 6u);
        EXPECT_EQ(l.view.log[1], "close");
        EXPECT_EQ(ReadText(l.dir / "bin/qd.dat"), "garbage");
    }
}

// The loop's dispatcher, counting the workers whose body has returned.
class CountingDispatcher final : public platform::Dispatcher {
public:
    explicit CountingDispatcher(platform::Dispatcher& inner) : inner(inner) {}
    // The workers end before the count goes.
    ~CountingDispatcher() override { inner.Shutdown(); }
    bool Invoke(std::function<void()> fn) override { return inner.Invoke(std::move(fn)); }
    bool Post(std::function<void()> fn) override { return inner.Post(std::move(fn)); }
    using Dispatcher::StartThread;
    // Wraps the body so that the count rises after it has returned. The wrapper holds `this`, so
    // the dispatcher must outlive its workers, which is why the destructor shuts the inner one
    // down first. The using declaration above keeps the base class's other overloads of this name
    // from being hidden.
    void StartThread(std::function<void(std::stop_token)> body) override {
        inner.StartThread([this, body = std::move(body)](std::stop_token stop) {
            body(std::move(stop));
            ++ended;
        });
    }
    bool IsShutDown() const override { return inner.IsShutDown(); }
    void Shutdown() override { inner.Shutdown(); }
    // Atomic because workers raise it on their own threads while the loop's thread reads it.
    std::atomic<int> ended{0};

private:
    platform::Dispatcher& inner;
};

TEST(Controller, CloseDuringADownloadAbandonsIt) {
    Launcher l;
    l.DataFile(kOperators);
    l.server.Hold("/xml/update/qd.xml");
    l.ServeManifest(Manifest("false"));
    // Declared after the launcher and so destroyed before it: the loop it forwards to still exists
    // when its destructor shuts that loop down. The form is built by hand because Create would
    // hand it the plain loop.
    CountingDispatcher workers(l.loop);
    l.form = std::make_unique<TFrmOverLayer>(l.view, l.view, workers, l.settings);
    l.view.form = l.form.get();
    l.form->FormCreate();
    ASSERT_TRUE(l.RunUntil([&] { return l.server.IsWaiting("/xml/update/qd.xml"); }));
    l.form->btnCloseClick();
    EXPECT_TRUE(l.view.closed);
    // Closing does not wait for the transfer or end it; the download is still counted as pending.
    EXPECT_EQ(l.form->PendingDownloads(), 1);
    // The window goes while the transfer runs; the transfer still ends, and its end
    // reaches nobody.
    l.form.reset();
    l.view.form = nullptr;
    l.view.log.clear();
    l.server.Release("/xml/update/qd.xml");
    // The form is gone, so PendingDownloads cannot be asked; the count of ended workers takes its
    // place. The log was cleared just before, so an entry afterwards would mean that the end of
    // the transfer still reached the view.
    ASSERT_TRUE(l.RunUntil([&] { return workers.ended == 1; }));
    EXPECT_TRUE(l.view.log.empty());
    EXPECT_TRUE(platform::FileExists(l.dir / "temp/qd.xml")) << "the transfer was abandoned, not aborted";
}

// ---------------------------------------------------------------------------------------
// Signed updates: keys and signatures made by the minisign tool
// ---------------------------------------------------------------------------------------

// Serves `xml` at `path` with the signature `signature` (none: 404) beside it.
void ServeSigned(UpdateServer& server, const std::string& path, const std::string& xml,
                 const std::optional<std::string>& signature) {
    server.Put(path, xml);
    if (signature) {
        server.Put(path + ".minisig", *signature);
    } else {
        // Takes away a signature left from an earlier call for the same path, so that "none"
        // really means a 404.
        server.Remove(path + ".minisig");
    }
}

// Ways a signature can be wrong, each applied to the signature of the served file.
enum class Forgery { None, TamperedFile, OtherKey, TamperedTrustedComment, Truncated, Garbage, Missing };

struct ForgeryCase {
    const char* what;
    Forgery forgery;
};

// The tests for the manifest and for the configuration both run through this table, so a new entry
// is tested for the two kinds of file at once. It then needs a branch in Forge.
const ForgeryCase kForgeries[] = {
    {"tampered file", Forgery::TamperedFile},
    {"signature by another key", Forgery::OtherKey},
    {"tampered trusted comment", Forgery::TamperedTrustedComment},
    {"truncated signature", Forgery::Truncated},
    {"garbage signature", Forgery::Garbage},
    {"missing signature", Forgery::Missing},
};

// The file and signature the server gives for `xml` under `forgery`.
std::pair<std::string, std::optional<std::string>> Forge(const MinisignKey& key, const MinisignKey& other,
                                                         const std::string& name, const std::string& xml,
                                                         Forgery forgery) {
    switch (forgery) {
    case Forgery::None:
        return {xml, key.Sign(name, xml)};
    case Forgery::TamperedFile: {
        std::string tampered = xml;
        tampered.replace(tampered.find("http://"), 7, "http://evil.");
        return {tampered, key.Sign(name, xml)};
    }
    case Forgery::OtherKey:
        return {xml, other.Sign(name, xml)};
    case Forgery::TamperedTrustedComment: {
        // The comment is given a known time so that there are fixed digits to exchange. Minisign
        // covers the comment with a second signature, so the file's own signature still fits here
        // and only that second check can fail.
        std::string signature = key.SignAt(name, xml, 1700000000);
        signature.replace(signature.find("1700000000"), 10, "1900000000");
        return {xml, signature};
    }
    case Forgery::Truncated: {
        const std::string signature = key.Sign(name, xml);
        return {xml, signature.substr(0, signature.size() / 2)};
    }
    // Has the four lines of a signature file, but the two that should carry base64 data do not
    // decode to a signature.
    case Forgery::Garbage: return {xml, std::string("untrusted comment: x\nnot\ntrusted comment: y\nbase64\n")};
    case Forgery::Missing: return {xml, std::nullopt};
    }
    // Reached only for a value outside the enumeration; it is treated like a missing signature.
    return {xml, std::nullopt};
}

class SignedLauncher : public Launcher {
public:
    SignedLauncher() {
        // The base class has already set an empty key and allowed unsigned files, and only the key
        // is replaced. The permission stays on, so the cases with a missing signature also prove
        // that a usable key overrides it. `key` is a member of this class and is therefore ready
        // when this body runs.
        settings.UpdatePublicKey = key.publicKey;
        DataFile(kOperators);
    }
    MinisignKey key;
};

// Without a key and with unsigned files allowed by name, no signature is asked for.
TEST(SignedUpdates, WithoutAKeyAndAllowedUnsignedNoSignatureIsAskedFor) {
    Launcher l;
    l.DataFile(kOperators);
    l.ServeManifest(Manifest("false"));
    l.ServeConfig("wt2", Config("http://login/wt2"));
    l.Create();
    ASSERT_TRUE(l.Settle());
    EXPECT_EQ(l.view.page, "http://login/wt2");
    EXPECT_EQ(l.server.Requests(), (std::vector<std::string>{"/xml/update/qd.xml", "/xml/wt2.xml"}));
}

// Updates fail closed: without a usable key and without the opt-out, nothing the server
// says is taken, however it is served; no installer is fetched, no login page shown.
TEST(SignedUpdates, WithoutAKeyAndWithoutTheOptOutEveryFileIsRefused) {
    MinisignKey key;
    // The last case shows that the permission applies only when there is no key: a text that
    // cannot be read as one refuses the files even with the permission on.
    const struct {
        const char* what;
        std::optional<std::string> keyText;
        std::optional<bool> allowUnsigned;
    } cases[] = {
        {"no key, opt-out not given", "", std::nullopt},
        {"no key, opt-out off", "", false},
        {"key text that is not a key", "RWnotakey", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l;
        l.settings.UpdatePublicKey = c.keyText;
        l.settings.AllowUnsignedUpdates = c.allowUnsigned;
        l.DataFile(kOperators);
        const std::string manifest = Manifest("true", "9.0", l.server.BaseUrl() + "dl/setup.exe");
        // The files carry real signatures, so the refusal is due to the launcher's settings and
        // not to what the server sends. The manifest would start an installer if it were accepted.
        ServeSigned(l.server, "/xml/update/qd.xml", manifest, key.Sign("qd.xml", manifest));
        ServeSigned(l.server, "/xml/wt2.xml", Config("http://login/wt2"),
                    key.Sign("wt2.xml", Config("http://login/wt2")));
        l.server.Put("/dl/setup.exe", "x");
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_FALSE(l.Requested("/dl/setup.exe"));
        EXPECT_FALSE(l.view.Logged(l.InstallCommand()));
        EXPECT_EQ(l.view.caption, "下载配置文件时失败,请检查您的网络环境是否正常");
        EXPECT_EQ(l.view.page, l.LocalPage());
        // Refused files are not stored either, so a later start cannot pick them up as kept
        // copies.
        EXPECT_FALSE(platform::FileExists(l.dir / "temp/qd.xml"));
        EXPECT_FALSE(platform::FileExists(l.dir / "temp/wt2.xml"));
    }
}

TEST(SignedUpdates, SignedManifestAndConfigurationGoThroughInBothForms) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        SignedLauncher l;
        ServeSigned(l.server, "/xml/update/qd.xml", Manifest("false"), l.key.Sign("qd.xml", Manifest("false"), legacy));
        // Signed once and kept in a variable because the signature holds the time of signing: a
        // second run of the tool may give another text, and the stored file is compared with
        // exactly this one.
        const std::string configSignature = l.key.Sign("wt2.xml", Config("http://login/wt2"), legacy);
        ServeSigned(l.server, "/xml/wt2.xml", Config("http://login/wt2"), configSignature);
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_EQ(l.view.page, "http://login/wt2");
        EXPECT_EQ(FoldProgress(l.view.log).back(), "navigate:http://login/wt2");
        // For both files the signature is asked for before the file it belongs to.
        EXPECT_EQ(l.server.Requests(), (std::vector<std::string>{"/xml/update/qd.xml.minisig", "/xml/update/qd.xml",
                                                                  "/xml/wt2.xml.minisig", "/xml/wt2.xml"}));
        // The configuration is kept with its signature, and so it is used again.
        EXPECT_EQ(ReadText(l.dir / "temp/wt2.xml.minisig"), configSignature);
        // The file is gone but its signature is still served, so the second round fails at the
        // file and has to use the stored pair. The selection is unchanged; the call simply runs
        // the configuration step again.
        l.server.Remove("/xml/wt2.xml");
        l.view.log.clear();
        l.form->cbOperatorsChange();
        ASSERT_TRUE(l.Settle());
        EXPECT_EQ(l.view.caption, "从本地缓存加载配置文件成功");
        EXPECT_EQ(l.view.page, "http://login/wt2");
    }
}

TEST(SignedUpdates, ManifestThatFailsItsCheckIsAFailedVersionCheck) {
    MinisignKey other;
    for (const ForgeryCase& c : kForgeries) {
        SCOPED_TRACE(c.what);
        SignedLauncher l;
        // Without its check the manifest would start an installer.
        const std::string manifest = Manifest("true", "9.0", l.server.BaseUrl() + "dl/setup.exe", Sha256("x"));
        // The installer is served and the manifest's digest fits it, so nothing but the failed
        // signature keeps it from being fetched.
        l.server.Put("/dl/setup.exe", "x");
        const auto [served, signature] = Forge(l.key, other, "qd.xml", manifest, c.forgery);
        ServeSigned(l.server, "/xml/update/qd.xml", served, signature);
        ServeSigned(l.server, "/xml/wt2.xml", Config("http://login/wt2"),
                    l.key.Sign("wt2.xml", Config("http://login/wt2")));
        l.Create();
        ASSERT_TRUE(l.Settle());
        const auto failure = std::find(l.view.log.begin(), l.view.log.end(), "caption:检查新版本时失败");
        ASSERT_NE(failure, l.view.log.end());
        // The configuration step follows; its first data replaces the failure.
        ASSERT_LT(failure + 2, l.view.log.end());
        EXPECT_EQ(*(failure + 1), "progress:100");
        EXPECT_EQ(*(failure + 2), "caption:更新配置文件：100%");
        EXPECT_EQ(l.view.page, "http://login/wt2");
        EXPECT_FALSE(l.Requested("/dl/setup.exe"));
        EXPECT_FALSE(platform::FileExists(l.dir / "temp/qd.xml"));
    }
}

TEST(SignedUpdates, ConfigurationThatFailsItsCheckFallsBackToTheKeptSignedCopy) {
    MinisignKey other;
    for (const ForgeryCase& c : kForgeries) {
        for (const bool keptCopy : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (keptCopy ? ", signed copy kept" : ", no copy"));
            SignedLauncher l;
            ServeSigned(l.server, "/xml/update/qd.xml", Manifest("false"), l.key.Sign("qd.xml", Manifest("false")));
            const auto [served, signature] = Forge(l.key, other, "wt2.xml", Config("http://login/new"), c.forgery);
            ServeSigned(l.server, "/xml/wt2.xml", served, signature);
            ASSERT_TRUE(platform::ForceDirectories(l.dir / "temp"));
            if (keptCopy) {
                WriteText(l.dir / "temp/wt2.xml", Config("http://login/kept"));
                // The copy needs its own valid signature; without one it would be refused as well,
                // and the two halves of this loop would end alike.
                WriteText(l.dir / "temp/wt2.xml.minisig", l.key.Sign("wt2.xml", Config("http://login/kept")));
            }
            l.Create();
            ASSERT_TRUE(l.Settle());
            EXPECT_TRUE(l.view.Logged("caption:下载配置文件时失败,请检查您的网络环境是否正常"));
            EXPECT_FALSE(l.view.Logged("navigate:http://login/new"));
            if (keptCopy) {
                EXPECT_EQ(l.view.caption, "从本地缓存加载配置文件成功");
                EXPECT_EQ(l.view.page, "http://login/kept");
                EXPECT_EQ(ReadText(l.dir / "temp/wt2.xml"), Config("http://login/kept"));
            } else {
                EXPECT_EQ(l.view.caption, "下载配置文件时失败,请检查您的网络环境是否正常");
                EXPECT_FALSE(platform::FileExists(l.dir / "temp/wt2.xml"));
            }
            // A signature fetched for a refused file must not stay behind under its temporary
            // name.
            EXPECT_FALSE(platform::FileExists(l.dir / "temp/wt2.xml.minisig.new"));
        }
    }
}

// A signature binds its file to the name it is fetched as and to the time it was made: a
// configuration of another operator, or one signed before the kept copy, is a failed
// download, and the kept copy is used.
TEST(SignedUpdates, ConfigurationSignedForAnotherNameOrBeforeTheKeptCopyIsRefused) {
    // A fixed time lets the cases lie one second before, exactly at and one second after the kept
    // copy. Equal times are accepted: only an older signature is refused.
    constexpr std::uint64_t kKeptAt = 2000000000;
    const struct {
        const char* what;
        // The signing is a function because the key comes into being with each launcher, after
        // this table. Every signature here verifies against that key; what differs is the file
        // name and the time in its comment.
        std::function<std::string(const MinisignKey&, const std::string&)> sign;
        bool taken;
    } cases[] = {
        {"another operator's configuration",
         [](const MinisignKey& k, const std::string& x) { return k.Sign("wt1.xml", x); }, false},
        {"signed before the kept copy",
         [](const MinisignKey& k, const std::string& x) { return k.SignAt("wt2.xml", x, kKeptAt - 1); }, false},
        {"comment that names no file",
         [](const MinisignKey& k, const std::string& x) { return k.Sign("wt2.xml", x, false, "wt2.xml 2027-01-15"); },
         false},
        {"signed with the kept copy",
         [](const MinisignKey& k, const std::string& x) { return k.SignAt("wt2.xml", x, kKeptAt); }, true},
        {"signed after the kept copy",
         [](const MinisignKey& k, const std::string& x) { return k.SignAt("wt2.xml", x, kKeptAt + 1); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignedLauncher l;
        ServeSigned(l.server, "/xml/update/qd.xml", Manifest("false"), l.key.Sign("qd.xml", Manifest("false")));
        ServeSigned(l.server, "/xml/wt2.xml", Config("http://login/new"), c.sign(l.key, Config("http://login/new")));
        ASSERT_TRUE(platform::ForceDirectories(l.dir / "temp"));
        WriteText(l.dir / "temp/wt2.xml", Config("http://login/kept"));
        WriteText(l.dir / "temp/wt2.xml.minisig", l.key.SignAt("wt2.xml", Config("http://login/kept"), kKeptAt));
        l.Create();
        ASSERT_TRUE(l.Settle());
        if (c.taken) {
            EXPECT_EQ(l.view.page, "http://login/new");
            EXPECT_EQ(ReadText(l.dir / "temp/wt2.xml"), Config("http://login/new"));
        } else {
            EXPECT_TRUE(l.view.Logged("caption:下载配置文件时失败,请检查您的网络环境是否正常"));
            EXPECT_EQ(l.view.caption, "从本地缓存加载配置文件成功");
            EXPECT_EQ(l.view.page, "http://login/kept");
            EXPECT_EQ(ReadText(l.dir / "temp/wt2.xml"), Config("http://login/kept"));
        }
    }
}

// An old signed manifest cannot hold a launcher back, nor another signed file pass as one.
TEST(SignedUpdates, ManifestSignedForAnotherNameOrBeforeTheKeptOneIsAFailedVersionCheck) {
    constexpr std::uint64_t kKeptAt = 2000000000;
    // The first case is signed one second after the kept manifest, so its age cannot be the reason
    // for the refusal, only its name. The second has the right name and is one second too old.
    const struct {
        const char* what;
        std::string name;
        std::uint64_t signedAt;
    } cases[] = {
        {"signed as a configuration", "wt2.xml", kKeptAt + 1},
        {"signed before the kept manifest", "qd.xml", kKeptAt - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignedLauncher l;
        // The replayed manifest would skip the update the kept one announced.
        ServeSigned(l.server, "/xml/update/qd.xml", Manifest("false"),
                    l.key.SignAt(c.name, Manifest("false"), c.signedAt));
        ServeSigned(l.server, "/xml/wt2.xml", Config("http://login/wt2"),
                    l.key.Sign("wt2.xml", Config("http://login/wt2")));
        ASSERT_TRUE(platform::ForceDirectories(l.dir / "temp"));
        // The kept manifest announces version 9.0 while the served one says "false". The
        // difference shows in the stored file, which must still be the one kept.
        const std::string kept = Manifest("true", "9.0", l.server.BaseUrl() + "dl/setup.exe", Sha256("x"));
        WriteText(l.dir / "temp/qd.xml", kept);
        WriteText(l.dir / "temp/qd.xml.minisig", l.key.SignAt("qd.xml", kept, kKeptAt));
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_TRUE(l.view.Logged("caption:检查新版本时失败"));
        EXPECT_EQ(ReadText(l.dir / "temp/qd.xml"), kept);
        EXPECT_EQ(l.view.page, "http://login/wt2");
    }
}

// A kept configuration whose kept signature no longer verifies (changed on disk, or
// signed by another key) is not used.
TEST(SignedUpdates, KeptConfigurationIsUsedOnlyWhileItsSignatureVerifies) {
    MinisignKey other;
    // Each case spoils one side of the pair: the text, the key that signed it, or the presence of
    // a signature. The configuration is not served at all, so the stored copy is the only one that
    // could supply a page.
    const struct {
        const char* what;
        bool tamperCopy;
        bool otherKey;
        bool withSignature;
    } cases[] = {
        {"copy changed after signing", true, false, true},
        {"copy signed by another key", false, true, true},
        {"copy without signature", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignedLauncher l;
        ServeSigned(l.server, "/xml/update/qd.xml", Manifest("false"), l.key.Sign("qd.xml", Manifest("false")));
        ASSERT_TRUE(platform::ForceDirectories(l.dir / "temp"));
        const std::string kept = Config("http://login/kept");
        WriteText(l.dir / "temp/wt2.xml", c.tamperCopy ? Config("http://login/changed") : kept);
        if (c.withSignature)
            WriteText(l.dir / "temp/wt2.xml.minisig", (c.otherKey ? other : l.key).Sign("wt2.xml", kept));
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_EQ(l.view.caption, "下载配置文件时失败,请检查您的网络环境是否正常");
        EXPECT_EQ(l.view.page, l.LocalPage());
        // With the copy refused, the state is the same as without a copy: the failure text, the
        // local page and no page buttons.
        EXPECT_FALSE(l.view.enabled["btnMall"]);
    }
}

// The installation script that cannot start or fails counts as a failed installer
// download: its text, then the configuration step; one that succeeds changes nothing.
TEST(Installer, ScriptThatCannotStartOrFailsIsAFailedInstallerDownload) {
    // `ends` has three values: true and false are reported through the stored callback, none
    // leaves the script running or, with `startFails`, not started.
    const struct {
        const char* what;
        bool startFails;
        std::optional<bool> ends; // none: still running
    } cases[] = {
        {"cannot start", true, std::nullopt},
        {"ends with a failure status", false, false},
        {"succeeds", false, true},
        {"still running", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l;
        l.DataFile(kOperators);
        l.view.startFails = c.startFails;
        l.ServeManifest(Manifest("true", "9.0", l.server.BaseUrl() + "dl/setup.exe"));
        l.ServeConfig("wt2", Config("http://login/wt2"));
        l.server.Put("/dl/setup.exe", "installer");
        l.Create();
        ASSERT_TRUE(l.Settle());
        ASSERT_TRUE(l.view.Logged(l.InstallCommand()));
        if (c.ends) {
            // Checks that the controller handed over a callback before it is called; calling an
            // empty std::function throws.
            ASSERT_TRUE(l.view.installEnded);
            l.view.installEnded(*c.ends);
            // A failure starts the configuration download only now, after the first Settle has
            // returned, so the loop has to be turned again.
            ASSERT_TRUE(l.Settle());
        }
        // Comparing an optional with false is true only when it holds false. A script still
        // running has no value and does not count as failed.
        const bool failed = c.startFails || c.ends == false;
        EXPECT_EQ(l.view.Logged("caption:下载新版本时失败"), failed);
        EXPECT_EQ(l.form->UpdateState(), failed ? usUpdateConfig : usDownloadNewVersion);
        EXPECT_EQ(l.view.page, failed ? "http://login/wt2" : l.LocalPage());
        EXPECT_EQ(l.view.enabled["btnMall"], failed);
    }
}

TEST(SignedUpdates, InstallerNeedsTheDigestOfTheSignedManifest) {
    // With a key in use, a manifest without a digest is refused before the installer is asked for,
    // whereas the unsigned tests run one without it. A wrong digest can be noticed only after the
    // download, hence the difference in `downloaded`.
    const struct {
        const char* what;
        std::string digest;       // in the manifest
        bool runs;
        bool downloaded;
    } cases[] = {
        {"digest matches", Sha256("installer bytes"), true, true},
        {"digest does not match", Sha256("other bytes"), false, true},
        {"no digest", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignedLauncher l;
        const std::string manifest = Manifest("true", "9.0", l.server.BaseUrl() + "dl/setup.exe", c.digest);
        ServeSigned(l.server, "/xml/update/qd.xml", manifest, l.key.Sign("qd.xml", manifest));
        ServeSigned(l.server, "/xml/wt2.xml", Config("http://login/wt2"),
                    l.key.Sign("wt2.xml", Config("http://login/wt2")));
        l.server.Put("/dl/setup.exe", "installer bytes");
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_EQ(l.Requested("/dl/setup.exe"), c.downloaded);
        EXPECT_EQ(l.view.Logged(l.InstallCommand()), c.runs);
        if (c.runs) {
            EXPECT_EQ(l.form->UpdateState(), usDownloadNewVersion);
        } else {
            EXPECT_TRUE(l.view.Logged("caption:下载新版本时失败"));
            EXPECT_EQ(l.view.page, "http://login/wt2");
            // A file that failed its digest must not stay under the name the installation script
            // works with.
            EXPECT_FALSE(platform::FileExists(l.InstallerFile()));
        }
    }
}

// ---------------------------------------------------------------------------------------
// The download bar's hint
// ---------------------------------------------------------------------------------------

TEST(TransferHint, RateAndTimeLeft) {
    using std::chrono::seconds;
    // Minutes are rounded up: 61 s gives 2 min, and 7505 s, which is 2 h 5 min 5 s, gives 2 h 6
    // min. Below 60 the seconds are shown. The unit is chosen before rounding, so 999999 stays in
    // kB and reads 1000.0. With no time known, that half of the text is left out.
    const struct {
        double rate;
        std::optional<seconds> left;
        const char* text;
    } cases[] = {
        {12.3e6, seconds(60), "12.3 MB/s, 1 min left"},
        {12.34e6, seconds(61), "12.3 MB/s, 2 min left"},
        {850, std::nullopt, "850 B/s"},
        {1500, seconds(7505), "1.5 kB/s, 2 h 6 min left"},
        {999999, seconds(0), "1000.0 kB/s, 0 s left"},
        {2e6, seconds(59), "2.0 MB/s, 59 s left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferHint(c.rate, c.left), c.text);
}

// The installer's download shows its rate and time left on the bar; the next step's bar
// starts without one.
TEST(TransferHint, ShownWhileTheInstallerComesAndClearedByTheNextStep) {
    Launcher l;
    // Without a minimum time between hints, even a quick local transfer produces some. The 4 MiB
    // body gives it several reports to produce them from.
    l.settings.ProgressHintInterval = 0ms;
    l.DataFile(kOperators);
    l.ServeManifest(Manifest("true", "2.0", l.server.BaseUrl() + "dl/setup.exe"));
    l.server.Put("/dl/setup.exe", std::string(4 << 20, 'i'));
    l.Create();
    ASSERT_TRUE(l.Settle());
    ASSERT_TRUE(l.view.Logged(l.InstallCommand()));
    // The first hints may be empty or lack the time, so the search goes for one that has text
    // after the rate.
    const auto shown = std::find_if(l.view.hints.begin(), l.view.hints.end(),
                                    [](const std::string& h) { return h.find("/s, ") != std::string::npos; });
    ASSERT_NE(shown, l.view.hints.end());
    EXPECT_NE(shown->find(" left"), std::string::npos) << *shown;
    EXPECT_EQ(l.view.hints.front(), "") << "each step's bar starts without a hint";
}

// ---------------------------------------------------------------------------------------
// Conditional requests and retries
// ---------------------------------------------------------------------------------------

// On the next start the server answers 304 for the kept manifest and configuration: each
// counts as its step's download of the kept copy, and the player meets the same road.
// With signed updates the kept copy must verify against the signature just fetched.
TEST(Conditional, KeptCopiesAnswered304AreTheStepsDownloads) {
    for (const bool signedFiles : {false, true}) {
        SCOPED_TRACE(signedFiles ? "signed" : "unsigned");
        // Used for both halves because it already brings the data file. The unsigned half empties
        // the key again, and the permission for unsigned files set by the base class then applies.
        SignedLauncher l;
        if (signedFiles) {
            ServeSigned(l.server, "/xml/update/qd.xml", Manifest("false"), l.key.Sign("qd.xml", Manifest("false")));
            ServeSigned(l.server, "/xml/wt2.xml", Config("http://login/wt2"), l.key.Sign("wt2.xml", Config("http://login/wt2")));
        } else {
            l.settings.UpdatePublicKey = "";
            l.ServeManifest(Manifest("false"));
            l.ServeConfig("wt2", Config("http://login/wt2"));
        }
        l.Create();
        ASSERT_TRUE(l.Settle());
        // Taken before Restart, which clears the log. The server's answers are not cleared, so
        // their number marks where the second run begins.
        const auto firstRoad = FoldProgress(l.view.log);
        const auto firstAnswers = l.server.Answers().size();
        l.Restart();
        ASSERT_TRUE(l.Settle());
        // The folded logs must be equal, so a step answered by 304 also has to bring its bar to
        // 100 and show the same texts as a real download.
        EXPECT_EQ(FoldProgress(l.view.log), firstRoad);
        EXPECT_EQ(l.view.page, "http://login/wt2");
        const auto answers = l.server.Answers();
        const std::vector<std::string> second(answers.begin() + static_cast<std::ptrdiff_t>(firstAnswers),
                                              answers.end());
        if (signedFiles) {
            // The signature is fetched in full on the second run too, and only the file itself is
            // asked for conditionally. The stored copy is thus checked against what the server
            // signs now.
            EXPECT_EQ(second, (std::vector<std::string>{"/xml/update/qd.xml.minisig 200", "/xml/update/qd.xml 304",
                                                        "/xml/wt2.xml.minisig 200", "/xml/wt2.xml 304"}));
        } else {
            EXPECT_EQ(second, (std::vector<std::string>{"/xml/update/qd.xml 304", "/xml/wt2.xml 304"}));
        }
    }
}

// A kept copy that the fresh signature does not cover is refused even when the server
// says it has not changed: the step fails and the kept copy is not used.
TEST(Conditional, A304ForACopyTheSignatureDoesNotCoverIsAFailedDownload) {
    SignedLauncher l;
    MinisignKey other;
    ServeSigned(l.server, "/xml/update/qd.xml", Manifest("false"), l.key.Sign("qd.xml", Manifest("false")));
    ServeSigned(l.server, "/xml/wt2.xml", Config("http://login/wt2"), l.key.Sign("wt2.xml", Config("http://login/wt2")));
    l.Create();
    ASSERT_TRUE(l.Settle());
    // The server now signs with another key (or its signature was swapped on the way).
    l.server.Put("/xml/wt2.xml.minisig", other.Sign("wt2.xml", Config("http://login/wt2")));
    l.Restart();
    ASSERT_TRUE(l.Settle());
    // Shows that the refusal came after a 304: the server confirmed the file, and the signature
    // alone made the step fail.
    EXPECT_EQ(l.server.Answers().back(), "/xml/wt2.xml 304");
    EXPECT_TRUE(l.view.Logged("caption:下载配置文件时失败,请检查您的网络环境是否正常"));
    // The fallback is possible because the refused signature did not replace the stored one, which
    // still fits the stored file.
    EXPECT_EQ(l.view.caption, "从本地缓存加载配置文件成功") << "the kept copy with its kept signature";
}

// An installer download cut off in an earlier run (here by a stop request, as when the
// launcher is closed) continues where it stopped at the next start: nginx sends only the
// rest, and the whole file passes the manifest's digest and size.
TEST(Resume, AnInstallerCutOffEarlierContinuesAtTheNextStart) {
    TempDir site;
    std::string installer(4 << 20, '\0');
    // The bytes change with their position, so a file joined at the wrong place would differ from
    // the original. With equal bytes throughout, such an error would go unnoticed.
    for (size_t i = 0; i < installer.size(); ++i)
        installer[i] = static_cast<char>(i * 2654435761u >> 13);
    WriteText(site / "setup.exe", installer);
    test::NginxServer nginx({{site.path()}, false, ""});
    const std::string url = nginx.HttpUrl("setup.exe");

    Launcher l;
    l.DataFile(kOperators);
    // Digest and size describe the entire installer, so both are checks on the joined file and not
    // on the part sent last.
    l.ServeManifest(Manifest("true", "2.0", url, Sha256(installer), std::to_string(installer.size())));
    ASSERT_TRUE(platform::ForceDirectories(l.dir / "temp"));
    net::TDownloadOptions earlier;
    earlier.Resume = true;
    earlier.ProgressInterval = 0ms;
    // Uses the same address and the same target file as the launcher will, since the continuation
    // depends on finding the partial file beside that target. No form exists yet; the loop alone
    // carries this transfer.
    auto cut = net::TFileDownLoadThread::Create(
        l.loop, url, l.InstallerFile(),
        [&](net::TFileDownLoadThread& sender, std::uint32_t p, std::uint32_t) {
            // Stops from the first report at or past the middle, so at least 2 MiB have arrived
            // and the rest is at most half of the file.
            if (p >= installer.size() / 2) sender.Terminate();
        },
        nullptr, nullptr, earlier);
    // The transfer object is gone once its pointer has expired; until then the partial file might
    // still be written to.
    ASSERT_TRUE(l.RunUntil([&] { return cut.expired(); }));
    ASSERT_TRUE(platform::FileExists(l.InstallerFile() + ".partial"));
    // nginx logs the cut request once it has seen the client go, which may come later.
    ASSERT_TRUE(l.RunUntil([&] { return !nginx.Log().empty(); }));
    // Remembered so that the request made by the launcher can be told from the one that was cut.
    const auto before = nginx.Log().size();

    l.Create();
    ASSERT_TRUE(l.Settle());
    EXPECT_EQ(l.view.log.back(), l.InstallCommand());
    EXPECT_EQ(ReadText(l.InstallerFile()), installer);
    const auto log = nginx.Log();
    ASSERT_EQ(log.size(), before + 1);
    // Status 206 means that a range was sent. The 1024 bytes above the half leave room for the
    // response headers; a download from the start would send more than twice that amount.
    EXPECT_EQ(log.back().status, 206);
    EXPECT_LT(log.back().bytesSent, installer.size() / 2 + 1024);
    EXPECT_FALSE(platform::FileExists(l.InstallerFile() + ".partial"));
}

// A busy server (503) is asked again: the player does not see the version check fail.
TEST(Retries, ABusyServerIsAskedAgainBeforeTheStepFails) {
    // One first attempt and three retries make four in all. Two busy answers are outlasted by the
    // third attempt, while ten use up the four and the step fails. The expected number of 503
    // answers is therefore min(2, 4) = 2 and min(10, 4) = 4. Both runs still reach the login page.
    for (const int failures : {2, 10}) {
        SCOPED_TRACE(std::to_string(failures) + " busy answers");
        Launcher l;
        l.DataFile(kOperators);
        l.ServeManifest(Manifest("false"));
        l.ServeConfig("wt2", Config("http://login/wt2"));
        l.server.FailNext("/xml/update/qd.xml", failures);
        l.Create();
        ASSERT_TRUE(l.Settle());
        EXPECT_EQ(l.view.Logged("caption:检查新版本时失败"), failures > 3);
        EXPECT_EQ(l.view.page, "http://login/wt2");
        const auto answers = l.server.Answers();
        EXPECT_EQ(std::count(answers.begin(), answers.end(), "/xml/update/qd.xml 503"), std::min(failures, 4));
    }
}

} // namespace
} // namespace zor::launcher
