#include <algorithm>
#include <cstdio>

#include <gio/gdesktopappinfo.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/resources.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "window/languages.hpp"
#include "window/texts.hpp"

namespace ambrel::platform::gtk {

namespace {

constexpr const char* application_id = "com.ambrel.desktop";

void on_activate(GApplication*, gpointer data) {
    auto* runtime = static_cast<GtkRuntime*>(data);
    if (runtime->events()) runtime->events()->on_ready();
}

gboolean run_posted(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    (*task)();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::string data_directory(const char* base) {
    g_autofree char* path = g_build_filename(base, application_id, nullptr);
    return path;
}

// One later launch talking to the running shell: a line in, "ok" out.
struct LaunchConnection {
    GtkRuntime* runtime;
    int fd;
    std::string received;
};

gboolean on_launch_readable(gint fd, GIOCondition, gpointer data) {
    auto* connection = static_cast<LaunchConnection*>(data);
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n <= 0) return G_SOURCE_REMOVE;
    connection->received.append(buffer, static_cast<std::size_t>(n));
    auto end = connection->received.find('\n');
    if (end == std::string::npos) return connection->received.size() < 4096 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    if (auto token = parse_launch_message(std::string_view(connection->received).substr(0, end + 1))) {
        if (auto* events = connection->runtime->events()) events->on_launched_again(std::move(*token));
        (void)!write(fd, launch_acknowledgement.data(), launch_acknowledgement.size());
    }
    return G_SOURCE_REMOVE;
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

void close_launch_connection(gpointer data) {
    auto* connection = static_cast<LaunchConnection*>(data);
    close(connection->fd);
    delete connection;
}

}  // namespace

GtkRuntime::GtkRuntime() {
    // The window class matches the desktop entry, so task switchers show its icon.
    g_set_prgname(application_id);
    // Non-unique: each start is its own process, and no session bus is needed to run.
    m_application = Ref<GtkApplication>::adopt(gtk_application_new(application_id, G_APPLICATION_NON_UNIQUE));
    m_connections.connect(m_application.get(), "activate", on_activate, this);
    // The name the desktop shows for the application is the desktop entry's, which the package
    // installs; a build that is not installed carries the same name.
    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new("com.ambrel.desktop.desktop");
    g_set_application_name(info ? g_app_info_get_display_name(G_APP_INFO(info)) : "Ambrel");
    // The engine asked once for its version, as at every start.
    (void)webkit_get_major_version();
}

GtkRuntime::~GtkRuntime() {
    if (m_instance_watch) g_source_remove(m_instance_watch);
    m_connections.disconnect_all();
    if (m_about) gtk_window_destroy(m_about);
}

std::string GtkRuntime::display_name() const {
    const char* name = g_get_application_name();
    return name ? name : "";
}

std::vector<std::string> GtkRuntime::locale_names() const {
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
    return names;
}

void GtkRuntime::set_desktop_language(const DesktopLanguage& language) { m_language = language; }

std::string GtkRuntime::engine_version() const {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

WebKitWebContext* GtkRuntime::web_context() {
    if (m_context) return m_context.get();
    m_context = Ref<WebKitWebContext>::adopt(webkit_web_context_new());
    // Pages follow the desktop's language (Accept-Language and navigator.language).
    auto languages = preferred_languages(locale_names());
    std::vector<const char*> raw;
    for (const auto& l : languages) raw.push_back(l.c_str());
    raw.push_back(nullptr);
    webkit_web_context_set_preferred_languages(m_context.get(), raw.data());
    // Text fields are checked in the desktop's languages; the engine leaves out those with no
    // dictionary installed. Loading the dictionaries takes the engine a good fraction of the
    // start-up (150 ms measured on a busy machine), and nothing needs them before the user types:
    // they are set on a later loop iteration, after the first load has been started.
    post([this] {
        webkit_web_context_set_spell_checking_enabled(m_context.get(), TRUE);
        std::vector<const char*> spelling;
        for (const auto& l : m_language.spell_checking) spelling.push_back(l.c_str());
        spelling.push_back(nullptr);
        webkit_web_context_set_spell_checking_languages(m_context.get(), spelling.data());
    });
    return m_context.get();
}

WebKitNetworkSession* GtkRuntime::network_session(bool ephemeral) {
    if (ephemeral) {
        if (!m_ephemeral_session)
            m_ephemeral_session = Ref<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
        return m_ephemeral_session.get();
    }
    if (!m_session) {
        std::string data = data_directory(g_get_user_data_dir());
        std::string cache = data_directory(g_get_user_cache_dir());
        m_session = Ref<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
        // Without persistent storage WebKitGTK keeps cookies in memory only, and a login
        // would not survive a restart.
        g_autofree char* cookies = g_build_filename(data.c_str(), "cookies.sqlite", nullptr);
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(m_session.get()),
                                                     cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        // No download handler exists: whatever the engine starts as a download is cancelled.
        g_signal_connect(m_session.get(), "download-started",
                         G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer) {
                             webkit_download_cancel(download);
                         }),
                         nullptr);
    }
    return m_session.get();
}

std::expected<bool, std::string> GtkRuntime::hand_over_launch() {
    // Our own lock and socket rather than GApplication's uniqueness, which needs a session bus:
    // the same path then serves desktops with and without one. What must not be opened twice is
    // the website data, so the lock is one per data directory (one per user on a desktop). Without
    // XDG_RUNTIME_DIR, GLib names the user's cache directory.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same name in every build
    for (unsigned char c : data_directory(g_get_user_data_dir())) hash = (hash ^ c) * 1099511628211ull;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    std::string directory = data_directory(g_get_user_runtime_dir()) + "/" + name;
    // The launcher's token lets the running shell take the focus (Wayland, then X11).
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (!token) token = std::getenv("DESKTOP_STARTUP_ID");
    auto claim = claim_instance(directory, encode_launch_message(token ? token : ""));
    switch (claim.outcome) {
        case InstanceClaim::Outcome::handed_over: return true;
        case InstanceClaim::Outcome::no_answer: return std::unexpected(claim.error);
        case InstanceClaim::Outcome::unavailable: return false;  // run, as a shell without the lock
        case InstanceClaim::Outcome::first: break;
    }
    m_instance.emplace(std::move(*claim.listener));
    m_instance_watch = g_unix_fd_add(
        m_instance->listen_fd(), G_IO_IN,
        +[](gint, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<GtkRuntime*>(data);
            while (auto fd = self->m_instance->accept()) {
                g_unix_fd_add_full(G_PRIORITY_DEFAULT, *fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   on_launch_readable, new LaunchConnection{self, *fd, {}}, close_launch_connection);
            }
            return G_SOURCE_CONTINUE;
        },
        this);
    return false;
}

int GtkRuntime::run(HostEvents& events) {
    m_events = &events;
    // No arguments of our own: GApplication sees an empty command line.
    int status = g_application_run(G_APPLICATION(m_application.get()), 0, nullptr);
    m_events = nullptr;
    return status != 0 ? status : m_exit_status;
}

void GtkRuntime::exit(int status) {
    m_exit_status = status;
    g_application_quit(G_APPLICATION(m_application.get()));
}

void GtkRuntime::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), delete_posted);
}

void GtkRuntime::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_posted,
                       new std::function<void()>(std::move(task)), delete_posted);
}

void GtkRuntime::install_menu(const menu::Menu& menu) {
    m_menu = &menu;
    // Register before the first window exists so that it opens with the menu bar in place.
    if (!g_application_get_is_registered(G_APPLICATION(m_application.get()))) {
        g_application_register(G_APPLICATION(m_application.get()), nullptr, nullptr);
    }
    m_menu_model = build_menu_model(*this, menu);
    gtk_application_set_menubar(m_application.get(), m_menu_model.get());
}

std::expected<std::unique_ptr<Window>, std::string> GtkRuntime::create_window(const WindowEntry& entry,
                                                                              WindowIconPixels icon) {
    if (!gtk_is_initialized() && !gtk_init_check()) return std::unexpected(std::string("failed to create window"));
    return std::make_unique<GtkWindowImpl>(*this, entry, icon);
}

void GtkRuntime::register_window(GtkWindowImpl* window) { m_windows.push_back(window); }
void GtkRuntime::unregister_window(GtkWindowImpl* window) { std::erase(m_windows, window); }
bool GtkRuntime::is_registered(const GtkWindowImpl* window) const {
    return std::ranges::find(m_windows, window) != m_windows.end();
}
void GtkRuntime::register_webview(GtkWebViewImpl* webview) { m_webviews.push_back(webview); }
void GtkRuntime::unregister_webview(GtkWebViewImpl* webview) { std::erase(m_webviews, webview); }

GtkWebViewImpl* GtkRuntime::find_webview(WebKitWebView* view) const {
    auto it = std::ranges::find_if(m_webviews, [&](auto* w) { return w->view() == view; });
    return it == m_webviews.end() ? nullptr : *it;
}

void GtkRuntime::perform(menu::ItemKind kind) {
    using K = menu::ItemKind;
    GtkWindow* active = gtk_application_get_active_window(m_application.get());
    GtkWindowImpl* window = nullptr;
    for (auto* w : m_windows) {
        if (w->native() == active) window = w;
    }
    if (!window && !m_windows.empty()) window = m_windows.front();
    WebKitWebView* view = window ? window->webview() : nullptr;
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
        case K::hide:  // the nearest Linux action to hiding the application
        case K::minimize:
            if (window) gtk_window_minimize(window->native());
            break;
        case K::maximize:
            if (window) {
                if (gtk_window_is_maximized(window->native()))
                    gtk_window_unmaximize(window->native());
                else
                    gtk_window_maximize(window->native());
            }
            break;
        case K::fullscreen:
            if (window) {
                if (gtk_window_is_fullscreen(window->native()))
                    gtk_window_unfullscreen(window->native());
                else
                    gtk_window_fullscreen(window->native());
            }
            break;
        case K::close_window:
            if (window && m_events) m_events->on_close_requested(window->label());
            break;
        case K::quit:
            if (m_events) m_events->on_terminate();
            break;
        case K::about: show_about(window ? window->native() : nullptr); break;
        case K::hide_others:  // no Linux counterpart: kept in the menu, does nothing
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
    const menu::AboutDetails* about = nullptr;
    for (const auto& entry : m_menu->entries) {
        if (const auto* sub = std::get_if<menu::Submenu>(&entry.value)) {
            for (const auto& e : sub->entries) {
                if (const auto* item = std::get_if<menu::Item>(&e.value); item && item->about) about = &*item->about;
            }
        }
    }
    // Only what the details hold: no website, licence, authors or comments of GTK's own.
    auto* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    if (about && about->name) gtk_about_dialog_set_program_name(dialog, about->name->c_str());
    if (about && about->version) gtk_about_dialog_set_version(dialog, about->version->c_str());
    if (about && about->copyright) gtk_about_dialog_set_copyright(dialog, about->copyright->c_str());
    if (about && about->credits) gtk_about_dialog_set_comments(dialog, about->credits->c_str());
    // The application's icon: the desktop's when an installed package put it in the icon theme
    // (sharp at every scale), otherwise the same picture built into the program.
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(dialog)));
    if (gtk_icon_theme_has_icon(theme, application_id)) {
        gtk_about_dialog_set_logo_icon_name(dialog, application_id);
    } else {
        std::string_view png = embedded_resource("128x128.png");
        g_autoptr(GBytes) bytes = g_bytes_new_static(png.data(), png.size());
        g_autoptr(GdkTexture) texture = gdk_texture_new_from_bytes(bytes, nullptr);
        if (texture) gtk_about_dialog_set_logo(dialog, GDK_PAINTABLE(texture));
    }
    keep_labels_out_of_focus(GTK_WIDGET(dialog));
    m_about = GTK_WINDOW(dialog);
    // GTK titles the panel in its own translation only where one is installed.
    if (about && about->name) gtk_window_set_title(m_about, (texts().about_prefix + *about->name).c_str());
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

namespace ambrel::platform {
std::expected<std::unique_ptr<Runtime>, std::string> create_runtime() { return std::make_unique<gtk::GtkRuntime>(); }
}  // namespace ambrel::platform
