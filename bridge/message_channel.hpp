// The message channel: page calls posted as strings to the "ipc" script-message handler,
// answered by a script the shell evaluates in the page.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "bridge/page_call.hpp"

namespace ambrel::bridge {

// Parses a posted message; the error is the decoder's message.
std::expected<PageCall, std::string> parse_message_call(std::string_view message, std::string_view frame_url);
// "console.error(<JSON string of message>)"
std::string message_parse_error_script(std::string_view message);
// "window.__VEYRA_INTERNALS__.runCallback(<id>, <value>)"
std::string message_reply_script(const PageCall& call, const CallReply& reply);

}  // namespace ambrel::bridge
