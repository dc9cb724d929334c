// The custom schemes: WebKitGTK's requests turned into plain requests for the core, and the
// core's responses written back.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <array>
#include <cerrno>
#include <csignal>

#include "base/text.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace ambrel::platform::gtk {

namespace {

// WebKitGTK 2.50 ends the process inside webkit_uri_scheme_request_get_http_body when the body
// was made from a Blob (a Blob, a File, a FormData holding either): the engine resolves the blob
// in this process, which keeps no blob registry, and follows a null pointer. Nothing the request
// shows tells such a body apart (its headers are those of an ArrayBuffer's), so the stream is
// taken in a child task that shares this process's memory while the calling thread waits for it,
// as vfork does. A fault there ends only the child, and the body counts as unreadable.
struct BodyTaking {
    WebKitURISchemeRequest* request = nullptr;
    GInputStream* stream = nullptr;
    void* signal_stack = nullptr;
    std::size_t signal_stack_size = 0;
};

constexpr std::size_t taking_stack_size = 1024 * 1024;
constexpr std::size_t taking_signal_stack_size = 64 * 1024;
constexpr std::array faults = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};

[[noreturn]] void leave_taking(int) {
    // The task's own exit: not the process's (exit_group), and no exit handlers of the process.
    syscall(SYS_exit, 1);
    __builtin_unreachable();
}

// Not instrumented by the address sanitizer: the task never returns from here, and the marks it
// would leave on its stack's memory would outlive that stack.
__attribute__((no_sanitize("address"))) int take_body_stream(void* data) {
    auto* taking = static_cast<BodyTaking*>(data);
    // The handlers and the mask are this task's own (no CLONE_SIGHAND): the shell's stay as they are.
    stack_t alternate{};
    alternate.ss_sp = taking->signal_stack;
    alternate.ss_size = taking->signal_stack_size;
    sigaltstack(&alternate, nullptr);
    struct sigaction action{};
    action.sa_handler = leave_taking;
    action.sa_flags = SA_ONSTACK;
    sigfillset(&action.sa_mask);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    for (const int fault : faults) {
        sigaction(fault, &action, nullptr);
        sigaddset(&unblocked, fault);
    }
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    taking->stream = webkit_uri_scheme_request_get_http_body(taking->request);
    syscall(SYS_exit, 0);
    return 0;
}

// The child's stacks, made once and kept: bodies are taken on the main thread alone, one at a
// time, and a mapping made and unmade for every call would cost more than the rest of the call.
// From the low end: the signal stack, a guard page, the child's stack (growing down). Null when
// the memory cannot be had.
char* taking_stacks(std::size_t& size) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size = taking_signal_stack_size + page + taking_stack_size;
    static char* const low = [] {
        const std::size_t total = taking_signal_stack_size + page + taking_stack_size;
        void* memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) return static_cast<char*>(nullptr);
        auto* start = static_cast<char*>(memory);
        mprotect(start + taking_signal_stack_size, page, PROT_NONE);
        return start;
    }();
    return low;
}

// The body's stream (null for a request without a body), or nullopt when the engine fails to
// give it.
std::optional<Ref<GInputStream>> take_body(WebKitURISchemeRequest* request) {
    std::size_t size = 0;
    char* low = taking_stacks(size);
    if (!low) return std::nullopt;
    BodyTaking taking{
        .request = request, .stream = nullptr, .signal_stack = low, .signal_stack_size = taking_signal_stack_size};
    // No exit signal: the end of the child is seen by this wait alone, not by the process's
    // SIGCHLD handling nor by anyone's wait for any child. The descriptor table and the file
    // system's state are shared rather than copied (a fifth less time a call).
    const pid_t child = clone(take_body_stream, low + size, CLONE_VM | CLONE_VFORK | CLONE_FILES | CLONE_FS, &taking);
    bool taken = false;
    if (child > 0) {
        int status = 0;
        pid_t waited = 0;
        do {
            waited = waitpid(child, &status, __WALL);
        } while (waited < 0 && errno == EINTR);
        taken = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!taken) return std::nullopt;
    return Ref<GInputStream>::adopt(taking.stream);
}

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
    // Read only for calls that carry the right invoke key, and then away from the engine's fault.
    auto held = std::make_shared<Ref<WebKitURISchemeRequest>>(Ref<WebKitURISchemeRequest>::retain(request));
    out.body_reader = [held]() -> std::optional<std::string> {
        auto stream = take_body(held->get());
        if (!stream) return std::nullopt;
        std::string body;
        if (*stream) {
            char buffer[64 * 1024];
            gssize n = 0;
            while ((n = g_input_stream_read(stream->get(), buffer, sizeof buffer, nullptr, nullptr)) > 0) {
                body.append(buffer, static_cast<std::size_t>(n));
            }
            if (n < 0) return std::nullopt;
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

// A request the core has not answered yet. When the last copy of its responder goes without an
// answer (a dropped call), the engine's request is ended with a failure and no response:
// otherwise the engine keeps it, and what the page sent with it, for as long as the page lives.
class OpenRequest {
public:
    explicit OpenRequest(WebKitURISchemeRequest* request) : m_request(Ref<WebKitURISchemeRequest>::retain(request)) {}
    OpenRequest(const OpenRequest&) = delete;
    OpenRequest& operator=(const OpenRequest&) = delete;
    ~OpenRequest() {
        if (!m_request) return;
        g_autoptr(GError) error =
            g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "the call was not answered");
        webkit_uri_scheme_request_finish_error(m_request.get(), error);
    }

    void answer(base::HttpResponse response) {
        if (!m_request) return;
        finish(m_request.get(), std::move(response));
        m_request.reset();
    }

private:
    Ref<WebKitURISchemeRequest> m_request;
};

}  // namespace

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* runtime = static_cast<GtkRuntime*>(data);
    HostEvents* events = runtime->events();
    if (!events) return;
    guarded(runtime, [&] {
        // The request names its web view; the web view carries its owner's link.
        auto link = link_of(webkit_uri_scheme_request_get_web_view(request));
        std::string label = link ? link->label : std::string();
        auto open = std::make_shared<OpenRequest>(request);
        Responder respond = [open](base::HttpResponse response) { open->answer(std::move(response)); };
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
