/*
 * Copies a window entry into the options a backend builds from and compares two sets of options by
 * value, both through hand-written field lists, so a new setting left out of the copy keeps its
 * default and one left out of the comparison never makes two options differ.
 */
#include "window/window_options.hpp"

#include <algorithm>
#include <tuple>

namespace ambrel::window {

bool WindowOptions::operator==(const WindowOptions& other) const {
    // Compares the icons element by element, so equal pixels held in different places still match.
    const auto same_icon = std::ranges::equal(icon, other.icon);
    // Turns a position into a tuple that can be compared; an unset position equals only another
    // unset one, not (0, 0).
    const auto position = [](const std::optional<ButtonPosition>& p) {
        return p ? std::optional(std::tuple(p->x, p->y, p->physical)) : std::nullopt;
    };
    // Both lists must keep the same order, since fields are paired by place.
    return same_icon && position(button_position) == position(other.button_position) &&
           std::tie(label, title, width, height, min_width, min_height, max_width, max_height, resizable, minimizable,
                    closable, decorations, maximized, fullscreen, visible, focus) ==
               std::tie(other.label, other.title, other.width, other.height, other.min_width, other.min_height,
                        other.max_width, other.max_height, other.resizable, other.minimizable, other.closable,
                        other.decorations, other.maximized, other.fullscreen, other.visible, other.focus);
}

WindowOptions window_options(const config::WindowEntry& entry, config::WindowIconPixels icon) {
    WindowOptions options{
        .label = entry.label,
        .title = entry.title,
        .width = entry.width,
        .height = entry.height,
        .min_width = entry.min_width,
        .min_height = entry.min_height,
        .max_width = entry.max_width,
        .max_height = entry.max_height,
        .resizable = entry.resizable,
        .minimizable = entry.minimizable,
        .closable = entry.closable,
        .decorations = entry.decorations,
        .maximized = entry.maximized,
        .fullscreen = entry.fullscreen,
        .visible = entry.visible,
        .focus = entry.focus,
        .icon = icon,
    };
    // Positions in the entry are logical points.
    if (entry.traffic_light_position) {
        // An entry at (12, 20) gives {12, 20, false}; without one the position stays unset.
        options.button_position = ButtonPosition{
            .x = entry.traffic_light_position->x, .y = entry.traffic_light_position->y, .physical = false};
    }
    return options;
}

}  // namespace ambrel::window
