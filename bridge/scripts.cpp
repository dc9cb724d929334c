/*
 * Compacts and renders the page scripts built into the program and puts them in injection order
 * for a web view. The PageScripts constructor does the rendering that does not depend on a web
 * view and keeps the texts as members. for_webview, which is const, copies those texts, renders
 * the two labels into the metadata script and picks one of two prepared core bundles. The path,
 * event and print functions only return texts; they reach a page when a caller passes them in
 * through ScriptOptions::family_scripts.
 */
#include "bridge/scripts.hpp"

#include <cstddef>

#include "base/templates.hpp"
#include "base/text.hpp"
#include "bridge/dispatch.hpp"

#ifndef AMBREL_OS_NAME
#error "AMBREL_OS_NAME must name the operating system the page scripts are rendered for"
#endif

namespace ambrel::bridge {

namespace {

// The closing part lands on the script's last line, so a script must not end in a "//" comment
// without a line break: the comment would swallow it.
std::string wrap_family_script(std::string_view script) {
    std::string wrapped = "(function () { ";
    wrapped += script;
    wrapped += " })();";
    return wrapped;
}

// An embedded script as pages get it. Compacted before any rendering, so the values rendered
// into it are never touched.
std::string script_file(std::string_view file) { return base::compact_script(embedded_script(file)); }

std::string render_file(std::string_view file, const base::TemplateValues& values) {
    return base::render_template(script_file(file), values);
}

}  // namespace

std::string_view os_name() { return AMBREL_OS_NAME; }

// Both systems that os_name() can name use the same separators, so these are constants.
std::string path_script() { return render_file("path.js", {.json = {{"sep", "/"}, {"delimiter", ":"}}}); }

// The listener-removal script is compacted on its own and goes in as raw script text, not as a
// JSON value.
std::string event_script() {
    return render_file("event.js", {.raw = {{"unregister_listener_function", script_file("unregister-listener.js")}}});
}

std::string print_script() { return script_file("print.js"); }

PageScripts::PageScripts(const ScriptOptions& options) {
    const nlohmann::json os = options.os_name;

    // The order of these pushes is the injection order, because for_webview copies m_leading as it
    // stands.
    m_leading.emplace_back(script_file("message-handler.js"));
    m_leading.emplace_back(script_file("marker.js"));
    // The only script that sees the key.
    m_leading.push_back(
        render_file("invoke-protocol.js", {
                                              .json = {{"invoke_key", options.invoke_key},
                                                       {"os_name", os},
                                                       {"fetch_channel_data_command", channel_fetch_command}},
                                              .raw = {{"process_ipc_message_fn", script_file("payload-encoder.js")}},
                                          }));

    // Shared by pattern.js and ipc.js, so both are rendered for the same pattern. The inner braces
    // build a JSON object, {"pattern": "brownfield"}, not an array.
    const base::TemplateValues pattern_values{
        .json = {{"pattern", {{"pattern", "brownfield"}}}, {"isolation_origin", ""}}};
    const std::string pattern_script = render_file("pattern.js", pattern_values);
    const std::string ipc_script = render_file("ipc.js", pattern_values);
    const std::string event_initialization_script = render_file("event-initialization.js", {});
    const std::string freeze_prototype = options.freeze_prototype ? "Object.freeze(Object.prototype)" : "";
    const std::string core_text = script_file("core.js");
    // Index 0 is the http bundle and index 1 the https one; for_webview picks with the same
    // numbering. Only core_script differs between the two, so the other parts are rendered once,
    // above the loop.
    for (std::size_t https = 0; https < m_core_bundle.size(); ++https) {
        const std::string core_script = base::render_template(
            core_text, {
                           .json = {{"os_name", os}, {"protocol_scheme", https ? "https" : "http"}},
                       });
        // The parts are already rendered, hence raw: they are script text to be placed as is.
        m_core_bundle[https] =
            render_file("core-bundle.js", {
                                              .raw = {{"freeze_prototype", freeze_prototype},
                                                      {"pattern_script", pattern_script},
                                                      {"ipc_script", ipc_script},
                                                      {"core_script", core_script},
                                                      {"event_initialization_script", event_initialization_script}},
                                          });
    }

    // In the order the command families are registered, each wrapped so that its names stay its own.
    for (const auto& script : options.family_scripts) m_family.push_back(wrap_family_script(script));

    m_zoom_hotkeys = script_file("zoom-hotkeys.js");
    // Only compacted here, since the labels are not known before for_webview.
    m_metadata = script_file("metadata.js");
}

std::vector<std::string> PageScripts::for_webview(const WebViewScriptOptions& options) const {
    std::vector<std::string> scripts;
    // The 2 stands for metadata and core bundle, the last 1 for the optional zoom script. With 3
    // leading and 5 family scripts that reserves 11, so the vector does not grow while it is
    // filled.
    scripts.reserve(m_leading.size() + 2 + m_family.size() + 1);
    scripts.insert(scripts.end(), m_leading.begin(), m_leading.end());
    // Labels go in as plain string literals; ASCII-only escaping keeps any label a valid one.
    scripts.push_back(base::render_template(
        m_metadata, {
                        .raw = {{"window_label", base::dump_json_replacing_invalid(options.window_label, true)},
                                {"webview_label", base::dump_json_replacing_invalid(options.webview_label, true)}},
                    }));
    scripts.push_back(m_core_bundle[options.use_https_scheme ? 1 : 0]);
    scripts.insert(scripts.end(), m_family.begin(), m_family.end());
    if (options.zoom_hotkeys_enabled) {
        scripts.push_back(m_zoom_hotkeys);
    }
    return scripts;
}

}  // namespace ambrel::bridge
