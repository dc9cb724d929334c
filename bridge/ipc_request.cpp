#include "bridge/ipc_request.hpp"

namespace ambrel::bridge {

std::optional<HttpResponse> answer_ipc_request(HttpRequest request, const IpcRequestContext& context) {
    if (auto answer = ipc_method_response(request)) return answer;
    if (!context.webview_exists()) return webview_missing_response();
    // The body is read only for a call that carries the process key: a sender without it gets
    // its header errors, or is dropped, without the shell touching what it sent.
    if (invoke_key_matches(request.headers.get("Veyra-Invoke-Key").value_or(""), context.invoke_key)) {
        request.take_body();
    }
    auto call = parse_ipc_call(std::move(request));
    if (!call) return std::move(call.error());
    if (!invoke_key_matches(call->invoke_key, context.invoke_key)) {
        context.report(invoke_key_mismatch_line(*call, context.invoke_key));
        return std::nullopt;
    }
    return encode_ipc_reply(context.dispatch(*call));
}

}  // namespace ambrel::bridge
