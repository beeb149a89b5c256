#include "platform/Dispatcher.h"

#include <glib.h>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <string>
#include <system_error>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zor::platform {
namespace {

using namespace std::chrono_literals;
constexpr auto kHangGuard = 60s;

// A dispatcher together with the way its loop is turned.
class Harness {
public:
    virtual ~Harness() = default;
    virtual Dispatcher& Get() = 0;
    // Turns the loop until done() holds; false on the hang guard.
    virtual bool RunUntil(const std::function<bool()>& done) = 0;
};

class LoopHarness final : public Harness {
public:
    Dispatcher& Get() override { return loop_; }
    bool RunUntil(const std::function<bool()>& done) override { return loop_.RunFor(kHangGuard, done); }

private:
    LoopDispatcher loop_;
};

class MainContextHarness final : public Harness {
public:
    MainContextHarness() : context_(g_main_context_new()), dispatcher_(MakeMainContextDispatcher(context_)) {}
    ~MainContextHarness() override {
        dispatcher_.reset();
        g_main_context_unref(context_);
    }
    Dispatcher& Get() override { return *dispatcher_; }
    bool RunUntil(const std::function<bool()>& done) override {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    GMainContext* context_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

enum class Kind { Loop, MainContext };

class DispatcherTest : public ::testing::TestWithParam<Kind> {
protected:
    DispatcherTest() {
        if (GetParam() == Kind::Loop) {
            harness_ = std::make_unique<LoopHarness>();
        } else {
            harness_ = std::make_unique<MainContextHarness>();
        }
    }
    Dispatcher& D() { return harness_->Get(); }
    bool RunUntil(const std::function<bool()>& done) { return harness_->RunUntil(done); }

    std::unique_ptr<Harness> harness_;
};

TEST_P(DispatcherTest, InvokeRunsOnTheLoopThreadAndBlocksTheWorkerUntilItReturns) {
    const auto loopThread = std::this_thread::get_id();
    std::thread::id ranOn;
    int value = 0; // written by the call, read by the worker after Invoke
    std::atomic<int> seenByWorker{-1};
    std::atomic<bool> workerDone{false};
    D().StartThread([&] {
        const bool handed = D().Invoke([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        });
        seenByWorker = handed ? value : -2;
        workerDone = true;
    });
    ASSERT_TRUE(RunUntil([&] { return workerDone.load(); }));
    EXPECT_EQ(ranOn, loopThread);
    EXPECT_EQ(seenByWorker, 42);
}

TEST_P(DispatcherTest, InvokeOnTheLoopThreadRunsDirectly) {
    bool ran = false;
    EXPECT_TRUE(D().Invoke([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST_P(DispatcherTest, PostReturnsAtOnceAndRunsInOrderOnTheLoopThread) {
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> order;
    bool allOnLoop = true;
    std::atomic<bool> posted{false};
    D().StartThread([&] {
        for (int i = 1; i <= 3; ++i) {
            EXPECT_TRUE(D().Post([&, i] {
                order.push_back(i);
                allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
            }));
        }
        posted = true; // reached without the loop having turned
    });
    ASSERT_TRUE(RunUntil([&] { return posted.load() && order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(allOnLoop);
}

TEST_P(DispatcherTest, AnExceptionOfAnInvokedCallReachesTheWorker) {
    std::atomic<bool> caught{false};
    std::atomic<bool> done{false};
    D().StartThread([&] {
        try {
            (void)D().Invoke([] { throw std::runtime_error("handler failed"); }); // throws
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "handler failed";
        }
        done = true;
    });
    ASSERT_TRUE(RunUntil([&] { return done.load(); }));
    EXPECT_TRUE(caught);
}

TEST_P(DispatcherTest, ShutdownReleasesABlockedWorkerWithoutRunningItsCall) {
    std::atomic<bool> aboutToInvoke{false};
    std::atomic<int> handed{-1};
    std::atomic<bool> ran{false};
    D().StartThread([&] {
        aboutToInvoke = true;
        handed = D().Invoke([&] { ran = true; }) ? 1 : 0;
    });
    while (!aboutToInvoke)
        std::this_thread::yield();
    // The loop never turns: only the shutdown can release the worker, and it
    // returns only after joining it.
    D().Shutdown();
    EXPECT_EQ(handed, 0);
    EXPECT_FALSE(ran);

    EXPECT_TRUE(D().IsShutDown());
    EXPECT_FALSE(D().Post([] {}));
    EXPECT_FALSE(D().Invoke([] {}));
    EXPECT_THROW(D().StartThread([] {}), std::runtime_error);
    D().Shutdown(); // a second time does nothing
}

TEST_P(DispatcherTest, ShutdownDropsQueuedPostsAndReleasesTheirCaptures) {
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watch = captured;
    bool ran = false;
    ASSERT_TRUE(D().Post([&ran, captured] { ran = true; }));
    captured.reset();
    EXPECT_FALSE(watch.expired());
    D().Shutdown();
    EXPECT_TRUE(watch.expired());
    RunUntil([] { return true; });
    EXPECT_FALSE(ran);
}

TEST_P(DispatcherTest, ShutdownAsksEveryWorkerToStopBeforeJoiningIt) {
    // Workers that wait for nothing but the stop request: without it the join
    // would never return.
    std::atomic<int> started{0};
    for (int w = 0; w < 3; ++w) {
        D().StartThread([&](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            ++started;
            wake.wait(lock, stop, [] { return false; });
        });
    }
    while (started.load() < 3)
        std::this_thread::yield();
    D().Shutdown();
    EXPECT_TRUE(D().IsShutDown());
}

TEST_P(DispatcherTest, ShutdownInsideAnInvokedCallIsRefusedAndLaterShutdownStillEndsTheWorker) {
    // The worker waits for the call that asks for the shutdown: joining it from
    // there would never return. The refusal reaches the worker as the call's
    // exception; nothing has been shut down.
    std::atomic<bool> refused{false};
    std::atomic<bool> stillOpen{false};
    std::atomic<bool> done{false};
    D().StartThread([&] {
        try {
            (void)D().Invoke([&] { D().Shutdown(); });
        } catch (const std::logic_error&) {
            refused = true;
        }
        stillOpen = D().Invoke([] {});
        done = true;
    });
    ASSERT_TRUE(RunUntil([&] { return done.load(); }));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(stillOpen);
    D().Shutdown();
    EXPECT_TRUE(D().IsShutDown());
}

TEST_P(DispatcherTest, ShutdownOnItsOwnWorkerIsRefused) {
    std::atomic<bool> refused{false};
    std::atomic<bool> done{false};
    D().StartThread([&] {
        try {
            D().Shutdown();
        } catch (const std::logic_error&) {
            refused = true;
        }
        done = true;
    });
    ASSERT_TRUE(RunUntil([&] { return done.load(); }));
    EXPECT_TRUE(refused);
    EXPECT_FALSE(D().IsShutDown());
}

TEST_P(DispatcherTest, ShutdownInsideAPostedCallReleasesBlockedWorkersAndJoinsThem) {
    // Nobody waits for a posted call: shutting down from inside one is safe.
    std::atomic<bool> blocked{false};
    std::atomic<int> handed{-1};
    bool shutDown = false;
    D().StartThread([&] {
        blocked = true;
        handed = D().Invoke([] {}) ? 1 : 0;
    });
    while (!blocked)
        std::this_thread::yield();
    ASSERT_TRUE(D().Post([&] {
        D().Shutdown();
        shutDown = true;
    }));
    ASSERT_TRUE(RunUntil([&] { return shutDown; }));
    EXPECT_NE(handed.load(), -1); // joined: the worker has left Invoke
}

TEST_P(DispatcherTest, ManyWorkersHandOverAndAreAllJoined) {
    constexpr int kWorkers = 8, kCalls = 50;
    int total = 0; // touched on the loop thread only
    std::atomic<int> finished{0};
    for (int w = 0; w < kWorkers; ++w) {
        D().StartThread([&] {
            for (int i = 0; i < kCalls; ++i)
                EXPECT_TRUE(D().Invoke([&] { ++total; }));
            ++finished;
        });
    }
    ASSERT_TRUE(RunUntil([&] { return finished.load() == kWorkers; }));
    EXPECT_EQ(total, kWorkers * kCalls);
}

INSTANTIATE_TEST_SUITE_P(Both, DispatcherTest, ::testing::Values(Kind::Loop, Kind::MainContext), [](const auto& info) {
    return info.param == Kind::Loop ? std::string("Loop") : std::string("MainContext");
});

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A worker that cannot be created (no memory for its stack, as under heavy load) is an
// exception for the caller; the workers that had ended before are still joined, and the
// program goes on. The sanitizers' runtimes need address space of their own: not there.
// In a child process of the death test: exits 0 when the start failed with an exception.
void StartWithoutRoomForAStack() {
    LoopDispatcher loop;
    std::atomic<bool> ran{false};
    loop.StartThread([&] { ran = true; });
    while (!ran)
        std::this_thread::yield();
    std::this_thread::sleep_for(50ms); // lets it end, so that the next start reaps it
    // No room for another thread's stack.
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long vmKiB = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) vmKiB = std::stoul(line.substr(7));
    const rlimit limit{(vmKiB + 1024) * 1024, RLIM_INFINITY};
    if (vmKiB == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    try {
        loop.StartThread([] {});
    } catch (const std::system_error&) {
        std::_Exit(0);
    }
    std::_Exit(2);
}

TEST(LoopDispatcherDeathTest, AWorkerThatCannotBeCreatedThrowsAndEndsNothing) {
    EXPECT_EXIT(StartWithoutRoomForAStack(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(LoopDispatcherTest, AnExceptionOfAPostedCallLeavesRunUntil) {
    LoopDispatcher loop;
    ASSERT_TRUE(loop.Post([] { throw std::logic_error("posted"); }));
    EXPECT_THROW((void)loop.RunFor(kHangGuard, [] { return false; }), std::logic_error);
}

TEST(MainContextDispatcherTest, AnExceptionOfAPostedCallGoesToTheHandler) {
    GMainContext* context = g_main_context_new();
    std::string seen;
    {
        auto d = MakeMainContextDispatcher(context, [&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                seen = ex.what();
            }
        });
        bool after = false;
        EXPECT_TRUE(d->Post([] { throw std::logic_error("posted"); }));
        EXPECT_TRUE(d->Post([&] { after = true; }));
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (!after && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context, FALSE);
        EXPECT_TRUE(after);
    }
    g_main_context_unref(context);
    EXPECT_EQ(seen, "posted");
}

} // namespace
} // namespace zor::platform
