#include "base/http.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace ambrel::base {

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [key, value] : m_entries) {
        if (equals_ignore_ascii_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

void Headers::set(std::string name, std::string value) {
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
    return std::ranges::all_of(value, [](unsigned char b) { return b == '\t' || (b >= 0x20 && b != 0x7F); });
}

}  // namespace ambrel::base
