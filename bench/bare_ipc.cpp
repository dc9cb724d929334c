// The bare WebKitGTK round trip: the program of bare_webview.cpp plus an "ipc" scheme that
// answers every POST at once and an "ipc" message handler that answers by evaluating a
// callback script. Its injected helper gives the benchmark page the same invoke entry point
// as the shell, so both run one page. Every answer is the refusal the shell gives, with no
// parsing, dispatch or authorisation in between: the cost of the engine alone. With --scripts
// FILE (a JSON array, as ambrel-page-scripts prints it) the page gets the shell's own scripts in
// place of the helper: what the shell's page code costs, without the shell's process.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

#include "bench/bare_helper.hpp"

namespace {

constexpr char refusal[] = "\"Command plugin:window|title not allowed by ACL\"";

void answer(WebKitURISchemeRequest* request, int status, const char* content_type, const char* body) {
    GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (content_type) {
        webkit_uri_scheme_response_set_content_type(response, content_type);
        soup_message_headers_append(headers, "Content-Type", content_type);
        soup_message_headers_append(headers, "Veyra-Response", "error");
    } else {
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    }
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Veyra-Response");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
    if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "OPTIONS") == 0) {
        answer(request, 200, nullptr, "");
        return;
    }
    answer(request, 200, "application/json", refusal);
}

void on_ipc_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    // The error callback id is all the answer needs.
    const char* member = std::strstr(text, "\"error\":");
    if (member) {
        std::string script = "window.__VEYRA_INTERNALS__.runCallback(";
        script += std::to_string(std::strtoul(member + 8, nullptr, 10));
        script += ", ";
        script += refusal;
        script += ')';
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
    const bool shell_scripts = argc == 4 && std::strcmp(argv[2], "--scripts") == 0;
    if (argc != 2 && !shell_scripts) {
        g_printerr("usage: %s URL [--scripts FILE]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> sources;
    if (shell_scripts) {
        std::ifstream file(argv[3]);
        sources = nlohmann::json::parse(file).get<std::vector<std::string>>();
    } else {
        sources.emplace_back(ambrel::bench::bare_file("bare-helper.js"));
    }
    gtk_init();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& source : sources) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler(content, "ipc", nullptr);

    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_ipc_message), view);
    gtk_window_set_child(GTK_WINDOW(window), view);
    // Like any browser, and like the shell: a page whose process died is loaded again.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                         webkit_web_view_reload(view);
                     }),
                     nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_window_present(GTK_WINDOW(window));

    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
