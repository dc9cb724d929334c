/*
 * Resolves a key press to a menu item and picks access keys for the menu bar. model_modifiers
 * turns the pressed keys into the menu model's bits, then find_item_for_key walks the menu tree
 * depth first and compares them with each enabled item's desktop_key. Nothing is kept between
 * calls, and a returned pointer refers into the caller's menu, so it lasts only while those
 * entries stay in place.
 */
#include "desktop/menu_keys.hpp"

#include <algorithm>
#include <cctype>

namespace ambrel::desktop {

namespace {

const Item* search(const std::vector<Entry>& entries, std::string_view key, std::uint32_t modifiers,
                   KeyConvention convention) {
    for (const auto& entry : entries) {
        if (const auto* sub = std::get_if<Submenu>(&entry.value)) {
            // A disabled submenu puts its whole subtree out of reach, even items that are enabled
            // themselves.
            if (!sub->enabled) continue;
            if (const Item* found = search(sub->entries, key, modifiers, convention)) return found;
            continue;
        }
        const auto& item = std::get<Item>(entry.value);
        if (!item.enabled) continue;
        auto bound = desktop_key(item, convention);
        // Modifiers must match exactly: an item on Command+C does not answer Command+Shift+C.
        if (bound && bound->key == key && bound->modifiers == modifiers) return &item;
    }
    return nullptr;
}

const Item* find_kind(const std::vector<Entry>& entries, ItemKind kind) {
    for (const auto& entry : entries) {
        if (const auto* sub = std::get_if<Submenu>(&entry.value)) {
            if (!sub->enabled) continue;
            if (const Item* found = find_kind(sub->entries, kind)) return found;
            continue;
        }
        const auto& item = std::get<Item>(entry.value);
        if (item.enabled && item.kind == kind) return &item;
    }
    return nullptr;
}

}  // namespace

KeyboardModifiers keyboard_modifiers(std::uint32_t model, KeyConvention convention) {
    const bool command = (model & modifier_command) != 0;
    const bool control = (model & modifier_control) != 0;
    KeyboardModifiers keys{.shift = (model & modifier_shift) != 0, .alt = (model & modifier_option) != 0};
    if (convention == KeyConvention::macos) {
        keys.command = command;
        keys.control = control;
    } else {
        // Command+Shift in the model (bits 20 and 17) comes out as Control+Shift here.
        keys.control = command;
        keys.super = control;
    }
    return keys;
}

// The inverse of keyboard_modifiers. A key without a bit under the convention (Super on macOS,
// Command on Linux) is dropped and cannot prevent a match.
std::uint32_t model_modifiers(const KeyboardModifiers& pressed, KeyConvention convention) {
    std::uint32_t model = 0;
    if (pressed.shift) model |= modifier_shift;
    if (pressed.alt) model |= modifier_option;
    if (convention == KeyConvention::macos) {
        if (pressed.command) model |= modifier_command;
        if (pressed.control) model |= modifier_control;
    } else {
        if (pressed.control) model |= modifier_command;
        if (pressed.super) model |= modifier_control;
    }
    return model;
}

std::optional<KeyEquivalent> desktop_key(const Item& item, KeyConvention convention) {
    // F11 replaces whatever key the item carries, so that key no longer finds it.
    if (convention == KeyConvention::linux_desktop && item.kind == ItemKind::fullscreen) {
        return KeyEquivalent{"F11", 0};
    }
    return item.key;
}

const Item* find_item_for_key(const Menu& menu, std::string_view key, std::uint32_t modifiers, KeyConvention convention,
                              bool fullscreen) {
    // When no full-screen item is enabled this yields nullptr, without trying the ordinary search.
    if (convention == KeyConvention::linux_desktop && fullscreen && key == "Escape" && modifiers == 0) {
        return find_kind(menu.entries, ItemKind::fullscreen);
    }
    return search(menu.entries, key, modifiers, convention);
}

std::vector<std::string> menu_bar_mnemonic_labels(const Menu& menu) {
    std::vector<std::string> labels;
    // Shared by all labels, so order matters: "File", "Edit", "Format" become "_File", "_Edit",
    // "F_ormat".
    std::string taken;
    for (const auto& entry : menu.entries) {
        const std::string& label =
            std::visit([](const auto& value) -> const std::string& { return value.label; }, entry.value);
        std::string marked;
        bool placed = false;
        for (char c : label) {
            const auto byte = static_cast<unsigned char>(c);
            // Only ASCII can take the mark, which keeps it out of multi-byte UTF-8 characters. A
            // label with no free letter or digit stays unmarked.
            if (!placed && byte < 0x80 && std::isalnum(byte)) {
                const char lower = static_cast<char>(std::tolower(byte));
                if (taken.find(lower) == std::string::npos) {
                    taken.push_back(lower);
                    marked.push_back('_');
                    placed = true;
                }
            }
            if (c == '_') marked.push_back('_');
            marked.push_back(c);
        }
        labels.push_back(std::move(marked));
    }
    return labels;
}

}  // namespace ambrel::desktop
