#include <cctype>

#include "desktop/menu_keys.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace ambrel::platform::gtk {

namespace {

struct ActionData {
    GtkRuntime* runtime;
    menu::ItemKind kind;
};

void on_action(GSimpleAction*, GVariant*, gpointer data) {
    auto* action = static_cast<ActionData*>(data);
    action->runtime->perform(action->kind);
}

void add_action(GtkRuntime& runtime, const std::string& name, menu::ItemKind kind) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(name.c_str(), nullptr);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(on_action), new ActionData{&runtime, kind},
        +[](gpointer data, GClosure*) { delete static_cast<ActionData*>(data); }, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(runtime.application()), G_ACTION(action));
}

// GMenu draws separators between sections, so each run of items between separators is one.
void fill(GtkRuntime& runtime, GMenu* target, const std::vector<menu::Entry>& entries) {
    g_autoptr(GMenu) section = g_menu_new();
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
            g_menu_append_section(target, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        }
    };
    for (const auto& entry : entries) {
        if (const auto* sub = std::get_if<menu::Submenu>(&entry.value)) {
            g_autoptr(GMenu) child = g_menu_new();
            fill(runtime, child, sub->entries);
            g_menu_append_submenu(section, sub->label.c_str(), G_MENU_MODEL(child));
            continue;
        }
        const auto& item = std::get<menu::Item>(entry.value);
        if (item.kind == menu::ItemKind::separator) {
            flush();
            continue;
        }
        if (item.kind == menu::ItemKind::services) {
            g_autoptr(GMenu) empty = g_menu_new();
            g_menu_append_submenu(section, item.label.c_str(), G_MENU_MODEL(empty));
            continue;
        }
        std::string action = "item-" + item.id;
        add_action(runtime, action, item.kind);
        g_autoptr(GMenuItem) native = g_menu_item_new(item.label.c_str(), ("app." + action).c_str());
        // Shown next to the label only; the key itself is routed by the window after the page
        // had its turn (application accelerators would run before the web view).
        if (auto key = menu::desktop_key(item, menu::KeyConvention::linux_desktop))
            g_menu_item_set_attribute(native, "accel", "s", accelerator_for(*key).c_str());
        g_menu_append_item(section, native);
    }
    flush();
}

}  // namespace

std::string accelerator_for(const menu::KeyEquivalent& key) {
    std::string text;
    if (key.modifiers & menu::modifier_control) text += "<Super>";
    if (key.modifiers & menu::modifier_shift) text += "<Shift>";
    if (key.modifiers & menu::modifier_option) text += "<Alt>";
    if (key.modifiers & menu::modifier_command) text += "<Control>";
    text += key.key;
    return text;
}

std::optional<menu::ItemKind> menu_item_for_key(const menu::Menu& menu, guint keyval, GdkModifierType state,
                                                bool fullscreen) {
    // Letters by their lower-case character, other keys by name ("F11", "Escape").
    guint32 unicode = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
    std::string key;
    if (unicode > 0x20 && unicode < 0x7f) {
        key = std::string(1, static_cast<char>(unicode));
    } else if (const char* name = gdk_keyval_name(keyval)) {  // Escape maps to U+001B
        key = name;
    } else {
        return std::nullopt;
    }
    std::uint32_t modifiers = 0;
    if (state & GDK_CONTROL_MASK) modifiers |= menu::modifier_command;
    if (state & GDK_SHIFT_MASK) modifiers |= menu::modifier_shift;
    if (state & GDK_ALT_MASK) modifiers |= menu::modifier_option;
    if (state & GDK_SUPER_MASK) modifiers |= menu::modifier_control;
    const menu::Item* item =
        menu::find_item_for_key(menu, key, modifiers, menu::KeyConvention::linux_desktop, fullscreen);
    if (!item) return std::nullopt;
    return item->kind;
}

Ref<GMenuModel> build_menu_model(GtkRuntime& runtime, const menu::Menu& menu) {
    GMenu* bar = g_menu_new();
    // Top-level entries carry access keys: Alt and the letter open them once the page has
    // left the key.
    const auto labels = menu::menu_bar_mnemonic_labels(menu);
    for (std::size_t i = 0; i < menu.entries.size(); ++i) {
        const auto* sub = std::get_if<menu::Submenu>(&menu.entries[i].value);
        if (!sub) continue;
        g_autoptr(GMenu) child = g_menu_new();
        fill(runtime, child, sub->entries);
        g_menu_append_submenu(bar, labels[i].c_str(), G_MENU_MODEL(child));
    }
    return Ref<GMenuModel>::adopt(G_MENU_MODEL(bar));
}

}  // namespace ambrel::platform::gtk
