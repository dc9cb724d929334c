#include "desktop/menu_keys.hpp"

namespace ambrel::menu {

namespace {

const Item* search(const std::vector<Entry>& entries, std::string_view key, std::uint32_t modifiers) {
    for (const auto& entry : entries) {
        if (const auto* sub = std::get_if<Submenu>(&entry.value)) {
            if (!sub->enabled) continue;
            if (const Item* found = search(sub->entries, key, modifiers)) return found;
            continue;
        }
        const auto& item = std::get<Item>(entry.value);
        if (item.enabled && item.key && item.key->key == key && item.key->modifiers == modifiers) return &item;
    }
    return nullptr;
}

}  // namespace

const Item* find_item_for_key(const Menu& menu, std::string_view key, std::uint32_t modifiers) {
    return search(menu.entries, key, modifiers);
}

}  // namespace ambrel::menu
