// What a backend makes a window and its web view from: the settings of a window entry that this
// shell carries out, decided once here for both backends (which never see the configuration
// record).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "window/button_geometry.hpp"
#include "window/render_path.hpp"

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
    std::array<std::uint8_t, config::WindowIconPixels::extent> icon{};  // 32x32 RGBA, rows top to bottom
    bool operator==(const WindowOptions&) const = default;
};

// The web view's settings.
struct WebViewSettings {
    bool javascript_enabled = true;
    bool developer_extras = false;
    bool back_forward_gestures = false;
    bool tab_focuses_links = true;
    bool media_needs_user_gesture = false;
    bool fullscreen_enabled = true;
    bool scripts_open_windows = false;
    std::optional<std::string> user_agent;
    bool operator==(const WebViewSettings&) const = default;
};

struct WebViewOptions {
    std::string label;
    std::string url;                        // first page
    std::vector<std::string> user_scripts;  // injected at document start, main frame only, in order
    std::vector<std::string> schemes;       // custom schemes answered through the core
    WebViewSettings settings;
    RenderPath render_path = RenderPath::engine_default;  // chosen before the web view exists
    bool incognito = false;                               // website data kept in memory only
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier{};
    bool drag_drop_enabled = true;
    bool accept_first_mouse = false;
    bool zoom_hotkeys_enabled = false;
    bool operator==(const WebViewOptions&) const = default;
};

// What an entry's window and web view are made with, beside what the entry does not hold.
struct EntryOptions {
    WindowOptions window;
    WebViewOptions webview;
};

struct EntrySurroundings {
    config::WindowIconPixels icon;
    std::string first_page;  // the entry's address, resolved
    std::vector<std::string> user_scripts;
    std::vector<std::string> schemes;
    RenderPath render_path = RenderPath::engine_default;
};

EntryOptions entry_options(const config::WindowEntry& entry, EntrySurroundings around);

}  // namespace ambrel::window
