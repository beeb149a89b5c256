#include "PageDialog.h"

#include "platform/GObjectPtr.h"
#include "platform/Guarded.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zor::shell {

namespace {

constexpr const char* kOk = "确定";
constexpr const char* kCancel = "取消";

// One question on the screen: the dialog owns it and ends it when it is destroyed.
struct TPageDialog {
    WebKitScriptDialog* script; // a reference of ours
    WebKitScriptDialogType type;
    GtkWidget* entry = nullptr; // the prompt's answer

    void Answer(GtkDialog* dialog, int response);

    ~TPageDialog() {
        // Closing a dialog that has been answered changes nothing; one that has not been
        // is cancelled.
        webkit_script_dialog_close(script);
        webkit_script_dialog_unref(script);
    }
};

void TPageDialog::Answer(GtkDialog* dialog, int response) {
    const bool ok = response == GTK_RESPONSE_OK;
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(script, ok);
    } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && ok) {
        webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(GTK_ENTRY(entry)));
    }
    webkit_script_dialog_close(script);
    // The keyboard goes back to the frame, and with it to the page.
    GtkWindow* frame = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    gtk_widget_destroy(GTK_WIDGET(dialog)); // `this` goes with it
    if (frame != nullptr) gtk_window_present(frame);
}

} // namespace

void ShowPageDialog(GtkWindow* frame, WebKitScriptDialog* script) {
    auto* page = new TPageDialog{webkit_script_dialog_ref(script), webkit_script_dialog_get_dialog_type(script)};
    const char* message = webkit_script_dialog_get_message(script);
    if (message == nullptr) message = "";

    GtkWidget* widget = gtk_dialog_new();
    GtkWindow* window = GTK_WINDOW(widget);
    GtkDialog* dialog = GTK_DIALOG(widget);
    g_object_set_data_full(G_OBJECT(widget), "zor-page-dialog", page,
                           [](gpointer data) { delete static_cast<TPageDialog*>(data); });
    if (frame != nullptr) {
        gtk_window_set_title(window, gtk_window_get_title(frame));
        gtk_window_set_transient_for(window, frame);
        gtk_window_set_destroy_with_parent(window, TRUE);
        if (GList* icons = gtk_window_get_icon_list(frame)) {
            gtk_window_set_icon_list(window, icons);
            g_list_free(icons);
        }
    }
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_resizable(window, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(widget), 6);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_widget_set_size_request(box, 300, -1);
    GtkWidget* label = gtk_label_new(message);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    if (page->type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        page->entry = gtk_entry_new();
        const char* defaultText = webkit_script_dialog_prompt_get_default_text(script);
        gtk_entry_set_text(GTK_ENTRY(page->entry), defaultText != nullptr ? defaultText : "");
        gtk_entry_set_activates_default(GTK_ENTRY(page->entry), TRUE);
        gtk_label_set_mnemonic_widget(GTK_LABEL(label), page->entry);
        atk_object_set_name(gtk_widget_get_accessible(page->entry), message);
        gtk_box_pack_start(GTK_BOX(box), page->entry, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog)), box, TRUE, TRUE, 0);

    if (page->type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(dialog, kCancel, GTK_RESPONSE_CANCEL);
    GtkWidget* ok = gtk_dialog_add_button(dialog, kOk, GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
    // A screen reader says what is asked: the dialog is named like its frame and described
    // by the question.
    atk_object_set_description(gtk_widget_get_accessible(widget), message);

    platform::Connect<"qdgame: page dialog", &TPageDialog::Answer>(widget, "response", page);
    gtk_widget_show_all(widget);
    gtk_widget_grab_focus(page->entry != nullptr ? page->entry : ok);
}

} // namespace zor::shell
