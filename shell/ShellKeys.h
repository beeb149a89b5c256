#pragma once
// Which key presses the browser view offers to the web view's own key handling, and the
// frame's accelerator table.
//
// Keys are GDK key values, modifiers the bits of GdkModifierType at the time of the press.

#include <optional>
#include <span>

namespace zor::shell {

// The modifier bits the rules look at (the values of GDK_SHIFT_MASK, GDK_CONTROL_MASK
// and GDK_MOD1_MASK, Alt).
inline constexpr unsigned kShiftMask = 1u << 0;
inline constexpr unsigned kControlMask = 1u << 2;
inline constexpr unsigned kAltMask = 1u << 3;

// Whether a key press is offered to the web view's own key handling (its shortcuts and
// editing keys). Not offered: every Alt combination, Escape, F1 to F12, Enter with or
// without Ctrl, and Ctrl with any key but Ctrl itself, C, X, V, Z and Insert. A key not
// offered still reaches the page as an ordinary key event.
bool IsOfferedToControl(unsigned keyval, unsigned modifiers);

// Command identifiers of the frame's accelerator table.
enum : unsigned {
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
};

struct TAccelerator {
    unsigned keyval;     // upper case for letters
    unsigned modifiers;  // exactly these of Shift, Ctrl and Alt
    unsigned command;
};

// The frame's accelerator table: the key presses it consumes, with their commands.
std::span<const TAccelerator> FrameAccelerators();

// The command of the entry matching the key press, if any. A matched key is consumed by
// the frame; no part of the shell handles the command, so nothing further happens.
std::optional<unsigned> TranslateFrameAccelerator(unsigned keyval, unsigned modifiers);

} // namespace zor::shell
