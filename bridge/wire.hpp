// The invoke wire protocol, shell side: parsing calls from both channels and encoding replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "base/url.hpp"

namespace ambrel::bridge {

// Raw bytes of an application/octet-stream body.
struct RawBytes {
    std::string bytes;
    bool operator==(const RawBytes&) const = default;
};

using CallBody = std::variant<nlohmann::json, RawBytes>;

// A page call as the shell holds it after parsing either channel.
struct PageCall {
    std::string command;
    std::uint32_t success_id = 0;
    std::uint32_t error_id = 0;
    Url origin;
    CallBody body;
    Headers headers;
    std::string invoke_key;
};

// The outcome of one call, handed back to the channel that carried it.
struct CallReply {
    enum class Kind { json, raw, failure };
    Kind kind = Kind::failure;
    std::string data;        // JSON text (json) or bytes (raw)
    nlohmann::json failure;  // the failure value (a JSON string holding a message in this shell)

    static CallReply ok_json(std::string json_text) { return {Kind::json, std::move(json_text), {}}; }
    static CallReply ok_raw(std::string bytes) { return {Kind::raw, std::move(bytes), {}}; }
    static CallReply error(std::string message) { return {Kind::failure, {}, nlohmann::json(std::move(message))}; }
};

// --- Primary channel: the "ipc" scheme -------------------------------------------------

// Either the request is complete and answered by this response (OPTIONS, 405, parse error),
// or it is a call to check and dispatch.
using IpcRequestOutcome = std::variant<HttpResponse, PageCall>;

// Method check, then parsing in the documented order. Does not look up the web view; the
// caller answers `webview_missing_response()` when the web view is gone.
IpcRequestOutcome handle_ipc_request(const HttpRequest& request);
// The two halves of `handle_ipc_request`, so a caller can look the web view up in between:
// the answer for OPTIONS and unsupported methods (nullopt for POST), then the parse.
std::optional<HttpResponse> ipc_method_response(const HttpRequest& request);
// By value: a caller done with the request moves it in, and its headers and body with it.
std::expected<PageCall, HttpResponse> parse_ipc_call(HttpRequest request);
HttpResponse webview_missing_response();
HttpResponse encode_ipc_reply(const CallReply& reply);

// The command of an ipc URL: its path without the leading "/", percent-decoded, invalid
// UTF-8 replaced with U+FFFD.
std::string command_from_ipc_url(std::string_view url);
std::string percent_decode_lossy(std::string_view text);

// Decimal 0..4294967295 with an optional leading '+'.
std::optional<std::uint32_t> parse_callback_id(std::string_view text);

// True when every byte is a tab or in the visible range 0x20..0x7E.
bool is_visible_header_text(std::string_view value);

// JSON from page input. The DOM is built without recursion and nesting is capped, because
// dumping or copying a deeply nested value recurses and would overflow the stack. The error
// is the decoder's message.
inline constexpr std::size_t max_json_depth = 512;
std::expected<nlohmann::json, std::string> parse_json_bounded(std::string_view text);

// --- Fallback channel: the "ipc" script message -----------------------------------------

// Parses a posted message; the error is the decoder's message.
std::expected<PageCall, std::string> parse_fallback_message(std::string_view message, std::string_view frame_url);
// "console.error(<JSON string of message>)"
std::string fallback_parse_error_script(std::string_view message);
// "window.__VEYRA_INTERNALS__.runCallback(<id>, <value>)"
std::string fallback_reply_script(const PageCall& call, const CallReply& reply);

// --- Invoke key ----------------------------------------------------------------------------

// Byte-for-byte, in time independent of where the keys differ.
bool invoke_key_matches(std::string_view sent, std::string_view process_key);
// The standard-error line for a mismatched key (no trailing newline): one short line that
// never contains the key sent nor `process_key`, whatever the page put in the command name.
std::string invoke_key_mismatch_line(const PageCall& call, std::string_view process_key);

}  // namespace ambrel::bridge
