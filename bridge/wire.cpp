/*
 * Translates between page calls and their two transports: HTTP-like requests to a URL scheme, and
 * JSON messages answered by a script run in the page. On the first, ipc_method_response settles
 * methods other than POST, parse_ipc_call builds a PageCall and encode_ipc_reply turns the
 * CallReply into a response; on the second, parse_fallback_message and fallback_reply_script do
 * the same work. Both parsers only copy the invoke key into the call, so the caller has to compare
 * it with invoke_key_matches before acting on the call. The functions share no mutable state, and
 * both parsers turn standard exceptions into error results.
 */
#include "bridge/wire.hpp"

#include <vector>

#include <boost/url/parse.hpp>

namespace ambrel::bridge {

namespace {

using nlohmann::json;

// These are compared with the result of media_type_essence, which is lowercase, so they must stay
// lowercase too.
constexpr std::string_view json_type = "application/json";
constexpr std::string_view octet_stream_type = "application/octet-stream";
constexpr std::string_view text_plain = "text/plain";
// Measured on the JSON text, not on the reply's own bytes. A raw reply of 4000 bytes of value 255
// becomes 16001 characters of digits, commas and brackets, and so counts as large.
constexpr std::size_t inline_reply_limit = 10240;

std::string dump_json(const json& value) {
    // Page input may hold invalid UTF-8; replacing it keeps the dump from throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// --- Responses ------------------------------------------------------------------------------

HttpResponse with_cors(HttpResponse response) {
    // Pages of any origin call the scheme, and their script must be able to read the verdict.
    response.headers.set("Access-Control-Allow-Origin", "*");
    // Without this a page of another origin could not read the header, and could not tell a failed
    // call from a successful one: encode_ipc_reply answers both with status 200.
    response.headers.set("Access-Control-Expose-Headers", "Veyra-Response");
    return response;
}

// Goes through with_cors like every other response here, so the page's script can read why its
// call was refused.
HttpResponse text_response(int status, std::string message) {
    HttpResponse response;
    response.status = status;
    response.headers.set("Content-Type", std::string(text_plain));
    response.body = std::move(message);
    return with_cors(std::move(response));
}

// --- Text helpers ---------------------------------------------------------------------------

int hex_value(char c) {
    // A result of -1 marks a character that is no hex digit; percent_decode_lossy then leaves the
    // "%" as it was written.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ASCII only and independent of the locale, which is enough here because media type tokens hold
// nothing else.
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower(c);
    return out;
}

// The characters HTTP allows in a token. Separators such as "/", ";", "=" and the double quote are
// not among them, which is what ends each take_token in media_type_essence.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    // An empty text is refused, so a header without a name does not pass option_headers.
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// Bytes a header value may carry: tab, visible ASCII and obs-text; never CR, LF, NUL or DEL.
bool is_valid_header_value(std::string_view value) {
    // Read as unsigned, so bytes from 0x80 up are not taken for negative numbers and refused as
    // control characters.
    for (unsigned char b : value) {
        if (b == '\t') continue;
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

// Appends valid UTF-8 from `bytes`, turning each maximal ill-formed subpart into U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // The lead byte fixes how many bytes follow and narrows the range of the first of them.
        // The narrowed ranges shut out overlong forms (after E0 and F0), surrogates (after ED) and
        // code points above U+10FFFF (after F4). Stray continuation bytes and the leads C0, C1 and
        // F5 to FF match no branch and are replaced one by one.
        int trailing = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trailing = 1;
        } else if (lead == 0xE0) {
            trailing = 2, low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            trailing = 2;
        } else if (lead == 0xED) {
            trailing = 2, high = 0x9F;
        } else if (lead == 0xF0) {
            trailing = 3, low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            trailing = 3;
        } else if (lead == 0xF4) {
            trailing = 3, high = 0x8F;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        // Only the first following byte has the narrowed range; later ones take the plain 80 to
        // BF. For E2 82 41 the loop stops at 41, so E2 82 becomes one U+FFFD and 41 is read again
        // as "A".
        for (int k = 0; k < trailing; ++k, ++j) {
            const unsigned char lo = k == 0 ? low : 0x80;
            const unsigned char hi = k == 0 ? high : 0xBF;
            if (j >= n || static_cast<unsigned char>(bytes[j]) < lo || static_cast<unsigned char>(bytes[j]) > hi) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(bytes.substr(i, j - i));
        } else {
            // The byte that broke the sequence is not consumed: it may start the next one.
            out += replacement;
        }
        // Always past the lead byte, since j starts at i + 1, so the outer loop makes progress on
        // broken input too.
        i = j;
    }
}

// The path of a URL reference as written, without query or fragment.
std::string_view raw_url_path(std::string_view url) {
    std::size_t pos = 0;
    const std::size_t colon = url.find(':');
    const std::size_t delimiter = url.find_first_of("/?#");
    // A colon counts as the end of a scheme only when it comes before any "/", "?" or "#"; in
    // "/a:b" it belongs to the path.
    if (colon != std::string_view::npos && colon > 0 && (delimiter == std::string_view::npos || colon < delimiter)) {
        pos = colon + 1;
    }
    if (url.substr(pos).starts_with("//")) {
        const std::size_t authority_end = url.find_first_of("/?#", pos + 2);
        // With nothing after the authority pos becomes the size of the URL, and the path comes out
        // empty.
        pos = authority_end == std::string_view::npos ? url.size() : authority_end;
    }
    const std::size_t path_end = url.find_first_of("?#", pos);
    return url.substr(pos, path_end == std::string_view::npos ? std::string_view::npos : path_end - pos);
}

// --- Media types ----------------------------------------------------------------------------

// type "/" subtype *( OWS ";" OWS [ token "=" ( token / quoted-string ) ] ), surrounding OWS
// allowed. Returns the essence in lowercase, or nullopt when the text is no media type.
std::optional<std::string> media_type_essence(std::string_view text) {
    while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);

    // The lambdas below share this position. Both stop at the end of the text, and take_token
    // returns an empty view, without moving, when no token starts there.
    std::size_t i = 0;
    auto take_token = [&]() {
        const std::size_t start = i;
        while (i < text.size() && is_token_char(text[i])) ++i;
        return text.substr(start, i - start);
    };
    auto skip_ows = [&]() {
        while (i < text.size() && is_ows(text[i])) ++i;
    };

    const std::string_view type = take_token();
    if (type.empty() || i >= text.size() || text[i] != '/') return std::nullopt;
    ++i;
    const std::string_view subtype = take_token();
    if (subtype.empty()) return std::nullopt;

    skip_ows();
    // Each round starts at a ";" and handles one parameter. Empty parameters pass, as in
    // "text/plain;;", while a name without "=" makes the whole text invalid. The parameters are
    // checked but not returned: "Application/JSON; charset=utf-8" gives "application/json".
    while (i < text.size()) {
        if (text[i] != ';') return std::nullopt;
        ++i;
        skip_ows();
        if (i >= text.size()) break;
        if (text[i] == ';') continue;
        if (take_token().empty() || i >= text.size() || text[i] != '=') return std::nullopt;
        ++i;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '\\') {
                    // Skips the escaped character, so an escaped quote does not close the string.
                    // A backslash at the very end moves i past the text, which ends the loop with
                    // the string still unclosed.
                    i += 2;
                } else if (text[i] == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    ++i;
                }
            }
            if (!closed) return std::nullopt;
        } else if (take_token().empty()) {
            return std::nullopt;
        }
        skip_ows();
    }
    return lowercase(type) + "/" + lowercase(subtype);
}

// --- Bounded JSON -------------------------------------------------------------------------------

// Builds the DOM from SAX events on an explicit stack, and stops once nesting passes the cap.
class BoundedDomBuilder {
public:
    // The root is filled in place and must outlive the builder. After a failed parse it may hold
    // part of a document, so parse_json_bounded returns it only on success.
    explicit BoundedDomBuilder(json& root) : m_root(root) {}

    // A handler's return value tells the parser whether to go on. Scalars always continue; only
    // open and parse_error stop it.
    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool value) { return scalar(json(value)); }
    bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return scalar(json(value)); }
    bool string(json::string_t& value) { return scalar(json(std::move(value))); }
    bool binary(json::binary_t& value) { return scalar(json(std::move(value))); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool key(json::string_t& name) {
        // Creates the member at once, as null, and remembers where its value goes. A repeated name
        // finds the existing member, so the last value wins: {"a":1,"a":2} gives 2.
        m_member = &(*m_stack.back())[name];
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const json::exception& error) {
        std::string_view text = error.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest reads well.
        if (text.starts_with("[json.exception.")) {
            const std::size_t end = text.find("] ");
            if (end != std::string_view::npos) text.remove_prefix(end + 2);
        }
        // Also keeps the parser from going on: the text is stored here and the false below ends
        // the parse, after which parse_json_bounded picks the text up through error().
        m_error = std::string(text);
        return false;
    }

    [[nodiscard]] const std::string& error() const { return m_error; }

private:
    bool scalar(json value) {
        insert(std::move(value));
        return true;
    }

    // Puts a value where the document stands: at the root, at the end of the open array, or in the
    // member named last. The returned address is that of the stored value, which open needs to
    // make a new container the current one.
    json* insert(json value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_member = std::move(value);
        return m_member;
    }
    bool open(json::value_t type) {
        // Checked before the container is stored, so exactly max_json_depth nested containers are
        // accepted and the next one stops the parse. Scalars do not count as a level.
        if (m_stack.size() >= max_json_depth) {
            m_error = "JSON nesting is deeper than " + std::to_string(max_json_depth) + " levels";
            return false;
        }
        // The addresses on the stack stay valid because a parent gains no elements while one of
        // its children is open; by the time it grows, the child's address has been popped.
        m_stack.push_back(insert(json(type)));
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }

    // The document being built; not owned.
    json& m_root;
    // The containers still open, outermost first. Empty before the root value and again after a
    // root container closes.
    std::vector<json*> m_stack;
    // Where the next value goes when the innermost container is an object. Set by key and read by
    // insert before another key can replace it, so it need not be restored when a nested object
    // closes.
    json* m_member = nullptr;
    // Empty until the nesting cap or a syntax error stops the parse.
    std::string m_error;
};

// --- Fallback message fields --------------------------------------------------------------------

std::string describe(const json& value) {
    // Numbers and booleans are shown with their value, but strings, arrays and objects only by
    // kind, which keeps messages short and leaves page text out of them.
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + dump_json(value) + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + dump_json(value) + "`";
        case json::value_t::number_float: return "floating point `" + dump_json(value) + "`";
        case json::value_t::string: return "string";
        case json::value_t::array: return "array";
        case json::value_t::object: return "object";
        default: return "value";
    }
}

std::string invalid_type(std::string_view field, const json& value, std::string_view expected) {
    return "invalid type for `" + std::string(field) + "`: " + describe(value) + ", expected " + std::string(expected);
}

// Tests presence only: a member that is null counts as there. That is how a call may carry a null
// payload. The returned pointer refers into the given object and is valid only as long as that
// object is.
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
    // The parser stores non-negative integers as unsigned, so this accepts 0 to 4294967295.
    // Integers that fail it, such as -1 or 4294967296, get the "invalid value" message, while 1.0
    // is a floating point number and gets "invalid type".
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu) {
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return std::unexpected("invalid value for `" + std::string(name) + "`: " + describe(value) + ", expected u32");
    }
    return std::unexpected(invalid_type(name, value, "u32"));
}

std::expected<Headers, std::string> option_headers(const json& options) {
    Headers headers;
    const auto it = options.find("headers");
    // An absent member and a null both mean no headers; any other type than an object is an error.
    if (it == options.end() || it->is_null()) return headers;
    if (!it->is_object()) return std::unexpected(invalid_type("headers", *it, "an object of strings"));
    for (const auto& [name, value] : it->items()) {
        if (!value.is_string()) return std::unexpected(invalid_type("headers." + name, value, "a string"));
        const auto& text = value.get_ref<const std::string&>();
        // Names must be tokens and values free of control characters other than tab, so headers
        // from a message cannot carry a line break. One bad header fails the whole call.
        if (!is_token(name) || !is_valid_header_value(text)) {
            return std::unexpected("invalid header `" + name + "` `" + text + "`");
        }
        headers.add(name, text);
    }
    return headers;
}

std::expected<Headers, std::string> parse_options(const json& message) {
    const auto it = message.find("options");
    if (it == message.end() || it->is_null()) return Headers{};
    if (!it->is_object()) return std::unexpected(invalid_type("options", *it, "an options object"));
    auto headers = option_headers(*it);
    if (!headers) return headers;
    // Only ever set by the page script; it changes nothing here.
    const auto blocked = it->find("customProtocolIpcBlocked");
    // Stricter than the checks above: a null passes as absent for "options" and "headers", but
    // here it is refused.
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
            // Bytes become an array of numbers, so the bytes 01 FF give "[1,255]" and no bytes
            // give "[]". The cast to unsigned keeps FF from coming out as -1.
            std::string out = "[";
            for (std::size_t i = 0; i < reply.data.size(); ++i) {
                if (i > 0) out += ',';
                out += std::to_string(static_cast<unsigned char>(reply.data[i]));
            }
            out += ']';
            return out;
        }
        case CallReply::Kind::failure: return dump_json(reply.failure);
    }
    return std::unexpected("the reply has no value");
}

// A JSON text inside a single-quoted script string. JSON whitespace may include raw line
// breaks, which would end the string literal early, so those are written as escapes.
std::string single_quoted(std::string_view text) {
    // The script engine undoes these escapes before JSON.parse sees the text. A JSON escape such
    // as \n, two characters, is therefore written as \\n and arrives as \n again, and an
    // apostrophe is written as \' so that it does not end the literal.
    std::string out;
    out.reserve(text.size() + 16);
    out += '\'';
    for (char c : text) {
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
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
            // Returning false ends the parse at the first hit. The parser hands over names already
            // unescaped, so one comparison covers every spelling.
            found = found || name == "__proto__";
            return !found;
        }
        bool end_object() { return true; }
        bool end_array() { return true; }
        bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }
    } finder;
    // A cheap filter that spares most replies a second parse: without an escape the name must
    // appear literally, and any escaped spelling needs a backslash.
    if (text.find("proto") == std::string_view::npos && text.find('\\') == std::string_view::npos) return false;
    // The result is not needed: the parse is also cut short on purpose when the name is found, and
    // the answer is in found.
    json::sax_parse(text.data(), text.data() + text.size(), &finder);
    return finder.found;
}

// The value is placed as is, so it must already be a complete script expression. Id 7 with the
// value {"a":1} gives a call with the arguments 7, {"a":1}.
std::string run_callback_script(std::uint32_t id, std::string_view value) {
    std::string script = "window.__VEYRA_INTERNALS__.runCallback(";
    script += std::to_string(id);
    script += ", ";
    script += value;
    script += ')';
    return script;
}

std::expected<std::string_view, HttpResponse> header_text(const Headers& headers, std::string_view name,
                                                          std::string_view missing, std::string_view not_a_string) {
    // A missing header and one with unreadable bytes get different messages. An empty value passes
    // both tests. The result is a view, which the caller copies if it has to outlast the headers.
    const auto value = headers.get(name);
    if (!value) return std::unexpected(text_response(500, std::string(missing)));
    if (!is_visible_header_text(*value)) return std::unexpected(text_response(500, std::string(not_a_string)));
    return *value;
}

std::expected<std::uint32_t, HttpResponse> id_header(const Headers& headers, std::string_view name,
                                                     std::string_view label) {
    // The messages are built only for a failing call: every call runs this twice.
    const auto value = headers.get(name);
    if (!value) return std::unexpected(text_response(500, "missing " + std::string(name) + " header"));
    const auto failure = [&](std::string_view what) {
        return std::unexpected(
            text_response(500, "Veyra " + std::string(label) + " header value must be " + std::string(what)));
    };
    // parse_callback_id would refuse such bytes as well; testing them first only selects the
    // message. A value like "abc" passes here and fails the next test as not numeric.
    if (!is_visible_header_text(*value)) return failure("a string");
    const auto id = parse_callback_id(*value);
    if (!id) return failure("a numeric string");
    return *id;
}

}  // namespace

// --- Shared helpers ----------------------------------------------------------------------------

std::string percent_decode_lossy(std::string_view text) {
    // Works in two passes, because one character may be spread over several escapes: "%E2%82%AC"
    // has to become three bytes before they can be read as one UTF-8 character. Checking each byte
    // alone would give three U+FFFD.
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits behind it, as in "%zz" or a closing "%4", is kept
        // literally. A "+" is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(out, bytes);
    return out;
}

std::string command_from_ipc_url(std::string_view url) {
    // The path is cut out before decoding, so an escaped "?" or "#" ends up in the command instead
    // of ending it. Only one leading slash is removed: "//greet" as a path would give "/greet".
    std::string_view path = raw_url_path(url);
    if (path.starts_with('/')) path.remove_prefix(1);
    return percent_decode_lossy(path);
}

std::optional<std::uint32_t> parse_callback_id(std::string_view text) {
    // One leading "+" is allowed, so "+5" gives 5, while "+" alone is refused as empty. Leading
    // zeros are fine: "007" gives 7.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after every digit, so the 64-bit value stays far from overflowing however long
        // the text is. "4294967295" is the largest id accepted.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool is_visible_header_text(std::string_view value) {
    for (char c : value) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned they fail the second. Either way they are refused, unlike in
        // is_valid_header_value, which lets them through.
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

std::expected<nlohmann::json, std::string> parse_json_bounded(std::string_view text) {
    try {
        json root;
        BoundedDomBuilder builder(root);
        // The whole text has to be one JSON value, so anything but whitespace after it is an
        // error, and so is an empty text. The builder has the reason in both of its failure cases;
        // the general message covers a stop without one.
        if (!json::sax_parse(text.data(), text.data() + text.size(), &builder)) {
            return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
        }
        return root;
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// --- Primary channel ------------------------------------------------------------------------------

std::optional<HttpResponse> ipc_method_response(const HttpRequest& request) {
    // No response means the request is a call and goes on to parse_ipc_call. The comparison is
    // exact, so "post" gets the 405 below.
    if (request.method == "POST") return std::nullopt;
    if (request.method == "OPTIONS") {
        HttpResponse response;
        response.status = 200;
        // Lets the browser's preflight pass for the custom headers that a call carries. POST needs
        // no permission of its own, because CORS allows it without one.
        response.headers.set("Access-Control-Allow-Headers", "*");
        return with_cors(std::move(response));
    }
    return text_response(405, "only POST and OPTIONS are allowed");
}

std::expected<PageCall, HttpResponse> parse_ipc_call(HttpRequest request) {
    try {
        PageCall call;
        // The checks run in a fixed order, and the first that fails decides the response: content
        // type syntax, key, origin, the two ids, and last the content type's support and the body.
        // A JSON body is thus parsed only once the headers are found well-formed.
        call.command = command_from_ipc_url(request.url);

        // The default for a request whose Content-Type is missing or not readable text: its body
        // is passed on as raw bytes. A readable value that is no media type is an error instead.
        std::string content_type(octet_stream_type);
        if (const auto value = request.headers.get("Content-Type"); value && is_visible_header_text(*value)) {
            auto essence = media_type_essence(*value);
            if (!essence) return std::unexpected(text_response(500, "unknown content type"));
            content_type = std::move(*essence);
        }

        auto key = header_text(request.headers, "Veyra-Invoke-Key", "missing Veyra-Invoke-Key header",
                               "Veyra invoke key header value must be a string");
        if (!key) return std::unexpected(std::move(key.error()));
        // Copied now, because header_text returns only a view and the headers are moved away at
        // the end.
        call.invoke_key = std::string(*key);

        auto origin =
            header_text(request.headers, "Origin", "missing Origin header", "Origin header value must be a string");
        if (!origin) return std::unexpected(std::move(origin.error()));
        // An absolute URI has a scheme and no fragment. The value "null", which browsers send for
        // an opaque origin, has no scheme and is refused here.
        const auto origin_url = boost::urls::parse_absolute_uri(*origin);
        if (!origin_url) return std::unexpected(text_response(500, "Origin header is not a valid URL"));
        call.origin = Url(*origin_url);

        auto success_id = id_header(request.headers, "Veyra-Callback", "callback");
        if (!success_id) return std::unexpected(std::move(success_id.error()));
        call.success_id = *success_id;

        auto error_id = id_header(request.headers, "Veyra-Error", "error");
        if (!error_id) return std::unexpected(std::move(error_id.error()));
        call.error_id = *error_id;

        if (content_type == octet_stream_type) {
            call.body = RawBytes{std::move(request.body)};
        } else if (content_type == json_type) {
            if (request.body.empty()) {
                // A call without arguments: an empty body is not valid JSON, so it is taken as an
                // empty object instead of going to the parser.
                call.body = json::object();
            } else {
                auto body = parse_json_bounded(request.body);
                if (!body) return std::unexpected(text_response(500, std::move(body.error())));
                call.body = std::move(*body);
            }
        } else {
            return std::unexpected(text_response(500, "content type " + content_type + " is not implemented"));
        }

        // Has to come after the last header lookup above, since it empties the request's headers.
        call.headers = std::move(request.headers);
        return call;
    } catch (const std::exception& error) {
        return std::unexpected(text_response(500, error.what()));
    }
}

IpcRequestOutcome handle_ipc_request(const HttpRequest& request) {
    // Must come first: an OPTIONS request lacks the headers of a call, and parse_ipc_call would
    // answer it with an error.
    if (auto answer = ipc_method_response(request)) return std::move(*answer);
    // The request is const here, so this copies it, body included. A caller that no longer needs
    // its request can run the two steps itself and move it into parse_ipc_call.
    auto call = parse_ipc_call(request);
    if (!call) return std::move(call.error());
    return std::move(*call);
}

HttpResponse webview_missing_response() { return text_response(500, "failed to acquire webview reference"); }

HttpResponse encode_ipc_reply(const CallReply& reply) {
    HttpResponse response;
    // A failed command also gets 200, since the transport itself worked; the verdict is in the
    // response header set at the end. Errors found before a command runs use 405 or 500.
    response.status = 200;
    switch (reply.kind) {
        case CallReply::Kind::json:
            response.headers.set("Content-Type", std::string(json_type));
            response.body = reply.data;
            break;
        case CallReply::Kind::raw:
            response.headers.set("Content-Type", std::string(octet_stream_type));
            response.body = reply.data;
            break;
        case CallReply::Kind::failure:
            response.headers.set("Content-Type", std::string(json_type));
            // A failure is held as a JSON value and written out here, while the data of the other
            // two kinds is sent unchanged and unchecked.
            response.body = dump_json(reply.failure);
            break;
    }
    response.headers.set("Veyra-Response", reply.kind == CallReply::Kind::failure ? "error" : "ok");
    return with_cors(std::move(response));
}

// --- Fallback channel -----------------------------------------------------------------------------

std::expected<PageCall, std::string> parse_fallback_message(std::string_view message, std::string_view frame_url) {
    try {
        auto parsed = parse_json_bounded(message);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        // A reference into parsed, which has to stay alive until the last member has been read.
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
        // Copied, because root is const. The member must be present, but null and every other JSON
        // type are accepted.
        call.body = **payload;

        auto headers = parse_options(root);
        if (!headers) return std::unexpected(std::move(headers.error()));
        call.headers = std::move(*headers);

        auto key = string_member(root, "__VEYRA_INVOKE_KEY__");
        if (!key) return std::unexpected(std::move(key.error()));
        // The key is read late, so a message with several mistakes reports an earlier one first.
        // It is only stored, not compared.
        call.invoke_key = std::move(*key);

        // Frame URLs of single-page applications often carry a fragment, so a full URI is
        // accepted here, not only an absolute one.
        const auto origin = boost::urls::parse_uri(frame_url);
        // The URL comes from the caller, not from the message, so a page cannot state its origin
        // in the JSON. A scheme is still required; a relative URL ends here.
        if (!origin) return std::unexpected(std::string("the posting frame's URL is not a valid URL"));
        call.origin = Url(*origin);
        return call;
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::string fallback_parse_error_script(std::string_view message) {
    // Written as a JSON string, which is also a valid script string, so quotes and line breaks in
    // the message cannot end the literal.
    return "console.error(" + dump_json(json(std::string(message))) + ")";
}

std::string fallback_reply_script(const PageCall& call, const CallReply& reply) {
    try {
        auto value = reply_value_text(reply);
        // A reply that cannot be put into a script still answers the call, through its error
        // callback, so that the page is not left waiting.
        if (!value) return run_callback_script(call.error_id, dump_json(json(value.error())));
        const std::uint32_t id = reply.kind == CallReply::Kind::failure ? call.error_id : call.success_id;
        // Engines parse a large literal faster through JSON.parse than as script source.
        if ((value->size() > inline_reply_limit && (value->front() == '{' || value->front() == '[')) ||
            (reply.kind != CallReply::Kind::raw && has_proto_member(*value))) {
            // Used for large objects and arrays and for texts with a "__proto__" member of any
            // size. Raw replies skip the search for that name, as their text is only digits,
            // commas and brackets.
            return run_callback_script(id, "JSON.parse(" + single_quoted(*value) + ")");
        }
        // JSON text is placed directly as a script expression, which is why reply_value_text
        // checks it first.
        return run_callback_script(id, *value);
    } catch (const std::exception& error) {
        return run_callback_script(call.error_id, dump_json(json(std::string(error.what()))));
    }
}

// --- Invoke key ---------------------------------------------------------------------------------

bool invoke_key_matches(std::string_view sent, std::string_view process_key) {
    // The length is compared openly; only the contents are compared without an early exit.
    if (sent.size() != process_key.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Collects the differing bits of all bytes instead of stopping at the first mismatch, so
        // the time taken does not tell how many leading characters were right.
        difference |= static_cast<unsigned char>(sent[i] ^ process_key[i]);
    }
    return difference == 0;
}

std::string invoke_key_mismatch_line(const PageCall& call, std::string_view process_key) {
    constexpr std::size_t max_shown = 80;
    std::string shown;
    for (char c : call.command.substr(0, max_shown)) {
        // Anything but printable ASCII becomes "?", so a command name cannot break the log line or
        // add one. A name of 100 bytes shows its first 80 and then "...".
        shown += (c >= 0x20 && c <= 0x7E) ? c : '?';
    }
    if (call.command.size() > max_shown) shown += "...";
    // A page can put any text in the command name, keys included: then the name is left out.
    auto contains = [](std::string_view text, std::string_view key) {
        // An empty key is skipped, because every text contains the empty text and the name would
        // then always be left out.
        return !key.empty() && text.find(key) != std::string_view::npos;
    };
    // The whole command is searched, so a key that the cut at 80 would split is found too. The
    // shown text is searched as well, since the "?" and "..." put into it can form text the
    // command did not have.
    const bool reveals = contains(call.command, call.invoke_key) || contains(call.command, process_key) ||
                         contains(shown, call.invoke_key) || contains(shown, process_key);
    // An empty command name takes this form too, since there is nothing to show.
    if (shown.empty() || reveals) return "ambrel-desktop: dropped a page call whose invoke key did not match";
    return "ambrel-desktop: dropped a call to " + shown + " whose invoke key did not match";
}

}  // namespace ambrel::bridge
