// What the web view asks before it acts: navigations, responses, new windows, script dialogs,
// the file chooser, the camera and microphone prompt and the context menu. The core answers;
// this file asks it and carries the answer out.
#include "desktop/context_menu.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace ambrel::platform::gtk {

namespace {

void decide(WebKitPolicyDecision* decision, bool allow) {
    if (allow)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    Link& link = linked(data);
    HostEvents* events = link.events();
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            NavigationAction plain{.url = webkit_uri_request_get_uri(request),
                                   // WebKitGTK marks no navigation action as a download.
                                   .is_download = false,
                                   // Nor does it say which frame navigates (the frame name it
                                   // reports is that of a new frame a link targets). What the
                                   // main frame cannot load fails there, in on_load_failed.
                                   .main_frame = std::nullopt};
            decide(decision,
                   events ? guarded(link.runtime, false, [&] { return events->allow_navigation(link.label, plain); })
                          : window::allow_without_owner);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            decide(decision, events ? guarded(link.runtime, false,
                                              [&] { return events->allow_new_window(link.label, uri ? uri : ""); })
                                    : window::allow_without_owner);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
            SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
            const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
            const char* uri = webkit_uri_response_get_uri(response);
            if (!events) {
                decide(decision, window::allow_without_owner);
                return TRUE;
            }
            decide(decision, guarded(link.runtime, false, [&] {
                       window::ResponseInfo plain{
                           .url = uri ? uri : "",
                           .content_disposition = disposition ? std::optional<std::string>(disposition) : std::nullopt,
                           .main_frame =
                               webkit_response_policy_decision_is_main_frame_main_resource(response_decision) != 0,
                       };
                       return events->allow_response(link.label, plain);
                   }));
            return TRUE;
        }
        default: return FALSE;
    }
}

// WebKitGTK reports failed loads of the main frame only; a frame inside the page fails on its
// own. A main frame that cannot load an address would show the engine's error page in place
// of the page: the core decides whether the page stays instead.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*, gpointer data) {
    Link& link = linked(data);
    HostEvents* events = link.events();
    if (!events || !uri) return FALSE;
    return guarded(link.runtime, false, [&] { return events->keep_page_after_failed_load(link.label, uri); }) ? TRUE
                                                                                                              : FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // Reached only for a new-window request the policy above let through. There is no second web
    // view to give, so none opens.
    return nullptr;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    Link& link = linked(data);
    using window::ScriptDialogKind;
    ScriptDialogKind kind = ScriptDialogKind::alert;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: kind = ScriptDialogKind::confirm; break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: kind = ScriptDialogKind::prompt; break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: kind = ScriptDialogKind::before_unload; break;
        default: break;
    }
    // Answered at once and shown to nobody; with no owner left to ask, nothing is confirmed.
    window::ScriptDialogAnswer answer;
    if (HostEvents* events = link.events()) {
        guarded(link.runtime, [&] { answer = events->answer_script_dialog(link.label, kind); });
    }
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

desktop::ContextItem context_item(WebKitContextMenuItem* item) {
    using desktop::ContextItem;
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
        // WebKitGTK has no action of its own for the engine's Copy Link with Highlight (on
        // selected text) and reports it as a custom item, the kind an application adds. The shell
        // adds none, and the engine puts no other custom item in its menus.
        case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM: return ContextItem::copy_link_with_highlight;
        default: return ContextItem::other;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer data) {
    guarded(linked(data).runtime, [&] {
        std::vector<WebKitContextMenuItem*> items;
        std::vector<desktop::ContextItem> kinds;
        for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
            items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
            kinds.push_back(context_item(items.back()));
        }
        const auto keep = desktop::filter_context_menu(kinds);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!keep[i]) webkit_context_menu_remove(menu, items[i]);
        }
    });
    return FALSE;  // the engine shows what is left
}

// One open file chooser: the engine's request and the dialog, released together.
struct FileChoice {
    Ref<WebKitFileChooserRequest> request;
    Ref<GtkFileChooserNative> chooser;
    std::shared_ptr<Link> link;
};

void on_file_chosen(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<FileChoice> held(static_cast<FileChoice*>(data));
    FileChoice* choice = held.get();
    // The chooser is the emitter: it is released after this handler, never inside it.
    g_signal_handlers_disconnect_by_data(dialog, choice);
    release_after_emission(std::move(held));
    guarded(choice->link->runtime, [&] {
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
            webkit_file_chooser_request_cancel(choice->request.get());
            return;
        }
        std::vector<const char*> raw;
        for (const auto& p : paths) raw.push_back(p.c_str());
        raw.push_back(nullptr);
        webkit_file_chooser_request_select_files(choice->request.get(), raw.data());
    });
}

gboolean on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
    const std::shared_ptr<Link>& link = *static_cast<std::shared_ptr<Link>*>(data);
    if (!link->runtime) return FALSE;
    // The native chooser with no type filter: any file can be chosen. WebKitGTK does not say
    // whether the input asks for folders, so files are offered.
    auto* parent = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
    const window::ShellTexts& texts = link->runtime->texts();
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    auto choice = std::make_unique<FileChoice>(FileChoice{
        .request = Ref<WebKitFileChooserRequest>::retain(request),
        .chooser = Ref<GtkFileChooserNative>::adopt(
            gtk_file_chooser_native_new((multiple ? texts.choose_files : texts.choose_file).c_str(), parent,
                                        GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr)),
        .link = link,
    });
    GtkFileChooserNative* chooser = choice->chooser.get();
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(on_file_chosen), choice.release());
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

window::MediaRequest media_request(WebKitUserMediaPermissionRequest* media) {
    using window::MediaRequest;
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    return webkit_user_media_permission_is_for_display_device(media) ? MediaRequest::screen
           : video && audio                                          ? MediaRequest::camera_and_microphone
           : video                                                   ? MediaRequest::camera
                                                                     : MediaRequest::microphone;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    Link& link = linked(data);
    HostEvents* events = link.events();
    if (!events) return FALSE;
    // WebKitGTK has no prompt of its own and denies what is not answered: the user is asked,
    // in the core's words. WebKitGTK does not say which frame asks; the engine lets a frame of
    // another origin ask only when the page delegates it, so the page's own address stands for
    // the one that asks.
    const char* uri = webkit_web_view_get_uri(view);
    std::optional<window::MediaPrompt> prompt;
    guarded(link.runtime, [&] {
        prompt = events->media_prompt(link.label, media_request(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)),
                                      uri ? uri : "");
    });
    if (!prompt) return FALSE;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view))),
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", prompt->question.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", prompt->detail.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), prompt->deny.c_str(), GTK_RESPONSE_REJECT, prompt->allow.c_str(),
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    gtk_window_set_title(GTK_WINDOW(dialog), prompt->title.c_str());
    dress_as_dialog(GTK_WINDOW(dialog));
    // The dialog holds the request; one that goes unanswered (its window destroyed) is denied by
    // the engine when released.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_media_answer), g_object_ref(request),
        +[](gpointer held, GClosure*) { g_object_unref(held); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
    return TRUE;
}

}  // namespace

void connect_policies(WebKitWebView* view, const std::shared_ptr<Link>& link, Connections& connections) {
    connections.connect(view, "decide-policy", on_decide_policy, link);
    connections.connect(view, "load-failed", on_load_failed, link);
    connections.connect(view, "create", on_create, link);
    connections.connect(view, "script-dialog", on_script_dialog, link);
    connections.connect(view, "run-file-chooser", on_file_chooser, link);
    connections.connect(view, "permission-request", on_permission_request, link);
    connections.connect(view, "context-menu", on_context_menu, link);
}

}  // namespace ambrel::platform::gtk
