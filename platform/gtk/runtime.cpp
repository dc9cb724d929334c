// The application and its event loop: start-up as the desktop's application, the web context
// and network sessions, the loop and its queued tasks, and later launches handed over.
#include <cstdio>

#include <enchant.h>
#include <gio/gdesktopappinfo.h>
#include <glib-unix.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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
        if (auto* events = connection->runtime->events()) {
            guarded(connection->runtime, [&] { events->on_launched_again(std::move(*token)); });
        }
        // A launch that stopped waiting has gone; the answer then fails, harmlessly.
        acknowledge_launch(fd);
    }
    return G_SOURCE_REMOVE;
}

void close_launch_connection(gpointer data) {
    std::unique_ptr<LaunchConnection> connection(static_cast<LaunchConnection*>(data));
    close(connection->fd);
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
// sockets of its sandbox there (its accessibility bus proxy's among them). A socket's path holds
// 107 bytes: under a long home the engine cannot start its page process, and the shell ends at
// start (WebKitGTK 2.50: a home of more than 72 characters). Then the engine gets a short
// directory of this user's own, as a login manager would give; anything shorter is left as it is.
// True when XDG_RUNTIME_DIR was set here. Runs before anything asks GLib for the directory.
bool give_engine_a_short_runtime_directory() {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return false;
    // The engine's longest socket name there, "webkitgtk/a11y-proxy-XXXXXX", with room to spare.
    constexpr std::size_t socket_name_room = 40;
    if (std::strlen(g_get_user_cache_dir()) + socket_name_room < sizeof(sockaddr_un::sun_path)) return false;
    // /tmp rather than TMPDIR, which may be as long as the home.
    auto directory = short_private_directory("/tmp");
    if (!directory) {
        std::fprintf(stderr, "the web engine keeps its sockets in the cache directory: %s\n",
                     directory.error().c_str());
        return false;
    }
    g_setenv("XDG_RUNTIME_DIR", directory->c_str(), TRUE);
    return true;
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

GtkRuntime::GtkRuntime(RuntimeSettings settings)
    : m_settings(std::move(settings)), m_engine_runtime_directory(give_engine_a_short_runtime_directory()) {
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

HandOver GtkRuntime::hand_over_launch() {
    // Our own lock and socket rather than GApplication's uniqueness, which needs a session bus:
    // the same path then serves desktops with and without one. What must not be opened twice is
    // the website data, so the lock is one per data directory (one per user on a desktop). It
    // lives in the runtime directory, or in the cache directory when the runtime directory
    // cannot be trusted with it; without XDG_RUNTIME_DIR, GLib names the cache directory for both,
    // and so does this when the runtime directory is only the engine's (see above).
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same name in every build
    for (unsigned char c : data_directory(g_get_user_data_dir(), m_settings.identifier))
        hash = (hash ^ c) * 1099511628211ull;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    std::vector<std::string> directories;
    const char* runtime = m_engine_runtime_directory ? g_get_user_cache_dir() : g_get_user_runtime_dir();
    for (const char* base : {runtime, g_get_user_cache_dir()}) {
        std::string directory = data_directory(base, m_settings.identifier) + "/" + name;
        if (std::ranges::find(directories, directory) == directories.end()) directories.push_back(directory);
    }
    // The launcher's token lets the running shell take the focus (Wayland, then X11).
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (!token) token = std::getenv("DESKTOP_STARTUP_ID");
    auto claim = claim_instance(directories, encode_launch_message(token ? token : ""));
    HandOver hand_over{.notes = std::move(claim.notes)};
    switch (claim.outcome) {
        case InstanceClaim::Outcome::handed_over: hand_over.outcome = HandOver::Outcome::handed_over; return hand_over;
        case InstanceClaim::Outcome::no_answer:
            hand_over.outcome = HandOver::Outcome::not_responding;
            hand_over.running_process = claim.holder;
            return hand_over;
        case InstanceClaim::Outcome::unavailable: return hand_over;  // run, as a shell without the lock
        case InstanceClaim::Outcome::first: break;
    }
    m_instance.emplace(std::move(*claim.listener));
    if (m_instance->listen_fd() < 0) return hand_over;  // the lock alone: later launches end
    m_instance_watch = g_unix_fd_add(
        m_instance->listen_fd(), G_IO_IN,
        +[](gint, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<GtkRuntime*>(data);
            guarded(self, [&] {
                while (auto fd = self->m_instance->accept()) {
                    auto connection = std::make_unique<LaunchConnection>(LaunchConnection{self, *fd, {}});
                    g_unix_fd_add_full(G_PRIORITY_DEFAULT, *fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                       on_launch_readable, connection.release(), close_launch_connection);
                }
            });
            return G_SOURCE_CONTINUE;
        },
        this);
    return hand_over;
}

void GtkRuntime::show_notice(const window::Notice& notice) {
    // No window exists yet, and maybe no display: then the line on standard error is all.
    if (!gtk_is_initialized() && !gtk_init_check()) return;
    // Laid out as GTK lays out a message dialog, in a window of its own: GtkDialog complains on
    // standard error when it has no parent window, and here there is none.
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, notice.title.c_str());
    gtk_window_set_icon_name(window, m_settings.identifier.c_str());
    gtk_window_set_resizable(window, FALSE);

    GtkWidget* message = gtk_label_new(notice.message.c_str());
    PangoAttrList* emphasis = pango_attr_list_new();
    pango_attr_list_insert(emphasis, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(emphasis, pango_attr_scale_new(1.2));
    gtk_label_set_attributes(GTK_LABEL(message), emphasis);
    pango_attr_list_unref(emphasis);
    GtkWidget* detail = gtk_label_new(notice.detail.c_str());
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    for (GtkWidget* label : {message, detail}) {
        gtk_label_set_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_box_append(GTK_BOX(texts), label);
    }
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning");
    gtk_image_set_icon_size(GTK_IMAGE(icon), GTK_ICON_SIZE_LARGE);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 18);
    gtk_box_append(GTK_BOX(row), icon);
    gtk_box_append(GTK_BOX(row), texts);

    GtkWidget* button = gtk_button_new_with_mnemonic(notice.button.c_str());
    gtk_widget_set_halign(button, GTK_ALIGN_END);
    g_signal_connect_swapped(button, "clicked", G_CALLBACK(gtk_window_destroy), window);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_widget_set_margin_top(content, 24);
    gtk_widget_set_margin_bottom(content, 18);
    gtk_widget_set_margin_start(content, 24);
    gtk_widget_set_margin_end(content, 24);
    gtk_box_append(GTK_BOX(content), row);
    gtk_box_append(GTK_BOX(content), button);
    gtk_window_set_child(window, content);
    gtk_window_set_default_widget(window, button);
    // Escape closes it, as it closes a dialog.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                         gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                          gtk_named_action_new("window.close")));
    gtk_widget_add_controller(GTK_WIDGET(window), keys);

    // A loop of its own: the application's never runs in a launch that ends here.
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
    gtk_window_present(window);
    gtk_widget_grab_focus(button);
    g_main_loop_run(loop);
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
    auto posted = std::make_unique<Posted>(Posted{this, std::move(task)});
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted.release(), delete_posted);
}

void GtkRuntime::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    auto posted = std::make_unique<Posted>(Posted{this, std::move(task)});
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_posted, posted.release(),
                       delete_posted);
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
