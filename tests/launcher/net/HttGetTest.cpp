/*
 * Runs downloads from a local server into a temporary folder and checks how each one ends: the
 * events its callbacks recorded, the thread they ran on, and the files on disk. A test usually
 * writes old content into the target, Start launches the download, and RunToEnd turns the loop
 * until the download object is gone; only then are events_ and the folder examined. The callbacks
 * run on the test's own thread while the loop turns, so events_ needs no lock. The last test does
 * the same over a GLib main context, without the fixture.
 */
#include "launcher/net/HttGet.h"

#include "platform/Dispatcher.h"
#include "DownloadedFiles.h"
#include "TestServer.h"
#include "tests/platform/TestSupport.h"

#include <curl/curl.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace zor::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::LoopDispatcher;
using test::TestServer;

// A limit on waiting, not a delay: a wait ends as soon as its condition holds. It has to stay well
// above the one-second timeouts that some tests set on purpose.
constexpr auto kHangGuard = 60s;

// One callback as it was recorded. The fields a kind does not use stay zero, so a Complete or
// Error event never has a progress above 0 and a Progress event never has a code.
struct Event {
    enum Kind { Progress, Complete, Error } kind;
    std::uint32_t progress = 0;
    std::uint32_t progressMax = 0;
    std::int32_t code = 0;
    bool onLoopThread = false;
};

// A download directory, a local server and a loop that receives the
// callbacks on the test's thread.
class HttGetTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, and a test that leaves early at a failed ASSERT may still
    // have a download running. The loop is therefore shut down here, while every member still
    // exists. Tests that already shut it down themselves come through here a second time.
    ~HttGetTest() override { loop_.Shutdown(); }

    fs::path Target(const std::string& name = "target.bin") const { return dir_ / name; }

    // Files in the download directory other than the given ones: temporary
    // files left behind.
    std::vector<std::string> Leftovers(std::initializer_list<std::string> expected = {"target.bin"}) const {
        // The names come in directory order, which is unspecified, so a caller expecting more than
        // one must sort them first. With an empty list of expected names nothing is left out, and
        // an empty result then also proves that there is no target.
        std::vector<std::string> extra;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const auto name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
        }
        return extra;
    }

    // Callbacks that record every event; hooks may act on top.
    struct Hooks {
        // A hook runs after its event was recorded, so inside it events_.back() is the very report
        // being handled. An empty hook is skipped.
        std::function<void(TFileDownLoadThread&, std::uint32_t, std::uint32_t)> progress;
        std::function<void(TFileDownLoadThread&)> complete;
    };

    // Only a weak pointer comes back: the download keeps itself alive, and the pointer's expiry is
    // the sign that it has finished. The hooks are copied into the callbacks because the parameter
    // is gone once this returns, but whatever a hook captures by reference must outlive the
    // download.
    std::weak_ptr<TFileDownLoadThread> Start(const std::string& url, const fs::path& target,
                                             TDownloadOptions options = {}, Hooks hooks = {}) {
        // Lets Count and events_.back() speak of this download alone, which the tests that loop
        // over cases depend on. It also means that a handler must not call Start for a second
        // download, as that would wipe the record of the first.
        events_.clear();
        const auto loopThread = std::this_thread::get_id();
        return TFileDownLoadThread::Create(
            loop_, url, target.string(),
            [this, loopThread, hooks](TFileDownLoadThread& sender, std::uint32_t p, std::uint32_t max) {
                events_.push_back({Event::Progress, p, max, 0, std::this_thread::get_id() == loopThread});
                if (hooks.progress) hooks.progress(sender, p, max);
            },
            [this, loopThread, hooks](TFileDownLoadThread& sender) {
                events_.push_back({Event::Complete, 0, 0, 0, std::this_thread::get_id() == loopThread});
                if (hooks.complete) hooks.complete(sender);
            },
            [this, loopThread](TFileDownLoadThread&, std::int32_t code) {
                events_.push_back({Event::Error, 0, 0, code, std::this_thread::get_id() == loopThread});
            },
            options);
    }

    // Turns the loop until the download object has released itself.
    void RunToEnd(const std::weak_ptr<TFileDownLoadThread>& download) {
        // A failed ASSERT leaves only this helper, not the test that called it. That is why
        // callers check that events_ is not empty before they use events_.back(), which is
        // undefined on an empty vector.
        ASSERT_TRUE(loop_.RunFor(kHangGuard, [&] { return download.expired(); })) << "download hangs";
    }

    int Count(Event::Kind kind) const {
        return static_cast<int>(
            std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.kind == kind; }));
    }

    test::TempDir tempDir_;
    // Initialised from tempDir_, so it must stay declared after it.
    const fs::path dir_ = tempDir_.path();
    TestServer server_;
    std::vector<Event> events_;
    LoopDispatcher loop_; // last: its shutdown joins the workers first
};

// ---------------------------------------------------------------------------
// Success
// ---------------------------------------------------------------------------

TEST_F(HttGetTest, ACompleteTransferReplacesTheFileAndReportsItsProgress) {
    const std::string& payload = TestServer::Payload();
    struct Case {
        const char* path;
        std::string expected;
        // Whether the total is known in advance. Without it the maximum must stay 0 in every
        // report, even in the last one, where the count has reached the full size.
        bool sizeAnnounced;
    } cases[] = {
        {"/file", payload, true},           {"/chunked", payload, false}, {"/redirect", payload, true},
        {"/redirect-twice", payload, true}, {"/empty", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test::WriteText(Target(), "old content");
        TDownloadOptions options;
        options.ProgressInterval = 0ms; // every notification
        RunToEnd(Start(server_.Url(c.path), Target(), options));

        EXPECT_EQ(ReadFile(Target()), c.expected);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        ASSERT_FALSE(events_.empty());
        // As Complete is the last event, no progress report can have come after it.
        EXPECT_EQ(events_.back().kind, Event::Complete);
        EXPECT_EQ(Count(Event::Complete), 1);
        EXPECT_EQ(Count(Event::Error), 0);

        std::uint32_t last = 0;
        for (const auto& e : events_) {
            EXPECT_TRUE(e.onLoopThread);
            if (e.kind != Event::Progress) continue;
            EXPECT_GE(e.progress, last) << "progress went backwards";
            last = e.progress;
            if (c.sizeAnnounced) {
                // The total may still be missing from an early report, but a total that is given
                // must be the right one from the start.
                EXPECT_TRUE(e.progressMax == 0 || e.progressMax == c.expected.size()) << e.progressMax;
            } else {
                EXPECT_EQ(e.progressMax, 0u);
            }
        }
        // For "/empty" this also holds when no progress was reported at all, since last then keeps
        // its initial 0.
        EXPECT_EQ(last, c.expected.size()) << "the last report carries the whole count";
        if (c.sizeAnnounced && !c.expected.empty()) {
            // The event just before Complete, that is the last progress report: of five events,
            // index 3. A body that is not empty has at least one such report, whereas an empty one
            // may have none and is left out by the condition above.
            const auto& end = events_[events_.size() - 2];
            EXPECT_EQ(end.progressMax, c.expected.size());
        }
    }
}

TEST_F(HttGetTest, EachReportCountsTheDataHeldAndTheFileIsInPlaceOnCompletion) {
    const std::string& payload = TestServer::Payload();
    test::WriteText(Target(), "old content");
    int checkedReports = 0;
    std::optional<std::string> atCompletion;
    std::vector<std::string> leftoversAtCompletion;
    Hooks hooks;
    hooks.progress = [&](TFileDownLoadThread&, std::uint32_t p, std::uint32_t) {
        // The data so far sits in the temporary file, exactly as much as reported:
        // the worker waits while the handler runs.
        const auto parts = Leftovers();
        // Leftovers leaves the target out, so a single name can only be the temporary file.
        // Reports without data, or with any other number of files, are passed over and not
        // counted.
        if (p == 0 || parts.size() != 1) return;
        EXPECT_EQ(fs::file_size(dir_ / parts.front()), p);
        EXPECT_EQ(ReadFile(Target()), "old content");
        ++checkedReports;
    };
    // The folder is looked at inside the handler. A look after RunToEnd would find the same files
    // even if the target were replaced only after the completion was reported.
    hooks.complete = [&](TFileDownLoadThread&) {
        atCompletion = ReadFile(Target());
        leftoversAtCompletion = Leftovers();
    };
    TDownloadOptions options;
    options.ProgressInterval = 0ms;
    RunToEnd(Start(server_.Url("/chunked"), Target(), options, hooks));

    // Guards against a test that passes without having compared anything, because the handler
    // returns early from reports it cannot check.
    EXPECT_GT(checkedReports, 1);
    EXPECT_EQ(atCompletion, payload);
    EXPECT_EQ(leftoversAtCompletion, std::vector<std::string>{});
    EXPECT_EQ(events_.back().kind, Event::Complete);
}

TEST_F(HttGetTest, AHandlerMayStartTheNextDownload) {
    std::weak_ptr<TFileDownLoadThread> second;
    std::vector<std::int32_t> secondErrors;
    bool secondComplete = false;
    Hooks hooks;
    // Runs while the first download is still inside its own completion callback. Create is called
    // directly, because Start would clear the events of the first download.
    hooks.complete = [&](TFileDownLoadThread&) {
        second = TFileDownLoadThread::Create(
            loop_, server_.Url("/chunked"), Target("second.bin").string(), nullptr,
            [&](TFileDownLoadThread&) { secondComplete = true; },
            [&](TFileDownLoadThread&, std::int32_t code) { secondErrors.push_back(code); });
    };
    RunToEnd(Start(server_.Url("/file"), Target(), {}, hooks));
    // RunToEnd waited for the first download only. Expiry alone would not do as the condition
    // here, since a weak pointer that was never assigned counts as expired too; secondComplete
    // shows that the second download really ran.
    ASSERT_TRUE(loop_.RunFor(kHangGuard, [&] { return secondComplete && second.expired(); }));
    EXPECT_EQ(secondErrors, std::vector<std::int32_t>{});
    EXPECT_EQ(ReadFile(Target("second.bin")), TestServer::Payload());
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST_F(HttGetTest, AFailedTransferLeavesTheOldFileAndReportsItsCode) {
    test::ClosedPort closed;
    TDownloadOptions stallOptions;
    stallOptions.LowSpeedTime = 1s;
    TDownloadOptions small;
    // A cap below the size of the payload. It is used on a body with an announced size and on one
    // without, so the second can only be caught by counting what arrives.
    small.MaxBytes = 1000;
    TDownloadOptions deadline;
    deadline.Deadline = 1s;
    TDownloadOptions exactShorter;
    exactShorter.ExactBytes = 1000;
    TDownloadOptions exactLonger;
    // One byte more than the server sends. The transfer itself ends normally and the shortage
    // shows only at its end, so the expected code is INET_E_DATA_NOT_AVAILABLE, not the
    // INET_E_DOWNLOAD_FAILURE of a body that grows too long.
    exactLonger.ExactBytes = TestServer::Payload().size() + 1;
    TDownloadOptions exactNothing;
    // An explicit 0 is a length like any other and does not mean "no limit": the first byte of the
    // body is already too much, so "/chunked" must fail here although it succeeds with default
    // options.
    exactNothing.ExactBytes = 0;
    TDownloadOptions otherDigest;
    otherDigest.Sha256 = Sha256Of("other data");
    TDownloadOptions refuse;
    refuse.Verify = [](const std::string&) { return false; };
    struct Case {
        std::string url;
        std::int32_t code;
        TDownloadOptions options;
    } cases[] = {
        {server_.Url("/missing"), INET_E_OBJECT_NOT_FOUND, {}},
        {server_.Url("/broken"), INET_E_DOWNLOAD_FAILURE, {}},
        {server_.Url("/drop"), INET_E_DOWNLOAD_FAILURE, {}},
        {server_.Url("/stall"), INET_E_CONNECTION_TIMEOUT, stallOptions},
        {server_.Url("/redirect-loop"), INET_E_REDIRECT_FAILED, {}},
        {server_.Url("/redirect-file"), INET_E_UNKNOWN_PROTOCOL, {}},
        {server_.Url("/redirect-ftp"), INET_E_UNKNOWN_PROTOCOL, {}},
        {"file:///etc/hostname", INET_E_UNKNOWN_PROTOCOL, {}},
        {"ftp://127.0.0.1:" + std::to_string(server_.Port()) + "/file", INET_E_UNKNOWN_PROTOCOL, {}},
        {"http://127.0.0.1:" + std::to_string(closed.Port()) + "/file", INET_E_CANNOT_CONNECT, {}},
        {"http://[127.0.0.1/file", INET_E_INVALID_URL, {}},
        // Limits: a body beyond its cap, announced or not; a transfer past its deadline
        // although data keeps coming; data its verification refuses.
        {server_.Url("/file"), INET_E_DOWNLOAD_FAILURE, small},
        {server_.Url("/chunked"), INET_E_DOWNLOAD_FAILURE, small},
        {server_.Url("/slow"), INET_E_CONNECTION_TIMEOUT, deadline},
        {server_.Url("/file"), INET_E_DATA_NOT_AVAILABLE, refuse},
        {server_.Url("/chunked"), INET_E_DATA_NOT_AVAILABLE, otherDigest},
        // An exact length: a longer body ends as soon as it passes it, a shorter one at its end.
        {server_.Url("/file"), INET_E_DOWNLOAD_FAILURE, exactShorter},
        {server_.Url("/chunked"), INET_E_DOWNLOAD_FAILURE, exactShorter},
        {server_.Url("/chunked"), INET_E_DOWNLOAD_FAILURE, exactNothing},
        {server_.Url("/chunked"), INET_E_DATA_NOT_AVAILABLE, exactLonger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Written anew for each case, so that a target damaged by one case cannot affect the
        // verdict on the next.
        test::WriteText(Target(), "old content");
        RunToEnd(Start(c.url, Target(), c.options));

        EXPECT_EQ(ReadFile(Target()), "old content");
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back().kind, Event::Error);
        EXPECT_EQ(events_.back().code, c.code);
        EXPECT_TRUE(events_.back().onLoopThread);
        // A failure is reported once and is final: one Error, in last place, and no Complete
        // beside it.
        EXPECT_EQ(Count(Event::Error), 1);
        EXPECT_EQ(Count(Event::Complete), 0);
    }
}

TEST_F(HttGetTest, VerificationSeesTheCompleteDataBeforeItReplacesTheTarget) {
    test::WriteText(Target(), "old content");
    std::optional<std::string> seen;
    bool onLoopThread = false;
    const auto loopThread = std::this_thread::get_id();
    TDownloadOptions options;
    options.MaxBytes = TestServer::Payload().size(); // exactly the limit is allowed
    options.ExactBytes = TestServer::Payload().size();
    // Returning the comparison turns a target that was replaced too early into a refused download,
    // which the check for Complete below then catches. What the check saw is kept in seen and
    // compared after the run.
    options.Verify = [&](const std::string& path) {
        seen = ReadFile(path);
        onLoopThread = std::this_thread::get_id() == loopThread;
        // The target is still the old file while the data is looked at.
        return ReadFile(Target()) == "old content";
    };
    RunToEnd(Start(server_.Url("/file"), Target(), options));
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().kind, Event::Complete);
    EXPECT_TRUE(seen == TestServer::Payload());
    EXPECT_TRUE(onLoopThread);
    EXPECT_TRUE(ReadFile(Target()) == TestServer::Payload());
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The digest is taken on the worker while the data arrives; it is compared in either case.
TEST_F(HttGetTest, ABodyMatchingItsDigestReplacesTheTarget) {
    for (const bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "digest in capitals" : "digest in small letters");
        test::WriteText(Target(), "old content");
        TDownloadOptions options;
        options.Sha256 = Sha256Of(TestServer::Payload());
        // GLib writes the digest in small letters, so the form in capitals has to be made here.
        if (upper) std::transform(options.Sha256.begin(), options.Sha256.end(), options.Sha256.begin(), ::toupper);
        RunToEnd(Start(server_.Url("/chunked"), Target(), options));
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back().kind, Event::Complete);
        EXPECT_TRUE(ReadFile(Target()) == TestServer::Payload());
    }
}

// ---------------------------------------------------------------------------
// Retries and resumed data
// ---------------------------------------------------------------------------

TEST_F(HttGetTest, TransientFailuresAreTriedAgainWithinTheirLimits) {
    struct Case {
        const char* path;
        // Attempts allowed after the first one. With 3, "/busy" is answered properly at its third
        // request and one retry stays unused; with 1, both requests fail and the download ends
        // with an error after 2.
        int retries;
        std::int32_t code; // S_OK: complete
        int requests;
    } cases[] = {
        {"/busy", 3, S_OK, 3},
        {"/busy", 1, INET_E_DOWNLOAD_FAILURE, 2},
        {"/drop-once", 1, S_OK, 2},
        // A server that asks for a longer wait than a download may take is not waited for.
        {"/busy-long", 3, INET_E_DOWNLOAD_FAILURE, 1},
        // What a moment cannot mend is not tried again.
        {"/missing", 3, INET_E_OBJECT_NOT_FOUND, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " with " + std::to_string(c.retries) + " retries");
        // Each case gets its own server because requests are counted per server. With a shared one
        // the two "/busy" cases would add up to 3 + 2 = 5.
        TestServer server;
        test::WriteText(Target(), "old content");
        TDownloadOptions options;
        options.Retries = c.retries;
        // Keeps the pauses between attempts short, so that the test's time does not go into
        // waiting.
        options.RetryDelay = 10ms;
        RunToEnd(Start(server.Url(c.path), Target(), options));
        ASSERT_FALSE(events_.empty());
        if (c.code == S_OK) {
            EXPECT_EQ(events_.back().kind, Event::Complete);
            EXPECT_TRUE(ReadFile(Target()) == TestServer::Payload());
        } else {
            EXPECT_EQ(events_.back().kind, Event::Error);
            EXPECT_EQ(events_.back().code, c.code);
            EXPECT_EQ(ReadFile(Target()), "old content");
        }
        EXPECT_EQ(server.Count(c.path), c.requests);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
}

// A timeout is tried again, except, when so asked, at a server that took the connection
// and sent nothing at all: another wait for it rarely goes better.
TEST_F(HttGetTest, AServerThatNeverAnswersIsTriedAgainOnlyWhenAsked) {
    struct Case {
        const char* what;
        bool silent; // else: one byte of the body, then nothing
        bool retryUnanswered;
        // The first attempt plus the retries made. All three cases end with the same error code,
        // so this number is the only thing that tells them apart.
        int attempts;
    } cases[] = {
        {"silent server, retried as any timeout", true, true, 2},
        {"silent server, not retried", true, false, 1},
        {"stall after some data, retried all the same", false, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ClosedPort silent(/*listening=*/true);
        TestServer server;
        test::WriteText(Target(), "old content");
        TDownloadOptions options;
        options.Retries = 1;
        options.RetryDelay = 10ms;
        // Applies to each attempt anew, so a case with two attempts takes about two seconds.
        options.LowSpeedTime = 1s;
        options.RetryUnanswered = c.retryUnanswered;
        const std::string url =
            c.silent ? "http://127.0.0.1:" + std::to_string(silent.Port()) + "/file" : server.Url("/stall");
        RunToEnd(Start(url, Target(), options));
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back().kind, Event::Error);
        EXPECT_EQ(events_.back().code, INET_E_CONNECTION_TIMEOUT);
        // The silent port answers nothing, so its attempts are counted as connections taken; at
        // the real server they are counted as requests for the path.
        EXPECT_EQ(c.silent ? silent.Connections() : server.Count("/stall"), c.attempts);
        EXPECT_EQ(ReadFile(Target()), "old content");
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
}

// A part kept from an earlier transfer is continued only when the server sends the rest
// of the same resource; otherwise the download starts over cleanly.
TEST_F(HttGetTest, AKeptPartThatCannotBeContinuedIsStartedOver) {
    struct Case {
        const char* what;
        std::string path;
        // The address and the validator each stand on a line of their own. In the first case both
        // fit the request, so it is the server's answer that prevents continuing; in the others
        // the record itself rules it out.
        std::string info; // of the kept part: address and validator
    } cases[] = {
        {"server without ranges", "/no-ranges", server_.Url("/no-ranges") + "\n\"v1\"\n"},
        {"part of another address", "/file", server_.Url("/other") + "\n\"v1\"\n"},
        {"part without validator", "/file", server_.Url("/file") + "\n\n"},
        {"damaged record", "/file", "garbage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes differ from the payload on purpose. If they were continued, or left at the
        // head of the new data, the digest set below would not match and the download would end
        // with an error.
        test::WriteText(Target().string() + ".partial", "kept part that is not the payload's");
        test::WriteText(Target().string() + ".partial.info", c.info);
        TDownloadOptions options;
        options.Resume = true;
        options.Sha256 = Sha256Of(TestServer::Payload());
        RunToEnd(Start(server_.Url(c.path), Target(), options));
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back().kind, Event::Complete);
        EXPECT_TRUE(ReadFile(Target()) == TestServer::Payload());
        // Also shows that neither the kept part nor its record outlives a completed download.
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
}

// A resumable transfer that breaks off keeps its part when the server named a validator
// for it, and only then; a part that fails its checks is never kept.
TEST_F(HttGetTest, AResumableTransferKeepsWhatItReceivedOnlyWithAValidator) {
    struct Case {
        const char* what;
        const char* path;
        bool stop;          // terminated at its first data
        std::string sha256; // expected digest
        bool kept;
    } cases[] = {
        {"stopped, with an entity tag", "/no-ranges", true, "", true},
        {"cut, without a validator", "/drop", false, "", false},
        {"complete, with another digest", "/no-ranges", false, Sha256Of("other"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDownloadOptions options;
        options.Resume = true;
        options.Sha256 = c.sha256;
        // Without the interval every piece of data is reported, so the handler that stops the
        // transfer gets its chance at the first one.
        options.ProgressInterval = 0ms;
        Hooks hooks;
        if (c.stop) {
            hooks.progress = [](TFileDownLoadThread& sender, std::uint32_t p, std::uint32_t) {
                if (p > 0) sender.Terminate();
            };
        }
        RunToEnd(Start(server_.Url(c.path), Target(), options, hooks));
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back().kind, Event::Error);
        // No old content was written in this test, so any target found here would have come from a
        // transfer that did not complete.
        EXPECT_FALSE(fs::exists(Target()));
        const fs::path part = Target().string() + ".partial";
        EXPECT_EQ(fs::exists(part), c.kept);
        if (c.kept) {
            EXPECT_GT(fs::file_size(part), 0u);
            // The record has the same two-line form that the previous test writes by hand; a
            // change to the format must be made in both places.
            EXPECT_EQ(ReadFile(Target().string() + ".partial.info"), server_.Url(c.path) + "\n\"v1\"\n");
            // The third case downloads the same address into the same target and would otherwise
            // continue from this part. Removing both files also lets the check below demand an
            // entirely empty folder.
            fs::remove(part);
            fs::remove(Target().string() + ".partial.info");
        }
        EXPECT_EQ(Leftovers({}), std::vector<std::string>{});
    }
}

// A program that ended during a transfer leaves its temporary file; the next download
// into the same target removes it, and only files of that exact form.
TEST_F(HttGetTest, TemporaryFilesLeftBehindAreRemovedByTheNextDownload) {
    // Eight hexadecimal digits after ".part-" make a name the next download may remove. "keep"
    // does not have that form, and the file of other.bin belongs to a different target, so both
    // must survive.
    test::WriteText(Target().string() + ".part-0123abcd", "stale");
    test::WriteText(Target().string() + ".part-89abcdef", "stale");
    test::WriteText(Target().string() + ".part-keep", "not ours");
    test::WriteText(Target("other.bin").string() + ".part-0123abcd", "another target's");
    RunToEnd(Start(server_.Url("/file"), Target()));
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().kind, Event::Complete);
    std::vector<std::string> left = Leftovers();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"other.bin.part-0123abcd", "target.bin.part-keep"}));
}

TEST_F(HttGetTest, AFileThatCannotBeWrittenIsAFailure) {
    // The folder is missing, so no temporary file can be created beside the target. The final
    // check shows that the folder is not made on the way either.
    RunToEnd(Start(server_.Url("/file"), dir_ / "no-such-folder" / "target.bin"));
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().kind, Event::Error);
    EXPECT_EQ(events_.back().code, STG_E_WRITEFAULT);
    EXPECT_EQ(Count(Event::Complete), 0);
    EXPECT_EQ(Leftovers({}), std::vector<std::string>{});
}

TEST_F(HttGetTest, ANewFileIsNotCreatedByAFailedTransfer) {
    // The counterpart to the failures above, which all start with an old file: here there is none,
    // and the failure must not leave an empty or partial one.
    RunToEnd(Start(server_.Url("/drop"), Target()));
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_EQ(Leftovers({}), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Stopping
// ---------------------------------------------------------------------------

TEST_F(HttGetTest, TerminateFromAProgressHandlerAbortsAtThatReport) {
    test::WriteText(Target(), "old content");
    int reports = 0;
    std::size_t terminatedAt = 0;
    Hooks hooks;
    hooks.progress = [&](TFileDownLoadThread& sender, std::uint32_t p, std::uint32_t) {
        // Reports without data are not counted, because the test for p comes first and skips the
        // increment.
        if (p > 0 && ++reports == 3) {
            sender.Terminate();
            // The report was recorded before this hook ran, so this is its own index. If it is 4,
            // the events 0 to 4 are reports, the error follows at 5, and the size checked below is
            // 6 = 4 + 2.
            terminatedAt = events_.size() - 1;
        }
    };
    TDownloadOptions options;
    options.ProgressInterval = 0ms;
    RunToEnd(Start(server_.Url("/slow"), Target(), options, hooks));

    ASSERT_EQ(events_.size(), terminatedAt + 2) << "no report after the terminating one";
    EXPECT_EQ(events_.back().kind, Event::Error);
    EXPECT_EQ(events_.back().code, E_ABORT);
    EXPECT_EQ(Count(Event::Complete), 0);
    EXPECT_EQ(ReadFile(Target()), "old content");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(HttGetTest, TerminateFromOutsideAbortsTheTransfer) {
    test::WriteText(Target(), "old content");
    auto download = Start(server_.Url("/slow"), Target());
    // Waits for two reports with data, so that the stop surely hits a transfer under way and not
    // one still connecting.
    ASSERT_TRUE(loop_.RunFor(kHangGuard, [&] {
        return std::count_if(events_.begin(), events_.end(), [](const Event& e) { return e.progress > 0; }) >= 2;
    }));
    // The lock fails harmlessly if the download has already ended. The strong pointer must not
    // live beyond this statement: held any longer, it would keep the download from expiring and
    // RunToEnd would wait until its limit.
    if (auto running = download.lock()) running->Terminate();
    RunToEnd(download);

    EXPECT_EQ(events_.back().kind, Event::Error);
    EXPECT_EQ(events_.back().code, E_ABORT);
    EXPECT_EQ(ReadFile(Target()), "old content");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(HttGetTest, ShuttingTheLoopDownEndsARunningDownload) {
    test::WriteText(Target(), "old content");
    auto download = Start(server_.Url("/slow"), Target());
    ASSERT_TRUE(loop_.RunFor(kHangGuard, [&] { return Count(Event::Progress) >= 2; }));
    const auto seen = events_.size();
    loop_.Shutdown(); // returns once the worker has ended

    // Holds at once, without another turn of the loop. Unlike Terminate, a shutdown reports no
    // E_ABORT: the download ends in silence, and the number of events stays as it was.
    EXPECT_TRUE(download.expired());
    EXPECT_EQ(events_.size(), seen) << "no handler runs after the shutdown";
    EXPECT_EQ(ReadFile(Target()), "old content");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    // A loop that has been shut down takes no new download, and the caller learns it from an
    // exception, not from an error callback. This has to come last, as Start clears events_ before
    // it fails.
    EXPECT_THROW(Start(server_.Url("/file"), Target()), std::runtime_error);
}

TEST_F(HttGetTest, AServerThatNeverAnswersDoesNotHoldUpStopping) {
    // The connection is taken, the request arrives, and then nothing comes back: the
    // transfer waits for the network when it is asked to stop.
    enum class Stop { Terminate, Shutdown };
    // Shutdown must be the last of the two, because no download can be started on this loop
    // afterwards.
    for (const Stop stop : {Stop::Terminate, Stop::Shutdown}) {
        SCOPED_TRACE(stop == Stop::Terminate ? "terminate" : "shutdown");
        test::ClosedPort silent(/*listening=*/true);
        auto download = Start("http://127.0.0.1:" + std::to_string(silent.Port()) + "/file", Target());
        // Stopping before the request has arrived could catch the transfer while it is still
        // connecting, which is not the wait meant here.
        ASSERT_TRUE(silent.AwaitRequest(kHangGuard));
        EXPECT_EQ(Count(Event::Progress), 0) << "nothing is reported before data arrives";
        if (stop == Stop::Terminate) {
            if (auto running = download.lock()) running->Terminate();
            RunToEnd(download);
            ASSERT_FALSE(events_.empty());
            EXPECT_EQ(events_.back().kind, Event::Error);
            EXPECT_EQ(events_.back().code, E_ABORT);
        } else {
            loop_.Shutdown();
            EXPECT_TRUE(download.expired());
        }
        EXPECT_FALSE(fs::exists(Target()));
    }
}

// ---------------------------------------------------------------------------
// Callbacks left unset
// ---------------------------------------------------------------------------

TEST_F(HttGetTest, ACallbackLeftUnsetIsSkipped) {
    struct Case {
        const char* name;
        bool progress, complete, error;
        const char* path;
        // The content the target must have at the end. It also marks the outcome, since the
        // payload means success and the old content a failure, and so serves as the check when no
        // callback is set to tell.
        std::optional<std::string> expected;
    } cases[] = {
        {"no progress", false, true, true, "/file", TestServer::Payload()},
        {"no completion", true, false, true, "/file", TestServer::Payload()},
        {"no error, success", true, true, false, "/chunked", TestServer::Payload()},
        {"no error, failure", true, true, false, "/missing", "old content"},
        {"none", false, false, false, "/file", TestServer::Payload()},
        {"none, failure", false, false, false, "/drop", "old content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteText(Target(), "old content");
        int progress = 0, complete = 0, error = 0;
        // Create is used directly because Start always sets all three callbacks.
        auto download = TFileDownLoadThread::Create(
            loop_, server_.Url(c.path), Target().string(),
            c.progress ? TDownloadProgressEvent([&](auto&, auto, auto) { ++progress; }) : nullptr,
            c.complete ? TDownloadCompleteEvent([&](auto&) { ++complete; }) : nullptr,
            c.error ? TDownloadErrorEvent([&](auto&, auto) { ++error; }) : nullptr);
        RunToEnd(download);
        EXPECT_EQ(ReadFile(Target()), c.expected);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        const bool ok = c.expected == TestServer::Payload();
        // In the failing case with a progress handler, "/missing", the count must be 0: the body
        // of an error response is not reported as data. The other failing case sets no handler, so
        // it says nothing about reports before the break.
        EXPECT_EQ(progress > 0, c.progress && ok) << "the data is reported, to a handler that is set";
        EXPECT_EQ(complete, c.complete && ok ? 1 : 0);
        EXPECT_EQ(error, c.error && !ok ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------
// With the GLib main context of the programs
// ---------------------------------------------------------------------------

TEST(HttGetMainContextTest, CallbacksArriveThroughTheMainContext) {
    TestServer server;
    const test::TempDir tempDir;
    const fs::path dir = tempDir.path();
    // A context of the test's own, so that nothing else attached to the default one can run in
    // between.
    GMainContext* context = g_main_context_new();
    {
        auto dispatcher = platform::MakeMainContextDispatcher(context);
        const auto loopThread = std::this_thread::get_id();
        bool complete = false, allOnLoop = true;
        int progress = 0;
        auto download = TFileDownLoadThread::Create(
            *dispatcher, server.Url("/file"), (dir / "f.bin").string(),
            [&](auto&, auto, auto) {
                ++progress;
                allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
            },
            [&](auto&) {
                complete = true;
                allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
            },
            nullptr);
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        // Both conditions are needed: the completion handler runs while the download still exists,
        // so complete becomes true before the pointer expires.
        while (!(complete && download.expired()) && std::chrono::steady_clock::now() < deadline) {
            // The iteration does not block, so the deadline is checked even when nothing arrives.
            // It returns false when it had nothing to dispatch, and only then does the thread
            // sleep.
            if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(1ms);
        }
        // From here on failures are only noted with EXPECT; an ASSERT would leave the test and
        // skip the release of the context.
        EXPECT_TRUE(complete);
        EXPECT_GT(progress, 0);
        EXPECT_TRUE(allOnLoop);
        EXPECT_EQ(ReadFile(dir / "f.bin"), TestServer::Payload());
    }
    // Comes after the inner block, so that the dispatcher working on this context is destroyed
    // before the test gives up its reference.
    g_main_context_unref(context);
}

} // namespace
} // namespace zor::net
