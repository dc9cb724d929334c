/*
 * Builds the application menu as a plain data tree and derives other things from a built one.
 * `build_default_menu` fills submenus with items from `predefined_item`, which takes label and key
 * from the `defaults_for` table and an id from the shared counter, the one piece of state kept
 * between calls. `without_macos_only_items` then reshapes such a tree for other desktops.
 * `find_special_menus` and `find_about_details` return pointers into the menu they are given, so
 * it has to outlive them and keep its entries unchanged while they are in use.
 */
#include "desktop/menu.hpp"

#include <atomic>
#include <string>
#include <utility>

namespace ambrel::desktop {

namespace {

// Shared with the backends' native menu objects, so ids are unique but need not be consecutive.
std::atomic<std::uint64_t> g_next_id{1};

// The result is a view into `text`, not a copy. Text made up of blanks alone has to return early:
// `substr` throws when its start is `npos`.
std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// "Hide Ambrel", or just "Hide" when the desktop reports no name.
std::string with_display_name(std::string_view prefix, std::string_view display_name) {
    std::string label(prefix);
    label += display_name;
    // The trimmed view points into the local `label`, so it is copied out before `label` is
    // destroyed.
    return std::string(trim_blanks(label));
}

// `extra` is or-ed onto the Command bit: Redo passes Shift and gets 0x100000 | 0x20000 = 0x120000.
KeyEquivalent command(std::string key, std::uint32_t extra = 0) {
    return KeyEquivalent{std::move(key), modifier_command | extra};
}

struct Defaults {
    std::string label;
    std::optional<KeyEquivalent> key;
};

// Labels here still carry their "&" marks, which `predefined_item` strips, so take items from
// there and not from this table. A separator has neither label nor key.
Defaults defaults_for(ItemKind kind, std::string_view display_name) {
    switch (kind) {
        case ItemKind::separator: return {};
        case ItemKind::copy: return {"&Copy", command("c")};
        case ItemKind::cut: return {"Cu&t", command("x")};
        case ItemKind::paste: return {"&Paste", command("v")};
        case ItemKind::select_all: return {"Select &All", command("a")};
        case ItemKind::undo: return {"Undo", command("z")};
        case ItemKind::redo: return {"Redo", command("z", modifier_shift)};
        case ItemKind::minimize: return {"&Minimize", command("m")};
        case ItemKind::maximize: return {"Zoom", std::nullopt};
        case ItemKind::fullscreen: return {"Toggle Full Screen", command("f", modifier_control)};
        case ItemKind::hide: return {with_display_name("Hide ", display_name), command("h")};
        case ItemKind::hide_others: return {"Hide Others", command("h", modifier_option)};
        case ItemKind::close_window: return {"C&lose Window", command("w")};
        case ItemKind::quit: return {with_display_name("Quit ", display_name), command("q")};
        case ItemKind::about: return {with_display_name("About ", display_name), std::nullopt};
        case ItemKind::services: return {"Services", std::nullopt};
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

Entry item_entry(ItemKind kind, std::string_view display_name) { return Entry{predefined_item(kind, display_name)}; }

// A submenu that must be found again later gets a fixed id; the others draw a fresh one from the
// counter.
Submenu submenu(std::string label, std::optional<std::string_view> fixed_id = std::nullopt) {
    Submenu result;
    result.id = fixed_id ? std::string(*fixed_id) : next_id();
    result.label = std::move(label);
    return result;
}

}  // namespace

// `fetch_add` returns the value before the increment, so two threads can't get the same id.
// Relaxed order is enough, as no other data is published through the counter.
std::string next_id() { return std::to_string(g_next_id.fetch_add(1, std::memory_order_relaxed)); }

// "C&lose Window" gives "Close Window", and a lone "&" at the very end is dropped.
std::string strip_mnemonic(std::string_view label) {
    std::string result;
    result.reserve(label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '&') {
            result += label[i];
        } else if (i + 1 < label.size() && label[i + 1] == '&') {
            result += '&';
            // Steps over the second "&" of the pair so that it can't start another: "&&&x" gives
            // "&x", not "&&x".
            ++i;
        }
    }
    return result;
}

Item predefined_item(ItemKind kind, std::string_view display_name, std::optional<AboutDetails> about) {
    auto defaults = defaults_for(kind, display_name);
    Item item;
    item.id = next_id();
    item.kind = kind;
    item.label = strip_mnemonic(defaults.label);
    item.key = std::move(defaults.key);
    // Details passed for another kind are dropped, since `find_about_details` looks at the details
    // and not at the kind.
    if (kind == ItemKind::about) item.about = std::move(about);
    return item;
}

std::expected<Menu, std::string> build_default_menu(const config::PackageInfo& package, const config::Config& config,
                                                    std::string_view display_name) {
    Menu menu;
    menu.id = next_id();

    AboutDetails about;
    about.name = package.name;
    about.version = package.version.to_string();
    about.copyright = config.bundle_copyright;

    // The submenu's title is the package name, while the About, Hide and Quit labels inside it use
    // `display_name`.
    auto app = submenu(package.name);
    app.entries.push_back(Entry{predefined_item(ItemKind::about, display_name, std::move(about))});
    for (auto kind : {ItemKind::separator, ItemKind::services, ItemKind::separator, ItemKind::hide,
                      ItemKind::hide_others, ItemKind::separator, ItemKind::quit}) {
        app.entries.push_back(item_entry(kind, display_name));
    }
    menu.entries.push_back(Entry{std::move(app)});

    auto file = submenu("File");
    file.entries.push_back(item_entry(ItemKind::close_window, display_name));
    menu.entries.push_back(Entry{std::move(file)});

    auto edit = submenu("Edit");
    for (auto kind : {ItemKind::undo, ItemKind::redo, ItemKind::separator, ItemKind::cut, ItemKind::copy,
                      ItemKind::paste, ItemKind::select_all}) {
        edit.entries.push_back(item_entry(kind, display_name));
    }
    menu.entries.push_back(Entry{std::move(edit)});

    auto view = submenu("View");
    view.entries.push_back(item_entry(ItemKind::fullscreen, display_name));
    menu.entries.push_back(Entry{std::move(view)});

    auto window = submenu("Window", window_menu_id);
    for (auto kind : {ItemKind::minimize, ItemKind::maximize, ItemKind::separator, ItemKind::close_window}) {
        window.entries.push_back(item_entry(kind, display_name));
    }
    menu.entries.push_back(Entry{std::move(window)});

    menu.entries.push_back(Entry{submenu("Help", help_menu_id)});
    return menu;
}

bool is_macos_only(ItemKind kind) { return kind == ItemKind::services || kind == ItemKind::hide_others; }

namespace {

// Works from the inside out: a submenu is cleaned before it is tested for emptiness, so one left
// with nothing but separators goes too. Separators are thinned only after the removals, which are
// what bring them together: About, separator, Services, separator, Hide becomes About, separator,
// Hide.
void drop_macos_only(std::vector<Entry>& entries) {
    std::vector<Entry> kept;
    for (auto& entry : entries) {
        if (auto* sub = std::get_if<Submenu>(&entry.value)) {
            drop_macos_only(sub->entries);
            // Nothing to show: it would open an empty popup. (On macOS the system fills the
            // empty Help menu; elsewhere nothing does.)
            if (sub->entries.empty()) continue;
        } else if (auto& item = std::get<Item>(entry.value); is_macos_only(item.kind)) {
            continue;
        } else if (item.kind == ItemKind::hide) {
            // The nearest such desktop has to hiding the application: its window goes down.
            item.kind = ItemKind::minimize;
        }
        kept.push_back(std::move(entry));
    }
    auto is_separator = [](const Entry& e) {
        const auto* item = std::get_if<Item>(&e.value);
        return item && item->kind == ItemKind::separator;
    };
    // What remains here was moved from or rejected; the survivors are in `kept`.
    entries.clear();
    for (auto& entry : kept) {
        // The `empty()` test drops a leading separator and also guards `back()`, which is
        // undefined on an empty vector.
        if (is_separator(entry) && (entries.empty() || is_separator(entries.back()))) continue;
        entries.push_back(std::move(entry));
    }
    // One `pop_back` is enough, because the loop never lets two separators stand together.
    if (!entries.empty() && is_separator(entries.back())) entries.pop_back();
}

}  // namespace

// Takes its own copy, so a caller's menu changes only if it is moved in. Surviving entries keep
// their ids, so `find_special_menus` still works on the result.
Menu without_macos_only_items(Menu menu) {
    drop_macos_only(menu.entries);
    return menu;
}

SpecialMenus find_special_menus(const Menu& menu) {
    // The first top-level entry carrying the id decides; an item under that id means "none".
    auto find = [&](std::string_view id) -> const Submenu* {
        for (const auto& entry : menu.entries) {
            const auto& entry_id =
                std::visit([](const auto& value) -> const std::string& { return value.id; }, entry.value);
            if (entry_id == id) return std::get_if<Submenu>(&entry.value);
        }
        return nullptr;
    };
    return SpecialMenus{.window = find(window_menu_id), .help = find(help_menu_id)};
}

const AboutDetails* find_about_details(const Menu& menu) {
    const AboutDetails* about = nullptr;
    for (const auto& entry : menu.entries) {
        const auto* sub = std::get_if<Submenu>(&entry.value);
        if (!sub) continue;
        for (const auto& e : sub->entries) {
            // There is no early exit, so a later match replaces an earlier one; an item without
            // details leaves the earlier find in place.
            if (const auto* item = std::get_if<Item>(&e.value); item && item->about) about = &*item->about;
        }
    }
    return about;
}

}  // namespace ambrel::desktop
