// The whole road with the real programs: a program folder as the build assembles it, the
// demo update server with its installer, the launcher and the game shell, on the GUI bench.
// The launcher is the delivered build except that its update server is the test's.

#include "DemoRoad.h"
#include "launcher/util/FileVersion.h"
#include "platform/Files.h"
#include "launcher/LauncherData.h"
#include "tests/support/NginxServer.h"
#include "tests/launcher/windows/WindowsTestSupport.h"

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace zor::test::e2e {
namespace {

namespace fs = std::filesystem;
using namespace zor::test::gui;
using launcher::GetFileVersionString;
using zor::test::NginxServer;

constexpr const char* kPlayer = "xiaoming";

// A fresh copy of the built program folder, with the launcher that takes its update
// server from the environment.
struct Folder {
    Folder() {
        CopyProgramFolder(ZOR_E2E_PROGRAM_FOLDER, program);
        fs::copy_file(ZOR_E2E_ZORGAME, program + "/ZorGame", fs::copy_options::overwrite_existing);
    }
    std::map<std::string, std::string> Env(const std::string& server) const {
        return {{"ZOR_UPDATE_SERVER_BASE_URL", server}};
    }
    std::string File(const std::string& name) const { return program + "/" + name; }

    TempFolder root;
    std::string program = root / "程序";  // a folder name the player's language may give
};

// The update server of a road: the demo server, or nginx serving the demo site as an
// operator would. nginx gives the launcher its files over https (with the test's
// certificate authority, which the launcher under test is told to trust besides the
// system's store), and the pages over http for the web views, which trust the system's
// store alone.
enum class SiteServer { Demo, Nginx };
void PrintTo(SiteServer kind, std::ostream* out) {
    *out << (kind == SiteServer::Demo ? "demo server" : "nginx");
}

// The demo site as the build made it, served at an address of the moment: the build's own
// address in its manifests and configurations becomes the server's, and they are signed
// again with the build's demo key, which the launcher under test has built in.
class Site {
public:
    // `prepare` may change the copy before it is served and signed.
    explicit Site(bool update, SiteServer kind = SiteServer::Demo,
                  const std::function<void(const std::string& site)>& prepare = {}) {
        fs::copy(ZOR_E2E_DEMO_SITE, copy_.path() + "site", fs::copy_options::recursive);
        if (prepare) prepare(copy_ / "site");
        std::vector<std::string> folders;
        if (update) folders.push_back(copy_ / "site/update");
        folders.push_back(copy_ / "site/server");
        std::string pages, updates;
        if (kind == SiteServer::Demo) {
            demo_ = std::make_unique<DemoServer>(ZOR_E2E_DEMO_SERVER, folders);
            pages = updates = demo_->BaseUrl();
        } else {
            nginx_ = std::make_unique<NginxServer>(NginxServer::Options{folders, /*https=*/true, ""});
            pages = nginx_->HttpUrl();
            updates = nginx_->HttpsUrl();
        }
        for (const auto& entry : fs::recursive_directory_iterator(copy_ / "site")) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".xml" && !(nginx_ && (ext == ".html" || ext == ".htm"))) continue;
            // The manifest names the installer on the update server; everything else names pages.
            const std::string& base = entry.path().filename() == "qd.xml" ? updates : pages;
            std::string text = ReadFile(entry.path());
            for (const std::string_view from : {std::string_view(ZOR_E2E_BUILD_BASE), std::string_view("{base}")}) {
                for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), base);
            }
            WriteFile(entry.path(), text);
            if (ext != ".xml" || std::string_view(ZOR_E2E_DEMO_SECRET_KEY).empty()) continue;
            ChildProcess sign({"minisign", "-S", "-s", ZOR_E2E_DEMO_SECRET_KEY, "-m", entry.path()});
            if (sign.WaitForExit() != 0) throw std::runtime_error("cannot sign " + entry.path().string());
        }
    }
    const std::string& BaseUrl() const { return demo_->BaseUrl(); }
    std::map<std::string, std::string> Env() const {
        if (demo_) return {{"ZOR_UPDATE_SERVER_BASE_URL", demo_->BaseUrl()}};
        return {{"ZOR_UPDATE_SERVER_BASE_URL", nginx_->HttpsUrl()}, {"ZOR_UPDATE_CA_FILE", nginx_->CaFile()}};
    }
    // Request lines as the demo server logs them ("GET /xml/update/qd.xml 200 312").
    std::vector<std::string> Log() const {
        if (demo_) return demo_->Log();
        std::vector<std::string> log;
        for (const auto& r : nginx_->Log()) log.push_back(fmt::format("{} {} {} {}", r.method, r.path, r.status, r.bytesSent));
        return log;
    }
    bool Served(std::string_view path) const {
        if (demo_) return demo_->Served(path);
        for (const std::string& line : Log()) {
            if (line.starts_with("GET " + std::string(path) + " 20")) return true;
        }
        return false;
    }
    void Stop() { demo_->Stop(); }

private:
    TempFolder copy_;
    std::unique_ptr<DemoServer> demo_;
    std::unique_ptr<NginxServer> nginx_;
};

class EndToEndRoad : public ::testing::TestWithParam<SiteServer> {};

INSTANTIATE_TEST_SUITE_P(Servers, EndToEndRoad, ::testing::Values(SiteServer::Demo, SiteServer::Nginx),
                         [](const auto& info) { return info.param == SiteServer::Demo ? "DemoServer" : "Nginx"; });

std::string Sha256(const std::string& data) {
    g_autofree gchar* hex =
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, data.data(), static_cast<gssize>(data.size()));
    return hex;
}

bool Contains(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_P(EndToEndRoad, LoginHandsOverToTheGameShellWhichGreetsThePlayerAndStartsTheCompanionOnQuit) {
    Folder f;
    Site server(false, GetParam());
    // The recording companion beside the game shell.
    WriteFile(f.File("澜川"), "#!/bin/sh\necho started >> \"$(dirname \"$0\")/澜川.ran\"\n");
    fs::permissions(f.File("澜川"), fs::perms::owner_all);

    LauncherRun launcher(f.program, server.Env());
    ASSERT_TRUE(launcher.WaitForLoginPage()) << launcher.Output();
    const auto window = launcher.WaitForWindow();
    ASSERT_TRUE(window) << launcher.Output();
    EXPECT_EQ(PageButtonEnabled("官网"), true);
    launcher.LogIn(*window, kPlayer, "secret");

    EXPECT_EQ(launcher.Process().WaitForExit(), 0) << launcher.Output();
    const auto game = WaitForGameWindow();
    ASSERT_TRUE(game) << launcher.Output();
    // The cookie the login page set in the launcher reached the game shell's page.
    EXPECT_TRUE(WaitForGameText(std::string("欢迎你，") + kPlayer)) << launcher.Output();
    EXPECT_TRUE(server.Served("/game/play_for_zor_pc_client"));
    EXPECT_FALSE(fs::exists(f.File("澜川.ran")));

    ASSERT_TRUE(QuitGame(*game));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(f.File("澜川.ran")) == "started\n"; }));
    const auto texts = launcher.InfoTexts();
    EXPECT_FALSE(texts.empty());
    EXPECT_FALSE(Contains(texts, "检查新版本时失败")) << launcher.Output();
}

// The installer ends the running launcher once the new version is in place, removes its
// download and starts the launcher again, which finds no update and shows the login page.
TEST_P(EndToEndRoad, NewerVersionIsInstalledAndTheInstallerStartsTheLauncherAgain) {
    Folder f;
    Site server(true, GetParam());
    ASSERT_EQ(GetFileVersionString(f.File("霁岩")), "1.0.0.6");
    const std::size_t runLog = LauncherRun::RunLogSize();
    LauncherRun launcher(f.program, server.Env());
    ASSERT_TRUE(launcher.WaitForExit()) << launcher.Output();
    EXPECT_EQ(GetFileVersionString(f.File("霁岩")), "1.0.0.7") << launcher.Output();
    EXPECT_TRUE(server.Served("/download/jiyan-setup-1.0.0.7.exe"));
    EXPECT_FALSE(fs::exists(f.File("temp/霁岩安装包.exe")));
    for (const auto& entry : fs::directory_iterator(f.program))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".install.")) << entry.path();
    EXPECT_EQ(launcher.Output().find("/pages/login.html"), std::string::npos) << "no login page before";

    const auto second = LauncherRun::WaitForRestart(f.program, runLog, launcher.Process().Pid());
    ASSERT_TRUE(second) << "the installer did not start the launcher again";
    EXPECT_TRUE(second->WaitForLoginPage()) << second->Output();
    const auto log = server.Log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("GET /download/"); }),
              1)
        << "the second start finds no update";
    second->Kill();
    second->WaitForExit();
}

// An installer that fails (here one that carries no archive, announced with its own
// digest): the launcher counts it as a failed installer download and goes on to the
// login page; the game stays as it was.
TEST(EndToEnd, FailingInstallerIsAFailedDownloadAndTheLoginPageFollows) {
    Folder f;
    Site server(true, SiteServer::Demo, [](const std::string& site) {
        const std::string installer = site + "/update/download/jiyan-setup-1.0.0.7.exe";
        const std::string manifest = site + "/update/xml/update/qd.xml";
        std::string bytes = ReadFile(installer);
        const std::string old = Sha256(bytes);
        bytes = bytes.substr(0, bytes.find("__ZOR_ARCHIVE_BELOW__\n"));
        WriteFile(installer, bytes);
        std::string text = ReadFile(manifest);
        ASSERT_NE(text.find(old), std::string::npos);
        text.replace(text.find(old), old.size(), Sha256(bytes));
        WriteFile(manifest, text);
    });
    LauncherRun launcher(f.program, f.Env(server.BaseUrl()));
    ASSERT_TRUE(launcher.WaitForLoginPage()) << launcher.Output();
    EXPECT_TRUE(server.Served("/download/jiyan-setup-1.0.0.7.exe"));
    const auto texts = launcher.InfoTexts();
    EXPECT_TRUE(Contains(texts, "下载新版本时失败")) << launcher.Output();
    EXPECT_EQ(GetFileVersionString(f.File("霁岩")), "1.0.0.6");
    EXPECT_TRUE(launcher.Running());
    launcher.Kill();
    launcher.WaitForExit();
}

// The installation script with a damaged download: the installer fails and the installed
// game stays as it was, with nothing of the attempt left in the program folder.
TEST(EndToEnd, DamagedInstallerReplacesNothing) {
    const std::string installer =
        ReadFile(std::string(ZOR_E2E_DEMO_SITE) + "/update/download/jiyan-setup-1.0.0.7.exe");
    const size_t archive = installer.find("__ZOR_ARCHIVE_BELOW__\n");
    ASSERT_NE(archive, std::string::npos);
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"archive cut short", installer.substr(0, archive + 22 + (installer.size() - archive - 22) / 2)},
        {"no archive", installer.substr(0, archive)},
        {"not gzip", installer.substr(0, archive + 22) + "this is not an archive\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        const std::string before = ReadFile(f.File("霁岩"));
        WriteFile(f.File("temp/霁岩安装包.exe"), c.content);
        ChildProcess script({"/bin/sh", f.File("bin/install.bat")}, {}, "/");
        const auto status = script.WaitForExit();
        ASSERT_TRUE(status);
        EXPECT_NE(*status, 0) << script.Output();
        EXPECT_EQ(ReadFile(f.File("霁岩")), before);
        for (const auto& entry : fs::directory_iterator(f.program))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".install.")) << entry.path();
    }
    // The whole installer, for comparison, does install.
    Folder f;
    WriteFile(f.File("temp/霁岩安装包.exe"), installer);
    ChildProcess script({"/bin/sh", f.File("bin/install.bat")}, {}, "/");
    EXPECT_EQ(script.WaitForExit(), 0) << script.Output();
    EXPECT_EQ(GetFileVersionString(f.File("霁岩")), "1.0.0.7");
    EXPECT_TRUE(fs::status(f.File("霁岩")).permissions() == (fs::status(f.File("ZorGame")).permissions()));
}

// The update server is down; the game site (login page) is up.
TEST(EndToEnd, ServerDownFallsBackToTheKeptConfiguration) {
    struct Case {
        const char* what;
        bool kept;
        const char* text;
        bool loginPage;
    };
    const Case cases[] = {
        {"kept from an earlier run", true, "从本地缓存加载配置文件成功", true},
        {"none kept", false, "下载配置文件时失败,请检查您的网络环境是否正常", false},
    };
    Site site(false);
    std::string down;
    {
        Site gone(false);
        down = gone.BaseUrl();
        gone.Stop();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        if (c.kept) {
            httplib::Client client(site.BaseUrl().substr(0, site.BaseUrl().size() - 1));
            for (const std::string name : {"zone1.xml", "zone1.xml.minisig"}) {
                const auto kept = client.Get("/xml/" + name);
                ASSERT_TRUE(kept && kept->status == 200) << name;
                WriteFile(f.File("temp/" + name), kept->body);
            }
        }
        LauncherRun launcher(f.program, f.Env(down));
        ASSERT_TRUE(launcher.WaitForMarker("ZorGame: lblInfo ", c.text)) << launcher.Output();
        const auto texts = launcher.InfoTexts();
        const auto failed = std::find(texts.begin(), texts.end(), "检查新版本时失败");
        ASSERT_NE(failed, texts.end()) << launcher.Output();
        EXPECT_NE(std::find(failed, texts.end(), c.text), texts.end()) << "after the failed version check";
        if (c.loginPage) {
            EXPECT_TRUE(launcher.WaitForLoginPage()) << launcher.Output();
        }
        launcher.Process().Kill();
        launcher.Process().WaitForExit();
    }
}

TEST(EndToEnd, DeliveredOperatorFileIsMergedAndSelectedAtStart) {
    Folder f;
    Site server(false);
    WriteFile(f.File("qd.dat"),
              R"(<?xml version="1.0" encoding="UTF-8"?><update><operator name="霁岩新区" url="zone2"/></update>)");
    LauncherRun launcher(f.program, f.Env(server.BaseUrl()));
    ASSERT_TRUE(launcher.WaitForMarker("ZorGame: DocumentComplete ", "login.html?zone=zone2")) << launcher.Output();
    EXPECT_FALSE(fs::exists(f.File("qd.dat")));
    launcher::TOperatorList list;
    ASSERT_EQ(launcher::LoadOperatorList(f.File("bin/qd.dat"), list), launcher::TOperatorListOutcome::Loaded);
    EXPECT_EQ(list.Keys, (std::vector<std::string>{"zone1", "zone2", "test", "zone2"}));
    EXPECT_EQ(list.Default, 3);
    EXPECT_TRUE(server.Served("/xml/zone2.xml"));
}

// Two installations run side by side; a second start of the same folder brings the first
// one's window to the front and ends. The windows carry the class the desktop entry names.
TEST(EndToEnd, OneLauncherPerProgramFolder) {
    Folder a, b;
    Site server(false);
    LauncherRun first(a.program, a.Env(server.BaseUrl()));
    ASSERT_TRUE(first.WaitForLoginPage()) << first.Output();
    LauncherRun other(b.program, b.Env(server.BaseUrl()));
    ASSERT_TRUE(other.WaitForLoginPage()) << "another folder's launcher runs on its own\n" << other.Output();
    LauncherRun again(a.program, a.Env(server.BaseUrl()));
    EXPECT_EQ(again.Process().WaitForExit(), 0) << again.Output();
    EXPECT_EQ(again.Output().find("TFrmOverLayer.FormCreate"), std::string::npos) << again.Output();
    std::vector<WindowInfo> launchers;
    for (const WindowInfo& w : FindWindows("霁岩")) {
        if (w.title == "霁岩" && !w.popup) launchers.push_back(w);
    }
    ASSERT_EQ(launchers.size(), 2u);
    EXPECT_TRUE(first.Process().Running());
    EXPECT_TRUE(other.Process().Running());

    ChildProcess wmClass({"xprop", "-id", std::to_string(launchers.front().id), "WM_CLASS"});
    ASSERT_EQ(wmClass.WaitForExit(), 0);
    EXPECT_EQ(wmClass.Output(), "WM_CLASS(STRING) = \"org.zor.ZorGame\", \"org.zor.ZorGame\"\n");
    const std::string entry = ReadFile(std::string(ZOR_E2E_SOURCE_DIR) + "/assets/desktop/org.zor.ZorGame.desktop.in");
    EXPECT_NE(entry.find("\nStartupWMClass=org.zor.ZorGame\n"), std::string::npos);
}

// scripts/install.sh into a temporary prefix, with the bench's XDG folders as the user's.
TEST(EndToEnd, InstallAndUninstallForTheUser) {
    TempFolder root;
    const std::string prefix = root / "游戏/霁岩";
    const std::string data = Bench::Current()->Environment().at("XDG_DATA_HOME");
    const std::string entry = data + "/applications/org.zor.ZorGame.desktop";
    const std::string webData = data + "/zor";
    const std::string script = std::string(ZOR_E2E_SOURCE_DIR) + "/scripts/install.sh";
    {
        ChildProcess install({script, "--no-build", "--build-dir", ZOR_E2E_BUILD_DIR, "--prefix", prefix});
        ASSERT_EQ(install.WaitForExit(std::chrono::minutes(5)), 0) << install.Output();
    }
    for (const char* file : {"ZorGame", "qdgame", "霁岩", "bin/qd.dat", "bin/霁岩.mht", "bin/install.bat"})
        EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
    EXPECT_TRUE(fs::is_directory(prefix + "/temp"));
    EXPECT_EQ(access(prefix.c_str(), W_OK), 0);
    // Nothing for publishers or tests in the player's folder.
    for (const auto& e : fs::recursive_directory_iterator(prefix)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name != "zorxml" && name != "zor-demo-server" && name.find("test") == std::string::npos)
            << e.path();
    }
    const char* icons[] = {"16x16/apps/org.zor.ZorGame.png",   "32x32/apps/org.zor.ZorGame.png",
                           "48x48/apps/org.zor.ZorGame.png",   "64x64/apps/org.zor.ZorGame.png",
                           "128x128/apps/org.zor.ZorGame.png", "256x256/apps/org.zor.ZorGame.png",
                           "scalable/apps/org.zor.ZorGame.svg"};
    for (const char* icon : icons)
        EXPECT_TRUE(fs::exists(data + "/icons/hicolor/" + icon)) << icon;
    {
        ChildProcess validate({"desktop-file-validate", entry});
        EXPECT_EQ(validate.WaitForExit(), 0) << validate.Output();
        EXPECT_EQ(validate.Output(), "");
    }
    // The Exec line, as a desktop starts it: the quoted path of the launcher.
    const std::string text = ReadFile(entry);
    const std::string exec = "\nExec=\"" + prefix + "/ZorGame\"\nPath=" + prefix + "\n";
    ASSERT_NE(text.find(exec), std::string::npos) << text;
    for (const char* key : {"\nName=", "\nName[zh_CN]=霁岩\n", "\nGenericName=", "\nGenericName[zh_CN]=", "\nComment=",
                            "\nComment[zh_CN]=", "\nStartupWMClass=org.zor.ZorGame\n"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
    {
        ChildProcess game({prefix + "/ZorGame"}, {}, prefix);
        EXPECT_TRUE(WaitForAccessible("push button", "关闭")) << game.Output();
        game.Kill();
        game.WaitForExit();
    }
    ASSERT_TRUE(fs::is_directory(webData));
    {
        // The player's web data stays, and the uninstall says where it is.
        ChildProcess uninstall({script, "--uninstall", "--prefix", prefix});
        ASSERT_EQ(uninstall.WaitForExit(), 0) << uninstall.Output();
        EXPECT_NE(uninstall.Output().find("kept " + webData + " "), std::string::npos) << uninstall.Output();
        EXPECT_TRUE(fs::is_directory(webData));
    }
    EXPECT_FALSE(fs::exists(entry));
    for (const char* icon : icons)
        EXPECT_FALSE(fs::exists(data + "/icons/hicolor/" + icon)) << icon;
    EXPECT_TRUE(fs::is_directory(data)) << "folders that were there before stay";
    // What is left is only what the launcher wrote while it ran.
    if (fs::exists(prefix)) {
        for (const auto& e : fs::recursive_directory_iterator(prefix)) {
            const std::string rel = fs::relative(e.path(), prefix).string();
            EXPECT_TRUE(rel == "temp" || rel.starts_with("temp/") || rel == "bin") << rel;
        }
    }
    // Installed again and removed with --purge: the web data goes too.
    {
        ChildProcess install({script, "--no-build", "--build-dir", ZOR_E2E_BUILD_DIR, "--prefix", prefix});
        ASSERT_EQ(install.WaitForExit(std::chrono::minutes(5)), 0) << install.Output();
        ChildProcess purge({script, "--uninstall", "--purge", "--prefix", prefix});
        ASSERT_EQ(purge.WaitForExit(), 0) << purge.Output();
        EXPECT_NE(purge.Output().find("removed " + webData + "\n"), std::string::npos) << purge.Output();
    }
    EXPECT_FALSE(fs::exists(webData));
}

}  // namespace
}  // namespace zor::test::e2e
