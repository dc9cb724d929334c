/*
 * Prepares script text in two independent ways: one function shrinks it line by line, the other
 * fills in placeholders. Rendering first turns the JSON values into script expressions, then moves
 * through the template with two positions, one for the search and one for the end of what has been
 * copied. At each double underscore it tries the known names and either splices in a replacement
 * or moves on.
 */
#include "base/templates.hpp"

#include <cstddef>

#include "base/text.hpp"

namespace ambrel::base {

namespace {

constexpr std::string_view template_prefix = "__TEMPLATE_";
constexpr std::string_view raw_prefix = "__RAW_";
constexpr std::string_view placeholder_end = "__";

// Length of the placeholder for `name` at the start of `text` (after the prefix), or 0.
std::size_t match_name(std::string_view text, std::string_view name) {
    // The end marker must follow the name directly, so the name "a" does not match "ab__".
    if (text.starts_with(name) && text.substr(name.size()).starts_with(placeholder_end)) {
        return name.size() + placeholder_end.size();
    }
    return 0;
}

}  // namespace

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
        // Tested after trimming, so indented comment lines go too. A comment that follows code on
        // its line stays.
        if (line.starts_with("//")) continue;
        out += line;
        // The last kept line gets a line break even if the input had none.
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

    // Holds a view into `json_texts` or `values`, neither of which changes during the scan. A
    // length of 0 means no match.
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
    // Both prefixes begin with the end marker, so searching for it finds every possible
    // placeholder start.
    while ((at = text.find(placeholder_end, at)) != std::string_view::npos) {
        const Match match = match_at(text.substr(at));
        if (match.length == 0) {
            // Moves by one byte, not two, because underscores can overlap: in "___RAW_x__" the
            // placeholder starts at the second underscore.
            ++at;
            continue;
        }
        out.append(text.substr(copied, at - copied));
        out.append(match.replacement);
        at += match.length;
        // Text before this point is already in the output; the rest is copied at the next match or
        // after the loop.
        copied = at;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace ambrel::base
