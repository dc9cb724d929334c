#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

#include "platform/gtk/gtk_backend.hpp"

namespace ambrel::platform::gtk {

namespace {

// X11 takes the window icon as pixels in _NET_WM_ICON; GTK 4 only sets icons by theme name,
// so the built-in icon is written there directly.
void set_x11_icon(GtkWindow* window, const std::vector<std::uint8_t>& rgba) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    GdkDisplay* display = gdk_surface_get_display(surface);
    std::vector<unsigned long> data;
    data.reserve(2 + window_icon_size * window_icon_size);
    data.push_back(window_icon_size);
    data.push_back(window_icon_size);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        data.push_back((static_cast<unsigned long>(rgba[i + 3]) << 24) | (static_cast<unsigned long>(rgba[i]) << 16) |
                       (static_cast<unsigned long>(rgba[i + 1]) << 8) | rgba[i + 2]);
    }
    XChangeProperty(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
                    gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

GtkWidget* menu_bar(GtkWindow* window) {
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(window)); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER_MENU_BAR(child)) return child;
    }
    return nullptr;
}

bool popover_shown(GtkWidget* widget) {
    if (GTK_IS_POPOVER(widget) && gtk_widget_get_visible(widget)) return true;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (popover_shown(child)) return true;
    }
    return false;
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(GtkRuntime& runtime, const WindowEntry& entry, WindowIconPixels icon)
    : m_runtime(runtime), m_label(entry.label), m_icon(icon.begin(), icon.end()) {
    GtkWidget* widget = gtk_application_window_new(runtime.application());
    m_window = GTK_WINDOW(widget);
    GtkWindow* window = m_window;
    // The menu bar is built when the window is shown: after the web view has started its first
    // load, so that building its widgets runs while the engine starts instead of before it.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    gtk_window_set_title(window, entry.title.c_str());
    gtk_window_set_icon_name(window, "com.ambrel.desktop");
    gtk_window_set_default_size(window, static_cast<int>(entry.width), static_cast<int>(entry.height));
    // The smallest size is the page's: it is set on the web view's container (create_webview),
    // so that the title and menu bars come on top of it, as the content size does on a Mac.
    m_min_content_width = static_cast<int>(entry.min_width.value_or(-1));
    m_min_content_height = static_cast<int>(entry.min_height.value_or(-1));
    gtk_window_set_resizable(window, entry.resizable);
    gtk_window_set_decorated(window, entry.decorations);
    gtk_window_set_deletable(window, entry.closable);
    if (entry.maximized) gtk_window_maximize(window);
    if (entry.fullscreen) gtk_window_fullscreen(window);

    m_connections.connect(
        window, "close-request",
        +[](GtkWindow*, gpointer data) -> gboolean {
            auto* self = static_cast<GtkWindowImpl*>(data);
            if (auto* events = self->m_runtime.events()) events->on_close_requested(self->m_label);
            return TRUE;
        },
        this);
    m_connections.connect(
        window, "destroy",
        +[](GtkWidget*, gpointer data) {
            auto* self = static_cast<GtkWindowImpl*>(data);
            self->m_destroyed = true;
            self->m_window = nullptr;
            self->m_webview = nullptr;
            self->m_connections.disconnect_all();
            // Delivered as its own loop event: the core releases this object in response.
            std::string label = self->m_label;
            GtkRuntime& runtime = self->m_runtime;
            runtime.post([&runtime, label] {
                if (auto* events = runtime.events()) events->on_window_destroyed(label);
            });
        },
        this);
    m_connections.connect(
        window, "realize",
        +[](GtkWidget* widget, gpointer data) {
            set_x11_icon(GTK_WINDOW(widget), static_cast<GtkWindowImpl*>(data)->m_icon);
        },
        this, true);

    // WebKitGTK claims every key press while the page process looks at it; when the page leaves
    // it unhandled (no preventDefault, no editing command), the engine sends the same event
    // through the window a second time and lets it pass the web view. So only the bubble phase
    // of the window sees exactly the keys the page did not take. GTK's own window shortcuts
    // (application accelerators, F10 for the menu bar, mnemonics) sit in the capture phase,
    // where they would run before the page: they move to the bubble phase.
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        g_autoptr(GtkEventController) controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_SHORTCUT_CONTROLLER(controller) &&
            gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE) {
            gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_BUBBLE);
            m_window_shortcuts.push_back(GTK_SHORTCUT_CONTROLLER(controller));
        }
    }
    g_object_unref(controllers);
    // GtkPopoverMenuBar (GTK 4.8) gives an entry the keyboard focus as soon as the pointer
    // passes over it, and a closed menu leaves the focus on its entry: either way the page
    // loses its keys to a menu bar where they do nothing. Entries that cannot take the focus
    // still open with a click or F10 (an open menu has the keyboard in its own popover), and
    // once no menu is open the focus goes back to the page.
    if (GtkWidget* bar = menu_bar(window)) {
        for (GtkWidget* entry = gtk_widget_get_first_child(bar); entry; entry = gtk_widget_get_next_sibling(entry)) {
            gtk_widget_set_focusable(entry, FALSE);
        }
    }
    m_connections.connect(
        window, "notify::focus-widget",
        +[](GtkWindow*, GParamSpec*, gpointer data) {
            auto* self = static_cast<GtkWindowImpl*>(data);
            // Later, once a menu that is switching to its neighbour has opened.
            GtkRuntime* runtime = &self->m_runtime;
            runtime->post([runtime, self] {
                if (runtime->is_registered(self)) self->return_focus_from_menu_bar();
            });
        },
        this);
    // A key the page left goes to the menu; failing that, to GTK's window shortcuts when one of
    // them has it; anything else is dropped.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_BUBBLE);
    m_connections.connect(
        keys, "key-pressed",
        +[](GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType state, gpointer data) -> gboolean {
            auto* self = static_cast<GtkWindowImpl*>(data);
            if (self->m_runtime.route_key_to_menu(keyval, state)) return TRUE;
            return !self->window_shortcut_has(gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(keys)));
        },
        this);
    gtk_widget_add_controller(widget, keys);
    runtime.register_window(this);
}

void GtkWindowImpl::return_focus_from_menu_bar() {
    GtkWidget* bar = m_window ? menu_bar(m_window) : nullptr;
    GtkWidget* focus = m_window ? gtk_window_get_focus(m_window) : nullptr;
    if (!bar || !focus || !m_webview || !(focus == bar || gtk_widget_is_ancestor(focus, bar)) || popover_shown(bar))
        return;
    gtk_widget_grab_focus(GTK_WIDGET(m_webview));
}

bool GtkWindowImpl::window_shortcut_has(GdkEvent* event) const {
    if (!event) return false;
    bool mnemonics = (gdk_event_get_modifier_state(event) & GDK_ALT_MASK) != 0;
    for (GtkShortcutController* controller : m_window_shortcuts) {
        auto* shortcuts = G_LIST_MODEL(controller);
        for (guint i = 0; i < g_list_model_get_n_items(shortcuts); ++i) {
            g_autoptr(GtkShortcut) shortcut = GTK_SHORTCUT(g_list_model_get_item(shortcuts, i));
            if (gtk_shortcut_trigger_trigger(gtk_shortcut_get_trigger(shortcut), event, mnemonics) !=
                GDK_KEY_MATCH_NONE) {
                return true;
            }
        }
    }
    return false;
}

GtkWindowImpl::~GtkWindowImpl() {
    m_runtime.unregister_window(this);
    m_connections.disconnect_all();
    if (!m_destroyed && m_window) gtk_window_destroy(m_window);
}

void GtkWindowImpl::show() {
    if (!m_window) return;
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(m_window), TRUE);
    gtk_window_present(m_window);
}

void GtkWindowImpl::present(const std::string& activation_token) {
    if (!m_window) return;
    // The token proves to the compositor that the user asked for this window (Wayland's
    // activation; on X11 the launch time inside a startup id).
    if (!activation_token.empty()) gtk_window_set_startup_id(m_window, activation_token.c_str());
    gtk_window_unminimize(m_window);
    gtk_window_present(m_window);
}

void GtkWindowImpl::close() {
    if (m_destroyed || !m_window) return;
    // Closed and released at once, with its web view.
    gtk_window_destroy(m_window);
}

std::string GtkWindowImpl::title() const {
    const char* title = m_window ? gtk_window_get_title(m_window) : nullptr;
    return title ? title : "";
}

}  // namespace ambrel::platform::gtk
