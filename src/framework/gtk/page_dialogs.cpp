/*
 * Shows a page's script dialog as a GTK dialog and passes the person's answer back to WebKit.
 * show_page_dialog returns without waiting; a heap-allocated Shown holds a reference to the
 * engine's dialog until the widget goes. Both ways out, a response and a plain destruction, go
 * through answer, which acts once, and the destroy handler frees the record.
 */
#include "framework/gtk/page_dialogs.h"

namespace corvane::fw::gtk {

namespace {

// One shown dialog: the engine's dialog, held until it is answered.
struct Shown {
    WebKitScriptDialog* dialog;
    GtkWidget* entry = nullptr;  // a prompt's text
    bool answered = false;
};

void answer(Shown& shown, int response) {
    // A response destroys the widget, so on_destroy comes here a second time with Cancel; that
    // must not replace the first answer.
    if (shown.answered) return;
    shown.answered = true;
    // Closing the window by its frame gives another response code than OK and so counts as
    // refused.
    const bool accepted = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(shown.dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(shown.dialog, accepted);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // A cancelled prompt gives the page null.
            if (accepted) {
                webkit_script_dialog_prompt_set_text(shown.dialog,
                                                     gtk_entry_get_text(GTK_ENTRY(shown.entry)));
            }
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
    }
    webkit_script_dialog_close(shown.dialog);
}

void on_response(GtkDialog* widget, int response, Shown* shown) {
    // The answer comes before the destruction because a prompt's text is read from the entry,
    // which goes with the widget. Destroying runs on_destroy, which deletes shown, so it must not
    // be used afterwards.
    answer(*shown, response);
    gtk_widget_destroy(GTK_WIDGET(widget));
}

void on_destroy(GtkWidget*, Shown* shown) {
    // Takes effect only when no response came, as when the parent window is destroyed. Cancel
    // never reads the entry, which may be gone by now.
    answer(*shown, GTK_RESPONSE_CANCEL);
    webkit_script_dialog_unref(shown->dialog);
    delete shown;
}

}  // namespace

void show_page_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, const std::string& title) {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    const char* message = webkit_script_dialog_get_message(dialog);
    const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    // The page's message is passed as an argument to "%s", so percent signs in it are shown as
    // they stand. The question before leaving uses a fixed text instead of the page's.
    GtkWidget* widget = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s",
        leaving ? "Are you sure you want to leave this page?" : (message ? message : ""));
    gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
    // The reference keeps the engine's dialog alive after this function returns; on_destroy gives
    // it back.
    auto* shown = new Shown{webkit_script_dialog_ref(dialog)};
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            gtk_dialog_add_button(GTK_DIALOG(widget), "_OK", GTK_RESPONSE_OK);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            gtk_dialog_add_buttons(GTK_DIALOG(widget), "_Stay on Page", GTK_RESPONSE_CANCEL,
                                   "_Leave Page", GTK_RESPONSE_OK, nullptr);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            shown->entry = gtk_entry_new();
            const char* given = webkit_script_dialog_prompt_get_default_text(dialog);
            gtk_entry_set_text(GTK_ENTRY(shown->entry), given ? given : "");
            // Enter in the entry triggers the default response set below, which is OK. The prompt
            // then falls through to share the buttons of a confirm.
            gtk_entry_set_activates_default(GTK_ENTRY(shown->entry), TRUE);
            GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
            gtk_container_add(GTK_CONTAINER(area), shown->entry);
            gtk_widget_show(shown->entry);
            [[fallthrough]];
        }
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            gtk_dialog_add_buttons(GTK_DIALOG(widget), "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                                   GTK_RESPONSE_OK, nullptr);
            break;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
    g_signal_connect(widget, "response", G_CALLBACK(on_response), shown);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), shown);
    gtk_widget_show(widget);
}

}  // namespace corvane::fw::gtk
