#include "WebKeyBindings.h"

#include "ShellKeys.h"

#include <gtk/gtk.h>

namespace zor::shell {

// WebKit finds the editing command of a key press through the key bindings of a text
// view of its own: first the binding sets its style names, then those of its classes. A
// binding set of ours, named by the style of every text view, unbinds each combination of
// the class bindings that is not offered; unbound, the press finds no command and the web
// view hands it to the page without one. (Enter keeps the line break WebKit types for it
// without a binding.)
void LimitWebKeyBindingsToOfferedKeys() {
    static bool limited = false;
    if (limited) return;
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) return;
    limited = true;

    constexpr const char* kSetName = "ZorKeysNotOffered";
    GtkBindingSet* notOffered = gtk_binding_set_new(kSetName);
    gpointer textViewClass = g_type_class_ref(GTK_TYPE_TEXT_VIEW);
    for (GType type = GTK_TYPE_TEXT_VIEW; type != 0; type = g_type_parent(type)) {
        const GtkBindingSet* set = gtk_binding_set_find(g_type_name(type));
        if (set == nullptr) continue;
        for (const GtkBindingEntry* entry = set->entries; entry != nullptr; entry = entry->set_next) {
            if (entry->destroyed || entry->marks_unbound || (entry->modifiers & GDK_RELEASE_MASK) != 0) continue;
            if (IsOfferedToControl(entry->keyval, entry->modifiers)) continue;
            gtk_binding_entry_skip(notOffered, entry->keyval, entry->modifiers);
        }
    }
    g_type_class_unref(textViewClass);

    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    g_autofree char* css = g_strdup_printf("textview { -gtk-key-bindings: %s; }", kSetName);
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace zor::shell
