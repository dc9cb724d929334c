// What a backend makes a window from: the settings of a window entry that this shell carries
// out, decided once here for both backends (which never see the configuration record).
#pragma once

#include <optional>
#include <string>

#include "config/config.hpp"
#include "window/button_geometry.hpp"

namespace ambrel::window {

struct WindowOptions {
    std::string label;
    std::string title;
    // Inner size in points, and its bounds (unset: no bound). GTK 4 has no maximum size: a
    // maximum is carried out on macOS only.
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool resizable = true;
    // The title bar's controls. On Linux the window manager draws the minimize control and
    // offers no per-window switch for it through GTK 4: carried out on macOS only.
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;  // title bar and frame
    bool maximized = false;   // zoomed to the screen's work area when it opens
    bool fullscreen = false;  // opens in full-screen mode
    bool visible = true;      // shown when created
    bool focus = true;        // takes the keyboard focus when shown
    // Where the window buttons sit, when the entry places them (macOS draws them itself).
    std::optional<ButtonPosition> button_position{};
    config::WindowIconPixels icon = config::default_window_icon();
    bool operator==(const WindowOptions& other) const;
};

WindowOptions window_options(const config::WindowEntry& entry, config::WindowIconPixels icon);

}  // namespace ambrel::window
