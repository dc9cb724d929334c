// The scripts injected into every page, rendered from the .js templates built into the program.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ambrel::bridge {

// The rendering rule: each `__TEMPLATE_<name>__` becomes JSON.parse('<JSON text, with "\" and
// "'" escaped by a backslash>'); each `__RAW_<name>__` is replaced by its text as is. Every
// occurrence is replaced; names a template lacks are ignored.
struct TemplateValues {
    std::vector<std::pair<std::string, nlohmann::json>> json;  // name without prefix and trailing "__"
    std::vector<std::pair<std::string, std::string>> raw;
};
std::string render_template(std::string_view text, const TemplateValues& values);

// JSON text inside a single-quoted JavaScript string: backslash and single quote escaped.
std::string escape_for_single_quotes(std::string_view json_text);

// Embedded template texts by file name (e.g. "core.js"); empty view when absent.
std::string_view embedded_script(std::string_view name);

struct ScriptOptions {
    std::string os_name;  // "macos" or "linux"
    std::string invoke_key;
    bool freeze_prototype = false;
    bool link_interception = true;
};

struct WebViewScriptOptions {
    std::string window_label;
    std::string webview_label;
    bool use_https_scheme = false;
    bool zoom_hotkeys_enabled = false;
};

// Renders the per-process scripts once; `for_webview` adds the per-web-view ones.
class PageScripts {
public:
    explicit PageScripts(ScriptOptions options);

    // Scripts 0..10 in injection order (10 only with zoom hotkeys), family scripts wrapped.
    [[nodiscard]] std::vector<std::string> for_webview(const WebViewScriptOptions& options) const;

private:
    ScriptOptions m_options;
    std::string m_invoke_protocol;  // holds the key: rendered once
    std::string m_link_click;
    std::string m_drag_region;
};

// The operating-system name written into page scripts on this build.
std::string_view os_name();

}  // namespace ambrel::bridge
