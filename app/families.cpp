/*
 * Keeps the command families in registration order and turns their page script names into script
 * text. That order matters beyond lookup, since family_page_scripts follows it.
 */
#include "app/families.hpp"

#include <algorithm>

#include "bridge/scripts.hpp"
#include "desktop/scripts.hpp"

namespace ambrel::app {

// Adding a name again moves it to the end: path, event, then path gives event, path.
void FamilyRegistry::add(Family family) {
    std::erase_if(m_families, [&](const Family& f) { return f.name == family.name; });
    m_families.push_back(std::move(family));
}

// Null when the name is unknown. The pointer goes into the vector, so a later add may invalidate
// it.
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

void register_builtin_families(FamilyRegistry& families) {
    for (const auto& family : builtin_families) {
        families.add(
            Family{.name = std::string(family.name), .page_script_name = std::string(family.page_script_name)});
    }
    families.add(Family{.name = std::string(channel_family_name)});
}

// A family with an empty or unmatched script name contributes nothing, so the result can be
// shorter than the registry.
std::vector<std::string> family_page_scripts(const FamilyRegistry& families, std::string_view os_name) {
    std::vector<std::string> scripts;
    for (const auto& family : families.families()) {
        const std::string_view name = family.page_script_name;
        // No built-in family names this script; it appears only if another family was registered
        // with it.
        if (name == link_click_script_name) scripts.push_back(desktop::link_click_script());
        if (name == "drag-region.js") scripts.push_back(desktop::drag_region_script(os_name));
        if (name == "path.js") scripts.push_back(bridge::path_script());
        if (name == "event.js") scripts.push_back(bridge::event_script());
        if (name == "print.js") scripts.push_back(bridge::print_script());
    }
    return scripts;
}

}  // namespace ambrel::app
