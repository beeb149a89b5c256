// The launcher against the floor of its stack: time from process start to the login page
// loaded, and peak resident memory (see ProgramStartBench.h). The launcher goes its whole
// way there (local page, manifest, operator configuration, login page), the floor loads
// the login page at once; the launcher also writes "ZorGame: DocumentComplete <address>"
// on its debug channel then.
#include "ProgramStartBench.h"

#include <httplib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace {

namespace gui = zor::test::gui;

const char* const kOperators = R"(<?xml version="1.0" encoding="UTF-8"?>
<operators default="0"><operator name="电信一区" url="dx1"/></operators>)";

// The manifest (no update) and the operator configuration whose login page is the page.
void LauncherFiles(zor::test::HttpServer& server, zor::bench::PageServer& pages) {
    server.Route("/xml/update/qd.xml", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<?xml version="1.0"?><update><updata on-off="false" ver="1.0.0.1" url=""/></update>)",
                        "application/octet-stream");
    });
    server.Route("/xml/dx1.xml", [&pages](const httplib::Request&, httplib::Response& res) {
        res.set_content("<?xml version=\"1.0\"?><config><operator name=\"电信一区\" webPage=\"http://web.invalid/\" "
                        "loginPage=\"" + pages.Url() + "\" payPage=\"http://pay.invalid/\" bbsPage=\"http://bbs.invalid/\" "
                        "csPage=\"http://cs.invalid/\"/></config>",
                        "application/octet-stream");
    });
}

// Throws when the copy fails, so that a turn never measures a folder left incomplete.
void CopyFile(const std::string& from, const std::string& to, std::filesystem::perms mode) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, mode);
}

// The launcher's program folder: the program, its data file and its local page.
class ProgramFolder {
public:
    ProgramFolder() {
        ::mkdir((folder_ / "bin").c_str(), 0755);
        CopyFile(ZOR_ZORGAME, folder_ / "ZorGame", static_cast<std::filesystem::perms>(0755));
        CopyFile(ZOR_LOCAL_PAGE, folder_ / "bin/霁岩.mht", static_cast<std::filesystem::perms>(0644));
        std::ofstream(folder_ / "bin/qd.dat") << kOperators;
    }
    std::string Program() const { return folder_ / "ZorGame"; }

private:
    gui::TempFolder folder_;
};

} // namespace

int main(int argc, char** argv) {
    std::optional<ProgramFolder> launcher;
    return zor::bench::RunSideBySide(argc, argv, {
        .benchmarkName = "StartToLoginPage/ZorGame_vs_floor",
        .programName = "ZorGame",
        .floorProgram = ZOR_WEBVIEW_FLOOR,
        .routes = LauncherFiles,
        .prepare = [&launcher](zor::bench::PageServer& server) {
            launcher.emplace();
            return [&server, &launcher] {
                return std::make_unique<gui::ChildProcess>(
                    std::vector<std::string>{launcher->Program()},
                    std::map<std::string, std::string>{{"ZOR_UPDATE_SERVER_BASE_URL", server.BaseUrl()},
                                                       {"ZOR_TEST_ALLOW_UNSIGNED_UPDATES", "1"}});
            };
        },
    });
}
