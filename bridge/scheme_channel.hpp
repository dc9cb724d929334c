// The scheme channel: page calls as requests to the "ipc" URL scheme, answered by the response.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/http.hpp"
#include "bridge/page_call.hpp"

namespace ambrel::bridge {

// Either the request is complete and answered by this response (OPTIONS, 405, parse error),
// or it is a call to check and dispatch.
using SchemeRequestOutcome = std::variant<base::HttpResponse, PageCall>;

// Method check, then parsing in the documented order. Does not look up the web view; the
// caller answers `webview_missing_response()` when the web view is gone.
SchemeRequestOutcome handle_scheme_request(const base::HttpRequest& request);
// The two halves of `handle_scheme_request`, so a caller can look the web view up in between:
// the answer for OPTIONS and unsupported methods (nullopt for POST), then the parse.
std::optional<base::HttpResponse> scheme_method_response(const base::HttpRequest& request);
// By value: a caller done with the request moves it in, and its headers and body with it.
std::expected<PageCall, base::HttpResponse> parse_scheme_call(base::HttpRequest request);
base::HttpResponse webview_missing_response();
base::HttpResponse encode_scheme_reply(const CallReply& reply);

// The command of a request URL: its path without the leading "/", percent-decoded, invalid
// UTF-8 replaced with U+FFFD.
std::string command_from_scheme_url(std::string_view url);

// What answering a request needs from the application around it.
struct SchemeRequestContext {
    std::string_view invoke_key;  // the process key
    // Whether the requesting web view still exists.
    std::function<bool()> webview_exists;
    // Dispatches a checked call (called only for a call with the right key).
    std::function<CallReply(const PageCall&)> dispatch;
    // Writes the one standard-error line of a call with a wrong key.
    std::function<void(std::string_view line)> report;
};

// The steps of one request, in their fixed order: the method answer (OPTIONS, 405), the web
// view lookup, the key check before the body is read, the parse, then either the dispatched
// reply or, for a wrong key, the report line and no reply at all (nullopt: the request stays
// pending in the page).
std::optional<base::HttpResponse> answer_scheme_request(base::HttpRequest request, const SchemeRequestContext& context);

}  // namespace ambrel::bridge
