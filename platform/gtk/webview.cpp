// The web view: made with the core's settings and scripts, its loads and posted messages
// reported, scripts evaluated, and the progress line drawn over it.
#include <deque>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/page_protocol.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace ambrel::platform::gtk {

namespace {

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    Link& link = linked(data);
    if (HostEvents* events = link.events()) {
        guarded(link.runtime, [&] { events->on_content_process_terminated(link.label); });
    }
}

void report_load(Link& link, const LoadEvent& event) {
    if (HostEvents* events = link.events()) guarded(link.runtime, [&] { events->on_load_changed(link.label, event); });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
    const double fraction = webkit_web_view_get_estimated_load_progress(view);
    if (load == WEBKIT_LOAD_STARTED) {
        report_load(linked(data), LoadEvent{.phase = LoadPhase::started, .fraction = fraction});
    } else if (load == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        report_load(linked(data), LoadEvent{.phase = LoadPhase::committed, .url = uri ? uri : ""});
    } else if (load == WEBKIT_LOAD_FINISHED) {  // also after a failure
        report_load(linked(data), LoadEvent{.phase = LoadPhase::finished, .fraction = fraction});
    }
}

// Errors the engine answers with no page of its own: the load was replaced or given up.
bool engine_shows_no_page_for(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error, gpointer data) {
    report_load(linked(data), LoadEvent{.phase = LoadPhase::failed,
                                        .url = failing_uri ? failing_uri : "",
                                        .error_page_follows = failing_uri && !engine_shows_no_page_for(error)});
    return FALSE;  // the engine shows its page
}

// The shell's own styles for what it lays over the page, once per display:
// - the bar over a crashed page: opaque, in the window's colours, so that the frozen page
//   does not show through its text;
// - the line: the theme gives a progress bar's filled part a margin of -1 px at each end, to
//   overlap the trough's border; in the on-screen-display look that part has no border, so it
//   measures -2 px wide and GTK warns on standard error the first time the line shows. That
//   look's line is also 2 px of a colour a dark page header swallows: here it is 4 px of the
//   theme's selection colour over an edge of the theme's base colour, which stands out from
//   light and dark pages alike.
constexpr const char* overlay_styles =
    "box.page-crash-bar { background-color: @theme_bg_color; color: @theme_fg_color;"
    " border-bottom: 1px solid @borders; padding: 6px 12px; }\n"
    "progressbar.page-load-line > trough { min-height: 5px; }\n"
    "progressbar.page-load-line > trough > progress { margin: 0; min-height: 4px;"
    " background-color: @theme_selected_bg_color;"
    " border-bottom: 1px solid alpha(@theme_base_color, 0.8); }\n";

void on_load_progress(WebKitWebView* view, GParamSpec*, gpointer data) {
    // The estimate also moves for loads of the page's own (sub-frames); only the main frame's
    // count, and the core ignores progress outside one.
    if (webkit_web_view_is_loading(view))
        report_load(linked(data), LoadEvent{.phase = LoadPhase::progress,
                                            .fraction = webkit_web_view_get_estimated_load_progress(view)});
}

// WebKitGTK does not say which frame posted a script message, and the "ipc" handler is reachable
// from every frame. So the main frame's document announces each string it posts through a
// handler that only this world in the main frame can reach: a script of the page's world
// (main frame only, before any page script) makes the handler's postMessage first hand the
// string, by an event on the document, to a listener in a script world of the shell's own,
// which posts the document's address with it. Engine messages arrive in the order they were
// posted, so a string is taken as the main frame's when its announcement came first; any
// other (a sub-frame's) is classified by an address that is no page's.
constexpr const char* main_frame_world = "ambrel-main-frame";
constexpr const char* main_frame_handler = "ambrel-main-frame";
constexpr const char* announce_event = "ambrel-main-frame-message";
constexpr const char* unknown_sender = "about:blank";
// Announcements waiting for their string (a page script may post without sending one on).
constexpr std::size_t max_announcements = 256;

std::string announcing_script(const std::string& handler) {
    const std::string name = nlohmann::json(handler).dump();
    return "(() => {\n"
           "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[" +
           name +
           "];\n"
           "  if (!handler) return;\n"
           "  const prototype = Object.getPrototypeOf(handler);\n"
           "  const post = prototype.postMessage;\n"
           "  const dispatch = EventTarget.prototype.dispatchEvent;\n"
           "  const Announcement = CustomEvent;\n"
           "  const target = document;\n"
           "  prototype.postMessage = function postMessage(message) {\n"
           "    if (this === handler && typeof message === 'string')\n"
           "      dispatch.call(target, new Announcement('" +
           announce_event +
           "', {detail: message}));\n"
           "    return post.call(this, message);\n"
           "  };\n"
           "})();\n";
}

std::string listening_script() {
    return std::string(
               "(() => {\n"
               "  const sender = window.webkit.messageHandlers['") +
           main_frame_handler +
           "'];\n"
           "  document.addEventListener('" +
           announce_event +
           "', (event) => {\n"
           "    if (typeof event.detail === 'string') sender.postMessage(location.href + '\\n' + event.detail);\n"
           "  }, true);\n"
           "})();\n";
}

std::string digest_of(std::string_view text) {
    g_autofree char* digest =
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
    return digest ? digest : "";
}

// The message handlers' signals carry no web view; the link names the one they belong to.
struct MessageSource {
    std::shared_ptr<Link> link;
    struct Announcement {
        std::string address;
        std::string digest;
    };
    std::deque<Announcement> announced;

    // The address of the main frame's document that announced `text`, else the unknown sender's.
    std::string sender_of(std::string_view text) {
        if (announced.empty()) return unknown_sender;
        const std::string digest = digest_of(text);
        for (auto it = announced.begin(); it != announced.end(); ++it) {
            if (it->digest != digest) continue;
            std::string address = std::move(it->address);
            // Those before it were never posted on.
            announced.erase(announced.begin(), std::next(it));
            return address;
        }
        return unknown_sender;
    }
};

void on_announcement(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto& source = **static_cast<std::shared_ptr<MessageSource>*>(data);
    if (!jsc_value_is_string(value)) return;
    g_autofree char* text = jsc_value_to_string(value);
    if (!text) return;
    const std::string_view announcement(text);
    const auto end_of_address = announcement.find('\n');
    if (end_of_address == std::string_view::npos) return;
    if (source.announced.size() == max_announcements) source.announced.pop_front();
    source.announced.push_back({.address = std::string(announcement.substr(0, end_of_address)),
                                .digest = digest_of(announcement.substr(end_of_address + 1))});
}

void on_script_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto& source = **static_cast<std::shared_ptr<MessageSource>*>(data);
    Link& link = *source.link;
    HostEvents* events = link.events();
    if (!events || !jsc_value_is_string(value)) return;
    g_autofree char* text = jsc_value_to_string(value);
    const std::string message = text ? text : "";
    const std::string sender = source.sender_of(message);
    guarded(link.runtime, [&] { events->on_script_message(link.label, message, sender); });
}

}  // namespace

GtkWebViewImpl::GtkWebViewImpl(GtkRuntime& runtime, const WebViewOptions& options, WebKitWebView* view)
    : m_link(std::make_shared<Link>(Link{.runtime = &runtime, .label = options.label})),
      m_view(Ref<WebKitWebView>::retain(view)) {
    // Scheme requests name only their web view: it carries the link to its owner.
    attach_link(view, m_link);
    connect_policies(view, m_link, m_connections);
    m_connections.connect(view, "web-process-terminated", on_web_process_terminated, m_link);
    m_connections.connect(view, "load-changed", on_load_changed, m_link);
    m_connections.connect(view, "notify::estimated-load-progress", on_load_progress, m_link);
    if (GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view)); overlay && GTK_IS_OVERLAY(overlay)) {
        add_overlays(GTK_OVERLAY(overlay));
    }
    m_connections.connect(view, "load-failed", on_load_failed, m_link);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    auto source = std::make_shared<MessageSource>(MessageSource{.link = m_link, .announced = {}});
    const std::string announcements = std::string("script-message-received::") + main_frame_handler;
    m_connections.connect(content, announcements.c_str(), on_announcement, source);
    const std::string signal = std::string("script-message-received::") + std::string(base::ipc_scheme);
    m_connections.connect(content, signal.c_str(), on_script_message, source);
    connect_input(view, m_link, m_connections, options.drag_drop_enabled);
    // The first key press into the page loads the spelling dictionaries; the key goes on.
    GtkEventController* first_key = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(first_key, GTK_PHASE_CAPTURE);
    m_connections.connect(
        first_key, "key-pressed",
        +[](GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer data) -> gboolean {
            Link& link = linked(data);
            if (link.runtime) guarded(link.runtime, [&] { link.runtime->start_spell_checking(); });
            return FALSE;
        },
        m_link);
    gtk_widget_add_controller(GTK_WIDGET(view), first_key);
}

GtkWebViewImpl::~GtkWebViewImpl() {
    // From here on the web view's callbacks, and answers still on their way, reach nobody.
    m_link->runtime = nullptr;
    stop_pulsing();
    // Also the web view's controllers: they outlive this object with the widget.
    m_connections.disconnect_all();
}

void GtkWebViewImpl::evaluate_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(m_view.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void GtkWebViewImpl::load_url(const std::string& url) { webkit_web_view_load_uri(m_view.get(), url.c_str()); }

void GtkWebViewImpl::add_overlays(GtkOverlay* overlay) {
    add_styles(gtk_widget_get_display(GTK_WIDGET(overlay)), "ambrel-overlay-styles", overlay_styles);
    // The bar, across the top of the page. Announced as an alert, so a screen reader says why
    // the page is gone.
    GtkWidget* bar = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing", 12,
                                             "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
    gtk_widget_add_css_class(bar, "page-crash-bar");
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_widget_set_halign(bar, GTK_ALIGN_FILL);
    GtkWidget* message = gtk_label_new(nullptr);
    gtk_label_set_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_xalign(GTK_LABEL(message), 0);
    gtk_widget_set_hexpand(message, TRUE);
    gtk_box_append(GTK_BOX(bar), message);
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(bar), button);
    gtk_widget_set_visible(bar, FALSE);
    m_connections.connect(
        button, "clicked",
        +[](GtkButton*, gpointer data) {
            Link& link = linked(data);
            if (HostEvents* events = link.events()) guarded(link.runtime, [&] { events->on_reload_now(link.label); });
        },
        m_link);
    gtk_overlay_add_overlay(overlay, bar);
    m_crash_bar = Ref<GtkWidget>::retain(bar);
    m_crash_message = Ref<GtkWidget>::retain(message);
    m_crash_button = Ref<GtkWidget>::retain(button);

    // The line, after the bar so that it lies on top of it.
    GtkWidget* line = gtk_progress_bar_new();
    // GTK's on-screen-display look: a thin line with no trough.
    gtk_widget_add_css_class(line, "osd");
    gtk_widget_add_css_class(line, "page-load-line");
    gtk_widget_set_valign(line, GTK_ALIGN_START);
    gtk_widget_set_can_target(line, FALSE);
    gtk_widget_set_can_focus(line, FALSE);
    gtk_widget_set_visible(line, FALSE);
    gtk_overlay_add_overlay(overlay, line);
    m_progress_line = Ref<GtkProgressBar>::retain(GTK_PROGRESS_BAR(line));
}

void GtkWebViewImpl::stop_pulsing() {
    if (m_pulse) g_source_remove(std::exchange(m_pulse, 0));
}

void GtkWebViewImpl::show_progress_line(std::optional<window::LoadLine> line) {
    if (!m_progress_line) return;
    GtkProgressBar* bar = m_progress_line.get();
    if (line && line->indeterminate) {
        // GTK moves the block only while it is pulsed.
        if (!m_pulse) {
            gtk_progress_bar_pulse(bar);
            m_pulse = g_timeout_add(
                100,
                +[](gpointer bar) -> gboolean {
                    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
                    return G_SOURCE_CONTINUE;
                },
                bar);
        }
    } else {
        stop_pulsing();
        if (line) gtk_progress_bar_set_fraction(bar, line->fraction);
    }
    gtk_widget_set_visible(GTK_WIDGET(bar), line.has_value());
}

void GtkWebViewImpl::show_crash_notice(const std::optional<window::CrashNotice>& notice) {
    if (!m_crash_bar) return;
    // The keyboard goes back to the page from a button that is going away.
    GtkWidget* bar = m_crash_bar.get();
    GtkRoot* root = gtk_widget_get_root(bar);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    if (focus && (focus == bar || gtk_widget_is_ancestor(focus, bar)) && (!notice || notice->reload_now.empty()))
        gtk_widget_grab_focus(GTK_WIDGET(m_view.get()));
    if (notice) {
        gtk_label_set_text(GTK_LABEL(m_crash_message.get()), notice->message.c_str());
        gtk_button_set_label(GTK_BUTTON(m_crash_button.get()), notice->reload_now.c_str());
        gtk_widget_set_visible(m_crash_button.get(), !notice->reload_now.empty());
    }
    gtk_widget_set_visible(m_crash_bar.get(), notice.has_value());
}

std::string GtkWebViewImpl::current_url() const {
    const char* uri = webkit_web_view_get_uri(m_view.get());
    return uri ? uri : "";
}

std::expected<std::unique_ptr<WebView>, std::string> GtkWindowImpl::create_webview(const WebViewOptions& options) {
    WebKitWebContext* context = m_runtime.web_context();
    m_runtime.register_schemes(options.schemes);

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    {
        g_autoptr(WebKitUserScript) announcing = webkit_user_script_new(
            announcing_script(std::string(base::ipc_scheme)).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, announcing);
        g_autoptr(WebKitUserScript) listening = webkit_user_script_new_for_world(
            listening_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, main_frame_world, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, listening);
        webkit_user_content_manager_register_script_message_handler(content, main_frame_handler, main_frame_world);
    }
    for (const auto& source : options.user_scripts) {
        g_autoptr(WebKitUserScript) script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
    }
    webkit_user_content_manager_register_script_message_handler(content, std::string(base::ipc_scheme).c_str(),
                                                                nullptr);

    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    const window::WebViewSettings& wanted = options.settings;
    webkit_settings_set_enable_javascript(settings, wanted.javascript_enabled);
    webkit_settings_set_enable_developer_extras(settings, wanted.developer_extras);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, wanted.back_forward_gestures);
    webkit_settings_set_enable_tabs_to_links(settings, wanted.tab_focuses_links);
    webkit_settings_set_media_playback_requires_user_gesture(settings, wanted.media_needs_user_gesture);
    webkit_settings_set_enable_fullscreen(settings, wanted.fullscreen_enabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, wanted.scripts_open_windows);
    if (wanted.user_agent) webkit_settings_set_user_agent(settings, wanted.user_agent->c_str());
    // The engine's documented policy, the same as its WEBKIT_DISABLE_COMPOSITING_MODE switch:
    // pages are drawn without GL layers.
    if (options.render_path == window::RenderPath::without_compositing)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                              m_runtime.network_session(options.incognito), "user-content-manager",
                                              content, "settings", settings, nullptr));
    gtk_widget_set_hexpand(GTK_WIDGET(view), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);

    // The web view fills the window; the overlay around it holds the progress line.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_size_request(overlay, m_min_content_width, m_min_content_height);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
    gtk_window_set_child(m_window, overlay);
    m_webview = view;
    hand_keys_past_dead_page(view);

    auto webview = std::make_unique<GtkWebViewImpl>(m_runtime, options, view);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    webview->load_url(options.url);
    return webview;
}

}  // namespace ambrel::platform::gtk
