// zor-site-check run as a program on sites signed by the minisign tool: what it reports
// for a good site and for each rule a launcher enforces.

#include "tests/launcher/MinisignKey.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using zor::test::MinisignKey;
using zor::test::TempDir;
using zor::test::WriteText;

// The explicit length makes the digest cover every byte, zero bytes included.
std::string Sha256(const std::string& data) {
    g_autofree gchar* hex =
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, data.data(), static_cast<gssize>(data.size()));
    // The returned string copies the digest before g_autofree releases the buffer.
    return hex;
}

constexpr const char* kBase = "http://updates.example/";
// These are 15 bytes, the size that the good-site test expects in the tool's line about the
// installer.
const std::string kInstaller = "installer bytes";

// Values go in unescaped, so a case can't pass quotes, "<" or "&" and still get well-formed XML.
// The address is kBase plus "dl/setup.exe", which matches the place below the site folder where
// Write puts the installer.
std::string Manifest(const std::string& onOff, const std::string& ver, const std::string& sha256) {
    return "<update><updata on-off=\"" + onOff + "\" ver=\"" + ver + "\" url=\"" + kBase +
           "dl/setup.exe\" sha256=\"" + sha256 + "\"/></update>";
}

// Only the login page varies between cases; the other addresses are fixed.
std::string Config(const std::string& login) {
    return "<config><operator name=\"n\" webPage=\"http://web/\" loginPage=\"" + login +
           "\" payPage=\"http://pay/\" bbsPage=\"http://bbs/\" csPage=\"http://cs/\"/></config>";
}

// A site of one manifest, one configuration and the installer, each file signed for its
// name unless a case changes it.
struct Site {
    MinisignKey key;
    TempDir dir;
    std::string manifest = Manifest("true", "1.0.0.7", Sha256(kInstaller));
    // This changes only the name given to the signature. The file itself is still written as
    // qd.xml, which is how a case gets a valid signature made for another name.
    std::string manifestSignedAs = "qd.xml";
    std::string config = Config("http://login/dx1");
    // A case that fills this in signs the configuration as it stands at that moment, so config
    // must not change afterwards.
    std::string configSignature;  // empty: signed for dx1.xml now
    std::string installer = kInstaller;

    // Call this after the case's changes and before Check. Signing happens here, so a changed
    // manifest or configuration still carries a matching signature and the tool meets only the
    // rule under test.
    void Write() {
        // "kept" lies beside "site", outside the folder that is checked, and is there for cases
        // that pass it with --kept.
        for (const char* folder : {"site/xml/update", "site/dl", "kept"}) std::filesystem::create_directories(dir / folder);
        WriteText(dir / "site/xml/update/qd.xml", manifest);
        WriteText(dir / "site/xml/update/qd.xml.minisig", key.Sign(manifestSignedAs, manifest));
        WriteText(dir / "site/xml/dx1.xml", config);
        WriteText(dir / "site/xml/dx1.xml.minisig", configSignature.empty() ? key.Sign("dx1.xml", config) : configSignature);
        WriteText(dir / "site/dl/setup.exe", installer);
        WriteText(dir / "key.pub", "untrusted comment: minisign public key\n" + key.publicKey + "\n");
    }

    // The tool's output and exit status.
    std::pair<std::string, int> Check(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {ZOR_SITE_CHECK, "--key", dir / "key.pub", "--base", kBase, "--game-version",
                                         "1.0.0.6"};
        // Extra options go before the site folder, which stays the last argument.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(dir / "site");
        std::vector<char*> argv;
        // The pointers refer to the strings in args, so args must not be changed from here until
        // the program has run. g_spawn_sync needs the closing null pointer.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        g_autofree gchar* out = nullptr;
        // If the program can't be started this stays -1, which does not decode as a normal exit,
        // so Check returns -1 and matches neither expected status.
        gint status = -1;
        EXPECT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                                 &status, nullptr));
        std::string output = out ? out : "";
        // The spawn call gives a raw wait status; a program ended by a signal has no exit code and
        // also yields -1.
        return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }
};

TEST(ZorSiteCheck, GoodSiteSaysWhatLaunchersDo) {
    Site site;
    site.Write();
    const auto [output, status] = site.Check();
    EXPECT_EQ(status, 0) << output;
    for (const char* line : {"ok   xml/update/qd.xml: signed for \"qd.xml\"",
                             "ok   on-off \"true\", ver 1.0.0.7 is newer than 1.0.0.6: launchers download the installer",
                             "ok   installer dl/setup.exe: 15 bytes, SHA-256 as the manifest gives it",
                             "ok   launchers on \"dx1\" show the login page http://login/dx1", "== 0 problem(s)"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
}

// Each rule a launcher enforces, broken once: the tool names it and fails.
TEST(ZorSiteCheck, EveryRuleALauncherEnforcesIsReported) {
    const struct {
        const char* what;
        // Runs on a fresh site before Write. The too-large case appends 1 << 20 = 1048576 spaces
        // to an already non-empty configuration, which puts it just over the limit; the wrong
        // installer is caught because the manifest's digest was taken from the default bytes when
        // the site was made.
        std::function<void(Site&)> change;
        const char* line;
    } cases[] = {
        {"manifest signed as another file", [](Site& s) { s.manifestSignedAs = "dx1.xml"; },
         "xml/update/qd.xml: signed for another file name; launchers: a failed download, \"检查新版本时失败\""},
        {"switch in capitals", [](Site& s) { s.manifest = Manifest("TRUE", "1.0.0.7", Sha256(kInstaller)); },
         "on-off \"TRUE\" is neither \"true\" nor \"false\": launchers wait in the version check"},
        {"version that cannot be compared", [](Site& s) { s.manifest = Manifest("true", "1.0.x", Sha256(kInstaller)); },
         "ver \"1.0.x\" cannot be compared"},
        {"installer that does not match", [](Site& s) { s.installer = "other bytes"; },
         "installer dl/setup.exe: its SHA-256 is not the manifest's"},
        {"installer without digest", [](Site& s) { s.manifest = Manifest("true", "1.0.0.7", ""); },
         "the manifest gives no sha256 for the installer"},
        {"login page that is not a web address", [](Site& s) { s.config = Config("file:///etc/passwd"); },
         "loginPage \"file:///etc/passwd\" of \"dx1\" is not an http(s) address"},
        {"signature with a fifth line",
         [](Site& s) { s.configSignature = s.key.Sign("dx1.xml", s.config) + "\nmore\n"; },
         "xml/dx1.xml: signature missing or not valid for the update key"},
        {"comment that names no file",
         [](Site& s) { s.configSignature = s.key.Sign("dx1.xml", s.config, false, "dx1 2027"); },
         "xml/dx1.xml: signature names no file"},
        {"configuration too large", [](Site& s) { s.config = Config("http://login/") + std::string(1 << 20, ' '); },
         "xml/dx1.xml: larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own key and folder, so no change carries over to the next.
        Site site;
        c.change(site);
        site.Write();
        const auto [output, status] = site.Check();
        // Exactly 1 is expected, which tells a reported problem from a crash or a failed start,
        // both -1.
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(c.line), std::string::npos) << output;
    }
}

// A launcher that kept a copy signed later refuses the site's older one.
TEST(ZorSiteCheck, FileOlderThanALaunchersKeptCopyIsReported) {
    Site site;
    // The site's signature time is 1900000000 and the kept copy's is 2000000000, so the site's
    // file is the older one. Both use the same key, which leaves the time as the reason for
    // refusal.
    site.configSignature = site.key.SignAt("dx1.xml", site.config, 1900000000);
    site.Write();
    // This has to follow Write, which creates the "kept" folder. The signature below must cover
    // exactly the text written here.
    WriteText(site.dir / "kept/dx1.xml", Config("http://login/kept"));
    WriteText(site.dir / "kept/dx1.xml.minisig", site.key.SignAt("dx1.xml", Config("http://login/kept"), 2000000000));
    const auto [output, status] = site.Check({"--kept", site.dir / "kept"});
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("xml/dx1.xml: signed before the copy kept from an earlier run"), std::string::npos) << output;
}

} // namespace
