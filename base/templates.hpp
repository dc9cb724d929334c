// Script templates as each layer renders its own: placeholders filled with JSON or raw text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ambrel::base {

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

}  // namespace ambrel::base
