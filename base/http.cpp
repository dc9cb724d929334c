/*
 * Stores HTTP headers as an ordered list searched by name, and checks text against HTTP grammar
 * rules. Lookup and replacement share one case-insensitive name comparison. The character test for
 * tokens also drives the media type parser, which walks its input once with a single index and
 * gives up at the first byte that breaks the grammar. The functions here keep no state beyond the
 * header list.
 */
#include "base/http.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace ambrel::base {

// The returned view points into the stored entry, so a later `set` or `add` can leave it dangling.
std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [key, value] : m_entries) {
        if (equals_ignore_ascii_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

void Headers::set(std::string name, std::string value) {
    // Duplicates collapse here, and the new entry goes to the end, so replacing a header can
    // change its position.
    std::erase_if(m_entries, [&](const Entry& e) { return equals_ignore_ascii_case(e.first, name); });
    m_entries.emplace_back(std::move(name), std::move(value));
}

bool is_http_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_http_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_http_token_char); }

bool is_visible_ascii_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

bool is_visible_or_obs_text_header_value(std::string_view value) {
    // The byte is taken as unsigned so that 0x80 and above compare as 128 to 255; as a signed char
    // they would be negative and fail the lower bound.
    return std::ranges::all_of(value, [](unsigned char b) { return b == '\t' || (b >= 0x20 && b != 0x7F); });
}

namespace {

bool is_ows(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string> media_type_essence(std::string_view text) {
    while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);

    std::size_t i = 0;
    // Returns an empty view and leaves `i` in place when no token character stands there; callers
    // treat that as a syntax error.
    auto take_token = [&]() {
        const std::size_t start = i;
        while (i < text.size() && base::is_http_token_char(text[i])) ++i;
        return text.substr(start, i - start);
    };
    auto skip_ows = [&]() {
        while (i < text.size() && is_ows(text[i])) ++i;
    };

    const std::string_view type = take_token();
    if (type.empty() || i >= text.size() || text[i] != '/') return std::nullopt;
    ++i;
    const std::string_view subtype = take_token();
    if (subtype.empty()) return std::nullopt;

    skip_ows();
    while (i < text.size()) {
        if (text[i] != ';') return std::nullopt;
        ++i;
        skip_ows();
        if (i >= text.size()) break;
        // Empty parameters are accepted, so "a/b;;c=d" and "a/b;" both give "a/b".
        if (text[i] == ';') continue;
        if (take_token().empty() || i >= text.size() || text[i] != '=') return std::nullopt;
        ++i;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '\\') {
                    // Skips the escaped character, so an escaped quote does not close the string.
                    // This may carry `i` past the end, in which case `closed` stays false and the
                    // text is rejected.
                    i += 2;
                } else if (text[i] == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    ++i;
                }
            }
            if (!closed) return std::nullopt;
        } else if (take_token().empty()) {
            return std::nullopt;
        }
        skip_ows();
    }
    return base::ascii_lower(type) + "/" + base::ascii_lower(subtype);
}

}  // namespace ambrel::base
