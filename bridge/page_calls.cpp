#include "bridge/page_calls.hpp"

#include <cstdio>

#include "bridge/invoke_key.hpp"
#include "bridge/message_channel.hpp"
#include "bridge/scheme_channel.hpp"

namespace ambrel::bridge {

void write_diagnostic_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    // Text and newline go out in one call, so stdio output from another thread cannot land between
    // them.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

PageCalls::PageCalls(std::string_view invoke_key, const Dispatcher& dispatcher,
                     std::function<void(std::string_view)> report)
    : m_invoke_key(invoke_key), m_dispatcher(dispatcher), m_report(std::move(report)) {}

std::optional<base::HttpResponse> PageCalls::answer_request(base::HttpRequest request,
                                                            const FindSource& find_source) const {
    if (auto answer = scheme_method_response(request)) return answer;
    const auto source = find_source();
    if (!source) return webview_missing_response();
    // The body is read only for a call that carries the process key: a sender without it gets
    // its header errors, or is dropped, without the shell touching what it sent.
    bool body_read = true;
    if (invoke_key_matches(request.headers.get("Veyra-Invoke-Key").value_or(""), m_invoke_key)) {
        body_read = request.take_body();
    }
    auto call = parse_scheme_call(std::move(request));
    if (!call) return std::move(call.error());
    if (!invoke_key_matches(call->invoke_key, m_invoke_key)) {
        m_report(invoke_key_mismatch_line(*call, m_invoke_key));
        return std::nullopt;
    }
    // After the header checks, in the place of the body's own errors.
    if (!body_read) return unreadable_body_response();
    return encode_scheme_reply(m_dispatcher.dispatch(*call, source->window_label, source->webview_label));
}

std::optional<std::string> PageCalls::answer_message(std::string_view message, std::string_view frame_url,
                                                     const CallSource& source) const {
    auto call = parse_message_call(message, frame_url);
    if (!call) return message_parse_error_script(call.error());
    // The key travels inside the message, so it can be compared only after parsing; malformed text
    // gets its error script without any key check.
    if (!invoke_key_matches(call->invoke_key, m_invoke_key)) {
        m_report(invoke_key_mismatch_line(*call, m_invoke_key));
        return std::nullopt;
    }
    return message_reply_script(*call, m_dispatcher.dispatch(*call, source.window_label, source.webview_label));
}

}  // namespace ambrel::bridge
