// Helpers of the game shell's tests: a close as the window manager sends it and a way to
// ask a page (their pages come from the test HTTP server, HttpServer.h).
#pragma once

#include "tests/support/HttpServer.h"

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace zor::test::shell {

// Asks the window `xid` to close, as the window manager does when the player clicks its
// close box (WM_DELETE_WINDOW).
void CloseLikeTheWindowManager(unsigned long xid);

// Runs `script` in the page of `view` and gives its value as text ("" on a failure);
// the main loop runs meanwhile.
std::string EvalInPage(WebKitWebView* view, const std::string& script);

} // namespace zor::test::shell
