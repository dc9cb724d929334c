/*
 * Checks how calls from a page are decoded and how replies are encoded, over two channels:
 * HTTP-style requests to the ipc scheme, and JSON text messages answered with scripts. For the
 * first, a valid request is altered in one part and handle_ipc_request must give either a PageCall
 * or a finished HttpResponse. For the second, parse_fallback_message gives a call or an error
 * text, and fallback_reply_script turns a CallReply into script source. Many tests loop over a
 * table with SCOPED_TRACE, so a failure names its row. Messages are mostly compared whole, so a
 * change of wording has to be made here too.
 */
#include "bridge/wire.hpp"
#include "base/text.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace ambrel::bridge {
namespace {

using nlohmann::json;

// The three UTF-8 bytes of U+FFFD, which the decoder puts in place of bytes that are not valid
// UTF-8.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The baseline that tests alter one part at a time, so a rejection can be put down to that part.
// The callback ids differ, 11 and 12, so that a mix-up of success and error would show. In the
// URL, %3A stands for ":" and %7C for "|".
HttpRequest valid_request() {
    HttpRequest request;
    request.method = "POST";
    request.url = "ipc://localhost/plugin%3Awindow%7Ctitle";
    request.headers = {
        {"Content-Type", "application/json"},
        {"Veyra-Invoke-Key", "key-0123456789abcdef"},
        {"Origin", "https://app.ambrel.example"},
        {"Veyra-Callback", "11"},
        {"Veyra-Error", "12"},
    };
    request.body = R"({"a":1})";
    return request;
}

// Without the first header a browser keeps the response from a script of another origin; without
// the second the script gets the body but cannot read Veyra-Response. Rejections need both as much
// as successes do, or the page would never see the reason.
void expect_cors(const HttpResponse& response) {
    EXPECT_EQ(response.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(response.headers.get("Access-Control-Expose-Headers"), "Veyra-Response");
}

// Parses through the public entry point and returns the 500 body, or "" when it parsed.
std::string primary_error(const HttpRequest& request) {
    auto outcome = handle_ipc_request(request);
    // Rejections are expected to have a body, so "" is free to mean "parsed", and a request that
    // is wrongly accepted fails the caller's comparison with a message.
    if (std::holds_alternative<PageCall>(outcome)) return "";
    const auto& response = std::get<HttpResponse>(outcome);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.headers.get("Content-Type"), "text/plain");
    expect_cors(response);
    return response.body;
}

// A rejection is recorded as a failure together with its body, and an empty PageCall is returned.
// The caller's own checks then still run, instead of std::get throwing and hiding the reason.
PageCall primary_call(const HttpRequest& request) {
    auto outcome = handle_ipc_request(request);
    if (auto* response = std::get_if<HttpResponse>(&outcome)) ADD_FAILURE() << "rejected: " << response->body;
    return std::holds_alternative<PageCall>(outcome) ? std::move(std::get<PageCall>(outcome)) : PageCall{};
}

TEST(IpcRequest, MethodsOtherThanPostAreAnsweredAtOnce) {
    // The request has no headers at all: a preflight is sent before the real call and does not
    // carry its custom headers, so the answer may depend on the method alone.
    const auto options = ipc_method_response({"OPTIONS", "ipc://localhost/x", {}, ""});
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->status, 200);
    EXPECT_EQ(options->body, "");
    EXPECT_EQ(options->headers.get("Access-Control-Allow-Headers"), "*");
    expect_cors(*options);

    // Lower-case "post" is in the list because HTTP methods are case-sensitive; it must be refused
    // like any other method.
    for (const char* method : {"GET", "PUT", "DELETE", "post"}) {
        SCOPED_TRACE(method);
        // Everything but the method is valid, so the 405 can only come from the method check.
        HttpRequest request = valid_request();
        request.method = method;
        auto outcome = handle_ipc_request(request);
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
        const auto& response = std::get<HttpResponse>(outcome);
        EXPECT_EQ(response.status, 405);
        EXPECT_EQ(response.headers.get("Content-Type"), "text/plain");
        EXPECT_EQ(response.body, "only POST and OPTIONS are allowed");
        expect_cors(response);
    }

    // An empty optional means that the method settles nothing and that parsing goes on.
    EXPECT_FALSE(ipc_method_response(valid_request()).has_value());
}

TEST(IpcRequest, ParsesAWellFormedCall) {
    const HttpRequest request = valid_request();
    const PageCall call = primary_call(request);
    EXPECT_EQ(call.command, "plugin:window|title");
    EXPECT_EQ(call.success_id, 11u);
    EXPECT_EQ(call.error_id, 12u);
    EXPECT_EQ(call.invoke_key, "key-0123456789abcdef");
    // The origin keeps the text it was sent with; no trailing slash is added when it is parsed as
    // a URL.
    EXPECT_EQ(call.origin.buffer(), "https://app.ambrel.example");
    EXPECT_EQ(call.body, CallBody(json{{"a", 1}}));
    // The headers are handed on whole, including the ones already decoded into fields of their
    // own, such as the key and the two ids.
    EXPECT_EQ(call.headers, request.headers);
}

// One row of the table below: change spoils a valid request in place, and message is the entire
// response body expected for it.
struct ParseErrorCase {
    const char* name;
    std::function<void(HttpRequest&)> change;
    std::string message;
};

TEST(IpcRequest, EachMalformedPartFailsWithItsMessage) {
    // Both helpers return closures that capture by value, because the strings passed in are gone
    // by the time the loop runs the change.
    auto set = [](std::string name, std::string value) { return [=](HttpRequest& r) { r.headers.set(name, value); }; };
    // Rebuilds the list without the named header, in whatever case the name is written, and keeps
    // the order of the others.
    auto drop = [](std::string name) {
        return [=](HttpRequest& r) {
            Headers kept;
            for (const auto& [key, value] : r.headers.entries()) {
                if (!equals_ignore_ascii_case(key, name)) kept.add(key, value);
            }
            r.headers = kept;
        };
    };
    // A header can fail in up to three ways, each with its own message: it is absent, it holds
    // bytes outside visible text, or it is readable but has the wrong form. For the callback these
    // are the dropped header, "7\xFF" and "-7". 4294967296 is 2^32, one more than a u32 holds, and
    // counts as not numeric rather than wrapping to 0. The last row shows that the media type is
    // printed in lower case and without its parameters.
    const std::vector<ParseErrorCase> cases = {
        {"bad media type", set("Content-Type", "application"), "unknown content type"},
        {"empty media type", set("Content-Type", ""), "unknown content type"},
        {"parameter without value", set("Content-Type", "application/json; charset"), "unknown content type"},
        {"missing key", drop("Veyra-Invoke-Key"), "missing Veyra-Invoke-Key header"},
        {"key with control byte", set("Veyra-Invoke-Key", "ab\x01"), "Veyra invoke key header value must be a string"},
        {"key with non-ASCII byte", set("Veyra-Invoke-Key", "k\xC3\xA9y"),
         "Veyra invoke key header value must be a string"},
        {"missing origin", drop("Origin"), "missing Origin header"},
        {"origin with DEL", set("Origin", "https://a\x7F"), "Origin header value must be a string"},
        {"opaque origin", set("Origin", "null"), "Origin header is not a valid URL"},
        {"relative origin", set("Origin", "/path"), "Origin header is not a valid URL"},
        {"missing callback", drop("Veyra-Callback"), "missing Veyra-Callback header"},
        {"callback with non-ASCII byte", set("Veyra-Callback", "7\xFF"),
         "Veyra callback header value must be a string"},
        {"negative callback", set("Veyra-Callback", "-7"), "Veyra callback header value must be a numeric string"},
        {"callback with trailing blank", set("Veyra-Callback", "7 "),
         "Veyra callback header value must be a numeric string"},
        {"callback too large", set("Veyra-Callback", "4294967296"),
         "Veyra callback header value must be a numeric string"},
        {"empty callback", set("Veyra-Callback", ""), "Veyra callback header value must be a numeric string"},
        {"missing error", drop("Veyra-Error"), "missing Veyra-Error header"},
        {"error with control byte", set("Veyra-Error", "\r1"), "Veyra error header value must be a string"},
        {"error not a number", set("Veyra-Error", "0x10"), "Veyra error header value must be a numeric string"},
        {"text body", set("Content-Type", "text/plain"), "content type text/plain is not implemented"},
        {"media type printed as essence", set("Content-Type", "Text/HTML; charset=utf-8"),
         "content type text/html is not implemented"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh request for each row, so that changes do not add up.
        HttpRequest request = valid_request();
        c.change(request);
        EXPECT_EQ(primary_error(request), c.message);
    }
}

TEST(IpcRequest, StepsRunInOrderAndTheFirstFailureWins) {
    // Without the callback header: the example of a call built by hand.
    HttpRequest request = valid_request();
    // Both id headers are absent here, and the callback is the one reported, so it is read before
    // the error id.
    request.headers = {
        {"Content-Type", "application/json"}, {"Veyra-Invoke-Key", "k"}, {"Origin", "https://a.example"}};
    EXPECT_EQ(primary_error(request), "missing Veyra-Callback header");

    // The media type's validity is checked before the headers...
    request.headers.set("Content-Type", "nonsense");
    EXPECT_EQ(primary_error(request), "unknown content type");

    // ...but whether it is implemented only when the body is read, after them.
    request.headers.set("Content-Type", "text/plain");
    // text/plain is well formed, so it passes the early check. Its own message, "content type
    // text/plain is not implemented", would appear here if the body were looked at first.
    EXPECT_EQ(primary_error(request), "missing Veyra-Callback header");

    // The invoke key is read before the origin, the origin before the ids.
    request = valid_request();
    // Three faults at once: no key, an opaque origin and a negative callback. The absent
    // Content-Type is not a fault, since such a body is taken as raw bytes.
    request.headers = {{"Veyra-Callback", "-1"}, {"Origin", "null"}};
    EXPECT_EQ(primary_error(request), "missing Veyra-Invoke-Key header");
    // Mending the key brings up the next fault in line; the callback "-1" is still there and must
    // stay unreported.
    request.headers.set("Veyra-Invoke-Key", "k");
    EXPECT_EQ(primary_error(request), "Origin header is not a valid URL");
}

TEST(IpcRequest, InvalidJsonBodyFailsWithTheDecodersMessage) {
    HttpRequest request = valid_request();
    request.body = R"({"a":)";
    const std::string message = primary_error(request);
    EXPECT_NE(message.find("parse error"), std::string::npos) << message;
    // The JSON library starts its exception texts with a tag such as
    // "[json.exception.parse_error.101]". The page should get only the readable part after it.
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
}

TEST(IpcRequest, ContentTypeDecidesHowTheBodyIsRead) {
    struct Case {
        const char* name;
        // nullopt leaves the header out, which is not the same as an empty value: the empty one is
        // rejected as an unknown content type, the absent one means raw bytes.
        std::optional<std::string> content_type;
        std::string body;
        CallBody expected;
    };
    // Raw bytes are the outcome for an absent header, for a header with non-ASCII bytes and for
    // octet-stream; JSON is decoded. An empty JSON body becomes {}, not a parse error, while an
    // empty raw body stays empty. Where the data holds a NUL, the string is built with its length,
    // since a plain literal would end at that NUL.
    const std::vector<Case> cases = {
        {"missing header", std::nullopt, "{\"a\":1}", RawBytes{"{\"a\":1}"}},
        {"non-ASCII byte", "application/json\xC3\xA9", "[1]", RawBytes{"[1]"}},
        {"octet stream", "application/octet-stream", std::string("\0\xFF", 2), RawBytes{std::string("\0\xFF", 2)}},
        {"empty octet stream", "application/octet-stream", "", RawBytes{""}},
        {"empty JSON body", "application/json", "", json::object()},
        {"JSON with parameters and case", " Application/JSON ; charset=\"utf-8\" ", "[true]", json::array({true})},
        {"tab is a visible byte", "application/json;\tcharset=utf-8", "null", json(nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = valid_request();
        // The list starts without a Content-Type. The callback "+7" also shows that one leading
        // plus is accepted, giving the id 7 checked below.
        request.headers = {
            {"Veyra-Invoke-Key", "k"}, {"Origin", "https://a.example"}, {"Veyra-Callback", "+7"}, {"Veyra-Error", "8"}};
        if (c.content_type) request.headers.add("Content-Type", *c.content_type);
        request.body = c.body;
        const PageCall call = primary_call(request);
        EXPECT_EQ(call.body, c.expected);
        EXPECT_EQ(call.success_id, 7u);
    }
}

TEST(IpcRequest, HugeAndDeeplyNestedBodiesDoNotCrash) {
    HttpRequest request = valid_request();
    // A decoder or destructor that recurses once per level would run out of stack on a million
    // open brackets. The depth limit has to stop the parse long before that.
    request.body = std::string(1'000'000, '[');
    const std::string message = primary_error(request);
    EXPECT_NE(message.find("deeper than 512"), std::string::npos) << message;

    request.headers.set("Content-Type", "application/octet-stream");
    // 100u << 20 is 104,857,600 bytes. A raw body is not parsed, so neither the depth limit nor
    // the JSON decoder comes into it, and the full length must arrive.
    request.body = std::string(100u << 20, 'x');
    const PageCall call = primary_call(request);
    ASSERT_TRUE(std::holds_alternative<RawBytes>(call.body));
    EXPECT_EQ(std::get<RawBytes>(call.body).bytes.size(), 100u << 20);
}

TEST(BoundedJson, AcceptsNestingUpToTheLimitAndNoFurther) {
    // Arrays inside arrays: nested(2) gives "[[]]", which is two levels deep.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto ok = parse_json_bounded(nested(max_json_depth));
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // dump() writes no blanks, so each level adds exactly two brackets. The size therefore proves
    // that no level was lost.
    EXPECT_EQ(ok->dump().size(), 2 * max_json_depth);
    EXPECT_FALSE(parse_json_bounded(nested(max_json_depth + 1)).has_value());

    std::string objects;
    // The loop runs from 0 up to and including the limit, which opens one object too many. Objects
    // must count towards the depth just as arrays do.
    for (std::size_t i = 0; i <= max_json_depth; ++i) objects += "{\"a\":";
    EXPECT_FALSE(parse_json_bounded(objects + "1" + std::string(max_json_depth + 1, '}')).has_value());

    auto value = parse_json_bounded(R"({"a":[1,{"b":null},-2,3.5,"s"],"a2":{},"c":true,"c":false})");
    ASSERT_TRUE(value.has_value());
    // The input names "c" twice and the last value, false, wins. Comparing with the library's own
    // parser makes sure that the bounded one builds the same values for the ordinary types.
    EXPECT_EQ(*value, json::parse(R"({"a":[1,{"b":null},-2,3.5,"s"],"a2":{},"c":false})"));

    // In turn: no value at all, a trailing comma, a second value after the first, a string that is
    // not UTF-8, and a number too large for a double.
    for (const char* bad : {"", "[1,]", "{} {}", "\"\xFF\"", "1e400"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_json_bounded(bad).has_value());
    }
}

TEST(CallbackId, AcceptsOnlyPlainDecimalU32) {
    // One plus sign and leading zeros are allowed; a minus, blanks, other characters or no digits
    // are not. 4294967295 is the largest u32. 18446744073709551623 is 2^64 + 7, so a 64-bit sum
    // that wrapped unnoticed would end at 7 and pass for a valid id; overflow has to be caught
    // while the digits are read.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"+7", 7u},
        {"0", 0u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"-7", std::nullopt},
        {"7 ", std::nullopt},
        {" 7", std::nullopt},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++7", std::nullopt},
        {"18446744073709551623", std::nullopt},
        {"7a", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_callback_id(text), expected);
    }
}

TEST(IpcUrl, CommandIsThePercentDecodedPathWithInvalidUtf8Replaced) {
    const std::string r(replacement);
    // Escapes are turned into bytes first, and the result is then checked as UTF-8. Only one
    // leading slash is removed, the query and fragment are cut off, "+" is not a blank, and a
    // broken escape such as %zz stays as written. An invalid sequence gives one replacement for
    // each longest valid beginning: E2 82 could start a character and gives one, whereas ED may
    // not be followed by A0, so each of the three bytes ED A0 80 gives its own.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ipc://localhost/plugin%3Awindow%7Ctitle", "plugin:window|title"},
        {"ipc://localhost/a%20b?query=1#frag", "a b"},
        {"ipc://localhost", ""},
        {"ipc://localhost/", ""},
        {"ipc://localhost//x", "/x"},
        {"ipc://localhost/%E2%82%AC%F0%9F%98%80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"ipc://localhost/%zz%4%", "%zz%4%"},
        {"ipc://localhost/a+b", "a+b"},
        {"ipc://localhost/%FF", r},
        {"ipc://localhost/%E2%82", r},                    // truncated sequence: one replacement
        {"ipc://localhost/%E2%82A", r + "A"},             // the breaking byte starts again
        {"ipc://localhost/%ED%A0%80", r + r + r},         // surrogate: no valid prefix
        {"ipc://localhost/%C0%AF", r + r},                // overlong
        {"ipc://localhost/%F4%90%80%80", r + r + r + r},  // above U+10FFFF
        {"ipc://localhost/%F0%9F%98", r},
        {"ipc://localhost/\xC3(", r + "("},
    };
    for (const auto& [url, command] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(command_from_ipc_url(url), command);
    }
}

TEST(IpcReply, EncodesEachKindWithCorsHeaders) {
    struct Case {
        CallReply reply;
        std::string content_type;
        std::string body;
        std::string verdict;
    };
    // A failed command still answers with status 200; Veyra-Response tells the page whether the
    // body is a result or an error. An error text is sent as a JSON string, and since JSON must be
    // UTF-8 the byte FF in it becomes U+FFFD first. Raw bytes go out untouched, NUL and FF
    // included.
    const std::vector<Case> cases = {
        {CallReply::ok_json(R"({"x":[1,2]})"), "application/json", R"({"x":[1,2]})", "ok"},
        {CallReply::ok_raw(std::string("\0\x01\xFF", 3)), "application/octet-stream", std::string("\0\x01\xFF", 3),
         "ok"},
        {CallReply::error("Command do_it not found"), "application/json", "\"Command do_it not found\"", "error"},
        {CallReply::error("bad \xFF byte"), "application/json", "\"bad \xEF\xBF\xBD byte\"", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const HttpResponse response = encode_ipc_reply(c.reply);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers.get("Content-Type"), c.content_type);
        EXPECT_EQ(response.headers.get("Veyra-Response"), c.verdict);
        EXPECT_EQ(response.body, c.body);
        expect_cors(response);
    }

    // Here no command has given an answer, so the failure shows in the status, with a plain text
    // body like that of a request that did not parse.
    const HttpResponse missing = webview_missing_response();
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.headers.get("Content-Type"), "text/plain");
    EXPECT_EQ(missing.body, "failed to acquire webview reference");
    expect_cors(missing);
}

// --- Fallback channel ---------------------------------------------------------------------------

std::string fallback_error(std::string_view message, std::string_view frame_url = "https://app.ambrel.example/") {
    auto call = parse_fallback_message(message, frame_url);
    return call ? "" : call.error();
}

TEST(FallbackMessage, ParsesAWellFormedCall) {
    // The adjacent literals form one message. It also holds an unknown member, "extra", which must
    // be ignored, and the largest u32 as the error id.
    const auto call = parse_fallback_message(
        R"({"cmd":"plugin:__VEYRA_CHANNEL__|fetch","callback":1,"error":4294967295,"payload":[1,2],)"
        R"("options":{"headers":{"Veyra-Channel-Id":"5","X-Tab":"a\tb é"},"customProtocolIpcBlocked":true},)"
        R"("__VEYRA_INVOKE_KEY__":"the-key","extra":0})",
        "https://app.ambrel.example/#/orders?id=3");
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->command, "plugin:__VEYRA_CHANNEL__|fetch");
    EXPECT_EQ(call->success_id, 1u);
    EXPECT_EQ(call->error_id, 4294967295u);
    EXPECT_EQ(call->body, CallBody(json::array({1, 2})));
    // Header values may hold a tab and non-ASCII text here; the "\t" is a JSON escape and arrives
    // as a real tab.
    EXPECT_EQ(call->headers, (Headers{{"Veyra-Channel-Id", "5"}, {"X-Tab", "a\tb \xC3\xA9"}}));
    EXPECT_EQ(call->invoke_key, "the-key");
    // The origin comes from the frame URL that the caller passes, not from the message, and keeps
    // its path, fragment and query text.
    EXPECT_EQ(call->origin.buffer(), "https://app.ambrel.example/#/orders?id=3");

    // Options left out, null or empty, and headers that are null, all mean a call without headers.
    for (const char* options : {"", R"("options":null,)", R"("options":{},)", R"("options":{"headers":null},)"}) {
        SCOPED_TRACE(options);
        const std::string message = std::string(R"({"cmd":"x","callback":0,"error":0,"payload":null,)") + options +
                                    R"("__VEYRA_INVOKE_KEY__":"k"})";
        const auto minimal = parse_fallback_message(message, "veyra://localhost/");
        ASSERT_TRUE(minimal.has_value()) << minimal.error();
        EXPECT_TRUE(minimal->headers.empty());
        EXPECT_EQ(minimal->body, CallBody(json(nullptr)));
    }
}

TEST(FallbackMessage, EachMalformedPartFailsWithADecoderMessage) {
    // Each case replaces one member of a valid message (an absent value removes it).
    const json valid = json::parse(
        R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"headers":{"A":"b"}},"__VEYRA_INVOKE_KEY__":"k"})");
    // Builds a value from JSON text, for rows whose value is easier to write that way than as
    // nested C++ initialisers.
    auto j = [](const char* text) { return json::parse(text); };
    struct Case {
        const char* member;
        std::optional<json> value;
        std::string message;
    };
    // "invalid type" is for the wrong kind of value and "invalid value" for an integer out of
    // range: -1 and 4294967296 are integers that no u32 can hold, while 1.5 is no integer. Numbers
    // are quoted in the message, strings only named as such. For a nested member the path is
    // given, as in `headers.A`. A header name must not be empty or contain a blank, and a value
    // must not contain a line break or DEL.
    const std::vector<Case> cases = {
        {"cmd", std::nullopt, "missing field `cmd`"},
        {"cmd", 5, "invalid type for `cmd`: integer `5`, expected a string"},
        {"callback", std::nullopt, "missing field `callback`"},
        {"callback", -1, "invalid value for `callback`: integer `-1`, expected u32"},
        {"callback", j("4294967296"), "invalid value for `callback`: integer `4294967296`, expected u32"},
        {"callback", 1.5, "invalid type for `callback`: floating point `1.5`, expected u32"},
        {"callback", "1", "invalid type for `callback`: string, expected u32"},
        {"error", std::nullopt, "missing field `error`"},
        {"error", json(nullptr), "invalid type for `error`: null, expected u32"},
        {"payload", std::nullopt, "missing field `payload`"},
        {"options", "x", "invalid type for `options`: string, expected an options object"},
        {"options", j(R"({"headers":[]})"), "invalid type for `headers`: array, expected an object of strings"},
        {"options", j(R"({"headers":{"A":1}})"), "invalid type for `headers.A`: integer `1`, expected a string"},
        {"options", j(R"({"headers":{"bad name":"x"}})"), "invalid header `bad name` `x`"},
        {"options", j(R"({"headers":{"":"x"}})"), "invalid header `` `x`"},
        {"options", j(R"({"headers":{"X-A":"a\nb"}})"), "invalid header `X-A` `a\nb`"},
        {"options", j("{\"headers\":{\"X-A\":\"a\x7F\"}}"), "invalid header `X-A` `a\x7F`"},
        {"options", j(R"({"customProtocolIpcBlocked":"yes"})"),
         "invalid type for `customProtocolIpcBlocked`: string, expected a boolean"},
        {"__VEYRA_INVOKE_KEY__", std::nullopt, "missing field `__VEYRA_INVOKE_KEY__`"},
        {"__VEYRA_INVOKE_KEY__", json::array(), "invalid type for `__VEYRA_INVOKE_KEY__`: array, expected a string"},
    };
    for (const auto& c : cases) {
        // The message is the trace label because several rows share a member.
        SCOPED_TRACE(c.message);
        json message = valid;
        if (c.value) {
            message[c.member] = *c.value;
        } else {
            message.erase(c.member);
        }
        EXPECT_EQ(fallback_error(message.dump()), c.message);
    }

    EXPECT_EQ(fallback_error("[]"), "invalid type: array, expected a call message object");
    EXPECT_EQ(fallback_error("\"text\""), "invalid type: string, expected a call message object");
    EXPECT_NE(fallback_error("{\"cmd\":").find("parse error"), std::string::npos);
    // The fallback channel has the same depth limit as the scheme, so deep nesting is refused on
    // either road.
    EXPECT_NE(fallback_error(std::string(1'000'000, '[')).find("deeper than 512"), std::string::npos);
    // Members are checked in a fixed order, whatever order the page wrote them in.
    EXPECT_EQ(fallback_error(R"({"payload":1,"error":"x"})"), "missing field `cmd`");
    // The message itself is valid here, so the error must come from the frame URL.
    EXPECT_EQ(fallback_error(valid.dump(), "not a url"), "the posting frame's URL is not a valid URL");
}

TEST(FallbackScripts, ParseErrorIsLoggedAsAJsonString) {
    // Quoting the text as a JSON string keeps its quotes, backslashes and line breaks from ending
    // the script's string literal early.
    EXPECT_EQ(fallback_parse_error_script("missing field `payload`"), R"(console.error("missing field `payload`"))");
    EXPECT_EQ(fallback_parse_error_script("a\"b\\c\n\xFF</script>"),
              "console.error(\"a\\\"b\\\\c\\n\xEF\xBF\xBD</script>\")");
}

TEST(FallbackScripts, ReplyRunsTheMatchingCallback) {
    PageCall call;
    call.success_id = 10;
    // The largest u32 must be printed as 4294967295; passing through a signed type would make it
    // -1.
    call.error_id = 4294967295u;
    const std::string prefix = "window.__VEYRA_INTERNALS__.runCallback(";
    struct Case {
        const char* name;
        CallReply reply;
        std::string script;
    };
    // The reply text becomes part of script source, so it has to be checked as JSON first:
    // "1);alert(1" put in unchecked would close the call and run the rest. Such a reply goes to
    // the error id with a fixed message that repeats none of its text. Raw bytes are written as
    // unsigned numbers, so FF gives 255.
    const std::vector<Case> cases = {
        {"json", CallReply::ok_json(R"({"a":"it's"})"), prefix + R"(10, {"a":"it's"}))"},
        {"raw bytes as numbers", CallReply::ok_raw(std::string("\0\x01\xFF", 3)), prefix + "10, [0,1,255])"},
        {"empty raw", CallReply::ok_raw(""), prefix + "10, [])"},
        {"failure", CallReply::error("Command x not allowed by ACL"),
         prefix + "4294967295, \"Command x not allowed by ACL\")"},
        {"invalid JSON text goes to the error id", CallReply::ok_json("{oops"),
         prefix + "4294967295, \"the reply is not valid JSON\")"},
        {"script text is not JSON", CallReply::ok_json("1);alert(1"),
         prefix + "4294967295, \"the reply is not valid JSON\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fallback_reply_script(call, c.reply), c.script);
    }
}

TEST(FallbackScripts, LargeObjectsAndArraysGoThroughJsonParse) {
    PageCall call;
    call.success_id = 3;
    call.error_id = 4;
    const std::string prefix = "window.__VEYRA_INTERNALS__.runCallback(3, ";
    // An array holding one string of n bytes: its JSON text is n + 4 bytes long.
    auto array_of = [](std::size_t n, char fill) { return "[\"" + std::string(n, fill) + "\"]"; };

    // Two brackets and two quotes add 4 to the 10236 letters, which makes exactly 10240 bytes, the
    // largest array still written inline. One byte more, as below, goes through JSON.parse.
    const std::string at_limit = array_of(10240 - 4, 'a');
    ASSERT_EQ(at_limit.size(), 10240u);
    EXPECT_EQ(fallback_reply_script(call, CallReply::ok_json(at_limit)), prefix + at_limit + ")");

    const std::string over = array_of(10241 - 4, 'a');
    EXPECT_EQ(fallback_reply_script(call, CallReply::ok_json(over)), prefix + "JSON.parse('" + over + "'))");

    // A long string does not begin with "{" or "[", so it stays inline.
    const std::string long_string = "\"" + std::string(20000, 'b') + "\"";
    EXPECT_EQ(fallback_reply_script(call, CallReply::ok_json(long_string)), prefix + long_string + ")");

    // Backslashes and single quotes are escaped; line breaks of JSON whitespace must not end
    // the single-quoted literal.
    const std::string tricky = "{\"k\":\"it's \\\\ \\\"x\\\"\",\n\"p\":\"" + std::string(10240, 'c') + "\"}";
    const std::string script = fallback_reply_script(call, CallReply::ok_json(tricky));
    // The JSON text now sits inside a script string, so its escapes need a second layer: each
    // backslash is doubled, the apostrophe in it's becomes \' and the line break between members
    // becomes \n. The script engine undoes this layer, and JSON.parse then sees the original text.
    EXPECT_TRUE(script.starts_with(prefix + "JSON.parse('{\"k\":\"it\\'s \\\\\\\\ \\\\\"x\\\\\"\",\\n\"p\":"))
        << script.substr(0, 80);
    EXPECT_EQ(script.find('\n'), std::string::npos);

    // Raw bytes become an array, so a large one takes the same road.
    const std::string raw_script = fallback_reply_script(call, CallReply::ok_raw(std::string(6000, '\x07')));
    // The length of the written array counts, not that of the data: 6000 bytes are below the
    // limit, but as "7" with commas and brackets they take 6000 + 5999 + 2 = 12001 characters.
    EXPECT_TRUE(raw_script.starts_with(prefix + "JSON.parse('[7,7,")) << raw_script.substr(0, 80);
}

TEST(FallbackScripts, ProtoMembersGoThroughJsonParse) {
    // As script source, {"__proto__": ...} sets a prototype and two of them do not parse at
    // all; JSON.parse reads the member like any other, as the scheme's reply does.
    PageCall call;
    call.success_id = 3;
    const std::string prefix = "window.__VEYRA_INTERNALS__.runCallback(3, ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"__proto__":1,"__proto__":2})", prefix + R"(JSON.parse('{"__proto__":1,"__proto__":2}')))"},
        {R"([{"a":{"\u005f_proto__":{"x":"it's"}}}])",
         prefix + R"(JSON.parse('[{"a":{"\\u005f_proto__":{"x":"it\'s"}}}]')))"},
        {R"( {"__proto__":null})", prefix + R"(JSON.parse(' {"__proto__":null}')))"},
        {R"({"proto":"__proto__"})", prefix + R"({"proto":"__proto__"}))"},
        {R"(["__proto__"])", prefix + R"(["__proto__"]))"},
    };
    for (const auto& [text, script] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fallback_reply_script(call, CallReply::ok_json(text)), script);
    }
}

TEST(InvokeKey, ComparesByteForByte) {
    const std::string key = "abcdefghij0123456789";
    EXPECT_TRUE(invoke_key_matches(key, key));
    // Near misses: a key that is one byte short, one that is one byte long and one that differs
    // only in case. An empty key does not match either.
    for (const std::string other :
         {"", "abcdefghij012345678", "abcdefghij01234567890", "Abcdefghij0123456789", "abcdefghij012345678\0"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(invoke_key_matches(other, key));
    }
}

TEST(InvokeKey, MismatchLineIsOneShortLineWithoutAnyKey) {
    // The expected key and the one the page sent are different here, and neither may turn up in
    // the line.
    const std::string process_key = "PROCESSKEY0123456789";
    PageCall call;
    call.invoke_key = "sentkey-abcdefghijkl";

    call.command = "plugin:window|title";
    EXPECT_EQ(invoke_key_mismatch_line(call, process_key),
              "ambrel-desktop: dropped a call to plugin:window|title whose invoke key did not match");

    // The page chooses the command, so it may try to break the line, flood the log or carry a key
    // into it. In the row with the split key, merely deleting the line break would join the halves
    // into the full process key, which the search below would find.
    const std::vector<std::string> hostile = {
        "x\ny\r\x1b[2Jz\xC3\xA9",  std::string(1 << 20, 'q'), "leak " + process_key,
        "leak " + call.invoke_key, "PROCESSKEY\n0123456789",  "",
    };
    for (const auto& command : hostile) {
        // Cut short so that a failure in the row of 1,048,576 letters does not print them all.
        SCOPED_TRACE(command.substr(0, 40));
        call.command = command;
        const std::string line = invoke_key_mismatch_line(call, process_key);
        EXPECT_LT(line.size(), 200u);
        EXPECT_NE(line.find("invoke key did not match"), std::string::npos);
        // Read as unsigned char, because bytes above 7F can be negative as plain char. The range
        // from blank to "~" also rules out line breaks, which keeps the output on one line.
        for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(c);
        EXPECT_EQ(line.find(process_key), std::string::npos);
        EXPECT_EQ(line.find(call.invoke_key), std::string::npos);
    }
}

}  // namespace
}  // namespace ambrel::bridge
