// Which menu item a key equivalent belongs to.
#pragma once

#include <cstdint>
#include <string_view>

#include "desktop/menu.hpp"

namespace ambrel::menu {

// The enabled item whose key equivalent is `key` with exactly `modifiers`; nullptr when none.
const Item* find_item_for_key(const Menu& menu, std::string_view key, std::uint32_t modifiers);

}  // namespace ambrel::menu
