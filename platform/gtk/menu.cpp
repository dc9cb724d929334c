// The menu bar and what its items do: GMenu model and application actions built from the
// core's menu, the actions carried out on the focused window, and the About panel.
#include "base/resources.hpp"
#include "desktop/menu_keys.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace ambrel::platform::gtk {

namespace {

struct ActionData {
    GtkRuntime* runtime;
    desktop::ItemKind kind;
};

void on_action(GSimpleAction*, GVariant*, gpointer data) {
    auto* action = static_cast<ActionData*>(data);
    guarded(action->runtime, [&] { action->runtime->perform(action->kind); });
}

void add_action(GtkRuntime& runtime, const std::string& name, desktop::ItemKind kind) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(name.c_str(), nullptr);
    // The action's handler owns its data: it goes with the action.
    auto data = std::make_unique<ActionData>(ActionData{&runtime, kind});
    g_signal_connect_data(
        action, "activate", G_CALLBACK(on_action), data.release(),
        +[](gpointer held, GClosure*) { std::unique_ptr<ActionData>(static_cast<ActionData*>(held)); },
        GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(runtime.application()), G_ACTION(action));
}

// GMenu draws separators between sections, so each run of items between separators is one.
void fill(GtkRuntime& runtime, GMenu* target, const std::vector<desktop::Entry>& entries) {
    auto current = Ref<GMenu>::adopt(g_menu_new());
    GMenu* section = current.get();
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
            g_menu_append_section(target, nullptr, G_MENU_MODEL(section));
            current = Ref<GMenu>::adopt(g_menu_new());
            section = current.get();
        }
    };
    for (const auto& entry : entries) {
        if (const auto* sub = std::get_if<desktop::Submenu>(&entry.value)) {
            g_autoptr(GMenu) child = g_menu_new();
            fill(runtime, child, sub->entries);
            g_menu_append_submenu(section, sub->label.c_str(), G_MENU_MODEL(child));
            continue;
        }
        const auto& item = std::get<desktop::Item>(entry.value);
        if (item.kind == desktop::ItemKind::separator) {
            flush();
            continue;
        }
        std::string action = "item-" + item.id;
        add_action(runtime, action, item.kind);
        g_autoptr(GMenuItem) native = g_menu_item_new(item.label.c_str(), ("app." + action).c_str());
        // Shown next to the label only; the key itself is routed by the window after the page
        // had its turn (application accelerators would run before the web view).
        if (auto key = desktop::desktop_key(item, desktop::KeyConvention::linux_desktop))
            g_menu_item_set_attribute(native, "accel", "s", accelerator_for(*key).c_str());
        g_menu_append_item(section, native);
    }
    flush();
}

// GtkAboutDialog's labels are selectable, and the first one takes the keyboard focus with its
// whole text selected when the panel opens: the panel would open with its name highlighted.
// Out of the focus chain they can still be selected with the pointer.
void keep_labels_out_of_focus(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget)) gtk_widget_set_focusable(widget, FALSE);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        keep_labels_out_of_focus(child);
    }
}

}  // namespace

std::string accelerator_for(const desktop::KeyEquivalent& key) {
    const auto keys = desktop::keyboard_modifiers(key.modifiers, desktop::KeyConvention::linux_desktop);
    std::string text;
    if (keys.super) text += "<Super>";
    if (keys.shift) text += "<Shift>";
    if (keys.alt) text += "<Alt>";
    if (keys.control) text += "<Control>";
    text += key.key;
    return text;
}

Ref<GMenuModel> build_menu_model(GtkRuntime& runtime, const desktop::Menu& menu) {
    auto model = Ref<GMenu>::adopt(g_menu_new());
    GMenu* bar = model.get();
    // Top-level entries carry access keys: Alt and the letter open them once the page has
    // left the key.
    const auto labels = desktop::menu_bar_mnemonic_labels(menu);
    for (std::size_t i = 0; i < menu.entries.size(); ++i) {
        const auto* sub = std::get_if<desktop::Submenu>(&menu.entries[i].value);
        if (!sub) continue;
        g_autoptr(GMenu) child = g_menu_new();
        fill(runtime, child, sub->entries);
        g_menu_append_submenu(bar, labels[i].c_str(), G_MENU_MODEL(child));
    }
    return Ref<GMenuModel>::retain(G_MENU_MODEL(bar));
}

void GtkRuntime::perform(desktop::ItemKind kind) {
    using K = desktop::ItemKind;
    // The focused window, or else the shell's one window; each carries its owner's link.
    GtkWindow* window = gtk_application_get_active_window(m_application.get());
    std::shared_ptr<Link> link = window ? link_of(window) : nullptr;
    if (!link) {
        window = nullptr;
        for (GList* l = gtk_application_get_windows(m_application.get()); l && !link; l = l->next) {
            if ((link = link_of(l->data))) window = GTK_WINDOW(l->data);
        }
    }
    WebKitWebView* view = webview_in(window);
    auto edit = [&](const char* command) {
        if (view) webkit_web_view_execute_editing_command(view, command);
    };
    switch (kind) {
        case K::copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
        case K::cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
        case K::paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
        case K::select_all: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        case K::undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
        case K::redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
        case K::hide: break;  // none in this desktop's menu: the core made it minimize
        case K::minimize:
            if (window) gtk_window_minimize(window);
            break;
        case K::maximize:
            if (window) {
                if (gtk_window_is_maximized(window))
                    gtk_window_unmaximize(window);
                else
                    gtk_window_maximize(window);
            }
            break;
        case K::fullscreen:
            if (window) {
                if (gtk_window_is_fullscreen(window))
                    gtk_window_unfullscreen(window);
                else
                    gtk_window_fullscreen(window);
            }
            break;
        case K::close_window:
            if (link && m_events) m_events->on_close_requested(link->label);
            break;
        case K::quit:
            if (m_events) m_events->on_terminate();
            break;
        case K::about: show_about(window); break;
        // Services and Hide Others are not in the Linux menu (the core leaves them out), and a
        // separator has no action.
        case K::hide_others:
        case K::services:
        case K::separator: break;
    }
}

void GtkRuntime::show_about(GtkWindow* parent) {
    // One panel for the whole run, like the standard about panel of other desktops.
    if (m_about) {
        gtk_window_present(m_about);
        return;
    }
    const desktop::AboutDetails* about = m_menu ? desktop::find_about_details(*m_menu) : nullptr;
    // Only what the details hold: no website, licence, authors or comments of GTK's own.
    auto* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    if (about && about->name) gtk_about_dialog_set_program_name(dialog, about->name->c_str());
    if (about && about->version) gtk_about_dialog_set_version(dialog, about->version->c_str());
    if (about && about->copyright) gtk_about_dialog_set_copyright(dialog, about->copyright->c_str());
    if (about && about->credits) gtk_about_dialog_set_comments(dialog, about->credits->c_str());
    // The application's icon: the desktop's when an installed package put it in the icon theme
    // (sharp at every scale), otherwise the same picture built into the program.
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(dialog)));
    const char* icon_name = m_settings.identifier.c_str();
    if (gtk_icon_theme_has_icon(theme, icon_name)) {
        gtk_about_dialog_set_logo_icon_name(dialog, icon_name);
    } else {
        std::string_view png = base::embedded_resource("128x128.png");
        g_autoptr(GBytes) bytes = g_bytes_new_static(png.data(), png.size());
        g_autoptr(GdkTexture) texture = gdk_texture_new_from_bytes(bytes, nullptr);
        if (texture) gtk_about_dialog_set_logo(dialog, GDK_PAINTABLE(texture));
    }
    keep_labels_out_of_focus(GTK_WIDGET(dialog));
    m_about = GTK_WINDOW(dialog);
    // GTK titles the panel in its own translation only where one is installed.
    if (!m_language.about_title.empty()) gtk_window_set_title(m_about, m_language.about_title.c_str());
    m_connections.connect(
        dialog, "destroy", +[](GtkWidget*, gpointer data) { static_cast<GtkRuntime*>(data)->m_about = nullptr; }, this);
    if (parent) gtk_window_set_transient_for(m_about, parent);
    gtk_window_set_hide_on_close(m_about, TRUE);
    gtk_window_present(m_about);
}

bool GtkRuntime::route_key_to_menu(guint keyval, GdkModifierType state) {
    if (!m_menu) return false;
    GtkWindow* active = gtk_application_get_active_window(m_application.get());
    auto kind = menu_item_for_key(*m_menu, keyval, state, active && gtk_window_is_fullscreen(active));
    if (!kind) return false;
    perform(*kind);
    return true;
}

}  // namespace ambrel::platform::gtk
