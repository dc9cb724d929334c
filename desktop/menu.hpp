// The application menu as plain data: built here, installed by a platform backend.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"

namespace ambrel::desktop {

// Every item of the default menu is predefined: its kind fixes its label, key and action.
enum class ItemKind {
    separator,
    copy,
    cut,
    paste,
    select_all,
    undo,
    redo,
    minimize,
    maximize,
    fullscreen,
    hide,
    hide_others,
    close_window,
    quit,
    about,
    services,
};

// Bits of the macOS key-equivalent modifier mask.
inline constexpr std::uint32_t modifier_shift = 1u << 17;
inline constexpr std::uint32_t modifier_control = 1u << 18;
inline constexpr std::uint32_t modifier_option = 1u << 19;
inline constexpr std::uint32_t modifier_command = 1u << 20;

struct KeyEquivalent {
    std::string key;  // lower-case letter for letter keys
    std::uint32_t modifiers = 0;
    bool operator==(const KeyEquivalent&) const = default;
};

struct AboutDetails {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> short_version;
    std::optional<std::string> copyright;
    std::optional<std::string> credits;
    std::optional<std::vector<std::uint8_t>> icon;  // RGBA pixels
    bool operator==(const AboutDetails&) const = default;
};

struct Item {
    std::string id;
    ItemKind kind = ItemKind::separator;
    std::string label;  // mnemonics already stripped; empty for separators
    bool enabled = true;
    std::optional<KeyEquivalent> key;
    std::optional<AboutDetails> about;  // only for ItemKind::about
};

struct Entry;

struct Submenu {
    std::string id;
    std::string label;
    bool enabled = true;
    std::vector<Entry> entries;
};

struct Entry {
    std::variant<Item, Submenu> value;
};

struct Menu {
    std::string id;
    std::vector<Entry> entries;
};

inline constexpr std::string_view window_menu_id = "__veyra_window_menu__";
inline constexpr std::string_view help_menu_id = "__veyra_help_menu__";

// Next id of the process-wide counter: starts at 1, only grows.
std::string next_id();

// "&&" becomes "&", every other "&" is removed.
std::string strip_mnemonic(std::string_view label);

// A predefined item of `kind` with its default label (built from `display_name`) and key.
Item predefined_item(ItemKind kind, std::string_view display_name, std::optional<AboutDetails> about = std::nullopt);

// The six default submenus. `display_name` is what the desktop reports for the running
// application (may be empty).
std::expected<Menu, std::string> build_default_menu(const config::PackageInfo& package, const config::Config& config,
                                                    std::string_view display_name);

// Whether an item's action exists only on macOS (the Services menu, hiding other applications).
bool is_macos_only(ItemKind kind);

// The menu as a desktop other than macOS shows it: no item whose action it lacks, no separator
// left doubled, leading or trailing by their removal, and no submenu left empty (the Help menu,
// which only macOS fills, while it has no item of its own). Hide minimizes the window there.
Menu without_macos_only_items(Menu menu);

// What a backend registers besides installing the menu. Only top-level entries count: the
// first one carrying the id decides, and if it is an item rather than a submenu, none is found.
struct SpecialMenus {
    const Submenu* window = nullptr;
    const Submenu* help = nullptr;
};
SpecialMenus find_special_menus(const Menu& menu);

// The details the About item shows: those of the last About item directly inside a top-level
// submenu; nullptr when there is none or it carries none.
const AboutDetails* find_about_details(const Menu& menu);

}  // namespace ambrel::desktop
