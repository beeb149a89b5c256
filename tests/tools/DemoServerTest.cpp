// zor-demo-server, run as a separate program against a temporary folder and asked over HTTP
// on 127.0.0.1; its range reading also directly; and the demo content it serves, read by
// the launcher's own readers.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <httplib.h>

#include "launcher/util/FileVersion.h"
#include "launcher/LauncherData.h"
#include "launcher/OverLayerFrm.h"
#include "tools/zor-demo-server-files.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace zor::demo;

namespace {

// ---------------------------------------------------------------------------
// Range header reading
// ---------------------------------------------------------------------------

TEST(DemoServerRange, HeadersAgainstATenByteFile) {
    struct Case {
        const char* header;
        RangeAnswer answer;
        std::uint64_t first, last;
    };
    // The file is 10 bytes long, so its last offset is 9: "bytes=-3" asks for the last three and
    // gives 10 - 3 = 7 to 9, and a start of 10 is already past the end. The number in the last row
    // is 2 to the 64th, one more than an unsigned 64-bit offset holds.
    const Case cases[] = {
        {"", RangeAnswer::Whole, 0, 0},
        {"bytes=2-5", RangeAnswer::Partial, 2, 5},
        {"bytes=0-0", RangeAnswer::Partial, 0, 0},
        {"bytes=7-", RangeAnswer::Partial, 7, 9},
        {"bytes=7-100", RangeAnswer::Partial, 7, 9},  // end clamped to the size
        {"bytes=-3", RangeAnswer::Partial, 7, 9},
        {"bytes=-30", RangeAnswer::Partial, 0, 9},    // more than the file: all of it
        {"bytes=9-9", RangeAnswer::Partial, 9, 9},
        {"bytes=10-", RangeAnswer::Unsatisfiable, 0, 0},
        {"bytes=10-20", RangeAnswer::Unsatisfiable, 0, 0},
        {"bytes=-0", RangeAnswer::Unsatisfiable, 0, 0},
        {"bytes=5-2", RangeAnswer::Whole, 0, 0},      // malformed: ignored
        {"bytes=0-1,4-5", RangeAnswer::Whole, 0, 0},  // several parts: the whole file
        {"items=0-1", RangeAnswer::Whole, 0, 0},
        {"bytes=x-1", RangeAnswer::Whole, 0, 0},
        {"bytes=1-y", RangeAnswer::Whole, 0, 0},
        {"bytes=18446744073709551616-", RangeAnswer::Whole, 0, 0},  // does not fit: ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const RangeResult r = ParseRange(c.header, 10);
        EXPECT_EQ(r.answer, c.answer);
        if (c.answer == RangeAnswer::Partial) {
            EXPECT_EQ(r.range.first, c.first);
            EXPECT_EQ(r.range.last, c.last);
        }
    }
    // An empty file has no byte to give, so even forms that fit other files cannot be satisfied.
    EXPECT_EQ(ParseRange("bytes=0-", 0).answer, RangeAnswer::Unsatisfiable);
    EXPECT_EQ(ParseRange("bytes=-1", 0).answer, RangeAnswer::Unsatisfiable);
}

// ---------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------

void WriteAll(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Reads from fd until the predicate holds or the pipe closes; the deadline only guards
// against a hang.
template <class Done>
std::string ReadUntil(int fd, Done done) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The predicate sees the text before each read, so once it holds nothing more is read. poll
    // waits a second at most, which brings the loop back to the deadline; when that passes, the
    // text so far is returned. A read of 0 bytes means that all writers have closed the pipe.
    while (!done(text) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// The server process with its stdout and stderr on pipes.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& args) {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, err[0]);
        std::vector<std::string> all{ZOR_DEMO_SERVER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, ZOR_DEMO_SERVER, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        // The parent has closed its write ends by now: while it held one, the pipe would never
        // report its end, and ReadUntil would sit until its deadline.
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) throw std::runtime_error("posix_spawn");
    }
    ~ServerProcess() {
        if (pid_ > 0) Stop();
        ::close(out_);
        ::close(err_);
    }

    // The first line on stdout (without its newline), or empty when the program ended first.
    std::string FirstLine() {
        // A read may bring more than the first line; what follows the newline is dropped. Without
        // a newline the pipe closed or the deadline passed, and the result is empty.
        std::string text = ReadUntil(out_, [](const std::string& t) {
            return t.find('\n') != std::string::npos;
        });
        const auto nl = text.find('\n');
        return nl == std::string::npos ? std::string() : text.substr(0, nl);
    }

    // Sends SIGTERM (unless the program has ended) and returns its exit status.
    int Stop() {
        // A program that dies of the signal gives -1 from Wait, so a test that expects 0 shows
        // that the program catches SIGTERM and exits by itself.
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        return Wait();
    }
    // Blocks until the program ends without asking it to, so it suits programs that stop on their
    // own or have been signalled. The pid is forgotten once reaped, since the system may hand it
    // out again.
    int Wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Everything on stderr; call after the program has ended.
    std::string Log() {
        // The predicate never holds, so this reads on until the pipe closes; with a program still
        // running that would last until the deadline.
        return ReadUntil(err_, [](const std::string&) { return false; });
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// The digit at each offset is the offset itself, so the expected body of a range can be read off:
// bytes 2-5 are "2345".
const std::string kNumbers = "0123456789";
const std::string kSecret = "the secret outside the served folder";
// Binary data with the placeholder in it: only text files take the base address.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0{base}", 15);

// The port of a base address "http://127.0.0.1:<port>/", or 0 when it has another form.
int PortOf(const std::string& base) {
    const std::string prefix = "http://127.0.0.1:";
    // At least one digit and the closing slash must follow the prefix. With port 8080 the base has
    // 22 characters and the prefix 17, so the digits are the 22 - 17 - 1 = 4 characters after it.
    // The limit of five digits keeps stoi within int.
    if (base.rfind(prefix, 0) != 0 || base.size() < prefix.size() + 2 || base.back() != '/') return 0;
    const std::string digits = base.substr(prefix.size(), base.size() - prefix.size() - 1);
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(digits);
}

// Whether a log line is "<expected> <bytes>"; an empty `bytes` takes any number.
bool IsLogLine(const std::string& line, const std::string& expected, const std::string& bytes) {
    // The space belongs to the match: without it a line that merely begins the same would pass.
    // What remains must be the byte count alone.
    if (line.rfind(expected + " ", 0) != 0) return false;
    const std::string n = line.substr(expected.size() + 1);
    if (!bytes.empty()) return n == bytes;
    return !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
}

// Gives each test a fresh server process over two folders, a before b, in a directory of its own.
// A secret lies beside the folders, and a holds links that lead to it and dot files that carry it,
// for the tests of refusals.
class DemoServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart, the test name the tests
        // of one program. A leftover of an earlier run with the same id is cleared first.
        dir = fs::temp_directory_path() /
              ("zor-demo-server-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        WriteAll(dir / "secret.txt", kSecret);
        const fs::path a = dir / "a";
        WriteAll(a / "index.html", "<p>index {base}</p>");
        WriteAll(a / "xml/update/qd.xml", "<u><updata on-off=\"true\" url=\"{base}setup.exe\"/></u>");
        WriteAll(a / "game/x_for_zor_pc_client.html", "<p>game</p>");
        WriteAll(a / "style.css", "a{color:red} /* {base} */");
        WriteAll(a / "app.js", "var b='{base}';");
        WriteAll(a / "pic.png", kPng);
        WriteAll(a / "page.mht", "MIME-Version: 1.0\r\n{base}");
        WriteAll(a / "numbers.txt", kNumbers);
        WriteAll(a / "shadowed.txt", "first");
        WriteAll(a / "sub/readme.txt", "sub");
        WriteAll(a / ".env", kSecret);
        WriteAll(a / ".git/config", kSecret);
        WriteAll(a / "sub/.hidden.txt", kSecret);
        // Two ways out by link: link.txt is the secret itself, and up leads to the parent folder,
        // so /up/secret.txt would reach it. remove_all in TearDown removes the links without
        // following them.
        fs::create_symlink(dir / "secret.txt", a / "link.txt");
        fs::create_directory_symlink(dir, a / "up");
        WriteAll(dir / "b/shadowed.txt", "second");
        WriteAll(dir / "b/only-in-b.txt", "b");

        server = std::make_unique<ServerProcess>(
            std::vector<std::string>{(dir / "a").string(), (dir / "b").string()});
        // No port is passed, so the address the program prints is how the test learns it; reading
        // the line also waits until the program has got that far.
        base = server->FirstLine();
        port = PortOf(base);
        // A fatal failure here keeps the test body from running, so tests can rely on port;
        // TearDown still runs.
        ASSERT_GT(port, 0) << base;
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(dir);
    }

    httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) {
        httplib::Client cli("127.0.0.1", port);
        cli.set_url_encode(false);  // the path goes out exactly as written
        cli.set_read_timeout(60, 0);
        return cli.Get(path, headers);
    }

    fs::path dir;
    std::unique_ptr<ServerProcess> server;
    std::string base;
    int port = 0;
};

TEST_F(DemoServer, ServesFilesWithTheirTypesAndTheBaseAddressInTextFiles) {
    struct Case {
        const char* path;
        const char* type;
        std::string body;
    };
    // The address is put in for {base} in the html and xml rows; css, js and mht keep the
    // placeholder as text. The game page is found with and without its .html, and a doubled slash
    // counts as one.
    const Case cases[] = {
        {"/", "text/html; charset=utf-8", "<p>index " + base + "</p>"},
        {"/xml/update/qd.xml", "text/xml", "<u><updata on-off=\"true\" url=\"" + base + "setup.exe\"/></u>"},
        {"/game/x_for_zor_pc_client", "text/html; charset=utf-8", "<p>game</p>"},
        {"/game/x_for_zor_pc_client.html", "text/html; charset=utf-8", "<p>game</p>"},
        {"/style.css", "text/css; charset=utf-8", "a{color:red} /* {base} */"},
        {"/app.js", "text/javascript; charset=utf-8", "var b='{base}';"},
        {"/pic.png", "image/png", kPng},
        {"/page.mht", "multipart/related", "MIME-Version: 1.0\r\n{base}"},
        {"/sub//readme.txt", "text/plain; charset=utf-8", "sub"},
        {"/shadowed.txt", "text/plain; charset=utf-8", "first"}, // the first folder wins
        {"/only-in-b.txt", "text/plain; charset=utf-8", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
        EXPECT_EQ(res->body, c.body);
    }
    // A folder without an index page gives 404, not a listing, and /game/x shows that the
    // beginning of a file's name is not enough.
    for (const char* missing : {"/missing.xml", "/sub/", "/game/x"}) {
        SCOPED_TRACE(missing);
        auto res = Get(missing);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
    }
}

TEST_F(DemoServer, AnswersByteRanges) {
    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        std::string body;
    };
    // get_header_value gives "" for an absent header, so the last row also says that the whole
    // file is sent without Content-Range. The 416 row names the size alone.
    const Case cases[] = {
        {"bytes=2-5", 206, "bytes 2-5/10", "2345"},
        {"bytes=-3", 206, "bytes 7-9/10", "789"},
        {"bytes=7-100", 206, "bytes 7-9/10", "789"},
        {"bytes=10-", 416, "bytes */10", ""},
        {"bytes=0-1,4-5", 200, "", kNumbers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        auto res = Get("/numbers.txt", {{"Range", c.range}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        EXPECT_EQ(res->body, c.body);
    }
    // A range of a text file counts after the base address is put in, and a part is sent as
    // it is even to a client that takes compressed answers.
    auto res = Get("/index.html", {{"Range", "bytes=9-"}, {"Accept-Encoding", "gzip, deflate"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
    // The paragraph tag and "index " take 3 + 6 = 9 bytes, offsets 0 to 8, so a range from 9
    // starts right at the address that replaced {base}.
    EXPECT_EQ(res->body, base + "</p>");
}

TEST_F(DemoServer, RefusesEveryWayOutOfTheFolder) {
    // The rows reach outside or for hidden files in many spellings: plain and percent-encoded
    // dots, encoded slashes, backslashes plain and encoded, links. The two with a single dot name
    // a file that is served under its plain path, so they show that the spelling itself is
    // refused.
    for (const char* path :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/..%2f..%2fsecret.txt", "/sub/%2E%2E/%2e%2e/secret.txt",
          "/..%5csecret.txt", "/sub\\..\\..\\secret.txt", "/link.txt", "/up/secret.txt",
          // dot segments and dot files, which a rebinding page could read
          "/./sub/readme.txt", "/sub/./readme.txt", "/.env", "/%2eenv", "/.git/config", "/sub/.hidden.txt"}) {
        SCOPED_TRACE(path);
        auto res = Get(path);
        ASSERT_TRUE(res);
        EXPECT_TRUE(res->status == 403 || res->status == 400) << res->status;
        EXPECT_EQ(res->body.find(kSecret), std::string::npos);
    }
}

// Only requests for the server's own address are answered: a page of another site that
// rebinds its name to 127.0.0.1 sends its own name as Host.
TEST_F(DemoServer, AnswersOnlyItsOwnAddressAndLocalhost) {
    const std::string own = std::to_string(port);
    // The connection goes to the same port in each case; only the Host header changes. A missing
    // port is accepted, one that is off by one is not, letter case does not matter, and a name
    // that merely begins with localhost is refused.
    const struct {
        std::string host;
        bool answered;
    } cases[] = {
        {"127.0.0.1:" + own, true},
        {"127.0.0.1", true},
        {"localhost:" + own, true},
        {"LocalHost", true},
        {"evil.example", false},
        {"evil.example:" + own, false},
        {"localhost.evil.example:" + own, false},
        {"127.0.0.1:" + std::to_string(port + 1), false},
        {"127.0.0.2:" + own, false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("Host: " + c.host);
        auto res = Get("/sub/readme.txt", {{"Host", c.host}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status == 200, c.answered) << res->status;
        EXPECT_EQ(res->body == "sub", c.answered);
    }
}

// A second server on a port in use does not share it silently: it fails to start.
TEST_F(DemoServer, RefusesAPortAlreadyInUse) {
    ServerProcess second({"--port", std::to_string(port), (dir / "b").string()});
    // Returns once the failed program's stdout closes. Wait, not Stop, comes next because the
    // program has to end on its own, and Log after that, since it reads until the pipe closes.
    EXPECT_EQ(second.FirstLine(), "");
    EXPECT_NE(second.Wait(), 0);
    EXPECT_NE(second.Log().find("cannot listen"), std::string::npos) << second.Log();
    auto res = Get("/shadowed.txt");
    ASSERT_TRUE(res);
    // The second server was given only b, where this file says "second", so "first" shows that the
    // fixture's server still answers on the port.
    EXPECT_EQ(res->body, "first");
}

TEST_F(DemoServer, LogsOneLinePerRequestAndEndsCleanlyOnSigterm) {
    ASSERT_EQ(Get("/xml/update/qd.xml")->status, 200);
    ASSERT_EQ(Get("/numbers.txt", {{"Range", "bytes=2-5"}})->status, 206);
    ASSERT_EQ(Get("/missing.xml")->status, 404);
    ASSERT_EQ(Get("/../secret.txt")->status, 403);
    ASSERT_EQ(Get("/%e9%9c%81%20x.txt")->status, 404);
    {
        httplib::Client cli("127.0.0.1", port);
        auto head = cli.Head("/numbers.txt");
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        auto post = cli.Post("/numbers.txt", "x", "text/plain");
        ASSERT_TRUE(post);
        EXPECT_EQ(post->status, 405);
    }
    // Log reads to the pipe's end, so the server has to be stopped first; 0 also shows that it
    // exited by itself.
    EXPECT_EQ(server->Stop(), 0);

    // The logged count is that of the body sent, so the address stands here in place of {base};
    // its length varies with the digits of the port.
    const std::size_t qdSize =
        std::string("<u><updata on-off=\"true\" url=\"" + base + "setup.exe\"/></u>").size();
    // An empty count takes any number, for answers whose error text is not fixed here. The path
    // sent with lowercase %e9%9c%81 is expected in uppercase with its space still encoded, so
    // spaces separate only the fields.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"GET /xml/update/qd.xml 200", std::to_string(qdSize)},
        {"GET /numbers.txt 206", "4"},
        {"GET /missing.xml 404", ""},
        {"GET /../secret.txt 403", ""},
        {"GET /%E9%9C%81%20x.txt 404", ""},  // one line, whatever the path holds
        {"HEAD /numbers.txt 200", "0"},
        {"POST /numbers.txt 405", ""},
    };
    const std::string log = server->Log();
    std::vector<std::string> lines;
    for (std::size_t pos = 0, nl; (nl = log.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        lines.push_back(log.substr(pos, nl - pos));
    }
    // A line is written when its answer has gone out, by the thread that served it, so the
    // lines of quick successive requests may come in either order.
    ASSERT_EQ(lines.size(), expected.size()) << log;
    // Seven lines in all and exactly one for each of the seven entries leave no room for an extra
    // or a doubled one, in whatever order they come.
    for (const auto& [line, bytes] : expected) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return IsLogLine(l, line, bytes); }),
                  1)
            << line << "\nin\n" << log;
    }
}

// A paced path comes whole and in many pieces (a tenth of a second's worth each), ranges
// of it too; other paths are not paced.
TEST_F(DemoServer, APacedPathComesWholeInPieces) {
    std::string setup;
    // 2000 letters that repeat every 26, so a lost or shifted piece shows in the text: offset 1000
    // is 26 * 38 + 12, an 'm'. At 4000 bytes a second a tenth is 400 bytes, which makes five
    // pieces of the whole and three of the range's 1000.
    for (int i = 0; i < 2000; ++i) setup += static_cast<char>('a' + i % 26);
    WriteAll(dir / "a/setup.exe", setup);
    ServerProcess paced({"--pace", "/setup.exe=4000", (dir / "a").string(), (dir / "b").string()});
    const int pacedPort = PortOf(paced.FirstLine());
    ASSERT_GT(pacedPort, 0);
    struct Case {
        const char* path;
        const char* range;
        int status;
        std::string body;
        bool inPieces;
    };
    const Case cases[] = {
        {"/setup.exe", "", 200, setup, true},
        {"/setup.exe", "bytes=1000-", 206, setup.substr(1000), true},
        {"/style.css", "", 200, "a{color:red} /* {base} */", false},
        {"/only-in-b.txt", "", 200, "b", false},  // the folder after the pace is served
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.range);
        httplib::Client cli("127.0.0.1", pacedPort);
        cli.set_read_timeout(60, 0);
        httplib::Headers headers{{"Accept-Encoding", "gzip, deflate"}};
        if (*c.range) headers.emplace("Range", c.range);
        std::string body;
        int pieces = 0;
        // The body goes to this receiver and not into the result, so the pieces can be counted as
        // they arrive; true asks for more, false would cancel the request.
        auto res = cli.Get(c.path, headers, [&](const char* data, std::size_t size) {
            body.append(data, size);
            ++pieces;
            return true;
        });
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(body, c.body);
        if (c.inPieces) {
            // Sent as it is, with its length told first.
            EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
            EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.body.size()));
            // No exact number is asked for, since pieces may join on their way to the client.
            EXPECT_GT(pieces, 1);
        }
    }
    EXPECT_EQ(paced.Stop(), 0);
    const std::string log = paced.Log();
    EXPECT_NE(log.find("GET /setup.exe 200 2000\n"), std::string::npos) << log;
}

TEST(DemoServerCommandLine, APaceNamesAPathAndAWholeRate) {
    // In turn: no rate, no leading slash, zero, a word, a negative number, no path. The folder
    // given exists, so the pace is what makes the program fail.
    for (const char* pace : {"/setup.exe", "setup.exe=100", "/setup.exe=0", "/setup.exe=fast", "/setup.exe=-5", "=100"}) {
        SCOPED_TRACE(pace);
        ServerProcess server({"--pace", pace, fs::temp_directory_path().string()});
        EXPECT_EQ(server.FirstLine(), "");
        EXPECT_NE(server.Wait(), 0);
    }
}

TEST(DemoServerCommandLine, AMissingFolderIsAnErrorWithoutAnAddress) {
    ServerProcess server({"/nonexistent/zor-demo-server-folder"});
    // Nothing may appear on stdout, as a caller would take its first line for the address of a
    // running server; the folder's name goes to stderr.
    EXPECT_EQ(server.FirstLine(), "");
    EXPECT_NE(server.Wait(), 0);
    EXPECT_NE(server.Log().find("nonexistent"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The demo content, served by the program and read by the launcher's own readers
// ---------------------------------------------------------------------------

class DemoContent : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zor-demo-content-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Starts the server on the given folders below the demo folder.
    void Serve(const std::vector<std::string>& folders) {
        std::vector<std::string> args;
        for (const std::string& f : folders) {
            args.push_back((fs::path(ZOR_DEMO_CONTENT) / f).string());
        }
        server = std::make_unique<ServerProcess>(args);
        base = server->FirstLine();
        port = PortOf(base);
        // This leaves Serve alone, not the test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_GT(port, 0) << base;
    }

    // Fetches an address of this server; fails the test for any other.
    httplib::Result Fetch(const std::string& address) {
        // Only records a failure; the request is still made, and to this server, whatever host the
        // address names.
        EXPECT_EQ(address.substr(0, base.size()), base) << address;
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(60, 0);
        // base ends in the slash that is put back here, so base + "xml/zone1.xml" is asked for as
        // /xml/zone1.xml. min keeps substr from throwing on an address shorter than base.
        return cli.Get("/" + address.substr(std::min(base.size(), address.size())));
    }

    // Downloads an address into a file of the temporary folder, as the launcher keeps it.
    std::string Download(const std::string& address, const std::string& name) {
        auto res = Fetch(address);
        EXPECT_TRUE(res && res->status == 200) << address;
        const fs::path file = dir / name;
        WriteAll(file, res ? res->body : "");
        return file.string();
    }

    fs::path dir;
    std::unique_ptr<ServerProcess> server;
    std::string base;
    int port = 0;
};

TEST_F(DemoContent, EveryServerLineHasAConfigurationWhosePagesAreServed) {
    ASSERT_NO_FATAL_FAILURE(Serve({"server"}));
    zor::launcher::TOperatorList operators;
    const std::string operatorFile = (fs::path(ZOR_DEMO_CONTENT) / "operators.xml").string();
    ASSERT_EQ(zor::launcher::LoadOperatorList(operatorFile, operators),
              zor::launcher::TOperatorListOutcome::Loaded);
    // With an empty list the loop would check nothing and the test would pass.
    ASSERT_FALSE(operators.Keys.empty());
    for (std::size_t i = 0; i < operators.Keys.size(); ++i) {
        const std::string& key = operators.Keys[i];
        SCOPED_TRACE(key);
        zor::launcher::TConfigItem item;
        zor::launcher::ReadOperatorConfig(Download(base + "xml/" + key + ".xml", key + ".xml"),
                                          item);
        // Keys and Names run in parallel, so entry i of both belongs to one server line.
        EXPECT_EQ(item.Name, operators.Names[i]);
        EXPECT_EQ(item.LoginPage, base + "pages/login.html?zone=" + key);
        for (const std::string* page :
             {&item.LoginPage, &item.WebPage, &item.PayPage, &item.BbsPage, &item.CsPage}) {
            auto res = Fetch(*page);
            ASSERT_TRUE(res) << *page;
            EXPECT_EQ(res->status, 200) << *page;
            EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << *page;
            EXPECT_EQ(res->body.find("{base}"), std::string::npos) << *page;
        }
    }
}

TEST_F(DemoContent, LoginPageLeadsToTheGamePageOfThisServer) {
    ASSERT_NO_FATAL_FAILURE(Serve({"server"}));
    const std::string game = base + "game/play_for_zor_pc_client";
    auto login = Fetch(base + "pages/login.html");
    ASSERT_TRUE(login);
    // Searched with its quotes, so a longer address that only begins like this one does not match.
    EXPECT_NE(login->body.find('"' + game + '"'), std::string::npos);
    EXPECT_NE(login->body.find("Max-Age="), std::string::npos);  // the cookie outlives the launcher
    auto page = Fetch(game);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("window.close()"), std::string::npos);
    EXPECT_NE(page->body.find("欢迎你，"), std::string::npos);
}

TEST_F(DemoContent, ManifestsAnnounceNoUpdateAndInFrontOfItANewerVersion) {
    const std::string gameVersion = "1.0.0.6";
    struct Case {
        std::vector<std::string> folders;
        bool newer;
    };
    // The update folder goes in front with a manifest of its own; what it lacks is then found in
    // server.
    const Case cases[] = {{{"server"}, false}, {{"update", "server"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folders.front());
        ASSERT_NO_FATAL_FAILURE(Serve(c.folders));
        const zor::launcher::TUpdateManifest manifest(
            Download(base + "xml/update/qd.xml", "qd.xml"));
        EXPECT_EQ(manifest.Switch(), "true");
        EXPECT_EQ(zor::launcher::IsNewerVersion(manifest.Version(), gameVersion), c.newer)
            << manifest.Version();
        EXPECT_EQ(manifest.InstallerUrl().substr(0, base.size()), base);
        // Everything else still comes from the base folder.
        auto res = Fetch(base + "xml/zone1.xml");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // Ends this server before the next round; Serve would otherwise start the new one while
        // the old still runs.
        server.reset();
    }
}

}  // namespace
