// The engine's floor for a page call: the program of bare_webview.cpp plus an "ipc" scheme that
// answers every request at once with one static body and the one header a cross-origin fetch
// needs, and an "ipc" message handler that answers by evaluating a callback. Its page helper
// (minimal-helper.js) does only what the engine needs. The round-trip benchmark measures the
// shell's calls against it. With --headers the page's requests carry the four headers the
// shell's calls carry, and nothing else changes: what those headers cost the engine. With
// --read-body the scheme handler also reads each request's body, as any program that takes a
// call's arguments must: what reading it costs. With --shell-answer each answer is the shell's
// own: an explicit status and the four headers of its replies: what the answer's form costs.
// Each --page STEP adds one piece of the shell's page work per call (minimal-helper.js lists
// them): what that step costs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "bench/bare_helper.hpp"

namespace {

// The same refusal the shell gives the benchmark page's call.
constexpr char refusal[] = "\"Command plugin:window|title not allowed by ACL\"";

SoupMessageHeaders* cors_headers() {
    // One set for the whole run; the engine copies what it needs from it.
    static SoupMessageHeaders* headers = [] {
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(h, "Access-Control-Allow-Origin", "*");
        return h;
    }();
    return headers;
}

bool read_body = false;
bool shell_answer = false;

SoupMessageHeaders* shell_answer_headers() {
    static SoupMessageHeaders* headers = [] {
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(h, "Content-Type", "application/json");
        soup_message_headers_append(h, "Veyra-Response", "error");
        soup_message_headers_append(h, "Access-Control-Allow-Origin", "*");
        soup_message_headers_append(h, "Access-Control-Expose-Headers", "Veyra-Response");
        return h;
    }();
    return headers;
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
    if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "OPTIONS") == 0) {
        // A preflight for the headers: allow them all.
        SoupMessageHeaders* allow = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(allow, "Access-Control-Allow-Origin", "*");
        soup_message_headers_append(allow, "Access-Control-Allow-Headers", "*");
        GInputStream* empty = g_memory_input_stream_new();
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
        webkit_uri_scheme_response_set_http_headers(response, allow);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(empty);
        return;
    }
    if (read_body) {
        if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
            char buffer[4096];
            while (g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr) > 0) {}
            g_object_unref(body);
        }
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(refusal, sizeof refusal - 1, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof refusal - 1);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    if (shell_answer) {
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_http_headers(response, soup_message_headers_ref(shell_answer_headers()));
    } else {
        webkit_uri_scheme_response_set_http_headers(response, soup_message_headers_ref(cors_headers()));
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_ipc_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    char* text = jsc_value_to_string(value);
    char script[128];
    int n = std::snprintf(script, sizeof script, "window.__VEYRA_INTERNALS__.runCallback(%lu, %s)",
                          std::strtoul(text, nullptr, 10), refusal);
    g_free(text);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), script, n, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    bool with_headers = false;
    std::string steps;
    bool usage_error = argc < 2;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headers") == 0) {
            with_headers = true;
        } else if (std::strcmp(argv[i], "--read-body") == 0) {
            read_body = true;
        } else if (std::strcmp(argv[i], "--shell-answer") == 0) {
            shell_answer = true;
        } else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
            const char* step = argv[++i];
            const char* member = std::strcmp(step, "ids") == 0               ? "ids"
                                 : std::strcmp(step, "headers-object") == 0  ? "headersObject"
                                 : std::strcmp(step, "encoded-url") == 0     ? "encodedUrl"
                                 : std::strcmp(step, "response-header") == 0 ? "responseHeader"
                                                                             : nullptr;
            if (member) {
                steps += std::string(member) + ": true, ";
            } else {
                usage_error = true;
            }
        } else {
            usage_error = true;
        }
    }
    if (usage_error) {
        g_printerr(
            "usage: bare-minimal URL [--headers] [--read-body] [--shell-answer] [--page STEP]...\n"
            "  STEP: ids, headers-object, encoded-url or response-header\n");
        return 2;
    }
    gtk_init();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string helper(ambrel::bench::bare_file("minimal-helper.js"));
    if (with_headers) {
        const std::string placeholder = "/* request headers */ undefined";
        helper.replace(helper.find(placeholder), placeholder.size(),
                       "{ 'Content-Type': 'application/json', 'Veyra-Callback': '1234567890', "
                       "'Veyra-Error': '2345678901', 'Veyra-Invoke-Key': '0123456789abcdefghij' }");
    }
    const std::string steps_placeholder = "/* page steps */ {}";
    helper.replace(helper.find(steps_placeholder), steps_placeholder.size(), "{ " + steps + "}");
    WebKitUserScript* script = webkit_user_script_new(helper.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(content, "ipc", nullptr);

    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_ipc_message), view);
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_window_present(GTK_WINDOW(window));

    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
