#include "base/http.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace ambrel {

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

}  // namespace ambrel
