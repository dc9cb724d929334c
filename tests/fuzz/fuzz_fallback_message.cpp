// The "ipc" script message: the posted string and the posting frame's URL from one input,
// split at the first line feed (URL first).
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "bridge/message_channel.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace ambrel;
using namespace ambrel::bridge;
using ambrel::fuzz::require;

namespace {

// An empty name is refused, and so is a space, a colon, a control byte or a byte from 0x80 up:
// "Content-Type" passes, "a b" and "a:b" do not.
bool is_token(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// The console script must be exactly console.error(<one JSON string>), so no message can
// break out of it into script of its own.
void check_error_script(const std::string& message) {
    const std::string script = message_parse_error_script(message);
    require(script.starts_with("console.error(") && script.ends_with(")"), "console script shape", script);
    // The opening "console.error(" is 14 characters and the closing parenthesis one more: for
    // console.error("x"), 18 characters long, substr(14, 3) leaves "x" with its quotes.
    const std::string argument = script.substr(14, script.size() - 15);
    const auto value = nlohmann::json::parse(argument, nullptr, false);
    // Text after the first string makes the parse fail, and a failed parse yields a discarded
    // value rather than an exception, which is_string() also refuses.
    require(value.is_string(), "console script argument is not one JSON string", script);
    // A JSON string can't carry ill-formed UTF-8, so only a well-formed message can be expected
    // back unchanged.
    if (fuzz::is_valid_utf8(message)) require(value.get<std::string>() == message, "console text changed", script);
    // The parse above accepts line breaks as whitespace around the string, so they need a check of
    // their own.
    require(script.find('\n') == std::string::npos && script.find('\r') == std::string::npos,
            "console script spans lines", script);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // take_line also moves input past the URL, so the message must be read from it afterwards.
    const std::string_view frame_url = fuzz::take_line(input);
    const std::string_view message = input;

    const auto call = parse_message_call(message, frame_url);
    if (!call) {
        require(!call.error().empty(), "empty decoder message");
        check_error_script(call.error());
        return 0;
    }

    // Only what the page may legally send gets through.
    const auto root = nlohmann::json::parse(message, nullptr, false);
    // Comes before the at() calls, which throw on anything but an object; a failed parse stops
    // here too.
    require(root.is_object(), "accepted a message that is not a JSON object");
    require(root.at("cmd").is_string() && root.at("cmd").get<std::string>() == call->command, "command");
    require(root.at("__VEYRA_INVOKE_KEY__") == call->invoke_key, "invoke key");
    // Compared at 64 bits, so 4294967297 can't pass for an id of 1 by wrapping; -1 and 1.0 are not
    // unsigned numbers.
    require(root.at("callback").is_number_unsigned() && root.at("callback").get<std::uint64_t>() == call->success_id,
            "success id");
    require(root.at("error").is_number_unsigned() && root.at("error").get<std::uint64_t>() == call->error_id,
            "error id");
    require(fuzz::is_valid_utf8(call->command), "command is not valid UTF-8");
    require(call->origin.buffer() == frame_url, "origin differs from the frame URL");
    for (const auto& [name, value] : call->headers.entries()) {
        require(is_token(name), "header name is not a token", name);
        // As unsigned char, bytes from 0x80 up count as above 0x20 instead of negative.
        for (unsigned char c : value)
            require(c == '\t' || (c >= 0x20 && c != 0x7F), "header value with a control byte", value);
    }

    // Every reply to an accepted call is one runCallback with one of the call's ids.
    const std::string prefix_ok = "window.__VEYRA_INTERNALS__.runCallback(" + std::to_string(call->success_id) + ", ";
    // The comma after the id keeps 1 from matching 12.
    const std::string prefix_error = "window.__VEYRA_INTERNALS__.runCallback(" + std::to_string(call->error_id) + ", ";
    const std::string refusal = "Command " + call->command + " not allowed by ACL";
    // dump() throws on ill-formed UTF-8, so this relies on the command check above.
    require(
        message_reply_script(*call, CallReply::error(refusal)) == prefix_error + nlohmann::json(refusal).dump() + ")",
        "refusal script");
    const std::string echoed = message_reply_script(*call, CallReply::ok_raw(call->command));
    require(echoed.starts_with(prefix_ok + "[") || echoed.starts_with(prefix_ok + "JSON.parse('["), "raw reply script",
            echoed);
    return 0;
}
