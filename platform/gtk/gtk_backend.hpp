// The Linux backend: GTK4 + WebKitGTK 6.0. Carries out the core's decisions, makes none.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/instance.hpp"
#include "platform/host.hpp"

namespace ambrel::platform::gtk {

// Owns one GObject reference.
template <typename T>
class Ref {
public:
    Ref() = default;
    static Ref adopt(T* object) { return Ref(object); }  // transfer full
    static Ref retain(T* object) {                       // transfer none
        if (object) g_object_ref(object);
        return Ref(object);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (m_object) g_object_unref(std::exchange(m_object, nullptr));
    }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    explicit Ref(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

// Releases what a signal handler holds once the emission is over, from the main loop. An object
// must not lose its last reference inside one of its own signals: GTK may still use it after the
// handlers return (a native file chooser does, after its response).
template <typename T>
void release_after_emission(std::unique_ptr<T> held) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, held.release(),
        +[](gpointer data) { std::unique_ptr<T>(static_cast<T*>(data)); });
}

// Signal connections that are disconnected when the owner goes away. Instances are held
// weakly: GTK owns its toplevel windows, and a strong reference would keep them alive.
class Connections {
public:
    Connections() = default;
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;
    ~Connections() { disconnect_all(); }
    template <typename Handler>
    void connect(gpointer instance, const char* signal, Handler handler, gpointer data, bool after = false) {
        add(instance, g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                                            after ? G_CONNECT_AFTER : GConnectFlags(0)));
    }
    // The handler's data is a `std::shared_ptr<T>*` that the connection holds while it lasts.
    template <typename T, typename Handler>
    void connect(gpointer instance, const char* signal, Handler handler, const std::shared_ptr<T>& shared,
                 bool after = false) {
        add(instance, g_signal_connect_data(
                          instance, signal, reinterpret_cast<GCallback>(handler), new std::shared_ptr<T>(shared),
                          +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<T>*>(data); },
                          after ? G_CONNECT_AFTER : GConnectFlags(0)));
    }
    void disconnect_all() {
        for (auto& [weak, id] : m_connections) {
            if (GObject* object = static_cast<GObject*>(g_weak_ref_get(weak.get()))) {
                if (g_signal_handler_is_connected(object, id)) g_signal_handler_disconnect(object, id);
                g_object_unref(object);
            }
            g_weak_ref_clear(weak.get());
        }
        m_connections.clear();
    }

private:
    void add(gpointer instance, gulong id) {
        auto weak = std::make_unique<GWeakRef>();
        g_weak_ref_init(weak.get(), instance);
        m_connections.emplace_back(std::move(weak), id);
    }
    std::vector<std::pair<std::unique_ptr<GWeakRef>, gulong>> m_connections;
};

// A later launch talking to the running shell, and a dialog of the shell before any window.
struct LaunchConnection;
struct NoticeWindow;

class GtkRuntime;

// Ends the event loop with the runtime's failure status: a failure while an event was being
// delivered.
void fail(GtkRuntime* runtime) noexcept;

// Runs `f` at the edge between GLib and the core. No C++ exception may unwind through a GLib
// frame, so it stops here and ends the loop as a failure; `fallback` is what the callback
// answers GLib then.
template <typename F>
void guarded(GtkRuntime* runtime, F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (...) {
        fail(runtime);
    }
}
template <typename R, typename F>
R guarded(GtkRuntime* runtime, R fallback, F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        fail(runtime);
        return fallback;
    }
}

// What the native side of one window or web view calls back through: its signal handlers,
// the requests and drops still being answered, the tasks queued for it. GTK and WebKit may
// keep those a little longer than their C++ owner; the owner clears `runtime` when it goes, so
// a late callback finds nobody to call.
struct Link {
    GtkRuntime* runtime = nullptr;
    std::string label;
    [[nodiscard]] HostEvents* events() const;
};

// The link a native object was given by its owner (a web view's, a window's); nullptr when it
// has none or the owner has gone.
void attach_link(gpointer object, const std::shared_ptr<Link>& link);
std::shared_ptr<Link> link_of(gpointer object);
// The link a handler connected with one receives as its data.
inline Link& linked(gpointer data) { return **static_cast<std::shared_ptr<Link>*>(data); }

class GtkWebViewImpl final : public WebView {
public:
    GtkWebViewImpl(GtkRuntime& runtime, const WebViewOptions& options, WebKitWebView* view);
    GtkWebViewImpl(const GtkWebViewImpl&) = delete;
    GtkWebViewImpl& operator=(const GtkWebViewImpl&) = delete;
    ~GtkWebViewImpl() override;

    void evaluate_script(const std::string& script) override;
    void load_url(const std::string& url) override;
    [[nodiscard]] std::string current_url() const override;
    void show_progress_line(std::optional<window::LoadLine> line) override;
    void show_crash_notice(const std::optional<window::CrashNotice>& notice) override;

    [[nodiscard]] WebKitWebView* view() const { return m_view.get(); }
    [[nodiscard]] const std::string& label() const { return m_link->label; }

private:
    // The bar and the line lie over the page in the overlay around the web view.
    void add_overlays(GtkOverlay* overlay);
    void stop_pulsing();

    std::shared_ptr<Link> m_link;
    Ref<WebKitWebView> m_view;
    Ref<GtkProgressBar> m_progress_line;
    guint m_pulse = 0;  // moves the line while it shows no fraction
    // Held, like the line, so that a late call after the window went finds them.
    Ref<GtkWidget> m_crash_bar;
    Ref<GtkWidget> m_crash_message;
    Ref<GtkWidget> m_crash_button;
    // A failed load the engine shows its own error page for; that page, once committed.
    Connections m_connections;
};

class GtkWindowImpl final : public Window {
public:
    GtkWindowImpl(GtkRuntime& runtime, const window::WindowOptions& options);
    GtkWindowImpl(const GtkWindowImpl&) = delete;
    GtkWindowImpl& operator=(const GtkWindowImpl&) = delete;
    ~GtkWindowImpl() override;

    std::expected<std::unique_ptr<WebView>, std::string> create_webview(const WebViewOptions& options) override;
    void show() override;
    void present(const std::string& activation_token) override;
    void close() override;

    [[nodiscard]] GtkWindow* native() const { return m_window; }
    [[nodiscard]] WebKitWebView* webview() const { return m_webview; }
    [[nodiscard]] const std::string& label() const { return m_link->label; }

private:
    // Whether one of GTK's own window shortcuts takes `event`.
    bool window_shortcut_has(GdkEvent* event) const;
    // GTK's window shortcuts run after the page, and keys the page left go to the menu.
    void route_keys();
    // Keys go past the web view while it holds no page that could take them.
    void hand_keys_past_dead_page(WebKitWebView* view);
    void set_page_takes_keys(bool takes);
    // F6: the keyboard from the page to the bar over it, or back; false when no bar is shown.
    bool move_focus_between_page_and_bar();

    GtkRuntime& m_runtime;
    std::shared_ptr<Link> m_link;
    GtkWindow* m_window = nullptr;       // owned by GTK, like every toplevel; cleared when destroyed
    WebKitWebView* m_webview = nullptr;  // owned by the window's widget tree
    std::vector<std::uint8_t> m_icon;
    int m_min_content_width = -1;  // the smallest page size; -1 leaves it to the content
    int m_min_content_height = -1;
    bool m_visible = true;  // shown at all, and with the keyboard focus
    bool m_focus = true;
    bool m_destroyed = false;
    std::vector<GtkShortcutController*> m_window_shortcuts;  // GTK's, owned by the window
    // The engine's key controllers on the web view, with the phase each runs in; owned by it.
    std::vector<std::pair<GtkEventControllerKey*, GtkPropagationPhase>> m_page_keys;
    bool m_page_takes_keys = false;
    Connections m_connections;
};

class GtkRuntime final : public Runtime {
public:
    explicit GtkRuntime(RuntimeSettings settings);
    ~GtkRuntime() override;
    GtkRuntime(const GtkRuntime&) = delete;
    GtkRuntime& operator=(const GtkRuntime&) = delete;

    [[nodiscard]] std::string display_name() const override;
    [[nodiscard]] std::vector<std::string> locale_names() const override;
    void set_desktop_language(const DesktopLanguage& language) override;
    void install_menu(const desktop::Menu& menu) override;
    std::expected<std::unique_ptr<Window>, std::string> create_window(const window::WindowOptions& options) override;
    HandOver hand_over_launch(const LaunchHandOver& launch) override;
    void show_notice(const window::Notice& notice) override;
    void close_launch(LaunchConnection* connection);
    window::GraphicsReport graphics() override;
    void start_network(const window::NetworkStart& start) override;
    int run(HostEvents& events) override;
    void exit(int status) override;
    void post(std::function<void()> task) override;
    Timer start_timer(std::chrono::milliseconds delay, std::function<void()> task) override;

    [[nodiscard]] const RuntimeSettings& settings() const { return m_settings; }
    [[nodiscard]] const window::ShellTexts& texts() const { return m_language.texts; }
    [[nodiscard]] const DesktopLanguage& language() const { return m_language; }
    [[nodiscard]] HostEvents* events() const { return m_events; }
    [[nodiscard]] GtkApplication* application() const { return m_application.get(); }
    [[nodiscard]] WebKitWebContext* web_context();
    WebKitNetworkSession* network_session(bool ephemeral);
    // Loads the spelling dictionaries once, at the first key press into a page.
    void start_spell_checking();
    // The locale the desktop's messages follow ("es_ES.UTF-8"), as the environment names it.
    [[nodiscard]] static std::string messages_locale();
    // The names of the spelling dictionaries the engine's spell checker can load.
    [[nodiscard]] static std::vector<std::string> installed_dictionaries();
    [[nodiscard]] GMenuModel* menu_model() const { return m_menu_model.get(); }
    [[nodiscard]] const desktop::Menu* menu() const { return m_menu; }

    // Menu actions run on the focused window and its web view.
    void perform(desktop::ItemKind kind);
    void show_about(GtkWindow* parent);
    // Routes a key nobody else took to the menu; true when an item took it.
    bool route_key_to_menu(guint keyval, GdkModifierType state);

    // Registers the custom schemes with the web context, once for the whole run (WebKitGTK
    // refuses a second registration of a scheme).
    void register_schemes(const std::vector<std::string>& schemes);

private:
    void watch_launches();
    bool take_launches();  // false: paused, the watch is to end
    std::optional<InstanceClaim> claim_showing_a_sign(const std::string& directory, const std::string& message);
    std::optional<std::string> prepare_engine_directories(std::vector<std::string>& notes);
    RuntimeSettings m_settings;
    Ref<GtkApplication> m_application;
    Ref<WebKitWebContext> m_context;
    Ref<WebKitNetworkSession> m_session;
    Ref<WebKitNetworkSession> m_ephemeral_session;
    Ref<GMenuModel> m_menu_model;
    const desktop::Menu* m_menu = nullptr;
    DesktopLanguage m_language;
    GtkWindow* m_about = nullptr;  // hidden, not destroyed, when closed; shown again by About
    HostEvents* m_events = nullptr;
    int m_exit_status = 0;
    bool m_schemes_registered = false;
    std::optional<window::GraphicsReport> m_graphics;  // asked once
    std::optional<InstanceListener> m_instance;        // later launches of this user arrive here
    guint m_instance_watch = 0;                        // the socket's watch, or the pause after EMFILE
    std::vector<LaunchConnection*> m_launches;         // open launch connections, oldest first
    NoticeWindow* m_notice = nullptr;                  // the sign of a waiting launch, while shown
    int m_signal_status = 0;                           // 128 + the signal that ended the run
    Connections m_connections;
};

// Builds the menu bar model and the application actions for `menu`.
Ref<GMenuModel> build_menu_model(GtkRuntime& runtime, const desktop::Menu& menu);
// The GTK accelerator text of a key equivalent, on the Linux desktop's keys.
std::string accelerator_for(const desktop::KeyEquivalent& key);
// The menu item kind bound to a key press, when any, on the Linux desktop's conventions.
std::optional<desktop::ItemKind> menu_item_for_key(const desktop::Menu& menu, guint keyval, GdkModifierType state,
                                                   bool fullscreen);

// Adds the shell's style sheet `css` to the display once, under `name`.
void add_styles(GdkDisplay* display, const char* name, const char* css);

// Makes a window of the shell's own that asks or tells something look like the desktop's
// dialogs: fixed size, only moving and closing in its frame, room around its text and buttons.
void dress_as_dialog(GtkWindow* dialog);

// The web view a window holds (inside the overlay that also holds the progress line).
WebKitWebView* webview_in(GtkWindow* window);
// Writes the built-in icon's pixels (`rgba`, window_icon_size square) into the realized
// window's X11 icon; nothing elsewhere.
void set_x11_icon(GtkWindow* window, const std::vector<std::uint8_t>& rgba);

// The web view's signal handlers, one file per job; each reaches its owner through `link`,
// which the handlers' connections hold.
void connect_policies(WebKitWebView* view, const std::shared_ptr<Link>& link, Connections& connections);
void connect_input(WebKitWebView* view, const std::shared_ptr<Link>& link, Connections& connections, bool take_drops);
// The scheme requests of the whole web context reach the core here.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer runtime);

}  // namespace ambrel::platform::gtk
