// Hand-over of work from worker threads to the user-interface thread.
//
// A dispatcher belongs to one user-interface thread: the thread that creates
// it. Worker threads hand it callables: Invoke() runs one on that thread and
// blocks the worker until it has returned; Post() queues one and returns at
// once. Worker threads that hand work over are started through the
// dispatcher (StartThread) so that its shutdown can wait for them.
//
// Shutdown (also done by the destructor, on the user-interface thread):
// from then on Invoke() and Post() refuse new work and return false; a worker
// blocked in Invoke() is released at once with false and its callable is
// never run; queued posts are dropped; then every thread started through
// StartThread() is asked to stop (its stop token) and joined. A worker that
// gets false back or sees the stop request is expected to wind down promptly
// (the downloads abort their transfer at once).
//
// Shutdown waits for the workers, so it is refused (std::logic_error, nothing
// changes) where that wait could never end: on a worker thread of the
// dispatcher, and on the user-interface thread while a worker's Invoke() call
// is running (the worker waits for that very call to return).
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

typedef struct _GMainContext GMainContext;

namespace zor::platform {

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Runs fn on the user-interface thread and waits until it has returned.
    // Called on that thread itself, fn runs directly. An exception thrown by
    // fn is rethrown to the caller. Returns false, without running fn, once
    // the dispatcher has been shut down.
    [[nodiscard]] virtual bool Invoke(std::function<void()> fn) = 0;
    // Queues fn to run on the user-interface thread in a later turn of its
    // loop. Returns false, dropping fn, once the dispatcher has been shut down.
    [[nodiscard]] virtual bool Post(std::function<void()> fn) = 0;
    // Starts a worker thread running body. The stop token turns to "stop
    // requested" when the dispatcher shuts down (a stop callback registered on
    // it runs on the shutting-down thread, before the join). Throws
    // std::system_error when the thread cannot be created and
    // std::runtime_error after shutdown.
    virtual void StartThread(std::function<void(std::stop_token)> body) = 0;
    void StartThread(std::function<void()> body) {
        StartThread([body = std::move(body)](std::stop_token) { body(); });
    }
    [[nodiscard]] virtual bool IsShutDown() const = 0;
    // See the header comment. Idempotent.
    virtual void Shutdown() = 0;

protected:
    Dispatcher() = default;
};

// The dispatcher of the programs: hands calls to a GLib main context
// (nullptr: the default context, the one GTK runs). An exception escaping a
// posted callable is given to onUncaught (default: its text on stderr).
std::unique_ptr<Dispatcher> MakeMainContextDispatcher(GMainContext* context = nullptr,
                                                      std::function<void(std::exception_ptr)> onUncaught = {});

// A plain loop for tests and tools: the creating thread runs the handed-over
// calls inside RunUntil().
class LoopDispatcher final : public Dispatcher {
public:
    LoopDispatcher();
    ~LoopDispatcher() override;

    [[nodiscard]] bool Invoke(std::function<void()> fn) override;
    [[nodiscard]] bool Post(std::function<void()> fn) override;
    using Dispatcher::StartThread;
    void StartThread(std::function<void(std::stop_token)> body) override;
    [[nodiscard]] bool IsShutDown() const override;
    void Shutdown() override;

    // Runs handed-over calls on the calling thread until done() is true or the
    // deadline has passed; returns done(). An exception from a posted callable
    // propagates out of RunUntil.
    [[nodiscard]] bool RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    [[nodiscard]] bool RunFor(std::chrono::steady_clock::duration span, const std::function<bool()>& done) {
        return RunUntil(done, std::chrono::steady_clock::now() + span);
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zor::platform
