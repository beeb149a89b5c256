// Ownership and signals of the GLib world, in one place:
//   GObjectPtr<T>     an owned GObject reference (members; locals may use g_autoptr)
//   GCharPtr          an owned string from GLib (members and returned values; locals may use g_autofree)
//   CairoRegionPtr, CairoSurfacePtr   owned cairo regions and surfaces
//   ScopedSource(s)   idle and timeout sources removed when their owner goes
//   Connect<...>      a signal handler that is a member function of its receiver (or a plain
//                     function), run through Guarded so that nothing thrown reaches GLib
// Every piece runs on the thread of the default main context (the GTK thread).
#pragma once

#include "Guarded.h"

#include <cairo.h>
#include <glib-object.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace zor::platform {

// ---------------------------------------------------------------------------------------
// Owned references
// ---------------------------------------------------------------------------------------

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns (what a *_new function or a getter marked
// "transfer full" returns).
template <typename T>
GObjectPtr<T> Adopt(T* object) {
    return GObjectPtr<T>(object);
}
// A reference of our own to an object someone else owns.
template <typename T>
GObjectPtr<T> Ref(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}
// A new widget (its reference is floating): ours from now on, whichever container it joins.
template <typename T>
GObjectPtr<T> Sink(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct CairoRegionDeleter {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using CairoRegionPtr = std::unique_ptr<cairo_region_t, CairoRegionDeleter>;

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// ---------------------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------------------

// An idle or timeout source of the default main context (the id g_idle_add and
// g_timeout_add give), removed when this goes unless it has ended by then. It holds the
// source itself, so a source that ended (its callback gave G_SOURCE_REMOVE) needs no
// bookkeeping in the callback. A callback under which its own source may be asked for
// again (Pending() still holds while it runs) calls Remove() first.
class ScopedSource {
public:
    ScopedSource() = default;
    explicit ScopedSource(guint id) : source_(id ? g_main_context_find_source_by_id(nullptr, id) : nullptr) {
        if (source_) g_source_ref(source_);
    }
    ScopedSource(ScopedSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
    ScopedSource& operator=(ScopedSource&& other) noexcept {
        if (this != &other) {
            Remove();
            source_ = std::exchange(other.source_, nullptr);
        }
        return *this;
    }
    ~ScopedSource() { Remove(); }

    // The source will still run (it was added and has neither ended nor been removed).
    bool Pending() const { return source_ && !g_source_is_destroyed(source_); }

    void Remove() {
        if (!source_) return;
        g_source_destroy(source_);
        g_source_unref(std::exchange(source_, nullptr));
    }

private:
    GSource* source_ = nullptr;
};

// Any number of sources of one owner (posted messages), all removed when it goes.
class ScopedSources {
public:
    void Add(guint id) {
        std::erase_if(sources_, [](const ScopedSource& source) { return !source.Pending(); });
        sources_.emplace_back(id);
    }
    void RemoveAll() { sources_.clear(); }

private:
    std::vector<ScopedSource> sources_;
};

// ---------------------------------------------------------------------------------------
// Signal handlers
// ---------------------------------------------------------------------------------------

// A handler's name for the debug channel, given as a template argument.
template <std::size_t N>
struct HandlerName {
    constexpr HandlerName(const char (&text)[N]) { std::copy_n(text, N, name); }
    char name[N];
};

namespace detail {

template <HandlerName Name, auto Method, auto Fallback, typename M = decltype(Method)>
struct Trampoline;

// The signal's arguments (the instance first) are the member function's; the receiver
// comes as the signal's user data. A failure gives the neutral answer `Fallback`.
template <HandlerName Name, auto Method, auto Fallback, typename Self, typename R, typename... Args>
struct Trampoline<Name, Method, Fallback, R (Self::*)(Args...)> {
    static R Call(Args... args, gpointer self) noexcept {
        auto body = [&]() -> R { return (static_cast<Self*>(self)->*Method)(args...); };
        if constexpr (std::is_void_v<R>) {
            Guarded(Name.name, body);
        } else {
            return Guarded(Name.name, body, static_cast<R>(Fallback));
        }
    }
};

template <HandlerName Name, auto Method, auto Fallback, typename Self, typename R, typename... Args>
struct Trampoline<Name, Method, Fallback, R (Self::*)(Args...) const>
    : Trampoline<Name, Method, Fallback, R (Self::*)(Args...)> {};

// A handler that needs no receiver: a plain function of the signal's arguments.
template <HandlerName Name, auto Function, auto Fallback, typename R, typename... Args>
struct Trampoline<Name, Function, Fallback, R (*)(Args...)> {
    static R Call(Args... args, gpointer) noexcept {
        auto body = [&]() -> R { return Function(args...); };
        if constexpr (std::is_void_v<R>) {
            Guarded(Name.name, body);
        } else {
            return Guarded(Name.name, body, static_cast<R>(Fallback));
        }
    }
};

template <HandlerName Name, auto Method, auto Fallback>
GCallback Callback() {
    return reinterpret_cast<GCallback>(&Trampoline<Name, Method, Fallback>::Call);
}

} // namespace detail

// Connects `signal` of `instance` to `Method` of `self`: Method takes the signal's
// arguments (the instance first) and runs through Guarded under the name `Name`; when it
// throws, the signal gets `Fallback` (FALSE unless given). The caller disconnects (by
// `self`) before `self` goes.
template <HandlerName Name, auto Method, auto Fallback = FALSE, typename Self>
gulong Connect(gpointer instance, const char* signal, Self* self, GConnectFlags flags = GConnectFlags{}) {
    static_assert(std::is_member_function_pointer_v<decltype(Method)>, "a member function of the receiver");
    return g_signal_connect_data(instance, signal, detail::Callback<Name, Method, Fallback>(), self, nullptr, flags);
}
template <HandlerName Name, auto Method, auto Fallback = FALSE, typename Self>
gulong ConnectAfter(gpointer instance, const char* signal, Self* self) {
    return Connect<Name, Method, Fallback>(instance, signal, self, G_CONNECT_AFTER);
}
// The same for a handler without a receiver (a plain function), which stays connected
// for the instance's life.
template <HandlerName Name, auto Function, auto Fallback = FALSE>
gulong Connect(gpointer instance, const char* signal, GConnectFlags flags = GConnectFlags{}) {
    static_assert(std::is_pointer_v<decltype(Function)>, "a plain function, or a receiver to call");
    return g_signal_connect_data(instance, signal, detail::Callback<Name, Function, Fallback>(), nullptr, nullptr,
                                 flags);
}

} // namespace zor::platform
