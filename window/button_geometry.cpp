/*
 * Converts the requested position to points, then derives the container's frame and the buttons'
 * places from it.
 */
#include "window/button_geometry.hpp"

#include <cmath>

namespace ambrel::window {

WindowButtonLayout layout_window_buttons(const ButtonPosition& position, double backing_scale,
                                         const WindowButtons& buttons) {
    const double scale = position.physical && std::isfinite(backing_scale) && backing_scale > 0 ? backing_scale : 1.0;
    const double x = position.x / scale;
    const double y = position.y / scale;

    WindowButtonLayout layout;
    // With a close height of 14, y of 20 and window height of 600, the container is 34 high and
    // starts at 566.
    layout.container_height = buttons.close_height + y;
    layout.container_y = buttons.window_height - layout.container_height;
    for (std::size_t i = 0; i < buttons.x.size(); ++i) {
        layout.x[i] = x + (buttons.x[i] - buttons.x[0]);
    }
    return layout;
}

}  // namespace ambrel::window
