#include "bridge/scripts.hpp"

#include <cstddef>

#include "base/text.hpp"
#include "bridge/dispatch.hpp"

#ifndef AMBREL_OS_NAME
#error "AMBREL_OS_NAME must name the operating system the page scripts are rendered for"
#endif

namespace ambrel::bridge {

namespace {

constexpr std::string_view template_prefix = "__TEMPLATE_";
constexpr std::string_view raw_prefix = "__RAW_";
constexpr std::string_view placeholder_end = "__";

// Length of the placeholder for `name` at the start of `text` (after the prefix), or 0.
std::size_t match_name(std::string_view text, std::string_view name) {
    if (text.starts_with(name) && text.substr(name.size()).starts_with(placeholder_end)) {
        return name.size() + placeholder_end.size();
    }
    return 0;
}

std::string wrap_family_script(std::string_view script) {
    std::string wrapped = "(function () { ";
    wrapped += script;
    wrapped += " })();";
    return wrapped;
}

// An embedded script as pages get it. Compacted before any rendering, so the values rendered
// into it are never touched.
std::string script_file(std::string_view file) { return compact_script(embedded_script(file)); }

std::string render_file(std::string_view file, const TemplateValues& values) {
    return render_template(script_file(file), values);
}

}  // namespace

std::string_view os_name() { return AMBREL_OS_NAME; }

std::string compact_script(std::string_view text) {
    constexpr std::string_view blank = " \t\r";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t first = line.find_first_not_of(blank);
        if (first == std::string_view::npos) continue;
        line = line.substr(first, line.find_last_not_of(blank) - first + 1);
        if (line.starts_with("//")) continue;
        out += line;
        out += '\n';
    }
    return out;
}

std::string render_template(std::string_view text, const TemplateValues& values) {
    // Each JSON value is rendered once, however often its placeholder occurs.
    std::vector<std::pair<std::string_view, std::string>> json_texts;
    json_texts.reserve(values.json.size());
    for (const auto& [name, value] : values.json) {
        json_texts.emplace_back(
            name,
            "JSON.parse('" + base::escape_for_single_quotes_html_safe(base::dump_json_replacing_invalid(value)) + "')");
    }

    struct Match {
        std::string_view replacement;
        std::size_t length = 0;
    };
    const auto match_at = [&](std::string_view rest) -> Match {
        if (rest.starts_with(template_prefix)) {
            for (const auto& [name, rendered] : json_texts) {
                if (const auto n = match_name(rest.substr(template_prefix.size()), name)) {
                    return {rendered, template_prefix.size() + n};
                }
            }
        } else if (rest.starts_with(raw_prefix)) {
            for (const auto& [name, raw] : values.raw) {
                if (const auto n = match_name(rest.substr(raw_prefix.size()), name)) {
                    return {raw, raw_prefix.size() + n};
                }
            }
        }
        return {};
    };

    // One pass over the template: output is only appended to, so a replacement's own text is
    // never looked at again.
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t at = 0;
    while ((at = text.find(placeholder_end, at)) != std::string_view::npos) {
        const Match match = match_at(text.substr(at));
        if (match.length == 0) {
            ++at;
            continue;
        }
        out.append(text.substr(copied, at - copied));
        out.append(match.replacement);
        at += match.length;
        copied = at;
    }
    out.append(text.substr(copied));
    return out;
}

PageScripts::PageScripts(const ScriptOptions& options) {
    const nlohmann::json os = options.os_name;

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

    const TemplateValues pattern_values{.json = {{"pattern", {{"pattern", "brownfield"}}}, {"isolation_origin", ""}}};
    const std::string pattern_script = render_file("pattern.js", pattern_values);
    const std::string ipc_script = render_file("ipc.js", pattern_values);
    const std::string event_initialization_script = render_file("event-initialization.js", {});
    const std::string freeze_prototype = options.freeze_prototype ? "Object.freeze(Object.prototype)" : "";
    const std::string core_text = script_file("core.js");
    for (std::size_t https = 0; https < m_core_bundle.size(); ++https) {
        const std::string core_script =
            render_template(core_text, {
                                           .json = {{"os_name", os}, {"protocol_scheme", https ? "https" : "http"}},
                                       });
        m_core_bundle[https] =
            render_file("core-bundle.js", {
                                              .raw = {{"freeze_prototype", freeze_prototype},
                                                      {"pattern_script", pattern_script},
                                                      {"ipc_script", ipc_script},
                                                      {"core_script", core_script},
                                                      {"event_initialization_script", event_initialization_script}},
                                          });
    }

    // In the order the command families are registered: opener, path, event, window, web view.
    if (options.link_interception) {
        m_family.push_back(wrap_family_script(script_file("link-click.js")));
    }
    m_family.push_back(wrap_family_script(render_file("path.js", {.json = {{"sep", "/"}, {"delimiter", ":"}}})));
    m_family.push_back(wrap_family_script(
        render_file("event.js", {
                                    .raw = {{"unregister_listener_function", script_file("unregister-listener.js")}},
                                })));
    m_family.push_back(wrap_family_script(render_file("drag-region.js", {.json = {{"os_name", os}}})));
    m_family.push_back(wrap_family_script(script_file("print.js")));

    m_zoom_hotkeys = script_file("zoom-hotkeys.js");
    m_metadata = script_file("metadata.js");
}

std::vector<std::string> PageScripts::for_webview(const WebViewScriptOptions& options) const {
    std::vector<std::string> scripts;
    scripts.reserve(m_leading.size() + 2 + m_family.size() + 1);
    scripts.insert(scripts.end(), m_leading.begin(), m_leading.end());
    // Labels go in as plain string literals; ASCII-only escaping keeps any label a valid one.
    scripts.push_back(render_template(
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
