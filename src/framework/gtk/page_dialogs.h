#pragma once
// A page's own dialogs (alert, confirm, prompt, and the question before it
// is left), shown by the window itself rather than by the engine: the
// engine titles them with the page's whole address, query and all.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace corvane::fw::gtk {

// Shows `dialog` as a modal dialog of `parent` titled `title`, and gives
// the page the person's answer when it is closed (a dialog closed without
// an answer, or gone with its window, answers as Cancel would).
void show_page_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, const std::string& title);

}  // namespace corvane::fw::gtk
