// The back and forward mouse buttons, replayed into the page as DOM mouse events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "window/events.hpp"

namespace ambrel::window {

// The window layer's script templates built into the program, by file name; empty when absent.
std::string_view embedded_script(std::string_view name);

// A coordinate as the script receives it: truncated toward zero; negative and NaN become 0,
// anything beyond the 32-bit range is held at its top.
std::uint32_t script_coordinate(double value);

// The script that dispatches `event` as "mousedown" / "mouseup" on the element under the
// pointer and, on an uncancelled release, moves back (button 3) or forward (button 4) in the
// page's history. It throws in the page when no element lies under the pointer.
std::string mouse_button_script(const ExtraMouseButtonEvent& event);

}  // namespace ambrel::window
