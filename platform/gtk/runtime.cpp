// The application and its event loop: start-up as the desktop's application, the web context
// and network sessions, the loop and its queued tasks, and later launches handed over.
#include <algorithm>
#include <cstdio>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <enchant.h>
#include <gdk/x11/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/gtk/gtk_backend.hpp"
#include "window/languages.hpp"
#include "window/texts.hpp"

namespace ambrel::platform::gtk {

namespace {

constexpr const char* link_key = "ambrel-link";

void on_activate(GApplication*, gpointer data) {
    auto* runtime = static_cast<GtkRuntime*>(data);
    if (HostEvents* events = runtime->events()) guarded(runtime, [&] { events->on_ready(); });
}

// A task queued on the loop, with the runtime that fails the run if it throws.
struct Posted {
    GtkRuntime* runtime;
    std::function<void()> task;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    guarded(posted->runtime, posted->task);
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { std::unique_ptr<Posted>(static_cast<Posted*>(data)); }

std::string data_directory(const char* base, const std::string& identifier) {
    g_autofree char* path = g_build_filename(base, identifier.c_str(), nullptr);
    return path;
}

}  // namespace

// One later launch talking to the running shell: a line in, "ok" out, within its time limit.
struct LaunchConnection {
    GtkRuntime* runtime;
    int fd;
    std::string received;
    guint watch = 0;
    guint time_limit = 0;
};

namespace {

// A launch sends its line at once; a connection that sends nothing is closed after this, and
// no more than `launch_connection_cap` are open at a time (the oldest goes to make room), so that
// a client holding connections open cannot keep real launches out or use up the descriptors.
constexpr guint launch_connection_seconds = 5;
constexpr std::size_t launch_connection_cap = 32;
// After `accept` fails for want of a descriptor or memory, the watch rests this long rather than
// firing again at once.
constexpr guint accept_pause_ms = 200;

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
        if (auto* events = connection->runtime->events()) {
            guarded(connection->runtime, [&] { events->on_launched_again(std::move(*token)); });
        }
        // A launch that stopped waiting has gone; the answer then fails, harmlessly.
        acknowledge_launch(fd);
    }
    return G_SOURCE_REMOVE;
}

void close_launch_connection(gpointer data) {
    auto* connection = static_cast<LaunchConnection*>(data);
    connection->runtime->close_launch(connection);
}

// The hosts to prefetch once the network process answers (see start_network).
struct PendingPrefetch {
    Ref<WebKitNetworkSession> session;
    std::vector<std::string> hosts;
    int questions;
};

void on_network_answer(GObject* manager, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingPrefetch> pending(static_cast<PendingPrefetch*>(data));
    (void)webkit_cookie_manager_get_accept_policy_finish(WEBKIT_COOKIE_MANAGER(manager), result, nullptr);
    if (--pending->questions > 0) {
        webkit_cookie_manager_get_accept_policy(WEBKIT_COOKIE_MANAGER(manager), nullptr, on_network_answer,
                                                pending.release());
        return;
    }
    for (const auto& host : pending->hosts) webkit_network_session_prefetch_dns(pending->session.get(), host.c_str());
}

// Without XDG_RUNTIME_DIR (a session that no login manager set up: su, some remote and container
// sessions) GLib names the cache directory as the runtime directory, and WebKitGTK puts the
// sockets of its sandbox there (its accessibility bus proxy's among them), and hands its sandbox
// helper a file there to write to. A socket's path holds 107 bytes: under a long home the engine
// cannot start its page process (WebKitGTK 2.50: a home of more than 72 characters), and in a
// full or read-only cache directory the helper fails; either way the engine ends the shell at
// start. The reason the cache directory cannot serve, or nothing when it can.
std::optional<std::string> cache_cannot_serve_as_runtime_directory() {
    const std::string cache = g_get_user_cache_dir();
    // The engine's longest socket name there, "webkitgtk/a11y-proxy-XXXXXX", with room to spare.
    constexpr std::size_t socket_name_room = 40;
    if (cache.size() + socket_name_room >= sizeof(sockaddr_un::sun_path))
        return cache + ": too long a path for a socket";
    if (g_mkdir_with_parents(cache.c_str(), 0700) != 0) return cache + ": " + std::strerror(errno);
    // A page of data written and taken back: a full disk refuses it, where making a file may not.
    std::string probe = cache + "/.ambrel-XXXXXX";
    int fd = g_mkstemp(probe.data());
    if (fd < 0) return cache + ": " + std::strerror(errno);
    char page[4096] = {};
    ssize_t written = write(fd, page, sizeof page);
    int error = written == static_cast<ssize_t>(sizeof page) ? 0 : written < 0 ? errno : ENOSPC;
    if (error == 0 && fsync(fd) != 0) error = errno;
    close(fd);
    unlink(probe.c_str());
    if (error != 0) return cache + ": " + std::strerror(error);
    return std::nullopt;
}

}  // namespace

void fail(GtkRuntime* runtime) noexcept {
    if (runtime) runtime->exit(runtime->settings().failure_status);
}

HostEvents* Link::events() const { return runtime ? runtime->events() : nullptr; }

void attach_link(gpointer object, const std::shared_ptr<Link>& link) {
    g_object_set_data_full(G_OBJECT(object), link_key, new std::shared_ptr<Link>(link),
                           [](gpointer data) { delete static_cast<std::shared_ptr<Link>*>(data); });
}

std::shared_ptr<Link> link_of(gpointer object) {
    if (!object) return nullptr;
    auto* link = static_cast<std::shared_ptr<Link>*>(g_object_get_data(G_OBJECT(object), link_key));
    return link && (*link)->runtime ? *link : nullptr;
}

GtkRuntime::GtkRuntime(RuntimeSettings settings) : m_settings(std::move(settings)) {
    const char* identifier = m_settings.identifier.c_str();
    // The window class matches the desktop entry, so task switchers show its icon.
    g_set_prgname(identifier);
    // Non-unique: each start is its own process, and no session bus is needed to run.
    m_application = Ref<GtkApplication>::adopt(gtk_application_new(identifier, G_APPLICATION_NON_UNIQUE));
    m_connections.connect(m_application.get(), "activate", on_activate, this);
    // The name the desktop shows for the application is the desktop entry's, which the package
    // installs; a build that is not installed carries the same name.
    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new(m_settings.desktop_entry.c_str());
    g_set_application_name(info ? g_app_info_get_display_name(G_APP_INFO(info)) : m_settings.product_name.c_str());
    // The engine asked once for its version, as at every start.
    (void)webkit_get_major_version();
}

GtkRuntime::~GtkRuntime() {
    if (m_instance_watch) g_source_remove(m_instance_watch);
    while (!m_launches.empty()) g_source_remove(m_launches.front()->watch);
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

std::string GtkRuntime::messages_locale() {
    // The C library's order for the language of messages.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = g_getenv(variable);
        if (value && *value) return value;
    }
    return "";
}

std::vector<std::string> GtkRuntime::installed_dictionaries() {
    // The engine checks spelling through Enchant: its broker lists what every provider
    // (Hunspell, Aspell...) has, in the directories the engine's own broker will look in.
    std::vector<std::string> names;
    EnchantBroker* broker = enchant_broker_init();
    if (!broker) return names;
    enchant_broker_list_dicts(
        broker,
        +[](const char* const tag, const char* const, const char* const, const char* const, void* data) {
            auto& found = *static_cast<std::vector<std::string>*>(data);
            if (tag && std::ranges::find(found, tag) == found.end()) found.emplace_back(tag);
        },
        &names);
    enchant_broker_free(broker);
    return names;
}

void GtkRuntime::set_desktop_language(const DesktopLanguage& language) { m_language = language; }

WebKitWebContext* GtkRuntime::web_context() {
    if (m_context) return m_context.get();
    m_context = Ref<WebKitWebContext>::adopt(webkit_web_context_new());
    // Pages follow the desktop's language (Accept-Language and navigator.language).
    std::vector<const char*> raw;
    for (const auto& l : m_language.page_languages) raw.push_back(l.c_str());
    raw.push_back(nullptr);
    webkit_web_context_set_preferred_languages(m_context.get(), raw.data());
    return m_context.get();
}

void GtkRuntime::start_spell_checking() {
    // Text fields are checked in the desktop's languages; the engine leaves out those with no
    // dictionary installed. The dictionaries cost the start-up 75 ms and the process about 8 MiB
    // (measured with one English dictionary), and nothing needs them before the user types: they
    // load at the first key press, before the page sees the key.
    if (!m_context || webkit_web_context_get_spell_checking_enabled(m_context.get())) return;
    webkit_web_context_set_spell_checking_enabled(m_context.get(), TRUE);
    // The engine takes only the exact names of installed dictionaries: "es" finds none where
    // Spanish comes as es_ES, es_MX... Listing them costs about 2 ms.
    const auto languages =
        window::spell_checking_languages(locale_names(), messages_locale(), installed_dictionaries());
    std::vector<const char*> spelling;
    for (const auto& l : languages) spelling.push_back(l.c_str());
    spelling.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(m_context.get(), spelling.data());
}

WebKitNetworkSession* GtkRuntime::network_session(bool ephemeral) {
    if (ephemeral) {
        if (!m_ephemeral_session)
            m_ephemeral_session = Ref<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
        return m_ephemeral_session.get();
    }
    if (!m_session) {
        std::string data = data_directory(g_get_user_data_dir(), m_settings.identifier);
        std::string cache = data_directory(g_get_user_cache_dir(), m_settings.identifier);
        m_session = Ref<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
        // Without persistent storage WebKitGTK keeps cookies in memory only, and a login
        // would not survive a restart.
        g_autofree char* cookies = g_build_filename(data.c_str(), "cookies.sqlite", nullptr);
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(m_session.get()),
                                                     cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        // Downloads the engine starts by itself are the core's to allow; one that nobody is
        // left to ask about is cancelled.
        m_connections.connect(
            m_session.get(), "download-started",
            +[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
                auto* runtime = static_cast<GtkRuntime*>(data);
                HostEvents* events = runtime->events();
                WebKitURIRequest* request = webkit_download_get_request(download);
                const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                const bool allowed =
                    events && guarded(runtime, false, [&] { return events->allow_download(uri ? uri : ""); });
                if (!allowed) webkit_download_cancel(download);
            },
            this);
    }
    return m_session.get();
}

void GtkRuntime::start_network(const window::NetworkStart& start) {
    // Made now rather than with the first web view, which takes the same sessions: the engine's
    // network process starts with the persistent one and is running by the time the page is
    // asked for, while the toolkit, the menu and the window are still being set up.
    WebKitNetworkSession* session = nullptr;
    if (start.ephemeral_session) session = network_session(true);
    if (start.persistent_session) session = network_session(false);
    if (!session || start.hosts.empty()) return;
    // WebKitGTK drops the DNS prefetches its network process receives before it has finished
    // starting, the first of which sets off its check for a proxy, and a name it dropped stays
    // dropped (measured with 2.50: bench/README.md). So a prefetch of a name that never leaves the
    // machine wakes that check, and the hosts follow once the process has answered two
    // questions, which it does after handling the wake-up. The answer then waits in the engine's
    // own cache for the page's request.
    webkit_network_session_prefetch_dns(session, "localhost");
    auto* pending = new PendingPrefetch{Ref<WebKitNetworkSession>::retain(session), start.hosts, 2};
    webkit_cookie_manager_get_accept_policy(webkit_network_session_get_cookie_manager(session), nullptr,
                                            on_network_answer, pending);
}

// The shell's dialog before any window exists: a message, its detail and one button, laid out as
// GTK lays out a message dialog but in a window of its own (GtkDialog complains on standard error
// when it has no parent window, and here there is none). Marked as a dialog for the window
// manager, centred on the screen, with the application's icon.
struct NoticeWindow {
    GtkWindow* window = nullptr;
    GtkLabel* message = nullptr;
    GtkLabel* detail = nullptr;
    GtkButton* button = nullptr;
    GtkWidget* icon = nullptr;
    GtkWidget* spinner = nullptr;
};

namespace {

void set_notice_texts(NoticeWindow& notice, const window::Notice& texts) {
    gtk_window_set_title(notice.window, texts.title.c_str());
    gtk_label_set_text(notice.message, texts.message.c_str());
    gtk_label_set_text(notice.detail, texts.detail.c_str());
    gtk_button_set_label(notice.button, texts.button.c_str());
}

// Before the window manager first sees the window: a dialog's type, so that it gets a dialog's
// decorations (no minimize or maximize), and the built-in icon where no icon theme has one.
void on_notice_realize(GtkWidget* widget, gpointer) {
    auto* window = GTK_WINDOW(widget);
    const auto icon = config::default_window_icon();
    set_x11_icon(window, std::vector<std::uint8_t>(icon.begin(), icon.end()));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    GdkDisplay* display = gdk_surface_get_display(surface);
    Atom dialog = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_WINDOW_TYPE_DIALOG");
    XChangeProperty(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
                    gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialog), 1);
}

// Once shown: a dialog's frame, and centred on its screen. The window manager is told that it can
// be moved and closed only (Motif's hints, which window managers without a dialog type of their
// own read too), so that it draws no minimize, maximize or resize handles. A dialog with no
// parent is placed where new windows go, often the top-left corner; it is asked, as a pager
// asks, to move it.
void on_notice_map(GtkWidget* widget, gpointer) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    GdkDisplay* display = gdk_surface_get_display(surface);
    Display* x = gdk_x11_display_get_xdisplay(display);
    constexpr long functions = 1, decorations = 2;
    constexpr long move = 4, close = 32;
    constexpr long border = 2, title = 8, menu = 16;
    const long motif[5] = {functions | decorations, move | close, border | title | menu, 0, 0};
    Atom motif_hints = gdk_x11_get_xatom_by_name_for_display(display, "_MOTIF_WM_HINTS");
    XChangeProperty(x, gdk_x11_surface_get_xid(surface), motif_hints, motif_hints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // Its size as laid out: the surface may not have taken it yet.
    int width = 0, height = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
    gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gdk_x11_surface_get_xid(surface);
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_MOVERESIZE_WINDOW");
    event.xclient.format = 32;
    // Static gravity, x and y given, from a pager (2) so that the window manager honours it.
    event.xclient.data.l[0] = StaticGravity | (1 << 8) | (1 << 9) | (2 << 12);
    event.xclient.data.l[1] = area.x + std::max(0, (area.width - width) / 2);
    event.xclient.data.l[2] = area.y + std::max(0, (area.height - height) * 2 / 5);
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x);
}

NoticeWindow* make_notice_window(const window::Notice& texts, const std::string& icon_name, bool waiting) {
    auto* notice = new NoticeWindow;
    notice->window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_icon_name(notice->window, icon_name.c_str());
    gtk_window_set_resizable(notice->window, FALSE);
    g_signal_connect(notice->window, "realize", G_CALLBACK(on_notice_realize), nullptr);
    g_signal_connect(notice->window, "map", G_CALLBACK(on_notice_map), nullptr);

    GtkWidget* message = gtk_label_new("");
    PangoAttrList* emphasis = pango_attr_list_new();
    pango_attr_list_insert(emphasis, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(emphasis, pango_attr_scale_new(1.2));
    gtk_label_set_attributes(GTK_LABEL(message), emphasis);
    pango_attr_list_unref(emphasis);
    GtkWidget* detail = gtk_label_new("");
    GtkWidget* labels = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    for (GtkWidget* label : {message, detail}) {
        gtk_label_set_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
        gtk_label_set_width_chars(GTK_LABEL(label), 40);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_box_append(GTK_BOX(labels), label);
    }
    // While it waits, a spinner where the warning will be.
    notice->icon = gtk_image_new_from_icon_name("dialog-warning");
    gtk_image_set_icon_size(GTK_IMAGE(notice->icon), GTK_ICON_SIZE_LARGE);
    notice->spinner = gtk_spinner_new();
    gtk_widget_set_size_request(notice->spinner, 48, 48);
    gtk_spinner_set_spinning(GTK_SPINNER(notice->spinner), waiting);
    gtk_widget_set_visible(notice->icon, !waiting);
    gtk_widget_set_visible(notice->spinner, waiting);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 18);
    for (GtkWidget* widget : {notice->icon, notice->spinner}) {
        gtk_widget_set_valign(widget, GTK_ALIGN_START);
        gtk_box_append(GTK_BOX(row), widget);
    }
    gtk_box_append(GTK_BOX(row), labels);

    GtkWidget* button = gtk_button_new_with_mnemonic("");
    gtk_button_set_use_underline(GTK_BUTTON(button), TRUE);
    gtk_widget_set_halign(button, GTK_ALIGN_END);
    g_signal_connect_swapped(button, "clicked", G_CALLBACK(gtk_window_destroy), notice->window);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_widget_set_margin_top(content, 24);
    gtk_widget_set_margin_bottom(content, 18);
    gtk_widget_set_margin_start(content, 24);
    gtk_widget_set_margin_end(content, 24);
    gtk_box_append(GTK_BOX(content), row);
    gtk_box_append(GTK_BOX(content), button);
    gtk_window_set_child(notice->window, content);
    gtk_window_set_default_widget(notice->window, button);
    // Escape closes it, as it closes a dialog.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                         gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                          gtk_named_action_new("window.close")));
    gtk_widget_add_controller(GTK_WIDGET(notice->window), keys);

    notice->message = GTK_LABEL(message);
    notice->detail = GTK_LABEL(detail);
    notice->button = GTK_BUTTON(button);
    set_notice_texts(*notice, texts);
    // Closed by the user or by the launch: either way the record goes with the window.
    g_object_set_data_full(G_OBJECT(notice->window), "ambrel-notice", notice,
                           [](gpointer data) { delete static_cast<NoticeWindow*>(data); });
    return notice;
}

// A claim that runs on a thread of its own while the launch shows its sign; shared with that
// thread, which may outlive the wait when the user closes the sign.
struct PendingClaim {
    std::mutex lock;
    std::optional<InstanceClaim> claim;
};

}  // namespace

void GtkRuntime::close_launch(LaunchConnection* connection) {
    std::unique_ptr<LaunchConnection> owned(connection);
    if (connection->time_limit) g_source_remove(connection->time_limit);
    std::erase(m_launches, connection);
    close(connection->fd);
}

bool GtkRuntime::take_launches() {
    while (true) {
        auto fd = m_instance->accept();
        if (!fd) {
            if (fd.error() == EAGAIN) return true;
            // No descriptor (EMFILE, ENFILE) or no memory: the launch stays queued, and the
            // watch rests instead of firing again at once.
            m_instance_watch = g_timeout_add(
                accept_pause_ms,
                +[](gpointer data) -> gboolean {
                    static_cast<GtkRuntime*>(data)->watch_launches();
                    return G_SOURCE_REMOVE;
                },
                this);
            return false;
        }
        if (m_launches.size() >= launch_connection_cap) g_source_remove(m_launches.front()->watch);
        auto* connection = new LaunchConnection{.runtime = this, .fd = *fd, .received = {}};
        m_launches.push_back(connection);
        connection->watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, *fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                               on_launch_readable, connection, close_launch_connection);
        connection->time_limit = g_timeout_add_seconds(
            launch_connection_seconds,
            +[](gpointer data) -> gboolean {
                auto* late = static_cast<LaunchConnection*>(data);
                late->time_limit = 0;
                g_source_remove(late->watch);  // closes it
                return G_SOURCE_REMOVE;
            },
            connection);
    }
}

void GtkRuntime::watch_launches() {
    m_instance_watch = g_unix_fd_add(
        m_instance->listen_fd(), G_IO_IN,
        +[](gint, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<GtkRuntime*>(data);
            return guarded(self, true, [&] { return self->take_launches(); }) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        this);
}

std::optional<InstanceClaim> GtkRuntime::claim_showing_a_sign(const std::string& directory,
                                                              const std::string& message) {
    // Most launches are answered, or find no shell, within a few milliseconds. One that a shell
    // keeps waiting (still starting, or busy) shows a sign after this, rather than nothing for
    // up to the claim's whole patience.
    constexpr auto sign_delay = std::chrono::milliseconds(400);
    auto pending = std::make_shared<PendingClaim>();
    std::thread([pending, directory, message] {
        auto claim = claim_instance({directory}, message);
        std::lock_guard guard(pending->lock);
        pending->claim.emplace(std::move(claim));
    }).detach();
    auto finished = [&] {
        std::lock_guard guard(pending->lock);
        return pending->claim.has_value();
    };
    const auto shown_after = std::chrono::steady_clock::now() + sign_delay;
    while (!finished() && std::chrono::steady_clock::now() < shown_after)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // No display for a sign: the launch waits as it is.
    if (!finished() && (gtk_is_initialized() || gtk_init_check())) {
        const auto& texts = window::texts_for(window::language_for(locale_names()));
        const std::string product = display_name().empty() ? m_settings.product_name : display_name();
        m_notice = make_notice_window(window::waiting_notice(texts, product), m_settings.identifier, true);
        g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
        auto closed = g_signal_connect_swapped(m_notice->window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
        struct Wait {
            std::shared_ptr<PendingClaim> pending;
            GMainLoop* loop;
        } wait{pending, loop};
        guint poll = g_timeout_add(
            20,
            +[](gpointer data) -> gboolean {
                auto* wait = static_cast<Wait*>(data);
                std::lock_guard guard(wait->pending->lock);
                if (wait->pending->claim) g_main_loop_quit(wait->loop);
                return G_SOURCE_CONTINUE;
            },
            &wait);
        gtk_window_present(m_notice->window);
        gtk_widget_grab_focus(GTK_WIDGET(m_notice->button));
        g_main_loop_run(loop);
        g_source_remove(poll);
        if (!finished()) {
            // Closed by the user: the launch ends; the claim's thread ends with the process.
            m_notice = nullptr;
            return std::nullopt;
        }
        g_signal_handler_disconnect(m_notice->window, closed);
    }
    while (!finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard guard(pending->lock);
    InstanceClaim claim = std::move(*pending->claim);
    // Kept for the notice that follows a shell that did not answer; otherwise gone at once.
    if (m_notice && claim.outcome != HandOver::Outcome::not_responding) {
        gtk_window_destroy(m_notice->window);
        m_notice = nullptr;
    }
    return claim;
}

std::optional<std::string> GtkRuntime::prepare_engine_directories(std::vector<std::string>& notes) {
    // The cache holds pages the user saw: the user's alone, like the data.
    const std::string cache = data_directory(g_get_user_cache_dir(), m_settings.identifier);
    if (auto kept = keep_directory_private(cache); !kept)
        notes.push_back("the web engine cannot keep its cache: " + kept.error());
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::nullopt;
    auto reason = cache_cannot_serve_as_runtime_directory();
    if (!reason) return std::nullopt;
    // Then the engine gets a short directory of this user's own, as a login manager would give,
    // in /tmp rather than TMPDIR, which may be as long as the home.
    auto directory = short_private_directory("/tmp");
    if (!directory) return "the web engine has no place for its sockets: " + *reason + "; " + directory.error();
    if (directory->note) notes.push_back("the web engine's runtime directory: " + *directory->note);
    g_setenv("XDG_RUNTIME_DIR", directory->path.c_str(), TRUE);
    return std::nullopt;
}

HandOver GtkRuntime::hand_over_launch(const LaunchHandOver& launch) {
    // Our own lock and socket rather than GApplication's uniqueness, which needs a session bus:
    // the same path then serves desktops with and without one. The data directory is made the
    // user's alone first, before the engine writes there (an earlier version left it open).
    const std::string data = data_directory(g_get_user_data_dir(), m_settings.identifier);
    if (auto kept = keep_directory_private(data); !kept) {
        return HandOver{.outcome = HandOver::Outcome::cannot_run, .problem = kept.error()};
    }
    auto waited = claim_showing_a_sign(data + "/" + launch.directory, encode_launch_message(launch.activation_token));
    if (!waited) return HandOver{.outcome = HandOver::Outcome::cancelled};
    InstanceClaim& claim = *waited;
    HandOver hand_over{
        .outcome = claim.outcome, .running_process = claim.running_process, .notes = std::move(claim.notes)};
    if (hand_over.outcome != HandOver::Outcome::run) return hand_over;
    // Only a shell that runs chooses where the engine keeps its files.
    if (auto problem = prepare_engine_directories(hand_over.notes)) {
        return HandOver{.outcome = HandOver::Outcome::cannot_run,
                        .notes = std::move(hand_over.notes),
                        .problem = std::move(*problem)};
    }
    if (!claim.listener) return hand_over;  // run, as a shell without the lock
    m_instance.emplace(std::move(*claim.listener));
    if (m_instance->listen_fd() < 0) return hand_over;  // the lock alone: later launches end
    watch_launches();
    return hand_over;
}

void GtkRuntime::show_notice(const window::Notice& notice) {
    // No window exists yet, and maybe no display: then the line on standard error is all.
    if (!m_notice && !gtk_is_initialized() && !gtk_init_check()) return;
    // The sign of a waiting launch becomes the notice; otherwise a new one.
    NoticeWindow* shown = std::exchange(m_notice, nullptr);
    if (shown) {
        set_notice_texts(*shown, notice);
        gtk_spinner_set_spinning(GTK_SPINNER(shown->spinner), FALSE);
        gtk_widget_set_visible(shown->spinner, FALSE);
        gtk_widget_set_visible(shown->icon, TRUE);
    } else {
        shown = make_notice_window(notice, m_settings.identifier, false);
    }
    // A loop of its own: the application's never runs in a launch that ends here.
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect_swapped(shown->window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
    gtk_window_present(shown->window);
    gtk_widget_grab_focus(GTK_WIDGET(shown->button));
    g_main_loop_run(loop);
}

int GtkRuntime::run(HostEvents& events) {
    m_events = &events;
    // A logout, a shutdown or a closed terminal ends the shell as Quit does, so the engine
    // finishes its writes; the status still tells that a signal ended it (128 + its number).
    struct Ending {
        GtkRuntime* runtime;
        int signal;
    };
    std::vector<guint> handlers;
    std::vector<std::unique_ptr<Ending>> endings;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        endings.push_back(std::make_unique<Ending>(Ending{this, signal}));
        handlers.push_back(g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                auto* ending = static_cast<Ending*>(data);
                GtkRuntime* runtime = ending->runtime;
                if (runtime->m_signal_status == 0) runtime->m_signal_status = 128 + ending->signal;
                if (HostEvents* events = runtime->events()) guarded(runtime, [&] { events->on_terminate(); });
                return G_SOURCE_CONTINUE;
            },
            endings.back().get()));
    }
    // No arguments of our own: GApplication sees an empty command line.
    int status = g_application_run(G_APPLICATION(m_application.get()), 0, nullptr);
    for (guint handler : handlers) g_source_remove(handler);
    m_events = nullptr;
    if (status != 0) return status;
    return m_signal_status != 0 && m_exit_status == 0 ? m_signal_status : m_exit_status;
}

void GtkRuntime::exit(int status) {
    m_exit_status = status;
    g_application_quit(G_APPLICATION(m_application.get()));
}

void GtkRuntime::post(std::function<void()> task) {
    auto posted = std::make_unique<Posted>(Posted{this, std::move(task)});
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted.release(), delete_posted);
}

Timer GtkRuntime::start_timer(std::chrono::milliseconds delay, std::function<void()> task) {
    // The source's id while it waits; 0 once it runs, when there is nothing left to remove.
    auto source = std::make_shared<guint>(0);
    auto posted = std::make_unique<Posted>(Posted{this, [source, task = std::move(task)] {
                                                      *source = 0;
                                                      task();
                                                  }});
    *source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)),
                                 run_posted, posted.release(), delete_posted);
    return Timer([source] {
        if (*source) g_source_remove(std::exchange(*source, 0));
    });
}

void GtkRuntime::install_menu(const desktop::Menu& menu) {
    m_menu = &menu;
    // Register before the first window exists so that it opens with the menu bar in place.
    if (!g_application_get_is_registered(G_APPLICATION(m_application.get()))) {
        g_application_register(G_APPLICATION(m_application.get()), nullptr, nullptr);
    }
    m_menu_model = build_menu_model(*this, menu);
    gtk_application_set_menubar(m_application.get(), m_menu_model.get());
}

std::expected<std::unique_ptr<Window>, std::string> GtkRuntime::create_window(const window::WindowOptions& options) {
    if (!gtk_is_initialized() && !gtk_init_check()) return std::unexpected(std::string("failed to create window"));
    return std::make_unique<GtkWindowImpl>(*this, options);
}

}  // namespace ambrel::platform::gtk

namespace ambrel::platform {
std::expected<std::unique_ptr<Runtime>, std::string> create_runtime(const RuntimeSettings& settings) {
    return std::make_unique<gtk::GtkRuntime>(settings);
}
}  // namespace ambrel::platform
