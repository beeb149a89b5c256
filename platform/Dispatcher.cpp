#include "Dispatcher.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zor::platform {

// ===========================================================================
// Shared core: pending calls, shutdown and the worker threads
// ===========================================================================

namespace {

// One handed-over callable. Its state is guarded by Core::mutex.
struct Call {
    enum class State { Pending, Running, Done, Cancelled };

    std::function<void()> fn;
    bool blocking = false;
    State state = State::Pending;
    std::exception_ptr error;
    // Keeps whatever the loop uses to find the call (the GLib source); released
    // once the call has run or has been cancelled.
    std::shared_ptr<void> ticket;
    std::list<std::shared_ptr<Call>>::iterator where;
};

struct Worker {
    std::jthread thread;
    bool finished = false;
};

class Core;
// The dispatcher whose worker the calling thread is, if any.
thread_local const Core* tlsWorkerOf = nullptr;

class Core {
public:
    virtual ~Core() = default;

    bool OnLoopThread() const { return std::this_thread::get_id() == loopThread_; }

    bool IsShutDown() const {
        std::lock_guard lock(mutex_);
        return shutDown_;
    }

    bool Invoke(std::function<void()> fn) {
        if (OnLoopThread()) {
            if (IsShutDown()) return false;
            fn();
            return true;
        }
        auto call = std::make_shared<Call>();
        call->fn = std::move(fn);
        call->blocking = true;
        std::unique_lock lock(mutex_);
        if (!Enqueue(call)) return false;
        cv_.wait(lock, [&] { return call->state == Call::State::Done || call->state == Call::State::Cancelled; });
        if (call->state == Call::State::Cancelled) return false;
        if (call->error) {
            auto error = std::exchange(call->error, nullptr);
            lock.unlock();
            std::rethrow_exception(error);
        }
        return true;
    }

    bool Post(std::function<void()> fn) {
        auto call = std::make_shared<Call>();
        call->fn = std::move(fn);
        std::unique_lock lock(mutex_);
        if (Enqueue(call)) return true;
        lock.unlock();
        return false; // fn is destroyed with call, outside the lock
    }

    // Runs one call on the loop thread. Returns the exception of a posted call
    // (a blocking call's exception goes back to its caller).
    std::exception_ptr Run(const std::shared_ptr<Call>& call) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (call->state != Call::State::Pending) return nullptr;
            call->state = Call::State::Running;
            fn = std::move(call->fn);
        }
        std::exception_ptr error;
        // A worker waits for this call: while it runs, a shutdown cannot join it.
        if (call->blocking) ++runningInvokes_;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        if (call->blocking) --runningInvokes_;
        fn = nullptr; // captures go before the worker is released
        std::shared_ptr<void> ticket;
        {
            std::lock_guard lock(mutex_);
            call->state = Call::State::Done;
            pending_.erase(call->where);
            ticket = std::move(call->ticket);
            if (call->blocking) {
                call->error = std::exchange(error, nullptr);
                cv_.notify_all();
            }
        }
        return error;
    }

    void StartThread(std::function<void(std::stop_token)> body) {
        // Workers that have ended, joined once the lock is released: also when the start
        // below fails (no thread can be made under heavy load), as std::jthread joins in its
        // destructor where a std::thread would end the program.
        std::list<Worker> reaped;
        {
            std::lock_guard lock(mutex_);
            if (shutDown_) throw std::runtime_error("dispatcher has been shut down");
            for (auto it = workers_.begin(); it != workers_.end();) {
                auto next = std::next(it);
                if (it->finished) reaped.splice(reaped.end(), workers_, it);
                it = next;
            }
            auto& worker = workers_.emplace_back();
            try {
                worker.thread = std::jthread([this, &worker, body = std::move(body)](std::stop_token stop) mutable {
                    tlsWorkerOf = this;
                    {
                        auto run = std::move(body);
                        run(std::move(stop));
                    }
                    std::lock_guard done(mutex_);
                    worker.finished = true;
                });
            } catch (...) {
                workers_.pop_back();
                throw;
            }
        }
        for (auto& w : reaped)
            w.thread.join();
    }

    void Shutdown() {
        // Joining from here could never end: refused before anything changes.
        if (tlsWorkerOf == this) throw std::logic_error("Dispatcher::Shutdown called on one of its own workers");
        if (OnLoopThread() && runningInvokes_ > 0) {
            throw std::logic_error("Dispatcher::Shutdown called inside a call a worker waits for (Invoke)");
        }
        std::list<std::shared_ptr<Call>> cancelled;
        std::list<Worker> workers;
        {
            std::lock_guard lock(mutex_);
            shutDown_ = true;
            // A call already running (shutdown from inside it) finishes normally.
            for (auto it = pending_.begin(); it != pending_.end();) {
                auto next = std::next(it);
                if ((*it)->state == Call::State::Pending) {
                    (*it)->state = Call::State::Cancelled;
                    cancelled.splice(cancelled.end(), pending_, it);
                }
                it = next;
            }
            workers.splice(workers.end(), workers_);
            Drop();
            cv_.notify_all();
        }
        // The callables and loop tickets of cancelled calls go outside the lock.
        for (auto& call : cancelled) {
            call->fn = nullptr;
            call->ticket.reset();
        }
        cancelled.clear();
        // Every worker is told first, so that they wind down side by side.
        for (auto& w : workers)
            w.thread.request_stop();
        for (auto& w : workers)
            w.thread.join();
    }

protected:
    // Hands the call to the loop; called with the mutex held.
    virtual void Schedule(const std::shared_ptr<Call>& call) = 0;
    // Forgets every scheduled call; called with the mutex held at shutdown.
    virtual void Drop() {}

    mutable std::mutex mutex_;
    std::condition_variable cv_;

private:
    bool Enqueue(const std::shared_ptr<Call>& call) {
        if (shutDown_) return false;
        pending_.push_back(call);
        call->where = std::prev(pending_.end());
        try {
            Schedule(call);
        } catch (...) {
            pending_.pop_back();
            throw;
        }
        return true;
    }

    const std::thread::id loopThread_ = std::this_thread::get_id();
    // Invoke() calls running now, nested ones included; loop thread only.
    int runningInvokes_ = 0;
    bool shutDown_ = false;
    std::list<std::shared_ptr<Call>> pending_;
    std::list<Worker> workers_;
};

// ===========================================================================
// GLib main context
// ===========================================================================

class MainContextCore final : public Core {
public:
    MainContextCore(GMainContext* context, std::function<void(std::exception_ptr)> onUncaught)
        : context_(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())),
          onUncaught_(std::move(onUncaught)) {}
    ~MainContextCore() override { g_main_context_unref(context_); }

protected:
    // An idle source attached explicitly: g_main_context_invoke() would run the
    // callable on the worker itself whenever the context happens to be free.
    void Schedule(const std::shared_ptr<Call>& call) override {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        auto* data = new SourceData{{nullptr}, call};
        data->core.store(this, std::memory_order_release);
        g_source_set_callback(source, &MainContextCore::Dispatch, data, &MainContextCore::Free);
        call->ticket = std::shared_ptr<void>(source, [](void* s) {
            g_source_destroy(static_cast<GSource*>(s));
            g_source_unref(static_cast<GSource*>(s));
        });
        g_source_attach(source, context_);
    }

private:
    // The core outlives every source: a source is destroyed when its call has
    // run or been cancelled, and shutdown cancels all pending calls.
    // Filled in on the worker and read on the loop thread; GLib's own locking
    // orders the two, the atomic and the core's mutex make that visible to
    // the race checker too.
    struct SourceData {
        std::atomic<MainContextCore*> core;
        std::weak_ptr<Call> call;
    };

    static gboolean Dispatch(gpointer data) {
        auto* d = static_cast<SourceData*>(data);
        MainContextCore* core = d->core.load(std::memory_order_acquire);
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(core->mutex_);
            call = d->call.lock();
        }
        if (call) {
            if (auto error = core->Run(call)) core->Report(error);
        }
        return G_SOURCE_REMOVE;
    }
    static void Free(gpointer data) { delete static_cast<SourceData*>(data); }

    void Report(const std::exception_ptr& error) noexcept {
        try {
            if (onUncaught_) {
                onUncaught_(error);
                return;
            }
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "uncaught exception in posted call: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "uncaught exception in posted call\n");
        }
    }

    GMainContext* context_;
    std::function<void(std::exception_ptr)> onUncaught_;
};

class MainContextDispatcher final : public Dispatcher {
public:
    MainContextDispatcher(GMainContext* context, std::function<void(std::exception_ptr)> onUncaught)
        : core_(context, std::move(onUncaught)) {}
    ~MainContextDispatcher() override { core_.Shutdown(); }

    using Dispatcher::StartThread;
    bool Invoke(std::function<void()> fn) override { return core_.Invoke(std::move(fn)); }
    bool Post(std::function<void()> fn) override { return core_.Post(std::move(fn)); }
    void StartThread(std::function<void(std::stop_token)> body) override { core_.StartThread(std::move(body)); }
    bool IsShutDown() const override { return core_.IsShutDown(); }
    void Shutdown() override { core_.Shutdown(); }

private:
    MainContextCore core_;
};

// ===========================================================================
// Plain loop
// ===========================================================================

class LoopCore final : public Core {
public:
    bool RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            std::shared_ptr<Call> next;
            {
                std::unique_lock lock(mutex_);
                if (queue_.empty()) {
                    lock.unlock();
                    if (done()) return true;
                    if (std::chrono::steady_clock::now() >= deadline) return false;
                    lock.lock();
                    // done() may also turn true without a call (a worker ending), so
                    // the wait is sliced.
                    const auto slice =
                        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
                    cv_.wait_until(lock, slice, [&] { return !queue_.empty(); });
                    continue;
                }
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            if (auto error = Run(next)) std::rethrow_exception(error);
        }
    }

protected:
    void Schedule(const std::shared_ptr<Call>& call) override {
        queue_.push_back(call);
        cv_.notify_all();
    }
    void Drop() override { queue_.clear(); }

private:
    std::deque<std::shared_ptr<Call>> queue_;
};

} // namespace

std::unique_ptr<Dispatcher> MakeMainContextDispatcher(GMainContext* context,
                                                      std::function<void(std::exception_ptr)> onUncaught) {
    return std::make_unique<MainContextDispatcher>(context, std::move(onUncaught));
}

struct LoopDispatcher::Impl {
    LoopCore core;
};

LoopDispatcher::LoopDispatcher() : impl_(std::make_unique<Impl>()) {}
LoopDispatcher::~LoopDispatcher() {
    impl_->core.Shutdown();
}

bool LoopDispatcher::Invoke(std::function<void()> fn) {
    return impl_->core.Invoke(std::move(fn));
}
bool LoopDispatcher::Post(std::function<void()> fn) {
    return impl_->core.Post(std::move(fn));
}
void LoopDispatcher::StartThread(std::function<void(std::stop_token)> body) {
    impl_->core.StartThread(std::move(body));
}
bool LoopDispatcher::IsShutDown() const {
    return impl_->core.IsShutDown();
}
void LoopDispatcher::Shutdown() {
    impl_->core.Shutdown();
}

bool LoopDispatcher::RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    return impl_->core.RunUntil(done, deadline);
}

} // namespace zor::platform
