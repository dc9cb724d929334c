#include "app/families.hpp"

#include <algorithm>

namespace ambrel::app {

void FamilyRegistry::add(Family family) {
    std::erase_if(m_families, [&](const Family& f) { return f.name == family.name; });
    m_families.push_back(std::move(family));
}

const Family* FamilyRegistry::find(std::string_view name) const {
    auto it = std::ranges::find(m_families, name, &Family::name);
    return it == m_families.end() ? nullptr : &*it;
}

std::vector<std::string> FamilyRegistry::names() const {
    std::vector<std::string> out;
    out.reserve(m_families.size());
    for (const auto& f : m_families) out.push_back(f.name);
    return out;
}

}  // namespace ambrel::app
