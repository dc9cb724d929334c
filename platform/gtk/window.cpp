// The window: its size and decorations, its icon, closing, and the keyboard focus between the
// menu bar and the page.
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

#include "platform/gtk/gtk_backend.hpp"

namespace ambrel::platform::gtk {

// X11 takes the window icon as pixels in _NET_WM_ICON; GTK 4 only sets icons by theme name,
// so the built-in icon is written there directly.
void set_x11_icon(GtkWindow* window, const std::vector<std::uint8_t>& rgba) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    GdkDisplay* display = gdk_surface_get_display(surface);
    std::vector<unsigned long> data;
    data.reserve(2 + config::window_icon_size * config::window_icon_size);
    data.push_back(config::window_icon_size);
    data.push_back(config::window_icon_size);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        data.push_back((static_cast<unsigned long>(rgba[i + 3]) << 24) | (static_cast<unsigned long>(rgba[i]) << 16) |
                       (static_cast<unsigned long>(rgba[i + 1]) << 8) | rgba[i + 2]);
    }
    XChangeProperty(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
                    gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

void add_styles(GdkDisplay* display, const char* name, const char* css) {
    if (g_object_get_data(G_OBJECT(display), name)) return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(display), name, provider, g_object_unref);
}

namespace {

// Room around a message dialog's text and buttons where its frame is not the rounded one with a
// shadow that GTK draws under a compositor (X11 without one, a frame of the window manager's):
// the theme's layout, made for that frame, puts the text at its top edge and the buttons flush
// with its sides.
constexpr const char* dialog_styles =
    "window.dialog.message.shell-dialog:not(.csd) box.dialog-vbox { margin: 18px 24px 18px 24px;"
    " border-spacing: 18px; }\n"
    "window.dialog.message.shell-dialog:not(.csd) .dialog-action-area { margin: 0; border-spacing: 12px; }\n"
    "window.dialog.message.shell-dialog:not(.csd) .dialog-action-area > button { border-radius: 6px;"
    " border: 1px solid @borders; padding: 6px 18px; }\n";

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

// Gives the page back the keyboard that a closed menu left on the menu bar.
void return_focus_from_menu_bar(GtkWindow* window) {
    GtkWidget* bar = menu_bar(window);
    GtkWidget* focus = gtk_window_get_focus(window);
    WebKitWebView* view = webview_in(window);
    if (!bar || !focus || !view || !(focus == bar || gtk_widget_is_ancestor(focus, bar)) || popover_shown(bar)) return;
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

}  // namespace

void dress_as_dialog(GtkWindow* dialog) {
    gtk_window_set_resizable(dialog, FALSE);
    // A title bar of GTK's own: for a modal dialog it holds the title and a close button only.
    // Where the window manager draws it instead (X11 without a compositor, where GTK would
    // otherwise leave the frame to it), the frame offers minimize and maximize, and the theme
    // lays the dialog out with no room around its text and buttons.
    GtkWidget* title_bar = gtk_header_bar_new();
    gtk_widget_add_css_class(title_bar, "flat");
    gtk_window_set_titlebar(dialog, title_bar);
    gtk_widget_add_css_class(GTK_WIDGET(dialog), "shell-dialog");
    add_styles(gtk_widget_get_display(GTK_WIDGET(dialog)), "ambrel-dialog-styles", dialog_styles);
}

WebKitWebView* webview_in(GtkWindow* window) {
    GtkWidget* child = window ? gtk_window_get_child(window) : nullptr;
    if (child && GTK_IS_OVERLAY(child)) child = gtk_overlay_get_child(GTK_OVERLAY(child));
    return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

GtkWindowImpl::GtkWindowImpl(GtkRuntime& runtime, const window::WindowOptions& options)
    : m_runtime(runtime),
      m_link(std::make_shared<Link>(Link{.runtime = &runtime, .label = options.label})),
      m_icon(options.icon.begin(), options.icon.end()),
      m_visible(options.visible),
      m_focus(options.focus) {
    GtkWidget* widget = gtk_application_window_new(runtime.application());
    m_window = GTK_WINDOW(widget);
    GtkWindow* window = m_window;
    attach_link(window, m_link);
    // The menu bar is built when the window is shown: after the web view has started its first
    // load, so that building its widgets runs while the engine starts instead of before it.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_icon_name(window, runtime.settings().identifier.c_str());
    gtk_window_set_default_size(window, static_cast<int>(options.width), static_cast<int>(options.height));
    // The smallest size is the page's: it is set on the web view's container (create_webview),
    // so that the title and menu bars come on top of it, as the content size does on a Mac.
    m_min_content_width = static_cast<int>(options.min_width.value_or(-1));
    m_min_content_height = static_cast<int>(options.min_height.value_or(-1));
    // GTK 4 sets no largest size and no minimize control of a window: the options' maximum
    // size and `minimizable` are the Mac's.
    gtk_window_set_resizable(window, options.resizable);
    gtk_window_set_decorated(window, options.decorations);
    gtk_window_set_deletable(window, options.closable);
    if (options.maximized) gtk_window_maximize(window);
    if (options.fullscreen) gtk_window_fullscreen(window);

    m_connections.connect(
        window, "close-request",
        +[](GtkWindow*, gpointer data) -> gboolean {
            Link& link = linked(data);
            if (HostEvents* events = link.events()) {
                guarded(link.runtime, [&] { events->on_close_requested(link.label); });
            }
            return TRUE;
        },
        m_link);
    m_connections.connect(
        window, "destroy",
        +[](GtkWidget*, gpointer data) {
            auto* self = static_cast<GtkWindowImpl*>(data);
            self->m_destroyed = true;
            self->m_window = nullptr;
            self->m_webview = nullptr;
            self->m_connections.disconnect_all();
            // Delivered as its own loop event: the core releases this object in response.
            std::shared_ptr<Link> link = self->m_link;
            guarded(link->runtime, [&] {
                link->runtime->post([link] {
                    if (HostEvents* events = link->events()) events->on_window_destroyed(link->label);
                });
            });
        },
        this);
    m_connections.connect(
        window, "realize",
        +[](GtkWidget* widget, gpointer data) {
            set_x11_icon(GTK_WINDOW(widget), static_cast<GtkWindowImpl*>(data)->m_icon);
        },
        this, true);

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
        +[](GtkWindow* window, GParamSpec*, gpointer data) {
            std::shared_ptr<Link> link = *static_cast<std::shared_ptr<Link>*>(data);
            if (!link->runtime) return;
            // Later, once a menu that is switching to its neighbour has opened; the window is
            // held until then, and its owner may have gone.
            guarded(link->runtime, [&] {
                auto held = std::make_shared<Ref<GtkWindow>>(Ref<GtkWindow>::retain(window));
                link->runtime->post([link, held] {
                    if (link->runtime) return_focus_from_menu_bar(held->get());
                });
            });
        },
        m_link);
    route_keys();
}

GtkWindowImpl::~GtkWindowImpl() {
    // From here on the window's callbacks, and tasks queued for it, reach nobody.
    m_link->runtime = nullptr;
    m_connections.disconnect_all();
    if (!m_destroyed && m_window) gtk_window_destroy(m_window);
}

void GtkWindowImpl::show() {
    if (!m_window || !m_visible) return;
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(m_window), TRUE);
    // Presenting also asks the desktop for the keyboard focus; a window that must not take it
    // is only mapped.
    if (m_focus)
        gtk_window_present(m_window);
    else
        gtk_widget_set_visible(GTK_WIDGET(m_window), TRUE);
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

}  // namespace ambrel::platform::gtk
