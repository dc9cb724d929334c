#include "window/window_options.hpp"

#include <algorithm>

namespace ambrel::window {

EntryOptions entry_options(const config::WindowEntry& entry, EntrySurroundings around) {
    EntryOptions options{
        .window =
            {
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
            },
        .webview =
            {
                .label = entry.label,
                .url = std::move(around.first_page),
                .user_scripts = std::move(around.user_scripts),
                .schemes = std::move(around.schemes),
                .settings =
                    {
                        .javascript_enabled = !entry.javascript_disabled,
                        .developer_extras = entry.devtools.value_or(false),
                        .user_agent = entry.user_agent,
                    },
                .render_path = around.render_path,
                .incognito = entry.incognito,
                .data_store_identifier = entry.data_store_identifier,
                .drag_drop_enabled = entry.drag_drop_enabled,
                .accept_first_mouse = entry.accept_first_mouse,
                .zoom_hotkeys_enabled = entry.zoom_hotkeys_enabled,
            },
    };
    std::ranges::copy(around.icon, options.window.icon.begin());
    // Positions in the entry are logical points.
    if (entry.traffic_light_position) {
        options.window.button_position = ButtonPosition{
            .x = entry.traffic_light_position->x, .y = entry.traffic_light_position->y, .physical = false};
    }
    return options;
}

}  // namespace ambrel::window
