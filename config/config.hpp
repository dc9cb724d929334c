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
// spelling of each member is given by `to_json` (window entries serialise camelCase).
struct WindowEntry {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<nlohmann::json> prevent_overflow;  // boolean or {"width", "height"} margin
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = "Veyra App";
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<Theme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    std::optional<LogicalPosition> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    std::optional<nlohmann::json> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<base::Url> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<std::string> background_color;
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
    bool general_autofill_enabled = true;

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
    std::optional<std::string> executable_name;
    std::optional<std::string> bundle_copyright;

    // Hosted application addresses.
    std::optional<base::Url> development_url;
    std::optional<base::Url> production_url;

    std::vector<WindowEntry> windows;

    // Page bridge and security.
    bool expose_global_api = false;
    bool freeze_object_prototype = false;
    std::optional<nlohmann::json> content_security_policy;
    std::optional<nlohmann::json> development_content_security_policy;
    bool disable_asset_policy_rewrite = false;
    bool asset_scheme_enabled = false;
    std::vector<std::string> asset_scheme_paths;
    std::string isolation_pattern = "brownfield";
    std::vector<std::string> capability_list;
    std::optional<std::map<std::string, std::string>> response_headers;
    bool use_private_mac_api = false;

    // Packaging (never read at run time).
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
