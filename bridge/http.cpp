/*
 * Keeps header entries in a list whose names match without regard to ASCII case; `get` scans from
 * the front, and `set` leaves a single entry for the name it writes.
 */
#include "bridge/http.hpp"

#include <algorithm>

namespace ambrel {

namespace {
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equals_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [key, value] : m_entries) {
        // The returned view points into the stored entry, so a later `set` can leave it dangling.
        if (equals_ignore_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

void Headers::set(std::string name, std::string value) {
    // Erasing must come before the moves below, since the lambda reads `name` by reference.
    std::erase_if(m_entries, [&](const Entry& e) { return equals_ignore_case(e.first, name); });
    m_entries.emplace_back(std::move(name), std::move(value));
}

}  // namespace ambrel
