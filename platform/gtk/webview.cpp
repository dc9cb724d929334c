#include <cmath>

#include "base/text.hpp"
#include "desktop/context_menu.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "window/texts.hpp"

namespace ambrel::platform::gtk {

namespace {

HttpRequest read_request(WebKitURISchemeRequest* request) {
    HttpRequest out;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    out.method = method ? method : "GET";
    out.url = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.add(name, value);
    }
    // Reading a body that the page made from a Blob crashes WebKitGTK 2.50 inside
    // webkit_uri_scheme_request_get_http_body, so the body is read only for calls that carry
    // the right invoke key (which sub-frames and other senders do not have).
    auto held = std::make_shared<Ref<WebKitURISchemeRequest>>(Ref<WebKitURISchemeRequest>::retain(request));
    out.body_reader = [held]() {
        std::string body;
        if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(held->get())) {
            char buffer[64 * 1024];
            gssize n = 0;
            while ((n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
                body.append(buffer, static_cast<std::size_t>(n));
            }
            g_object_unref(stream);
        }
        return body;
    };
    return out;
}

void finish(WebKitURISchemeRequest* request, HttpResponse response) {
    auto* body = new std::string(std::move(response.body));
    auto size = static_cast<gint64>(body->size());
    // The bytes stay owned by the string, which goes when the engine releases the stream.
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), +[](gpointer data) { delete static_cast<std::string*>(data); }, body);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) native = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(native, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers.entries()) {
        if (equals_ignore_ascii_case(name, "Content-Type"))
            webkit_uri_scheme_response_set_content_type(native, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(native, headers);
    webkit_uri_scheme_request_finish_with_response(request, native);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* runtime = static_cast<GtkRuntime*>(data);
    HostEvents* events = runtime->events();
    if (!events) return;
    GtkWebViewImpl* webview = runtime->find_webview(webkit_uri_scheme_request_get_web_view(request));
    std::string label = webview ? webview->label() : std::string();
    auto held = std::make_shared<Ref<WebKitURISchemeRequest>>(Ref<WebKitURISchemeRequest>::retain(request));
    // A request left unanswered is released with the last copy of the responder.
    Responder respond = [held](HttpResponse response) {
        if (!*held) return;
        finish(held->get(), std::move(response));
        held->reset();
    };
    events->on_scheme_request(label, webkit_uri_scheme_request_get_scheme(request), read_request(request),
                              std::move(respond));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* self = static_cast<GtkWebViewImpl*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            NavigationAction plain{.url = webkit_uri_request_get_uri(request),
                                   // WebKitGTK marks no navigation action as a download.
                                   .is_download = false,
                                   .main_frame = webkit_navigation_action_get_frame_name(action) == nullptr};
            HostEvents* events = self->runtime_events();
            if (events && !events->allow_navigation(self->label(), plain))
                webkit_policy_decision_ignore(decision);
            else
                webkit_policy_decision_use(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            HostEvents* events = self->runtime_events();
            if (events && events->allow_new_window(self->label(), uri ? uri : ""))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
            SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
            const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
            const char* uri = webkit_uri_response_get_uri(response);
            window::ResponseInfo plain{
                .url = uri ? uri : "",
                .content_disposition = disposition ? std::optional<std::string>(disposition) : std::nullopt,
                .main_frame = webkit_response_policy_decision_is_main_frame_main_resource(response_decision) != 0,
            };
            HostEvents* events = self->runtime_events();
            if (events && events->allow_response(self->label(), plain))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        default: return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<GtkWebViewImpl*>(data);
    using window::ScriptDialogKind;
    ScriptDialogKind kind = ScriptDialogKind::alert;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: kind = ScriptDialogKind::confirm; break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: kind = ScriptDialogKind::prompt; break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: kind = ScriptDialogKind::before_unload; break;
        default: break;
    }
    HostEvents* events = self->runtime_events();
    const auto answer = events ? events->answer_script_dialog(self->label(), kind) : window::answer_script_dialog(kind);
    // No dialog is shown: the answer is given at once.
    switch (kind) {
        case ScriptDialogKind::confirm:
        case ScriptDialogKind::before_unload:
            webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed);
            break;
        case ScriptDialogKind::prompt:
            if (answer.text) webkit_script_dialog_prompt_set_text(dialog, answer.text->c_str());
            break;
        case ScriptDialogKind::alert: break;
    }
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<GtkWebViewImpl*>(data);
    if (HostEvents* events = self->runtime_events()) events->on_content_process_terminated(self->label());
}

menu::ContextItem context_item(WebKitContextMenuItem* item) {
    using menu::ContextItem;
    if (webkit_context_menu_item_is_separator(item)) return ContextItem::separator;
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return ContextItem::open_link;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return ContextItem::open_link_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return ContextItem::download_linked_file;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return ContextItem::copy_link;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: return ContextItem::open_image_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return ContextItem::save_image;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return ContextItem::copy_image;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return ContextItem::open_media_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return ContextItem::download_media;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW: return ContextItem::open_frame_in_new_window;
        default: return ContextItem::other;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> items;
    std::vector<menu::ContextItem> kinds;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
        kinds.push_back(context_item(items.back()));
    }
    const auto keep = menu::filter_context_menu(kinds);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!keep[i]) webkit_context_menu_remove(menu, items[i]);
    }
    return FALSE;  // the engine shows what is left
}

void report_load(GtkWebViewImpl* self, LoadPhase phase) {
    LoadEvent event{.phase = phase, .fraction = webkit_web_view_get_estimated_load_progress(self->view())};
    if (HostEvents* events = self->runtime_events()) events->on_load_changed(self->label(), event);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
    auto* self = static_cast<GtkWebViewImpl*>(data);
    if (load == WEBKIT_LOAD_STARTED)
        report_load(self, LoadPhase::started);
    else if (load == WEBKIT_LOAD_FINISHED)  // also after a failure
        report_load(self, LoadPhase::finished);
}

void on_load_progress(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWebViewImpl*>(data);
    // The estimate also moves for loads of the page's own (sub-frames); only the main frame's
    // count, and the core ignores progress outside one.
    if (webkit_web_view_is_loading(view)) report_load(self, LoadPhase::progress);
}

void on_script_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<GtkWebViewImpl*>(data);
    HostEvents* events = self->runtime_events();
    if (!events || !jsc_value_is_string(value)) return;
    g_autofree char* text = jsc_value_to_string(value);
    // WebKitGTK does not say which frame posted; only the main frame has the bridge, so its
    // address stands for the sender.
    const char* uri = webkit_web_view_get_uri(self->view());
    events->on_script_message(self->label(), text ? text : "", uri ? uri : "");
}

struct FileChoice {
    WebKitFileChooserRequest* request;
    GtkFileChooserNative* chooser;
};

void on_file_chosen(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* choice = static_cast<FileChoice*>(data);
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        g_autoptr(GListModel) files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (guint i = 0; files && i < g_list_model_get_n_items(files); ++i) {
            g_autoptr(GFile) file = G_FILE(g_list_model_get_item(files, i));
            g_autofree char* path = g_file_get_path(file);
            if (path) paths.emplace_back(path);
        }
    }
    if (paths.empty()) {
        // Cancelled: the input keeps what it had.
        webkit_file_chooser_request_cancel(choice->request);
    } else {
        std::vector<const char*> raw;
        for (const auto& p : paths) raw.push_back(p.c_str());
        raw.push_back(nullptr);
        webkit_file_chooser_request_select_files(choice->request, raw.data());
    }
    g_object_unref(choice->request);
    g_object_unref(choice->chooser);
    delete choice;
}

gboolean on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
    // The native chooser with no type filter: any file can be chosen. WebKitGTK does not say
    // whether the input asks for folders, so files are offered.
    auto* parent = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
    auto* self = static_cast<GtkWebViewImpl*>(data);
    const window::ShellTexts& texts = self->runtime().texts();
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new((multiple ? texts.choose_files : texts.choose_file).c_str(), parent,
                                    GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* choice = new FileChoice{static_cast<WebKitFileChooserRequest*>(g_object_ref(request)), chooser};
    g_signal_connect(chooser, "response", G_CALLBACK(on_file_chosen), choice);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
}

void on_media_answer(GtkDialog* dialog, int response, gpointer data) {
    auto* request = static_cast<WebKitPermissionRequest*>(data);
    if (response == GTK_RESPONSE_ACCEPT)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);  // also a dialog closed without an answer
    gtk_window_destroy(GTK_WINDOW(dialog));
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    // WebKitGTK has no prompt of its own and denies what is not answered: ask the user,
    // naming the requesting page.
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    using window::MediaRequest;
    const MediaRequest what = webkit_user_media_permission_is_for_display_device(media) ? MediaRequest::screen
                              : video && audio ? MediaRequest::camera_and_microphone
                              : video          ? MediaRequest::camera
                                               : MediaRequest::microphone;
    const window::ShellTexts& texts = static_cast<GtkWebViewImpl*>(data)->runtime().texts();
    // WebKitGTK does not say which frame asks; the engine lets a frame of another origin ask
    // only when the page delegates it, so the page's own origin is the one to name.
    const char* uri = webkit_web_view_get_uri(view);
    g_autoptr(GUri) parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    std::string origin = uri ? uri : "This page";
    if (parsed && g_uri_get_host(parsed)) {
        origin = std::string(g_uri_get_scheme(parsed)) + "://" + g_uri_get_host(parsed);
        if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
    }
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view))),
                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", window::media_question(texts, what, origin).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.media_detail.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), texts.media_deny.c_str(), GTK_RESPONSE_REJECT, texts.media_allow.c_str(),
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    gtk_window_set_title(GTK_WINDOW(dialog), "Ambrel");
    // The dialog holds the request; one that goes unanswered (its window destroyed) is denied by
    // the engine when released.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_media_answer), g_object_ref(request),
        +[](gpointer request, GClosure*) { g_object_unref(request); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
    return TRUE;
}

// Back (8) and forward (9) buttons: claimed before WebKit, which would treat them as clicks.
void on_extra_button(GtkGestureClick* gesture, int n_press, double x, double y, bool press, GtkWebViewImpl* self) {
    guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    if (button != 8 && button != 9) return;
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    GdkModifierType state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
    std::uint32_t buttons = 0;
    if (state & GDK_BUTTON1_MASK) buttons |= 1u << 0;
    if (state & GDK_BUTTON3_MASK) buttons |= 1u << 1;
    if (state & GDK_BUTTON2_MASK) buttons |= 1u << 2;
    // The platform's mask of pressed buttons: the back and forward buttons count while down.
    if (press) buttons |= button == 8 ? 1u << 3 : 1u << 4;
    ExtraMouseButtonEvent event{.press = press,
                                .button = button == 8 ? 3 : 4,
                                .x = x,
                                .y = y,
                                .buttons = buttons,
                                .click_count = n_press,
                                .ctrl = (state & GDK_CONTROL_MASK) != 0,
                                .meta = (state & GDK_SUPER_MASK) != 0,
                                .shift = (state & GDK_SHIFT_MASK) != 0,
                                .alt = (state & GDK_ALT_MASK) != 0};
    if (HostEvents* events = self->runtime_events()) events->on_extra_mouse_button(self->label(), event);
}

void report_drag(GtkWebViewImpl* view, DragPhase phase, double x, double y, std::vector<std::string> paths) {
    DragEvent event{.phase = phase,
                    .paths = std::move(paths),
                    .x = static_cast<std::int64_t>(std::trunc(x)),
                    .y = static_cast<std::int64_t>(std::trunc(y))};
    if (HostEvents* events = view->runtime_events()) events->on_drag(view->label(), event);
}

// A file drop whose list is still being read; its web view may be gone when the list arrives.
struct PendingDrop {
    GtkRuntime* runtime;
    Ref<WebKitWebView> view;
    double x;
    double y;
};

void on_drop_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingDrop> pending(static_cast<PendingDrop*>(data));
    std::vector<std::string> paths;
    if (const GValue* value = gdk_drop_read_value_finish(GDK_DROP(source), result, nullptr)) {
        for (auto* l = static_cast<GSList*>(g_value_get_boxed(value)); l; l = l->next) {
            g_autofree char* path = g_file_get_path(G_FILE(l->data));
            if (!path) continue;  // not a local file
            g_autofree char* valid = g_utf8_make_valid(path, -1);
            paths.emplace_back(valid);
        }
    }
    // Success either way, so a dropped file does not slide back.
    gdk_drop_finish(GDK_DROP(source), GDK_ACTION_COPY);
    if (GtkWebViewImpl* view = pending->runtime->find_webview(pending->view.get())) {
        report_drag(view, DragPhase::drop, pending->x, pending->y, std::move(paths));
    }
}

gboolean on_drop(GtkDropTargetAsync*, GdkDrop* drop, double x, double y, gpointer data) {
    auto* self = static_cast<GtkWebViewImpl*>(data);
    // A drop lists MIME types; GDK's deserializers say whether a file list can be read from them.
    GdkContentFormats* readable =
        gdk_content_formats_union_deserialize_gtypes(gdk_content_formats_ref(gdk_drop_get_formats(drop)));
    bool has_files = gdk_content_formats_contain_gtype(readable, GDK_TYPE_FILE_LIST);
    gdk_content_formats_unref(readable);
    if (!has_files) {
        gdk_drop_finish(drop, GDK_ACTION_COPY);
        report_drag(self, DragPhase::drop, x, y, {});
        return TRUE;
    }
    gdk_drop_read_value_async(drop, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr, on_drop_read,
                              new PendingDrop{&self->runtime(), Ref<WebKitWebView>::retain(self->view()), x, y});
    return TRUE;
}

// Drags over the web view are the shell's at every phase, files or not, from other programs or
// from the page itself. WebKitGTK's own drop target would hand each of them to the page as
// dragenter / dragover / dragleave / drop, so it is silenced and this one takes its place.
void take_drops(GtkWebViewImpl* self, Connections& connections) {
    GtkWidget* widget = GTK_WIDGET(self->view());
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        g_autoptr(GtkEventController) controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (!GTK_IS_DROP_TARGET_ASYNC(controller) && !GTK_IS_DROP_TARGET(controller)) continue;
        // Out of event propagation, it sees no motion and no drop; GTK still hands it a drag's
        // crossings whatever its phase, so the engine's handlers of all its signals are blocked
        // too. The engine keeps its controller, which it releases itself.
        gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_NONE);
        for (GType type = G_OBJECT_TYPE(controller); type != G_TYPE_OBJECT; type = g_type_parent(type)) {
            guint count = 0;
            g_autofree guint* signals = g_signal_list_ids(type, &count);
            for (guint n = 0; n < count; ++n) {
                // One at a time: GLib before 2.78 matches no handler by signal id alone in
                // g_signal_handlers_block_matched.
                auto unblocked = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
                while (gulong handler =
                           g_signal_handler_find(controller, unblocked, signals[n], 0, nullptr, nullptr, nullptr)) {
                    g_signal_handler_block(controller, handler);
                }
            }
        }
    }
    g_object_unref(controllers);

    GtkDropTargetAsync* target = gtk_drop_target_async_new(nullptr, GDK_ACTION_COPY);
    connections.connect(
        target, "accept", +[](GtkDropTargetAsync*, GdkDrop*, gpointer) -> gboolean { return TRUE; }, self);
    // Only the drop carries the dragged paths: reading them while the pointer moves would ask
    // the source for its data at every step, for events nothing listens to.
    connections.connect(
        target, "drag-enter",
        +[](GtkDropTargetAsync*, GdkDrop*, double x, double y, gpointer data) {
            report_drag(static_cast<GtkWebViewImpl*>(data), DragPhase::enter, x, y, {});
            return GDK_ACTION_COPY;
        },
        self);
    connections.connect(
        target, "drag-motion",
        +[](GtkDropTargetAsync*, GdkDrop*, double x, double y, gpointer data) {
            report_drag(static_cast<GtkWebViewImpl*>(data), DragPhase::over, x, y, {});
            return GDK_ACTION_COPY;
        },
        self);
    connections.connect(
        target, "drag-leave",
        +[](GtkDropTargetAsync*, GdkDrop*, gpointer data) {
            report_drag(static_cast<GtkWebViewImpl*>(data), DragPhase::leave, 0, 0, {});
        },
        self);
    connections.connect(target, "drop", on_drop, self);
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(target));
}

}  // namespace

GtkWebViewImpl::GtkWebViewImpl(GtkRuntime& runtime, const WebViewOptions& options, WebKitWebView* view)
    : m_runtime(runtime), m_label(options.label), m_view(Ref<WebKitWebView>::retain(view)) {
    m_runtime.register_webview(this);
    m_connections.connect(view, "decide-policy", on_decide_policy, this);
    m_connections.connect(view, "create", on_create, this);
    m_connections.connect(view, "script-dialog", on_script_dialog, this);
    m_connections.connect(view, "web-process-terminated", on_web_process_terminated, this);
    m_connections.connect(view, "run-file-chooser", on_file_chooser, this);
    m_connections.connect(view, "permission-request", on_permission_request, this);
    m_connections.connect(view, "context-menu", on_context_menu, this);
    m_connections.connect(view, "load-changed", on_load_changed, this);
    m_connections.connect(view, "notify::estimated-load-progress", on_load_progress, this);
    // The progress line lies over the page's top edge in the overlay around the web view.
    if (GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view)); overlay && GTK_IS_OVERLAY(overlay)) {
        m_progress_line = GTK_PROGRESS_BAR(gtk_progress_bar_new());
        // GTK's on-screen-display look: a thin line with no trough.
        gtk_widget_add_css_class(GTK_WIDGET(m_progress_line), "osd");
        gtk_widget_set_valign(GTK_WIDGET(m_progress_line), GTK_ALIGN_START);
        gtk_widget_set_can_target(GTK_WIDGET(m_progress_line), FALSE);
        gtk_widget_set_can_focus(GTK_WIDGET(m_progress_line), FALSE);
        gtk_widget_set_visible(GTK_WIDGET(m_progress_line), FALSE);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(m_progress_line));
    }
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    std::string signal = "script-message-received::" + options.message_handler;
    m_connections.connect(content, signal.c_str(), on_script_message, this);

    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    m_connections.connect(
        click, "pressed",
        +[](GtkGestureClick* g, int n, double x, double y, gpointer data) {
            on_extra_button(g, n, x, y, true, static_cast<GtkWebViewImpl*>(data));
        },
        this);
    m_connections.connect(
        click, "released",
        +[](GtkGestureClick* g, int n, double x, double y, gpointer data) {
            on_extra_button(g, n, x, y, false, static_cast<GtkWebViewImpl*>(data));
        },
        this);
    gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(click));
    if (options.drag_drop_enabled) take_drops(this, m_connections);
}

GtkWebViewImpl::~GtkWebViewImpl() {
    m_runtime.unregister_webview(this);
    // Also the web view's controllers: they outlive this object with the widget.
    m_connections.disconnect_all();
}

HostEvents* GtkWebViewImpl::runtime_events() const { return m_runtime.events(); }

void GtkWebViewImpl::evaluate_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(m_view.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void GtkWebViewImpl::evaluate_script(const std::string& script,
                                     std::function<void(std::expected<std::string, std::string>)> done) {
    auto* callback = new std::function<void(std::expected<std::string, std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        m_view.get(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> cb(
                static_cast<std::function<void(std::expected<std::string, std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string message = error ? error->message : "evaluation failed";
                g_clear_error(&error);
                (*cb)(std::unexpected(message));
                return;
            }
            std::string json = "null";
            if (!jsc_value_is_undefined(value)) {
                g_autofree char* text = jsc_value_to_json(value, 0);
                if (text) json = text;
            }
            g_object_unref(value);
            (*cb)(json);
        },
        callback);
}

void GtkWebViewImpl::load_url(const std::string& url) { webkit_web_view_load_uri(m_view.get(), url.c_str()); }

void GtkWebViewImpl::reload() { webkit_web_view_reload(m_view.get()); }

void GtkWebViewImpl::show_progress_line(std::optional<double> fraction) {
    if (!m_progress_line) return;
    if (fraction) gtk_progress_bar_set_fraction(m_progress_line, *fraction);
    gtk_widget_set_visible(GTK_WIDGET(m_progress_line), fraction.has_value());
}

std::string GtkWebViewImpl::current_url() const {
    const char* uri = webkit_web_view_get_uri(m_view.get());
    return uri ? uri : "";
}

std::expected<std::unique_ptr<WebView>, std::string> GtkWindowImpl::create_webview(const WebViewOptions& options) {
    WebKitWebContext* context = m_runtime.web_context();
    static bool schemes_registered = false;
    if (!schemes_registered) {
        schemes_registered = true;
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        for (const auto& scheme : options.schemes) {
            webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &m_runtime, nullptr);
            // Secure, so that https pages may call it; CORS-enabled, so that fetch reaches it.
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        }
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& source : options.user_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler(content, options.message_handler.c_str(), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    const window::WebViewSettings& wanted = options.settings;
    webkit_settings_set_enable_javascript(settings, wanted.javascript_enabled);
    webkit_settings_set_enable_developer_extras(settings, wanted.developer_extras);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, wanted.back_forward_gestures);
    webkit_settings_set_enable_tabs_to_links(settings, wanted.tab_focuses_links);
    webkit_settings_set_media_playback_requires_user_gesture(settings, wanted.media_needs_user_gesture);
    webkit_settings_set_enable_fullscreen(settings, wanted.fullscreen_enabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, wanted.scripts_open_windows);
    if (wanted.user_agent) webkit_settings_set_user_agent(settings, wanted.user_agent->c_str());

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                              m_runtime.network_session(options.incognito), "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    gtk_widget_set_hexpand(GTK_WIDGET(view), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);

    // The web view fills the window; the overlay around it holds the progress line.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_size_request(overlay, m_min_content_width, m_min_content_height);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
    gtk_window_set_child(m_window, overlay);
    m_webview = view;

    auto webview = std::make_unique<GtkWebViewImpl>(m_runtime, options, view);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    webview->load_url(options.url);
    return webview;
}

}  // namespace ambrel::platform::gtk
