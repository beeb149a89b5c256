#pragma once
// The questions a page asks (alert, confirm, prompt), shown to the player as modal dialogs
// of the page's frame: titled like the frame, answered with the keyboard (Enter gives the
// default answer, Escape cancels) or the mouse, and named for screen readers. The dialog
// answers WebKit when the player does; no loop of its own runs meanwhile, so the program's
// other windows and timers go on.

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitScriptDialog WebKitScriptDialog;

namespace zor::shell {

// Shows `dialog` over `frame` and keeps a reference to it until it has been answered. A
// dialog closed without an answer (Escape, its close box, or its frame going away)
// cancels: a confirmation is not given and a prompt gives nothing.
void ShowPageDialog(GtkWindow* frame, WebKitScriptDialog* dialog);

} // namespace zor::shell
