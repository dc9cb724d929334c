// Which menu item a key belongs to, on each desktop's conventions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/menu.hpp"

namespace ambrel::desktop {

// macOS keeps the menu's key equivalents as they are. Linux desktops answer F11 for full
// screen (Control+Super+F is often the desktop's own) and leave full screen with Escape.
enum class KeyConvention { macos, linux_desktop };

// The modifier keys held down, by the keyboard's own names: Control, Shift, Alt (Option on a
// Mac), Super (the Windows or logo key) and Command (a Mac's only).
struct KeyboardModifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    bool command = false;
    bool operator==(const KeyboardModifiers&) const = default;
};

// The menu model writes modifiers as a Mac keyboard names them. Linux desktops press Ctrl
// where a Mac presses Command, and Super where it presses Control.
KeyboardModifiers keyboard_modifiers(std::uint32_t model_modifiers, KeyConvention convention);
std::uint32_t model_modifiers(const KeyboardModifiers& pressed, KeyConvention convention);

// The key that chooses `item` under `convention`: a letter in lower case, or a key name such
// as "F11".
std::optional<KeyEquivalent> desktop_key(const Item& item, KeyConvention convention);

// The enabled item whose key under `convention` is `key` with exactly `modifiers`; under the
// Linux convention a plain Escape is the full-screen item while the window is in full screen.
// nullptr when none.
const Item* find_item_for_key(const Menu& menu, std::string_view key, std::uint32_t modifiers,
                              KeyConvention convention = KeyConvention::macos, bool fullscreen = false);

// The top-level labels of `menu` with an access key each ("_File": Alt+F opens it), the
// first letter of the label not taken by an earlier entry; a literal "_" is written "__".
std::vector<std::string> menu_bar_mnemonic_labels(const Menu& menu);

}  // namespace ambrel::desktop
