/*
 * Assembles the application's configuration from constants and a few build settings, and answers
 * questions about the result. build_config stops at the first bad URL or version and returns its
 * message, so a caller gets either a complete Config or none. The address lookup then relies on
 * which URLs were filled in and on the development flag. Window entries can also be written out as
 * JSON, and the default icon comes from pixels embedded in the program.
 */
#include "config/config.hpp"

#include "base/page_protocol.hpp"
#include "base/resources.hpp"

#include <boost/url/parse.hpp>

namespace ambrel::config {

namespace {

std::expected<base::Url, std::string> parse_absolute_url(const std::string& text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return std::unexpected("invalid URL `" + text + "`: " + parsed.error().message());
    base::Url url(*parsed);
    url.normalize_scheme();
    return url;
}

// Fields not set here keep WindowEntry's defaults. The minimum size has to stay within the initial
// one, as 900 by 600 does within 1100 by 720.
WindowEntry main_window_entry() {
    WindowEntry main;
    main.title = "Ambrel";
    main.width = 1100;
    main.height = 720;
    main.min_width = 900;
    main.min_height = 600;
    main.maximized = true;
    return main;
}

const char* to_text(TitleBarStyle style) {
    switch (style) {
        case TitleBarStyle::visible: return "Visible";
        case TitleBarStyle::transparent: return "Transparent";
        case TitleBarStyle::overlay: return "Overlay";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new style lacks a case.
    return "Visible";
}

}  // namespace

std::optional<LogicalPosition> WindowEntry::position() const {
    // Half a position is treated as none: x = 10 with y unset gives nullopt. The test is for
    // presence, so a coordinate of 0 counts as set.
    if (x && y) return LogicalPosition{*x, *y};
    return std::nullopt;
}

nlohmann::ordered_json to_json(const WindowEntry& e) {
    // The ordered type keeps keys in the order they are inserted, so moving a line below changes
    // the written text.
    nlohmann::ordered_json j;
    // Leaves the key out when the value is unset instead of writing null. Presence is tested, not
    // the value, so an x of 0 is still written.
    auto opt = [&](const char* key, const auto& value) {
        if (value) j[key] = *value;
    };
    j["label"] = e.label;
    j["create"] = e.create;
    j["url"] = e.url;
    opt("userAgent", e.user_agent);
    j["dragDropEnabled"] = e.drag_drop_enabled;
    j["center"] = e.center;
    opt("x", e.x);
    opt("y", e.y);
    j["width"] = e.width;
    j["height"] = e.height;
    opt("minWidth", e.min_width);
    opt("minHeight", e.min_height);
    opt("maxWidth", e.max_width);
    opt("maxHeight", e.max_height);
    opt("preventOverflow", e.prevent_overflow);
    j["resizable"] = e.resizable;
    j["maximizable"] = e.maximizable;
    j["minimizable"] = e.minimizable;
    j["closable"] = e.closable;
    j["title"] = e.title;
    j["fullscreen"] = e.fullscreen;
    j["focus"] = e.focus;
    j["focusable"] = e.focusable;
    j["transparent"] = e.transparent;
    j["maximized"] = e.maximized;
    j["visible"] = e.visible;
    j["decorations"] = e.decorations;
    j["alwaysOnBottom"] = e.always_on_bottom;
    j["alwaysOnTop"] = e.always_on_top;
    j["visibleOnAllWorkspaces"] = e.visible_on_all_workspaces;
    j["contentProtected"] = e.content_protected;
    j["skipTaskbar"] = e.skip_taskbar;
    opt("windowClassname", e.window_classname);
    if (e.theme) j["theme"] = *e.theme == Theme::light ? "Light" : "Dark";
    j["titleBarStyle"] = to_text(e.title_bar_style);
    // The library reads a list of pairs that each start with a string as an object, so this
    // becomes {"x": ..., "y": ...} and not nested arrays.
    if (e.traffic_light_position)
        j["trafficLightPosition"] = {{"x", e.traffic_light_position->x}, {"y", e.traffic_light_position->y}};
    j["hiddenTitle"] = e.hidden_title;
    j["acceptFirstMouse"] = e.accept_first_mouse;
    opt("tabbingIdentifier", e.tabbing_identifier);
    opt("additionalBrowserArgs", e.additional_browser_args);
    j["shadow"] = e.shadow;
    opt("windowEffects", e.window_effects);
    j["incognito"] = e.incognito;
    opt("parent", e.parent);
    if (e.proxy_url) j["proxyUrl"] = std::string(e.proxy_url->buffer());
    j["zoomHotkeysEnabled"] = e.zoom_hotkeys_enabled;
    j["browserExtensionsEnabled"] = e.browser_extensions_enabled;
    j["useHttpsScheme"] = e.use_https_scheme;
    opt("devtools", e.devtools);
    opt("backgroundColor", e.background_color);
    if (e.background_throttling) {
        // Indexed by the enumerator's number, so the names must follow the enum's order, and a new
        // enumerator needs its name added here or the index runs past the array.
        static constexpr const char* names[] = {"disabled", "suspend", "throttle"};
        j["backgroundThrottling"] = names[static_cast<int>(*e.background_throttling)];
    }
    j["javascriptDisabled"] = e.javascript_disabled;
    j["allowLinkPreview"] = e.allow_link_preview;
    j["disableInputAccessoryView"] = e.disable_input_accessory_view;
    opt("dataDirectory", e.data_directory);
    opt("dataStoreIdentifier", e.data_store_identifier);
    j["scrollBarStyle"] = e.scroll_bar_style == ScrollBarStyle::default_style ? "default" : "fluentOverlay";
    opt("activityName", e.activity_name);
    opt("createdByActivityName", e.created_by_activity_name);
    opt("requestedBySceneIdentifier", e.requested_by_scene_identifier);
    j["generalAutofillEnabled"] = e.general_autofill_enabled;
    return j;
}

base::Url Config::base_address() const {
    // The flag must be tested as well, because build_config stores the development URL in
    // production builds too. Without a production URL, a production build falls through to the
    // embedded asset address.
    if (development_build && development_url) return *development_url;
    if (production_url) return *production_url;
    return base::Url(std::string(base::asset_scheme) + "://" + std::string(base::asset_host));
}

nlohmann::json Config::family_settings_for(const std::string& family) const {
    auto it = family_settings.find(family);
    // An unknown family yields JSON null, which looks the same as a family stored with null. The
    // explicit json on the left gives both branches one type, so the result is a copy the caller
    // may change.
    return it == family_settings.end() ? nlohmann::json(nullptr) : it->second;
}

std::expected<Config, std::string> build_config(const BuildSettings& settings) {
    Config c;
    c.app_name = "Ambrel";
    c.app_version = settings.app_version;
    c.bundle_identifier = "com.ambrel.desktop";
    c.windows.push_back(main_window_entry());
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.png",  "icons/icon.icns",   "icons/icon.ico"};
    c.development_build = settings.development_build;

    // Parsed whatever the kind of build, so a malformed development URL fails a production
    // configuration as well. The production URL is optional, and an empty one leaves the field
    // unset.
    auto development = parse_absolute_url(settings.development_url);
    if (!development) return std::unexpected(development.error());
    c.development_url = std::move(*development);
    if (!settings.production_url.empty()) {
        auto production = parse_absolute_url(settings.production_url);
        if (!production) return std::unexpected(production.error());
        c.production_url = std::move(*production);
    }

    auto version = base::parse_semver(settings.app_version);
    if (!version) return std::unexpected("invalid version `" + settings.app_version + "`: " + version.error());
    // Dereferencing app_name relies on its assignment above. The package holds the parsed version,
    // while app_version keeps the original text.
    c.package = PackageInfo{
        .name = *c.app_name,
        .version = std::move(*version),
        .authors = "",
        .description = "Ambrel ERP - Aplicación de escritorio",
        .package_name = "ambrel-desktop",
    };
    return c;
}

WindowIconPixels default_window_icon() {
    // The static runs the size check once, on first use, and keeps a view rather than a copy, so
    // the embedded bytes must stay in place while the program runs. Four bytes per pixel means 32
    // by 32 pixels need 4096 bytes.
    static const std::string_view pixels = [] {
        std::string_view data = base::embedded_resource("window-icon-32.rgba");
        if (data.size() != window_icon_size * window_icon_size * 4) std::abort();  // a build fault, not a run-time one
        return data;
    }();
    return WindowIconPixels(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size());
}

}  // namespace ambrel::config
