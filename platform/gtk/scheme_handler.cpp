// The custom schemes: WebKitGTK's requests turned into plain requests for the core, and the
// core's responses written back.
#include "base/text.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace ambrel::platform::gtk {

namespace {

base::HttpRequest read_request(WebKitURISchemeRequest* request) {
    base::HttpRequest out;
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
        if (auto stream = Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(held->get()))) {
            char buffer[64 * 1024];
            gssize n = 0;
            while ((n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr)) > 0) {
                body.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return body;
    };
    return out;
}

void finish(WebKitURISchemeRequest* request, base::HttpResponse response) {
    auto body = std::make_unique<std::string>(std::move(response.body));
    const auto size = static_cast<gint64>(body->size());
    const gpointer data = body->data();
    const gsize length = body->size();
    // The bytes stay owned by the string, which goes when the engine releases the stream.
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        data, length, +[](gpointer string) { delete static_cast<std::string*>(string); }, body.release());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) native = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(native, static_cast<guint>(response.status), nullptr);
    // The response takes over the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers.entries()) {
        if (base::equals_ignore_ascii_case(name, "Content-Type"))
            webkit_uri_scheme_response_set_content_type(native, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(native, headers);
    webkit_uri_scheme_request_finish_with_response(request, native);
}

}  // namespace

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* runtime = static_cast<GtkRuntime*>(data);
    HostEvents* events = runtime->events();
    if (!events) return;
    guarded(runtime, [&] {
        // The request names its web view; the web view carries its owner's link.
        auto link = link_of(webkit_uri_scheme_request_get_web_view(request));
        std::string label = link ? link->label : std::string();
        auto held = std::make_shared<Ref<WebKitURISchemeRequest>>(Ref<WebKitURISchemeRequest>::retain(request));
        // A request left unanswered is released with the last copy of the responder.
        Responder respond = [held](base::HttpResponse response) {
            if (!*held) return;
            finish(held->get(), std::move(response));
            held->reset();
        };
        events->on_scheme_request(label, webkit_uri_scheme_request_get_scheme(request), read_request(request),
                                  std::move(respond));
    });
}

void GtkRuntime::register_schemes(const std::vector<std::string>& schemes) {
    if (m_schemes_registered) return;
    m_schemes_registered = true;
    WebKitWebContext* context = web_context();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto& scheme : schemes) {
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, this, nullptr);
        // Secure, so that https pages may call it; CORS-enabled, so that fetch reaches it.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
}

}  // namespace ambrel::platform::gtk
