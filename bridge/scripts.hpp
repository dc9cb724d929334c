// The scripts injected into every page, rendered from the bridge's .js templates built into the
// program, with the families' scripts that the layers above render.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrel::bridge {

// Embedded template texts by file name (e.g. "core.js"); empty view when absent.
std::string_view embedded_script(std::string_view name);

// The operating-system name written into page scripts on this build: "linux" or "macos".
std::string_view os_name();

struct ScriptOptions {
    std::string os_name = std::string(bridge::os_name());
    std::string invoke_key{};
    bool freeze_prototype = false;
    // The command families' page scripts in the order the families are registered, each
    // rendered by the layer it belongs to (the link-click and drag-region scripts are the
    // desktop's, those below the bridge's).
    std::vector<std::string> family_scripts{};
};

// The bridge's own family scripts: the path, event and web-view (print) families'.
std::string path_script();
std::string event_script();
std::string print_script();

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
    // core bundle, then the family scripts each wrapped in a function, then zoom hotkeys when
    // enabled.
    [[nodiscard]] std::vector<std::string> for_webview(const WebViewScriptOptions& options) const;

private:
    std::vector<std::string> m_leading;        // message handler, marker, invoke protocol
    std::array<std::string, 2> m_core_bundle;  // by protocol scheme: http, https
    std::vector<std::string> m_family;         // already wrapped
    std::string m_zoom_hotkeys;
    std::string m_metadata;  // compacted, labels not yet rendered
};

}  // namespace ambrel::bridge
