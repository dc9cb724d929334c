// From a parsed call to both forms of its reply. The first byte picks the road:
//   'p' the rest is a scheme-channel request (the fuzz_ipc_request format),
//   'f' the rest is a message-channel message (frame URL, line feed, message),
//   'r' the rest is the JSON text of a successful reply, for the message reply script.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <boost/url/parse.hpp>

#include "base/text.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/message_channel.hpp"
#include "bridge/scheme_channel.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace ambrel;
using namespace ambrel::bridge;
using ambrel::fuzz::require;
using nlohmann::json;

namespace {

constexpr std::uint32_t stored_id = 5;
const std::string stored_item = "stored item";

const base::Url& base_address() {
    static const base::Url base(*boost::urls::parse_absolute_uri("https://app.ambrel.example/"));
    return base;
}

std::string script_for(std::uint32_t id, std::string_view value) {
    return "window.__VEYRA_INTERNALS__.runCallback(" + std::to_string(id) + ", " + std::string(value) + ")";
}

void check_dispatch(const PageCall& call) {
    const PermissionTable table;
    ChannelStore channels;
    channels.put(stored_id, stored_item);
    const Dispatcher dispatcher(base_address(), table, channels);
    const CallReply reply = dispatcher.dispatch(call, "main", "main");

    // What the empty table allows, written out from the documented outcomes.
    const bool local = classify_page(call.origin, base_address()) == PageKind::local;
    const bool family = call.command.starts_with("plugin:");
    if (call.command == channel_fetch_command) {
        const auto header = call.headers.get(channel_id_header);
        const auto id =
            header && base::is_visible_ascii_header_value(*header) ? base::parse_decimal_u32(*header) : std::nullopt;
        if (!id) {
            require(reply.kind == CallReply::Kind::failure && reply.failure == "missing channel id header",
                    "fetch without id");
        } else if (*id == stored_id) {
            require(reply.kind == CallReply::Kind::raw && reply.data == stored_item, "fetch of the stored item");
        } else {
            require(reply.kind == CallReply::Kind::failure && reply.failure == "data not found",
                    "fetch of a missing item");
        }
    } else {
        const std::string expected =
            "Command " + call.command + (!family && local ? " not found" : " not allowed by ACL");
        require(reply.kind == CallReply::Kind::failure && reply.failure == expected, "refusal text", call.command);
    }

    // Scheme channel form.
    const base::HttpResponse response = encode_scheme_reply(reply);
    require(response.status == 200, "reply status");
    require(response.headers.get("Access-Control-Allow-Origin") == "*", "reply without CORS origin");
    require(response.headers.get("Veyra-Response") == (reply.kind == CallReply::Kind::failure ? "error" : "ok"),
            "verdict");
    if (reply.kind == CallReply::Kind::failure) {
        require(response.headers.get("Content-Type") == "application/json", "failure content type");
        require(json::parse(response.body, nullptr, false) == reply.failure, "failure body", response.body);
    } else {
        require(response.body == reply.data, "raw body");
    }

    // Message channel form.
    const std::string script = message_reply_script(call, reply);
    if (reply.kind == CallReply::Kind::failure) {
        require(script == script_for(call.error_id, response.body), "failure script", script);
    } else {
        require(script.starts_with(script_for(call.success_id, "").substr(0, 41)), "success script", script);
    }
}

// Whether any object in `value` has a member "__proto__"; without recursion, as inputs nest deep.
bool has_proto_member(const json& value) {
    std::vector<const json*> pending{&value};
    while (!pending.empty()) {
        const json* item = pending.back();
        pending.pop_back();
        if (item->is_object() && item->contains("__proto__")) return true;
        if (item->is_structured()) {
            for (const auto& child : *item) pending.push_back(&child);
        }
    }
    return false;
}

// Any JSON text a command might return reaches the page as exactly that value.
void check_reply_script(std::string_view text) {
    PageCall call;
    call.success_id = 1;
    call.error_id = 2;
    const std::string script = message_reply_script(call, CallReply::ok_json(std::string(text)));
    if (!json::accept(text)) {
        require(script == script_for(2, "\"the reply is not valid JSON\""), "invalid JSON reply", script);
        return;
    }
    const std::string prefix = "window.__VEYRA_INTERNALS__.runCallback(1, ";
    require(script.starts_with(prefix) && script.ends_with(")"), "reply script shape", script);
    const std::string_view value = std::string_view(script).substr(prefix.size(), script.size() - prefix.size() - 1);
    if (value.starts_with("JSON.parse(")) {
        std::string unquoted;
        require(value.ends_with(")"), "JSON.parse call", script);
        require(fuzz::unquote_single(value.substr(11, value.size() - 12), unquoted), "quoted literal", script);
        require(unquoted == text, "quoted literal does not give back the reply", script);
    } else {
        require(value == text, "inline reply changed", script);
        // As script source a "__proto__" member would set a prototype (or, twice, not parse).
        require(!has_proto_member(json::parse(text)), "inline reply with a __proto__ member", script);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char road = static_cast<char>(data[0]);
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (road) {
        case 'p': {
            auto call = parse_scheme_call(fuzz::read_request(input));
            if (call) check_dispatch(*call);
            break;
        }
        case 'f': {
            const std::string_view frame_url = fuzz::take_line(input);
            auto call = parse_message_call(input, frame_url);
            if (call) check_dispatch(*call);
            break;
        }
        case 'r': check_reply_script(input); break;
        default: break;
    }
    return 0;
}
