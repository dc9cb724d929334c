// Where the close, minimize and zoom buttons go when a window asks for a position of its own.
//
// Plain geometry so the rule can be checked without a window. All lengths are in points
// (logical pixels) in the window's coordinate space, whose origin is the bottom-left corner;
// button x values are relative to the title-bar container that holds the buttons.
#pragma once

#include <array>
#include <cstddef>

namespace ambrel::window {

struct ButtonPosition {
    double x = 0;
    double y = 0;           // distance of the buttons from the top of the window
    bool physical = false;  // given in physical pixels: divided by the backing scale first
    bool operator==(const ButtonPosition&) const = default;
};

struct WindowButtons {
    double window_height = 0;   // height of the window frame
    double close_height = 0;    // height of the close button's frame
    std::array<double, 3> x{};  // current x of close, minimize and zoom
};

struct WindowButtonLayout {
    double container_height = 0;  // close button height plus the position's y
    double container_y = 0;       // container origin: its top edge meets the top of the window
    std::array<double, 3> x{};    // new x of close, minimize and zoom, gaps unchanged
};

// `backing_scale` is the window's pixels-per-point factor, used only for a physical position; a
// value that is not positive is taken as 1 so a window without a screen still gets a layout.
WindowButtonLayout layout_window_buttons(const ButtonPosition& position, double backing_scale,
                                         const WindowButtons& buttons);

}  // namespace ambrel::window
