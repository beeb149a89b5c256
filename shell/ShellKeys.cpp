/*
 * Decides what happens to a key press by two independent rules: whether the web view's own key
 * handling may see it, and which frame command it stands for. Both first fold the key value
 * through VirtualKey, so keypad and lower-case variants behave like the main key. Nothing here
 * keeps state.
 */
#include "ShellKeys.h"

#include <gdk/gdk.h>

#include <array>

namespace zor::shell {

// The header spells the masks out without including GDK; this stops the build if they ever differ
// from the bits callers pass in.
static_assert(kShiftMask == GDK_SHIFT_MASK && kControlMask == GDK_CONTROL_MASK && kAltMask == GDK_MOD1_MASK);

// ---------------------------------------------------------------------------------------
// Key values as virtual keys
// ---------------------------------------------------------------------------------------
namespace {

// One value per key, whatever the keypad, the lock keys or Shift made of it: letters in
// upper case, the keypad's Enter, Insert and Delete as the main keys.
unsigned VirtualKey(unsigned keyval) {
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return keyval - GDK_KEY_a + GDK_KEY_A;
    switch (keyval) {
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: return GDK_KEY_Return;
    case GDK_KEY_KP_Insert: return GDK_KEY_Insert;
    case GDK_KEY_KP_Delete: return GDK_KEY_Delete;
    // Lets the Ctrl list in IsOfferedToControl name just the left key and still cover both.
    case GDK_KEY_Control_R: return GDK_KEY_Control_L;
    default: return keyval;
    }
}

// Other state bits, such as Caps Lock, are dropped before the table is compared.
constexpr unsigned kRuleModifiers = kShiftMask | kControlMask | kAltMask;

// Entries must hold folded values: a lower-case letter or a keypad key here would never match.
constexpr std::array kAccelerators{
    TAccelerator{GDK_KEY_C, kControlMask, ID_EDIT_COPY},
    TAccelerator{GDK_KEY_V, kControlMask, ID_EDIT_PASTE},
    TAccelerator{GDK_KEY_BackSpace, kAltMask, ID_EDIT_UNDO},
    TAccelerator{GDK_KEY_Delete, kShiftMask, ID_EDIT_CUT},
    TAccelerator{GDK_KEY_F6, 0, ID_NEXT_PANE},
    TAccelerator{GDK_KEY_F6, kShiftMask, ID_PREV_PANE},
    TAccelerator{GDK_KEY_Insert, kControlMask, ID_EDIT_COPY},
    TAccelerator{GDK_KEY_Insert, kShiftMask, ID_EDIT_PASTE},
    TAccelerator{GDK_KEY_X, kControlMask, ID_EDIT_CUT},
    TAccelerator{GDK_KEY_Z, kControlMask, ID_EDIT_UNDO},
};

} // namespace

// ---------------------------------------------------------------------------------------
// The rules
// ---------------------------------------------------------------------------------------

bool IsOfferedToControl(unsigned keyval, unsigned modifiers) {
    // Alt combinations are system keys and always take the ordinary path.
    if ((modifiers & kAltMask) != 0) return false;
    const unsigned key = VirtualKey(keyval);
    if (key == GDK_KEY_Escape || key == GDK_KEY_Return) return false;
    if (key >= GDK_KEY_F1 && key <= GDK_KEY_F12) return false;
    // Enter with Ctrl has already been refused above. Of the rest, Ctrl+A ends in the default and
    // is refused, while A alone is offered.
    if ((modifiers & kControlMask) != 0) {
        switch (key) {
        case GDK_KEY_Control_L:
        case GDK_KEY_C:
        case GDK_KEY_X:
        case GDK_KEY_V:
        case GDK_KEY_Z:
        case GDK_KEY_Insert: return true;
        default: return false;
        }
    }
    return true;
}

std::span<const TAccelerator> FrameAccelerators() { return kAccelerators; }

std::optional<unsigned> TranslateFrameAccelerator(unsigned keyval, unsigned modifiers) {
    const unsigned key = VirtualKey(keyval);
    const unsigned mods = modifiers & kRuleModifiers;
    // Modifiers must match exactly: Ctrl+C with Caps Lock on is still ID_EDIT_COPY, but
    // Ctrl+Shift+C finds no entry.
    for (const TAccelerator& entry : kAccelerators) {
        if (entry.keyval == key && entry.modifiers == mods) return entry.command;
    }
    return std::nullopt;
}

} // namespace zor::shell
