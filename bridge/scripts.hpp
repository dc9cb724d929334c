// The scripts injected into every page, rendered from the .js templates built into the program.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ambrel::bridge {

// The rendering rule: each `__TEMPLATE_<name>__` becomes JSON.parse('<compact JSON text>'),
// the text escaped by `escape_for_single_quotes_html_safe` (base/text.hpp); each `__RAW_<name>__` is replaced by its
// text as is. Every occurrence is replaced; names without a value are left alone. Replacement texts are never scanned
// for placeholders.
struct TemplateValues {
    std::vector<std::pair<std::string, nlohmann::json>> json{};  // name without prefix and trailing "__"
    std::vector<std::pair<std::string, std::string>> raw{};
};
std::string render_template(std::string_view text, const TemplateValues& values);

// A script text without what only its reader needs: lines that hold nothing but a `//` comment,
// blank lines, and the white space around each line. Every code line is kept whole and in
// order, so statements and automatic semicolons stay as they were. Meant for our own templates,
// in which no string or template literal spans lines.
std::string compact_script(std::string_view text);

// Embedded template texts by file name (e.g. "core.js"); empty view when absent.
std::string_view embedded_script(std::string_view name);

// The operating-system name written into page scripts on this build: "linux" or "macos".
std::string_view os_name();

struct ScriptOptions {
    std::string os_name = std::string(bridge::os_name());
    std::string invoke_key{};
    bool freeze_prototype = false;
    bool link_interception = true;
};

struct WebViewScriptOptions {
    std::string window_label{};
    std::string webview_label{};
    bool use_https_scheme = false;
    bool zoom_hotkeys_enabled = false;
};

// Renders everything that is the same for every web view once, so that creating a web view
// only renders its labels.
class PageScripts {
public:
    explicit PageScripts(const ScriptOptions& options);

    // The scripts in injection order: message handler, marker, invoke protocol, metadata,
    // core bundle, then the family scripts (link click when intercepting, path, event, drag
    // region, print) each wrapped in a function, then zoom hotkeys when enabled.
    [[nodiscard]] std::vector<std::string> for_webview(const WebViewScriptOptions& options) const;

private:
    std::vector<std::string> m_leading;        // message handler, marker, invoke protocol
    std::array<std::string, 2> m_core_bundle;  // by protocol scheme: http, https
    std::vector<std::string> m_family;         // already wrapped
    std::string m_zoom_hotkeys;
    std::string m_metadata;  // compacted, labels not yet rendered
};

}  // namespace ambrel::bridge
