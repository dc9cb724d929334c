// The configuration record: every setting of the shell, fixed when the program is built.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/semver.hpp"
#include "base/url.hpp"

namespace ambrel::config {

struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class ScrollBarStyle { default_style, fluent_overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };

// One window entry. Keys and defaults are those of the window-entry format; the JSON
// spelling of each member is given by `to_json` (window entries serialise camelCase). The entry
// keeps the format whole: a member marked "read by nothing in this system" is held and
// serialised, and no part of the shell carries it out. What a backend gets of an entry is built
// by the core (window::entry_options).
struct WindowEntry {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;      // read by nothing in this system
    std::optional<double> x;  // read by nothing in this system
    std::optional<double> y;  // read by nothing in this system
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    // Boolean or {"width", "height"} margin; read by nothing in this system.
    std::optional<nlohmann::json> prevent_overflow;
    bool resizable = true;
    bool maximizable = true;  // read by nothing in this system
    bool minimizable = true;
    bool closable = true;
    std::string title = "Veyra App";
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;     // read by nothing in this system
    bool transparent = false;  // read by nothing in this system
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;                           // read by nothing in this system
    bool always_on_top = false;                              // read by nothing in this system
    bool visible_on_all_workspaces = false;                  // read by nothing in this system
    bool content_protected = false;                          // read by nothing in this system
    bool skip_taskbar = false;                               // read by nothing in this system
    std::optional<std::string> window_classname;             // read by nothing in this system
    std::optional<Theme> theme;                              // read by nothing in this system
    TitleBarStyle title_bar_style = TitleBarStyle::visible;  // read by nothing in this system
    std::optional<LogicalPosition> traffic_light_position;
    bool hidden_title = false;  // read by nothing in this system
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;       // read by nothing in this system
    std::optional<std::string> additional_browser_args;  // read by nothing in this system
    bool shadow = true;                                  // read by nothing in this system
    std::optional<nlohmann::json> window_effects;        // read by nothing in this system
    bool incognito = false;
    std::optional<std::string> parent;   // read by nothing in this system
    std::optional<base::Url> proxy_url;  // read by nothing in this system
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;  // read by nothing in this system
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<std::string> background_color;                // read by nothing in this system
    std::optional<BackgroundThrottling> background_throttling;  // read by nothing in this system
    bool javascript_disabled = false;
    bool allow_link_preview = true;             // read by nothing in this system
    bool disable_input_accessory_view = false;  // read by nothing in this system
    std::optional<std::string> data_directory;  // read by nothing in this system
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;  // read by nothing in this system
    std::optional<std::string> activity_name;                         // read by nothing in this system
    std::optional<std::string> created_by_activity_name;              // read by nothing in this system
    std::optional<std::string> requested_by_scene_identifier;         // read by nothing in this system
    bool general_autofill_enabled = true;                             // read by nothing in this system

    // The initial position, which exists only when both "x" and "y" are given.
    [[nodiscard]] std::optional<LogicalPosition> position() const;
};

// The entry as window-entry JSON, keys in the format's order; unset optional keys are omitted.
nlohmann::ordered_json to_json(const WindowEntry& entry);

struct PackageInfo {
    std::string name;
    base::SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// 32x32 RGBA, rows top to bottom.
inline constexpr std::size_t window_icon_size = 32;
using WindowIconPixels = std::span<const std::uint8_t, window_icon_size * window_icon_size * 4>;
WindowIconPixels default_window_icon();

struct Config {
    // Identity.
    std::optional<std::string> app_name;
    std::optional<std::string> app_version;
    std::string bundle_identifier;
    std::optional<std::string> executable_name;  // read by nothing in this system
    std::optional<std::string> bundle_copyright;

    // Hosted application addresses.
    std::optional<base::Url> development_url;
    std::optional<base::Url> production_url;

    std::vector<WindowEntry> windows;

    // Page bridge and security.
    bool expose_global_api = false;  // read by nothing in this system: no page-wide API object
    bool freeze_object_prototype = false;
    std::optional<nlohmann::json> content_security_policy;              // read by nothing in this system
    std::optional<nlohmann::json> development_content_security_policy;  // read by nothing in this system
    bool disable_asset_policy_rewrite = false;                          // read by nothing in this system
    bool asset_scheme_enabled = false;                                  // read by nothing in this system
    std::vector<std::string> asset_scheme_paths;                        // read by nothing in this system
    // Read by nothing in this system: the page scripts always take the plain pattern.
    std::string isolation_pattern = "brownfield";
    std::vector<std::string> capability_list;
    std::optional<std::map<std::string, std::string>> response_headers;  // read by nothing in this system
    bool use_private_mac_api = false;                                    // read by nothing in this system

    // Packaging: read by nothing in this system at run time (the bundle is built from the same list).
    std::vector<std::string> bundle_icons;

    // Per-family settings: empty, so every family receives null.
    std::map<std::string, nlohmann::json> family_settings;

    PackageInfo package;

    // Set only in the development variant built by scripts/run.
    bool development_build = false;

    // The base address of pages: the production address, or the asset scheme's root.
    // The development variant loads the development address instead.
    [[nodiscard]] base::Url base_address() const;
    [[nodiscard]] nlohmann::json family_settings_for(const std::string& family) const;
    [[nodiscard]] WindowIconPixels window_icon() const { return default_window_icon(); }
    // The name the product goes by where the desktop gives none (title of its own dialogs).
    [[nodiscard]] std::string product_name() const { return app_name.value_or(package.name); }
    // The Linux desktop entry installed for the product: its file name, the identifier's.
    [[nodiscard]] std::string desktop_entry_id() const { return bundle_identifier + ".desktop"; }
};

// What the build fixes: the texts parsed into the record.
struct BuildSettings {
    std::string production_url;   // empty: no production address (pages come from the asset scheme)
    std::string development_url;  // held by the record, never used to load pages in a release build
    std::string app_version;
    bool development_build = false;  // load pages from the development address (scripts/run only)
    bool smoke_variant = false;      // the release workflow's smoke test build (app/smoke_log.hpp)
};

// The settings compiled into this executable (one definition per executable).
const BuildSettings& compiled_build_settings();

// Builds the record; fails when a URL or the version does not parse.
std::expected<Config, std::string> build_config(const BuildSettings& settings);

}  // namespace ambrel::config
