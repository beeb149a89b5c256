// Downloads from nginx, as operators serve the launcher's files: https with a certificate
// authority made for the test, ranges for a resumed installer, conditional requests for
// a kept copy.

#include "platform/Dispatcher.h"
#include "DownloadedFiles.h"
#include "launcher/net/HttGet.h"
#include "tests/support/NginxServer.h"
#include "tests/platform/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace zor::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::LoopDispatcher;
using test::NginxServer;

constexpr auto kHangGuard = 60s;

std::string Installer(char seed) {
    std::string s(2 << 20, '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(seed + (i * 31 + i / 4093));
    return s;
}

// A site served by nginx over http and https, and a download folder.
class HttGetNginxTest : public ::testing::Test {
protected:
    HttGetNginxTest() {
        test::WriteText(site_ / "setup.exe", Installer('a'));
        test::WriteText(site_ / "qd.xml", "<update><updata on-off=\"false\"/></update>");
    }
    ~HttGetNginxTest() override { loop_.Shutdown(); }

    fs::path Target() const { return fs::path(downloads_.path()) / "target.bin"; }

    struct Result {
        bool complete = false;
        std::int32_t code = 0;
        std::vector<std::string> verified; // the files Verify saw
    };

    // Downloads `url`; `stopAt`: asks the download to stop once that many bytes have come.
    Result Download(const std::string& url, TDownloadOptions options, std::uint32_t stopAt = 0) {
        Result result;
        bool ended = false;
        options.ProgressInterval = 0ms;
        if (!options.Verify) {
            options.Verify = [&result](const std::string& path) {
                result.verified.push_back(path);
                return true;
            };
        }
        auto download = TFileDownLoadThread::Create(
            loop_, url, Target().string(),
            [stopAt](TFileDownLoadThread& sender, std::uint32_t p, std::uint32_t) {
                if (stopAt != 0 && p >= stopAt) sender.Terminate();
            },
            [&](TFileDownLoadThread&) { result.complete = ended = true; },
            [&](TFileDownLoadThread&, std::int32_t code) {
                result.code = code;
                ended = true;
            },
            options);
        EXPECT_TRUE(loop_.RunFor(kHangGuard, [&] { return ended && download.expired(); })) << "download hangs";
        return result;
    }

    // Files in the download folder besides the target.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> extra;
        for (const auto& entry : fs::directory_iterator(downloads_.path())) {
            if (entry.path() != Target()) extra.push_back(entry.path().filename().string());
        }
        std::sort(extra.begin(), extra.end());
        return extra;
    }

    test::TempDir site_;
    test::TempDir downloads_;
    NginxServer nginx_{{{site_.path()}, /*https=*/true, ""}};
    LoopDispatcher loop_;
};

// ---------------------------------------------------------------------------
// https
// ---------------------------------------------------------------------------

TEST_F(HttGetNginxTest, HttpsIsTrustedOnlyThroughAKnownAuthority) {
    test::TestAuthority other;
    struct Case {
        const char* what;
        std::string url;
        std::string extraCa;
        std::int32_t code; // S_OK: complete
    } cases[] = {
        {"test authority added", nginx_.HttpsUrl("qd.xml"), nginx_.CaFile(), S_OK},
        {"system store alone", nginx_.HttpsUrl("qd.xml"), "", INET_E_SECURITY_PROBLEM},
        {"another authority", nginx_.HttpsUrl("qd.xml"), other.CaFile(), INET_E_SECURITY_PROBLEM},
        // What was asked for over https is never taken over plain http.
        {"https redirected to http", nginx_.HttpsUrl("to-http/qd.xml"), nginx_.CaFile(), INET_E_UNKNOWN_PROTOCOL},
        {"http redirected to http", nginx_.HttpUrl("to-http/qd.xml"), "", S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteText(Target(), "old content");
        TDownloadOptions options;
        options.ExtraCaFile = c.extraCa;
        const Result r = Download(c.url, options);
        EXPECT_EQ(r.complete, c.code == S_OK);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(ReadFile(Target()), c.code == S_OK ? *ReadFile(site_ / "qd.xml") : "old content");
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// Resume
// ---------------------------------------------------------------------------

// An installer download stopped at half continues where it stopped: nginx sends only the
// rest, and the whole file passes its digest.
TEST_F(HttGetNginxTest, AStoppedDownloadContinuesWithTheRest) {
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        fs::remove(Target());
        const std::string installer = Installer('a');
        const std::string url = https ? nginx_.HttpsUrl("setup.exe") : nginx_.HttpUrl("setup.exe");
        TDownloadOptions options;
        options.Resume = true;
        options.Sha256 = Sha256Of(installer);
        options.ExtraCaFile = nginx_.CaFile();
        const auto before = nginx_.Log().size();

        const Result cut = Download(url, options, installer.size() / 2);
        EXPECT_EQ(cut.code, E_ABORT);
        EXPECT_FALSE(fs::exists(Target()));
        const auto kept = fs::file_size(Target().string() + ".partial");
        EXPECT_GE(kept, installer.size() / 2);
        EXPECT_LT(kept, installer.size());

        const Result rest = Download(url, options);
        EXPECT_TRUE(rest.complete) << rest.code;
        EXPECT_TRUE(ReadFile(Target()) == installer);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        const auto log = nginx_.Log();
        ASSERT_EQ(log.size(), before + 2);
        EXPECT_EQ(log.back().status, 206);
        EXPECT_LT(log.back().bytesSent, installer.size() - kept + 1024) << "only the rest was sent";
    }
}

// The file changed on the server since the part was kept: the server sends the whole new
// file and the download starts over cleanly.
TEST_F(HttGetNginxTest, APartOfAnOlderFileIsStartedOver) {
    const std::string url = nginx_.HttpUrl("setup.exe");
    TDownloadOptions options;
    options.Resume = true;
    const Result cut = Download(url, options, 1 << 20);
    ASSERT_EQ(cut.code, E_ABORT);
    ASSERT_TRUE(fs::exists(Target().string() + ".partial"));

    const std::string newer = Installer('k');
    test::WriteText(site_ / "setup.exe", newer);
    fs::last_write_time(site_ / "setup.exe", fs::file_time_type::clock::now() + 10s);
    options.Sha256 = Sha256Of(newer);
    const Result whole = Download(url, options);
    EXPECT_TRUE(whole.complete) << whole.code;
    EXPECT_TRUE(ReadFile(Target()) == newer);
    EXPECT_EQ(nginx_.Log().back().status, 200);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Conditional requests
// ---------------------------------------------------------------------------

// The kept copy is asked for again only if it changed: a 304 completes the download with
// the kept copy, which its check sees; a changed file comes whole; a response that must
// not be stored is not revalidated.
TEST_F(HttGetNginxTest, AKeptCopyIsRevalidated) {
    TDownloadOptions options;
    options.Revalidate = true;
    const std::string first = *ReadFile(site_ / "qd.xml");

    const Result fetched = Download(nginx_.HttpUrl("qd.xml"), options);
    ASSERT_TRUE(fetched.complete);
    EXPECT_EQ(nginx_.Log().back().status, 200);

    const Result same = Download(nginx_.HttpUrl("qd.xml"), options);
    EXPECT_TRUE(same.complete);
    EXPECT_EQ(nginx_.Log().back().status, 304);
    EXPECT_EQ(same.verified, std::vector<std::string>{Target().string()});
    EXPECT_EQ(ReadFile(Target()), first);

    // A copy the check refuses is a failed download, and it stays as it is.
    TDownloadOptions refusing = options;
    refusing.Verify = [](const std::string&) { return false; };
    EXPECT_EQ(Download(nginx_.HttpUrl("qd.xml"), refusing).code, INET_E_DATA_NOT_AVAILABLE);
    EXPECT_EQ(ReadFile(Target()), first);

    const std::string changed = "<update><updata on-off=\"true\"/></update>";
    test::WriteText(site_ / "qd.xml", changed);
    fs::last_write_time(site_ / "qd.xml", fs::file_time_type::clock::now() + 10s);
    const Result fresh = Download(nginx_.HttpUrl("qd.xml"), options);
    EXPECT_TRUE(fresh.complete);
    EXPECT_EQ(nginx_.Log().back().status, 200);
    EXPECT_EQ(ReadFile(Target()), changed);

    // A kept copy changed on disk is not revalidated.
    test::WriteText(Target(), "changed here");
    EXPECT_TRUE(Download(nginx_.HttpUrl("qd.xml"), options).complete);
    EXPECT_EQ(nginx_.Log().back().status, 200);

    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Download(nginx_.HttpUrl("no-store/qd.xml"), options).complete);
        EXPECT_EQ(nginx_.Log().back().status, 200) << "no-store, download " << i;
    }
    EXPECT_EQ(ReadFile(Target()), changed);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

} // namespace
} // namespace zor::net
