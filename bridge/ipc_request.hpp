// The steps of one request on the "ipc" scheme, in their fixed order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "bridge/wire.hpp"

namespace ambrel::bridge {

// What answering a request needs from the application around it.
struct IpcRequestContext {
    std::string_view invoke_key;  // the process key
    // Whether the requesting web view still exists.
    std::function<bool()> webview_exists;
    // Dispatches a checked call (called only for a call with the right key).
    std::function<CallReply(const PageCall&)> dispatch;
    // Writes the one standard-error line of a call with a wrong key.
    std::function<void(std::string_view line)> report;
};

// The method answer (OPTIONS, 405), the web view lookup, the key check before the body is
// read, the parse, then either the dispatched reply or, for a wrong key, the report line and
// no reply at all (nullopt: the request stays pending in the page).
std::optional<HttpResponse> answer_ipc_request(HttpRequest request, const IpcRequestContext& context);

}  // namespace ambrel::bridge
