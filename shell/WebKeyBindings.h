#pragma once
// The web view's own key bindings (its editing commands: select all, word moves, word
// deletions, ...) answer only the keys the browser view offers to the web view. A key
// that is not offered still reaches the page as a key event, but runs none of them.

namespace zor::shell {

// Makes the bindings of every web view of the program follow the key rule. Idempotent;
// GTK must be initialised.
void LimitWebKeyBindingsToOfferedKeys();

} // namespace zor::shell
