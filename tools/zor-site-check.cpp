// zor-site-check: reads an update server's folder exactly as launchers will and says what
// each launcher would do with it, before it is published.
//
//   zor-site-check --key KEY [--operators FILE] [--base URL] [--game-version V]
//                  [--kept DIR] FOLDER...
//
// KEY is the launchers' minisign public key (its "RW..." line or its .pub file). The
// folders are searched in order for each file, as zor-demo-server serves them. It checks,
// with the launcher's own readers and signature code:
//  - the manifest xml/update/qd.xml: its size, its signature (valid for KEY, signed for
//    "qd.xml" in minisign's default trusted comment, not older than the copy kept in DIR),
//    its switch and version, and the installer it announces (address, SHA-256 and size,
//    when the address lies under URL, the launchers' update server);
//  - the configuration xml/<key>.xml of every operator key (from FILE, a data file such
//    as bin/qd.dat; without it every xml/*.xml): size, signature, the key itself and every
//    page address.
// Each finding is one line; exit status 0 when every launcher reaches a login page
// without a refusal or a wait, 1 otherwise, 2 for a wrong command line.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "launcher/util/FileVersion.h"
#include "platform/Files.h"
#include "launcher/LauncherData.h"
#include "launcher/OverLayerFrm.h"
#include "launcher/UpdateSignature.h"
#include "base/AsciiText.h"

namespace fs = std::filesystem;
using namespace zor::launcher;

namespace {

// ---------------------------------------------------------------------------------------
// The site and the report
// ---------------------------------------------------------------------------------------

struct TSite {
    std::vector<fs::path> folders;
    std::optional<TUpdateKey> key;
    std::string base;         // the launchers' update server, for the installer's address
    std::string gameVersion;  // an installed game's version; empty: not given
    fs::path kept;            // a launcher's kept copies; empty: none

    // The file that answers `relative`, or empty.
    fs::path Find(const std::string& relative) const {
        for (const fs::path& folder : folders) {
            std::error_code error;
            if (fs::is_regular_file(folder / relative, error)) return folder / relative;
        }
        return {};
    }
};

class TReport {
public:
    void Ok(const std::string& text) { Line("ok   ", text); }
    void Note(const std::string& text) { Line("     ", text); }
    void Problem(const std::string& text) {
        Line("FAIL ", text);
        ++problems_;
    }
    int Problems() const { return problems_; }

private:
    static void Line(const char* mark, const std::string& text) { std::printf("%s%s\n", mark, text.c_str()); }
    int problems_ = 0;
};

std::string ReadUpTo(const fs::path& file, std::uint64_t limit, bool& tooLarge) {
    std::string data;
    tooLarge = !zor::platform::ReadFileToString(file.string(), data, limit);
    return data;
}

// The launcher's checks of a small file fetched as `name` from `relative`: size, then
// signature with the name and time rules. The file's path when launchers take it.
std::optional<fs::path> CheckSignedFile(const TSite& site, TReport& report, const std::string& relative,
                                        const std::string& name, const std::string& failure) {
    const fs::path file = site.Find(relative);
    if (file.empty()) {
        report.Problem(fmt::format("{}: missing; launchers: a failed download, \"{}\"", relative, failure));
        return std::nullopt;
    }
    bool tooLarge = false;
    const std::string data = ReadUpTo(file, kSmallFileLimit, tooLarge);
    if (tooLarge) {
        report.Problem(fmt::format("{}: larger than {} bytes; launchers: a failed download, \"{}\"", relative,
                                   kSmallFileLimit, failure));
        return std::nullopt;
    }
    const fs::path signatureFile = site.Find(relative + std::string(kSignatureSuffix));
    std::string signature;
    if (signatureFile.empty() ||
        !zor::platform::ReadFileToString(signatureFile.string(), signature, kSignatureLimit)) {
        report.Problem(fmt::format("{}{}: missing or larger than {} bytes; launchers: a failed download, \"{}\"",
                                   relative, kSignatureSuffix, kSignatureLimit, failure));
        return std::nullopt;
    }
    std::string keptData, keptSignature;
    if (!site.kept.empty()) {
        const std::string keptFile = (site.kept / name).string();
        if (!zor::platform::ReadFileToString(keptFile, keptData, kSmallFileLimit) ||
            !zor::platform::ReadFileToString(keptFile + std::string(kSignatureSuffix), keptSignature,
                                             kSignatureLimit)) {
            keptData.clear();
            keptSignature.clear();
        }
    }
    const TSignatureVerdict verdict = site.key->CheckFetched(data, signature, name, keptData, keptSignature);
    if (verdict != TSignatureVerdict::Accepted) {
        report.Problem(fmt::format("{}: {}; launchers: a failed download, \"{}\"", relative, VerdictText(verdict),
                                   failure));
        return std::nullopt;
    }
    const auto comment = site.key->Verify(data, signature);
    std::string shown = comment ? comment->Text : std::string();
    for (size_t tab; (tab = shown.find('\t')) != std::string::npos;) shown.replace(tab, 1, "\\t");
    report.Ok(fmt::format("{}: signed for \"{}\" ({} bytes, trusted comment \"{}\")", relative, name, data.size(),
                          shown));
    return file;
}

// ---------------------------------------------------------------------------------------
// The manifest and the installer
// ---------------------------------------------------------------------------------------

void CheckInstaller(const TSite& site, TReport& report, const std::string& url, const std::string& sha256) {
    if (!IsWebAddress(url)) {
        report.Problem(fmt::format("installer address \"{}\" is not an http(s) address; launchers: \"下载新版本时失败\"",
                                   url));
        return;
    }
    if (sha256.empty()) {
        report.Problem("the manifest gives no sha256 for the installer; launchers: \"下载新版本时失败\"");
        return;
    }
    if (site.base.empty() || !url.starts_with(site.base)) {
        report.Note(fmt::format("installer {} lies outside --base: its digest is not checked here", url));
        return;
    }
    const std::string relative = url.substr(site.base.size());
    const fs::path file = site.Find(relative.substr(0, relative.find_first_of("?#")));
    if (file.empty()) {
        report.Problem(fmt::format("installer {}: missing; launchers: \"下载新版本时失败\"", relative));
        return;
    }
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (!zor::base::EqualsIgnoringAsciiCase(FileSha256(file.string()), sha256)) {
        report.Problem(fmt::format("installer {}: its SHA-256 is not the manifest's; launchers: \"下载新版本时失败\"",
                                   relative));
        return;
    }
    report.Ok(fmt::format("installer {}: {} bytes, SHA-256 as the manifest gives it", relative, size));
}

void CheckManifest(const TSite& site, TReport& report) {
    constexpr const char* kFailure = "检查新版本时失败";
    const auto file = CheckSignedFile(site, report, "xml/update/qd.xml", "qd.xml", kFailure);
    if (!file) {
        report.Note("launchers then go on to the configuration step");
        return;
    }
    try {
        const TUpdateManifest manifest(file->string());
        const std::string onOff = manifest.Switch();
        if (onOff == "false") {
            report.Ok("on-off \"false\": launchers go on to the configuration step");
            return;
        }
        if (onOff != "true") {
            report.Problem(fmt::format("on-off \"{}\" is neither \"true\" nor \"false\": launchers wait in the "
                                       "version check, controls disabled",
                                       onOff));
            return;
        }
        const std::string version = manifest.Version();
        // The launcher's own comparison; against the version itself with one more component
        // it reads every component, as a launcher with a game of as many components does.
        try {
            (void)IsNewerVersion(version, version + ".0");
            if (!site.gameVersion.empty()) (void)IsNewerVersion(version, site.gameVersion);
        } catch (const std::exception& e) {
            report.Problem(fmt::format("ver \"{}\" cannot be compared ({}): launchers wait in the version check",
                                       version, e.what()));
            return;
        }
        if (site.gameVersion.empty()) {
            report.Ok(fmt::format("on-off \"true\", ver {}: launchers with an older game download the installer; "
                                  "the others go on to the configuration step",
                                  version));
        } else if (IsNewerVersion(version, site.gameVersion)) {
            report.Ok(fmt::format("on-off \"true\", ver {} is newer than {}: launchers download the installer",
                                  version, site.gameVersion));
        } else {
            report.Ok(fmt::format("on-off \"true\", ver {} is not newer than {}: launchers go on to the "
                                  "configuration step",
                                  version, site.gameVersion));
            return;
        }
        CheckInstaller(site, report, manifest.InstallerUrl(), manifest.InstallerSha256());
    } catch (const std::exception& e) {
        report.Problem(fmt::format("xml/update/qd.xml cannot be read as a manifest ({}); launchers: a failed "
                                   "download, \"{}\"",
                                   e.what(), kFailure));
    }
}

// ---------------------------------------------------------------------------------------
// The configurations
// ---------------------------------------------------------------------------------------

void CheckConfiguration(const TSite& site, TReport& report, const std::string& key) {
    constexpr const char* kFailure = "下载配置文件时失败,请检查您的网络环境是否正常";
    if (!IsValidOperatorKey(key)) {
        report.Problem(fmt::format("operator key \"{}\" cannot name a file: its launchers download nothing and wait",
                                   key));
        return;
    }
    const std::string name = key + ".xml";
    const auto file = CheckSignedFile(site, report, "xml/" + name, name, kFailure);
    if (!file) {
        report.Note(fmt::format("launchers on \"{}\" then use the copy they kept, if any", key));
        return;
    }
    TConfigItem item;
    try {
        ReadOperatorConfig(file->string(), item);
    } catch (const std::exception& e) {
        report.Problem(fmt::format("xml/{} cannot be read as a configuration ({}); launchers: a failed download, "
                                   "\"{}\"",
                                   name, e.what(), kFailure));
        return;
    }
    if (IsWebAddress(item.LoginPage)) {
        report.Ok(fmt::format("launchers on \"{}\" show the login page {}", key, item.LoginPage));
    } else {
        report.Problem(fmt::format("loginPage \"{}\" of \"{}\" is not an http(s) address: launchers keep the "
                                   "local page",
                                   item.LoginPage, key));
    }
    const struct {
        const char* button;
        const std::string& page;
    } buttons[] = {{"官网 (webPage)", item.WebPage},
                   {"商城 (payPage)", item.PayPage},
                   {"论坛 (bbsPage)", item.BbsPage},
                   {"客服 (csPage)", item.CsPage}};
    for (const auto& b : buttons) {
        if (IsWebAddress(b.page)) {
            report.Ok(fmt::format("  {} opens {}", b.button, b.page));
        } else {
            report.Problem(fmt::format("  {} \"{}\" is not an http(s) address: the button opens nothing", b.button,
                                       b.page));
        }
    }
}

// Every xml/*.xml of the folders, by name, when no operator list is given.
std::vector<std::string> KeysOfSite(const TSite& site) {
    std::vector<std::string> keys;
    for (const fs::path& folder : site.folders) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder / "xml", error)) {
            if (entry.path().extension() != ".xml" || !entry.is_regular_file()) continue;
            const std::string key = entry.path().stem().string();
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Reads an update server's folder as launchers will and says what each launcher would do"};
    std::string keyText, operators;
    std::vector<std::string> folders;
    TSite site;
    std::string kept;
    app.add_option("--key", keyText, "the launchers' minisign public key: its RW... line or its .pub file")
        ->required();
    app.add_option("--operators", operators, "the launchers' data file (bin/qd.dat, or its text form)")
        ->check(CLI::ExistingFile);
    app.add_option("--base", site.base, "the launchers' update server address, ending in /");
    app.add_option("--game-version", site.gameVersion, "the version of an installed game to decide for");
    app.add_option("--kept", kept, "a launcher's temp folder: its kept copies must not be newer")
        ->check(CLI::ExistingDirectory);
    app.add_option("folders", folders, "the site's folders, searched in order")
        ->required()
        ->check(CLI::ExistingDirectory);
    CLI11_PARSE(app, argc, argv);

    // The key: a .pub file gives it on its second line.
    std::error_code error;
    if (fs::is_regular_file(keyText, error)) {
        std::string pub;
        (void)zor::platform::ReadFileToString(keyText, pub, 4096);
        const size_t line = pub.find('\n');
        keyText = line == std::string::npos ? std::string() : pub.substr(line + 1, pub.find('\n', line + 1) - line - 1);
        if (!keyText.empty() && keyText.back() == '\r') keyText.pop_back();
    }
    site.key = TUpdateKey::FromBase64(keyText);
    if (!site.key) {
        std::fprintf(stderr, "zor-site-check: --key is not a minisign public key (RW... or its .pub file)\n");
        return 2;
    }
    for (const std::string& folder : folders) site.folders.emplace_back(folder);
    site.kept = kept;

    TReport report;
    std::printf("== update key %s\n== manifest\n", site.key->KeyIdText().c_str());
    CheckManifest(site, report);

    std::vector<std::string> keys;
    if (!operators.empty()) {
        TOperatorList list;
        if (LoadOperatorList(operators, list) != TOperatorListOutcome::Loaded) {
            report.Problem(fmt::format("{} cannot be read as an operator list", operators));
        }
        keys = list.Keys;
        if (list.Default < 0 || static_cast<size_t>(list.Default) >= keys.size()) {
            report.Problem(fmt::format("{}: default {} selects no operator: new launchers download no "
                                       "configuration and wait",
                                       operators, list.Default));
        }
    } else {
        keys = KeysOfSite(site);
    }
    for (const std::string& key : keys) {
        std::printf("== operator \"%s\"\n", key.c_str());
        CheckConfiguration(site, report, key);
    }
    std::printf("== %d problem(s)\n", report.Problems());
    return report.Problems() == 0 ? 0 : 1;
}
