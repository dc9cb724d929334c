// The scheme channel: page calls as requests to the "ipc" URL scheme, answered by the response.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "bridge/page_call.hpp"

namespace ambrel::bridge {

// The steps of a request, which bridge/page_calls.hpp runs in their order: the answer for
// OPTIONS and unsupported methods (nullopt for POST), the parse, the reply's encoding.
std::optional<base::HttpResponse> scheme_method_response(const base::HttpRequest& request);
// By value: a caller done with the request moves it in, and its headers and body with it.
std::expected<PageCall, base::HttpResponse> parse_scheme_call(base::HttpRequest request);
base::HttpResponse webview_missing_response();
// The 500 answer for a request whose body the engine could not read.
base::HttpResponse unreadable_body_response();
base::HttpResponse encode_scheme_reply(const CallReply& reply);

// The command of a request URL: its path without the leading "/", percent-decoded, invalid
// UTF-8 replaced with U+FFFD.
std::string command_from_scheme_url(std::string_view url);

}  // namespace ambrel::bridge
