/*
 * Checks the wrappers that tie GLib's manual bookkeeping to C++ lifetimes: main loop sources,
 * signal handlers bound to member functions, and object references. The source tests queue idle
 * callbacks, let the owning wrapper go or change, then drain the default main context and see
 * which callbacks ran. The signal tests emit on a small GObject type registered here and compare
 * the answer that comes back. No loop turns by itself, so a queued callback runs only while a test
 * drains.
 */
#include "platform/GObjectPtr.h"

#include <glib-object.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace zor::platform {
namespace {

// Turns the default main context until nothing is ready.
void Drain() {
    // FALSE keeps the iteration from blocking, and it returns FALSE once nothing was dispatched.
    // An idle callback that kept its source would make this loop endless.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Returning G_SOURCE_REMOVE ends the source after one run, so each source adds at most 1. The int
// must outlive the source, which holds only its address.
gboolean CountRun(gpointer runs) {
    ++*static_cast<int*>(runs);
    return G_SOURCE_REMOVE;
}

guint AddCounted(int* runs) {
    return g_idle_add(CountRun, runs);
}

// ---------------------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------------------

TEST(ScopedSource, RemovesAPendingSourceWhenItGoes) {
    int runs = 0;
    {
        ScopedSource source(AddCounted(&runs));
        EXPECT_TRUE(source.Pending());
    }
    Drain();
    EXPECT_EQ(runs, 0);
}

// A source whose callback ended it is left alone: removing it again by id would be a
// GLib critical, or worse, remove another source that got the same id.
TEST(ScopedSource, LeavesASourceThatEnded) {
    int runs = 0;
    ScopedSource source(AddCounted(&runs));
    Drain();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(source.Pending());
    source.Remove();
    source.Remove();
    EXPECT_FALSE(source.Pending());
}

TEST(ScopedSource, AMoveHandsTheSourceOverAndAnAssignmentRemovesTheOldOne) {
    int first = 0, second = 0;
    ScopedSource kept;
    {
        ScopedSource made(AddCounted(&first));
        // The emptied wrapper is destroyed at the closing brace. If it still held the source, it
        // would remove the one that now belongs to the other wrapper.
        kept = std::move(made);
    }
    EXPECT_TRUE(kept.Pending());
    // The first source is still pending here and has not run, so its removal is what keeps its
    // count at 0.
    kept = ScopedSource(AddCounted(&second));
    Drain();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

// A callback that removes its own source first can ask for a new one while it runs.
TEST(ScopedSource, ACallbackRemovingItsOwnSourceMayAddTheNextOne) {
    struct Repeater {
        ScopedSource source;
        int runs = 0;
        static gboolean Run(gpointer self) {
            auto* r = static_cast<Repeater*>(self);
            // This destroys the source whose callback is running; GLib keeps it valid until the
            // callback returns. The G_SOURCE_REMOVE at the end then concerns this source and not
            // the newly added one.
            r->source.Remove();
            // Runs 1 and 2 each queue a successor and run 3 does not, so the drain ends with a
            // count of 3 and nothing pending.
            if (++r->runs < 3) r->source = ScopedSource(g_idle_add(Run, r));
            return G_SOURCE_REMOVE;
        }
    } repeater;
    repeater.source = ScopedSource(g_idle_add(Repeater::Run, &repeater));
    Drain();
    EXPECT_EQ(repeater.runs, 3);
    EXPECT_FALSE(repeater.source.Pending());
}

TEST(ScopedSources, RemovesWhatIsPendingAndForgetsWhatEnded) {
    int runs = 0;
    {
        ScopedSources sources;
        sources.Add(AddCounted(&runs));
        // The first source runs and ends here. The two added afterwards are still pending when the
        // collection goes, so the count stays at 1.
        Drain();
        sources.Add(AddCounted(&runs));
        sources.Add(AddCounted(&runs));
    }
    Drain();
    EXPECT_EQ(runs, 1);
}

// ---------------------------------------------------------------------------------------
// Signal handlers
// ---------------------------------------------------------------------------------------

// A GObject with one signal that carries an int and wants a boolean answer.
struct Emitter {
    // GObject treats a pointer to the instance as a pointer to its parent, so the parent must be
    // the first member. The same holds for the class struct.
    GObject parent;
};
struct EmitterClass {
    GObjectClass parent_class;
};
GType EmitterType() {
    // A type name can be registered only once per process, so the static makes all tests share one
    // registration.
    static GType type = [] {
        GType t = g_type_register_static_simple(G_TYPE_OBJECT, "ZorKitTestEmitter", sizeof(EmitterClass), nullptr,
                                                sizeof(Emitter), nullptr, GTypeFlags{});
        g_signal_new("ask", t, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_BOOLEAN, 1, G_TYPE_INT);
        return t;
    }();
    return type;
}

gboolean Ask(GObject* emitter, int value) {
    // With no handler connected the answer stays FALSE, which the check after the disconnect
    // relies on.
    gboolean answer = FALSE;
    g_signal_emit_by_name(emitter, "ask", value, &answer);
    return answer;
}

struct Receiver {
    GObject* seenInstance = nullptr;
    int seenValue = 0;
    gboolean OnAsk(GObject* instance, int value) {
        seenInstance = instance;
        seenValue = value;
        // Thrown after both fields are set, so a failing call still leaves its value behind.
        if (value < 0) throw std::runtime_error("negative");
        return TRUE;
    }
};

TEST(Connect, TheMemberGetsTheSignalsArgumentsAndAFailureGivesTheFallback) {
    GObjectPtr<GObject> emitter(G_OBJECT(g_object_new(EmitterType(), nullptr)));
    Receiver receiver;
    Connect<"OnAsk", &Receiver::OnAsk>(emitter.get(), "ask", &receiver);
    EXPECT_TRUE(Ask(emitter.get(), 7));
    EXPECT_EQ(receiver.seenInstance, emitter.get());
    EXPECT_EQ(receiver.seenValue, 7);

    // The failure is swallowed and named on the debug channel.
    ::setenv("ZOR_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    // An exception must not unwind through GLib's C frames, so it has to be caught before the
    // handler returns; without a fallback argument the answer is FALSE.
    EXPECT_FALSE(Ask(emitter.get(), -1));
    const std::string reported = testing::internal::GetCapturedStderr();
    ::unsetenv("ZOR_DEBUG");
    EXPECT_NE(reported.find("OnAsk failed: negative"), std::string::npos) << reported;
}

TEST(Connect, AFallbackOtherThanFalseIsGivenAfterAFailure) {
    GObjectPtr<GObject> emitter(G_OBJECT(g_object_new(EmitterType(), nullptr)));
    Receiver receiver;
    ConnectAfter<"OnAsk", &Receiver::OnAsk, TRUE>(emitter.get(), "ask", &receiver);
    EXPECT_TRUE(Ask(emitter.get(), -1));
    // The receiver's address is the handler's user data, which is how GLib finds the handler to
    // disconnect.
    g_signal_handlers_disconnect_by_data(emitter.get(), &receiver);
    receiver.seenValue = 0;
    EXPECT_FALSE(Ask(emitter.get(), 3));
    EXPECT_EQ(receiver.seenValue, 0);
}

// ---------------------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------------------

TEST(GObjectPtr, RefAndSinkTakeAReferenceOfTheirOwnAdoptTakesTheCallers) {
    GObject* object = G_OBJECT(g_object_new(EmitterType(), nullptr));
    bool finalized = false;
    g_object_weak_ref(
        object, [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
    {
        // Adopt adds no reference: the count goes from 1 to 2 and back while the shared pointer
        // lives, and reaches 0 when the owner goes.
        GObjectPtr<GObject> owned = Adopt(object);
        { GObjectPtr<GObject> shared = Ref(object); }
        EXPECT_FALSE(finalized);
    }
    EXPECT_TRUE(finalized);

    // Objects of this type start with a floating reference, which belongs to nobody until it is
    // sunk.
    GInitiallyUnowned* floating = G_INITIALLY_UNOWNED(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
    GObjectPtr<GInitiallyUnowned> sunk = Sink(floating);
    EXPECT_FALSE(g_object_is_floating(sunk.get()));
    EXPECT_EQ(Ref<GObject>(nullptr), nullptr);
}

} // namespace
} // namespace zor::platform
