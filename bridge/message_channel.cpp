/*
 * Turns a posted JSON string into a `PageCall` and a `CallReply` into a script for the page.
 * `parse_message_call` takes the fields in a fixed order, with helpers that return either the
 * value or an error text, and stops at the first failure; that text can then go to
 * `message_parse_error_script`. `message_reply_script` renders the reply's value as JSON text and
 * passes it to the success or error callback whose id came with the call. The one state kept
 * between calls is the last parsed frame URL, held per thread.
 */
#include "bridge/message_channel.hpp"

#include <boost/url/parse.hpp>

#include "base/text.hpp"
#include "bridge/bounded_json.hpp"

namespace ambrel::bridge {

namespace {

using nlohmann::json;

// Measured on the rendered text, not on the raw data: 6000 zero bytes become 12001 characters and
// are over the limit. Only an object or array beyond it is handed to JSON.parse for its size; a
// long string stays inline.
constexpr std::size_t inline_reply_limit = 10240;

// Words a value for error messages: numbers and booleans show their value, as in "integer `7`",
// while strings, arrays and objects give only their type, so page content of any length stays out
// of the text.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + base::dump_json_replacing_invalid(value) + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + base::dump_json_replacing_invalid(value) + "`";
        case json::value_t::number_float: return "floating point `" + base::dump_json_replacing_invalid(value) + "`";
        case json::value_t::string: return "string";
        case json::value_t::array: return "array";
        case json::value_t::object: return "object";
        default: return "value";
    }
}

std::string invalid_type(std::string_view field, const json& value, std::string_view expected) {
    return "invalid type for `" + std::string(field) + "`: " + describe(value) + ", expected " + std::string(expected);
}

// The pointer refers into `object` and lasts only as long as that does. A member that is present
// but null counts as found; rejecting null is up to the caller.
std::expected<const json*, std::string> required_member(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return std::unexpected("missing field `" + std::string(name) + "`");
    return &*it;
}

std::expected<std::string, std::string> string_member(const json& object, const char* name) {
    auto member = required_member(object, name);
    if (!member) return std::unexpected(member.error());
    if (!(*member)->is_string()) return std::unexpected(invalid_type(name, **member, "a string"));
    return (*member)->get<std::string>();
}

std::expected<std::uint32_t, std::string> u32_member(const json& object, const char* name) {
    auto member = required_member(object, name);
    if (!member) return std::unexpected(member.error());
    const json& value = **member;
    // A value held as unsigned passes up to 4294967295. 4294967296 and -1 fall through to the
    // "invalid value" error, and 1.0, a float, to "invalid type".
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu) {
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return std::unexpected("invalid value for `" + std::string(name) + "`: " + describe(value) + ", expected u32");
    }
    return std::unexpected(invalid_type(name, value, "u32"));
}

std::expected<base::Headers, std::string> option_headers(const json& options) {
    base::Headers headers;
    const auto it = options.find("headers");
    // Missing and null both mean no headers; anything else but an object fails the whole call.
    if (it == options.end() || it->is_null()) return headers;
    if (!it->is_object()) return std::unexpected(invalid_type("headers", *it, "an object of strings"));
    for (const auto& [name, value] : it->items()) {
        if (!value.is_string()) return std::unexpected(invalid_type("headers." + name, value, "a string"));
        const auto& text = value.get_ref<const std::string&>();
        if (!base::is_http_token(name) || !base::is_visible_or_obs_text_header_value(text)) {
            return std::unexpected("invalid header `" + name + "` `" + text + "`");
        }
        headers.add(name, text);
    }
    return headers;
}

std::expected<base::Headers, std::string> parse_options(const json& message) {
    const auto it = message.find("options");
    if (it == message.end() || it->is_null()) return base::Headers{};
    if (!it->is_object()) return std::unexpected(invalid_type("options", *it, "an options object"));
    auto headers = option_headers(*it);
    if (!headers) return headers;
    // Only ever set by the page script; it changes nothing here.
    const auto blocked = it->find("customProtocolIpcBlocked");
    // A wrong type still fails the parse, although the value itself is not used.
    if (blocked != it->end() && !blocked->is_boolean()) {
        return std::unexpected(invalid_type("customProtocolIpcBlocked", *blocked, "a boolean"));
    }
    return headers;
}

// The JSON text that carries a reply's value into the page.
std::expected<std::string, std::string> reply_value_text(const CallReply& reply) {
    switch (reply.kind) {
        case CallReply::Kind::json:
            // The text goes into a script verbatim, so it must be JSON and nothing else.
            if (!json::accept(reply.data)) return std::unexpected("the reply is not valid JSON");
            return reply.data;
        case CallReply::Kind::raw: {
            std::string out = "[";
            for (std::size_t i = 0; i < reply.data.size(); ++i) {
                if (i > 0) out += ',';
                // Without the cast a byte such as 0xFF would print as -1 where char is signed;
                // bytes 0x00 0xFF give "[0,255]".
                out += std::to_string(static_cast<unsigned char>(reply.data[i]));
            }
            out += ']';
            return out;
        }
        case CallReply::Kind::failure: return base::dump_json_replacing_invalid(reply.failure);
    }
    return std::unexpected("the reply has no value");
}

// Whether a JSON text has an object member named "__proto__" (in any escaped spelling). In
// a script's object literal such a member sets the prototype instead of making a member, and
// two of them are a syntax error, so the reply would differ from what JSON.parse gives.
bool has_proto_member(std::string_view text) {
    struct Finder {
        bool found = false;
        bool null() { return true; }
        bool boolean(bool) { return true; }
        bool number_integer(json::number_integer_t) { return true; }
        bool number_unsigned(json::number_unsigned_t) { return true; }
        bool number_float(json::number_float_t, const json::string_t&) { return true; }
        bool string(json::string_t&) { return true; }
        bool binary(json::binary_t&) { return true; }
        bool start_object(std::size_t) { return true; }
        bool start_array(std::size_t) { return true; }
        bool key(json::string_t& name) {
            // Returning false stops the parse at the first match. `found` carries the answer,
            // which is why the result of `sax_parse` is ignored below.
            found = found || name == "__proto__";
            return !found;
        }
        bool end_object() { return true; }
        bool end_array() { return true; }
        bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }
    } finder;
    // Spares the parse when the name cannot occur: it must either contain "proto" literally or be
    // spelled with a backslash escape.
    if (text.find("proto") == std::string_view::npos && text.find('\\') == std::string_view::npos) return false;
    json::sax_parse(text.data(), text.data() + text.size(), &finder);
    return finder.found;
}

// `value` is pasted in unquoted, so it must already be a valid script expression; id 7 with `null`
// ends in "runCallback(7, null)".
std::string run_callback_script(std::uint32_t id, std::string_view value) {
    std::string script = "window.__VEYRA_INTERNALS__.runCallback(";
    script += std::to_string(id);
    script += ", ";
    script += value;
    script += ')';
    return script;
}

// The posting frame's URL parsed, or null when it is no URL. A page's calls come from the same
// frame one after another, so the last URL parsed on this thread is kept with its result.
const base::Url* frame_origin(std::string_view frame_url) {
    thread_local std::string last_url;
    thread_local std::optional<base::Url> last_origin;
    if (!last_origin || last_url != frame_url) {
        // Cleared before parsing, so a failed parse leaves no result behind and the same bad URL
        // is parsed again next time. `last_url` is set only after success, which keeps the pair in
        // step.
        last_origin.reset();
        const auto parsed = boost::urls::parse_uri(frame_url);
        if (!parsed) return nullptr;
        last_origin.emplace(*parsed);
        last_url.assign(frame_url);
    }
    // The pointer targets thread-local storage that the next different URL on this thread
    // replaces, so a caller must copy the value, as `parse_message_call` does.
    return &*last_origin;
}

}  // namespace

// The order of the steps fixes which error a message with several faults reports: command,
// callback ids, payload, options, key, then frame URL. The key is only extracted here; comparing
// it is left to the caller.
std::expected<PageCall, std::string> parse_message_call(std::string_view message, std::string_view frame_url) {
    try {
        auto parsed = parse_json_bounded(message);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        const json& root = *parsed;
        if (!root.is_object())
            return std::unexpected("invalid type: " + describe(root) + ", expected a call message object");

        PageCall call;
        auto command = string_member(root, "cmd");
        if (!command) return std::unexpected(std::move(command.error()));
        call.command = std::move(*command);

        auto success_id = u32_member(root, "callback");
        if (!success_id) return std::unexpected(std::move(success_id.error()));
        call.success_id = *success_id;

        auto error_id = u32_member(root, "error");
        if (!error_id) return std::unexpected(std::move(error_id.error()));
        call.error_id = *error_id;

        auto payload = required_member(root, "payload");
        if (!payload) return std::unexpected(std::move(payload.error()));
        // Any JSON type is accepted, null included. It is copied because `payload` points into the
        // const `root`.
        call.body = **payload;

        auto headers = parse_options(root);
        if (!headers) return std::unexpected(std::move(headers.error()));
        call.headers = std::move(*headers);

        auto key = string_member(root, "__VEYRA_INVOKE_KEY__");
        if (!key) return std::unexpected(std::move(key.error()));
        call.invoke_key = std::move(*key);

        // Frame URLs of single-page applications often carry a fragment, so a full URI is
        // accepted here, not only an absolute one.
        const base::Url* origin = frame_origin(frame_url);
        if (!origin) return std::unexpected(std::string("the posting frame's URL is not a valid URL"));
        call.origin = *origin;
        return call;
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::string message_parse_error_script(std::string_view message) {
    // Dumping the text as a JSON string quotes and escapes it, so a quote or line break in the
    // message cannot end the literal.
    return "console.error(" + base::dump_json_replacing_invalid(json(std::string(message))) + ")";
}

std::string message_reply_script(const PageCall& call, const CallReply& reply) {
    try {
        auto value = reply_value_text(reply);
        // A reply that cannot be rendered still settles the call: the error callback gets the
        // reason as a string.
        if (!value) return run_callback_script(call.error_id, base::dump_json_replacing_invalid(json(value.error())));
        const std::uint32_t id = reply.kind == CallReply::Kind::failure ? call.error_id : call.success_id;
        // Engines parse a large literal faster through JSON.parse than as script source. Raw
        // line breaks that JSON white space may hold become escapes in the quoted text.
        if ((value->size() > inline_reply_limit && (value->front() == '{' || value->front() == '[')) ||
            (reply.kind != CallReply::Kind::raw && has_proto_member(*value))) {
            // Raw replies skip the `__proto__` search because their text holds only numbers and
            // commas in brackets.
            return run_callback_script(id, "JSON.parse('" + base::escape_for_single_quotes(*value) + "')");
        }
        return run_callback_script(id, *value);
    } catch (const std::exception& error) {
        // This goes to the error callback even for a successful reply, since its value could not
        // be delivered.
        return run_callback_script(call.error_id, base::dump_json_replacing_invalid(json(std::string(error.what()))));
    }
}

}  // namespace ambrel::bridge
