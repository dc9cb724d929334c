#include "bridge/scheme_channel.hpp"

#include <functional>
#include <variant>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "bridge/bounded_json.hpp"

namespace ambrel::bridge {
namespace {

using nlohmann::json;

// U+FFFD in UTF-8: the three bytes expected in a command where the address held bytes that are not
// valid UTF-8.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The callback ids differ, so a parser that swapped them would be noticed. The address carries
// `%3A` and `%7C` for `:` and `|`, so a successful parse also shows that the path was decoded.
base::HttpRequest valid_request() {
    base::HttpRequest request;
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

// A browser hides response headers from a cross-origin script unless they are exposed, so without
// the second header the page could not read the verdict in `Veyra-Response`. Error responses need
// the headers as much as replies do, or the page could not read the message.
void expect_cors(const base::HttpResponse& response) {
    EXPECT_EQ(response.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(response.headers.get("Access-Control-Expose-Headers"), "Veyra-Response");
}

// The method answer, or else the parse: a request's steps up to dispatch.
std::variant<base::HttpResponse, PageCall> handle_scheme_request(const base::HttpRequest& request) {
    // An empty answer means POST: the request goes on to the parser. Anything else ends here,
    // before a header is looked at.
    if (auto answer = scheme_method_response(request)) return std::move(*answer);
    auto call = parse_scheme_call(request);
    // The parser's error is already a complete response, so it moves into the variant as it is.
    if (!call) return std::move(call.error());
    return std::move(*call);
}

// Parses through the public entry points and returns the 500 body, or "" when it parsed.
std::string scheme_error(const base::HttpRequest& request) {
    auto outcome = handle_scheme_request(request);
    // An expected message is never empty in these tests, so a request that parsed by mistake fails
    // the caller's comparison.
    if (std::holds_alternative<PageCall>(outcome)) return "";
    const auto& response = std::get<base::HttpResponse>(outcome);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.headers.get("Content-Type"), "text/plain");
    expect_cors(response);
    return response.body;
}

PageCall scheme_call(const base::HttpRequest& request) {
    auto outcome = handle_scheme_request(request);
    // A function that returns a value cannot use the fatal ASSERT macros, so a rejection is
    // recorded as a failure and an empty call is returned; the caller's own checks then fail as
    // well, but nothing reads the wrong alternative of the variant.
    if (auto* response = std::get_if<base::HttpResponse>(&outcome)) ADD_FAILURE() << "rejected: " << response->body;
    return std::holds_alternative<PageCall>(outcome) ? std::move(std::get<PageCall>(outcome)) : PageCall{};
}

TEST(SchemeRequest, MethodsOtherThanPostAreAnsweredAtOnce) {
    // The request has no headers and no body, yet gets a 200: a preflight is answered from the
    // method alone.
    const auto options = scheme_method_response({"OPTIONS", "ipc://localhost/x", {}, ""});
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->status, 200);
    EXPECT_EQ(options->body, "");
    EXPECT_EQ(options->headers.get("Access-Control-Allow-Headers"), "*");
    expect_cors(*options);

    // Lower-case "post" is refused with the others, because method names are compared with their
    // case.
    for (const char* method : {"GET", "PUT", "DELETE", "post"}) {
        SCOPED_TRACE(method);
        base::HttpRequest request = valid_request();
        request.method = method;
        // The request is well formed apart from its method, so a 405 can come from nothing else.
        auto outcome = handle_scheme_request(request);
        ASSERT_TRUE(std::holds_alternative<base::HttpResponse>(outcome));
        const auto& response = std::get<base::HttpResponse>(outcome);
        EXPECT_EQ(response.status, 405);
        EXPECT_EQ(response.headers.get("Content-Type"), "text/plain");
        EXPECT_EQ(response.body, "only POST and OPTIONS are allowed");
        expect_cors(response);
    }

    EXPECT_FALSE(scheme_method_response(valid_request()).has_value());
}

TEST(SchemeRequest, ParsesAWellFormedCall) {
    const base::HttpRequest request = valid_request();
    const PageCall call = scheme_call(request);
    EXPECT_EQ(call.command, "plugin:window|title");
    EXPECT_EQ(call.success_id, 11u);
    EXPECT_EQ(call.error_id, 12u);
    EXPECT_EQ(call.invoke_key, "key-0123456789abcdef");
    // The origin keeps the text that was sent; no slash is added after the host.
    EXPECT_EQ(call.origin.buffer(), "https://app.ambrel.example");
    EXPECT_EQ(call.body, CallBody(json{{"a", 1}}));
    // The whole header list travels with the call, including the headers already turned into
    // fields, so a command can read further ones.
    EXPECT_EQ(call.headers, request.headers);
}

struct ParseErrorCase {
    const char* name;
    // Edits a fresh copy of the well-formed request, so that one thing is wrong with it.
    std::function<void(base::HttpRequest&)> change;
    std::string message;
};

TEST(SchemeRequest, EachMalformedPartFailsWithItsMessage) {
    // The returned function captures its strings by value, because the parameters are gone by the
    // time a case runs it.
    auto set = [](std::string name, std::string value) {
        return [=](base::HttpRequest& r) { r.headers.set(name, value); };
    };
    // Copies the entries to keep into a new list instead of erasing while iterating. Names are
    // matched without regard to ASCII case, as HTTP header names are.
    auto drop = [](std::string name) {
        return [=](base::HttpRequest& r) {
            base::Headers kept;
            for (const auto& [key, value] : r.headers.entries()) {
                if (!base::equals_ignore_ascii_case(key, name)) kept.add(key, value);
            }
            r.headers = kept;
        };
    };
    // Header faults fall into three kinds with their own messages: absent, holding bytes outside
    // visible ASCII, and readable but not a valid value. The ids are unsigned 32-bit numbers:
    // 4294967296 is one above the largest, 4294967295, and is refused instead of wrapping to 0. An
    // id with a minus sign, a trailing blank or a hexadecimal prefix is refused too. The
    // unimplemented type is printed in lower case and without its parameters, so `Text/HTML;
    // charset=utf-8` is reported as `text/html`.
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
        base::HttpRequest request = valid_request();
        c.change(request);
        EXPECT_EQ(scheme_error(request), c.message);
    }
}

TEST(SchemeRequest, StepsRunInOrderAndTheFirstFailureWins) {
    // Without the callback header: the example of a call built by hand.
    base::HttpRequest request = valid_request();
    // `Veyra-Error` is absent as well, so the message also shows that the callback id is read
    // before the error id.
    request.headers = {
        {"Content-Type", "application/json"}, {"Veyra-Invoke-Key", "k"}, {"Origin", "https://a.example"}};
    EXPECT_EQ(scheme_error(request), "missing Veyra-Callback header");

    // The media type's validity is checked before the headers...
    request.headers.set("Content-Type", "nonsense");
    EXPECT_EQ(scheme_error(request), "unknown content type");

    // ...but whether it is implemented only when the body is read, after them.
    request.headers.set("Content-Type", "text/plain");
    EXPECT_EQ(scheme_error(request), "missing Veyra-Callback header");

    // The invoke key is read before the origin, the origin before the ids.
    request = valid_request();
    // Three faults at once: no key, an opaque origin and a negative id. Repairing the key uncovers
    // the origin's message and not the id's, which fixes the order of the three steps.
    request.headers = {{"Veyra-Callback", "-1"}, {"Origin", "null"}};
    EXPECT_EQ(scheme_error(request), "missing Veyra-Invoke-Key header");
    request.headers.set("Veyra-Invoke-Key", "k");
    EXPECT_EQ(scheme_error(request), "Origin header is not a valid URL");
}

TEST(SchemeRequest, InvalidJsonBodyFailsWithTheDecodersMessage) {
    base::HttpRequest request = valid_request();
    // The object ends after its colon, so the decoder runs out of input.
    request.body = R"({"a":)";
    const std::string message = scheme_error(request);
    EXPECT_NE(message.find("parse error"), std::string::npos) << message;
    // nlohmann's exception texts begin with a bracketed tag such as
    // `[json.exception.parse_error.101]`. The page must get the text after the tag, without it.
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
}

TEST(SchemeRequest, ContentTypeDecidesHowTheBodyIsRead) {
    struct Case {
        const char* name;
        // Without a value the header is left out, which gives a raw body. An empty header is a
        // different case: it is an error, checked with the malformed parts above.
        std::optional<std::string> content_type;
        std::string body;
        CallBody expected;
    };
    // A content type that is missing or holds non-ASCII bytes makes the body raw bytes, even where
    // the text would parse as JSON. An empty body under `application/json` becomes `{}`, not a
    // parse error. Binary bodies are built with an explicit length, because a NUL would otherwise
    // end the literal: `"\0\xFF"` with length 2 keeps both bytes.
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
        base::HttpRequest request = valid_request();
        // The callback id is sent as `+7` and must come out as 7: a leading plus is accepted where
        // a minus is not.
        request.headers = {
            {"Veyra-Invoke-Key", "k"}, {"Origin", "https://a.example"}, {"Veyra-Callback", "+7"}, {"Veyra-Error", "8"}};
        if (c.content_type) request.headers.add("Content-Type", *c.content_type);
        request.body = c.body;
        const PageCall call = scheme_call(request);
        EXPECT_EQ(call.body, c.expected);
        EXPECT_EQ(call.success_id, 7u);
    }
}

TEST(SchemeRequest, HugeAndDeeplyNestedBodiesDoNotCrash) {
    base::HttpRequest request = valid_request();
    // A million opening brackets: the decoder has to give up at the 513th level. Following them
    // down by recursion could exhaust the stack and end the process instead of giving an error.
    request.body = std::string(1'000'000, '[');
    const std::string message = scheme_error(request);
    EXPECT_NE(message.find("deeper than 512"), std::string::npos) << message;

    request.headers.set("Content-Type", "application/octet-stream");
    // 100u << 20 is 104857600 bytes, or 100 MiB. Raw bodies are not subject to the JSON limit and
    // must arrive at full length.
    request.body = std::string(100u << 20, 'x');
    const PageCall call = scheme_call(request);
    // Fatal, since `std::get` on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<RawBytes>(call.body));
    EXPECT_EQ(std::get<RawBytes>(call.body).bytes.size(), 100u << 20);
}

TEST(BoundedJson, AcceptsNestingUpToTheLimitAndNoFurther) {
    // Depth 3 gives `[[[]]]`: as many closing brackets as opening ones, so depth is the only thing
    // that can be refused.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto ok = parse_json_bounded(nested(max_json_depth));
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // Compact output of n nested arrays is 2n characters, so this size shows that no level was
    // lost.
    EXPECT_EQ(ok->dump().size(), 2 * max_json_depth);
    EXPECT_FALSE(parse_json_bounded(nested(max_json_depth + 1)).has_value());

    std::string objects;
    // The loop includes its upper bound and so opens one object more than the limit. Objects must
    // count towards the depth just as arrays do.
    for (std::size_t i = 0; i <= max_json_depth; ++i) objects += "{\"a\":";
    EXPECT_FALSE(parse_json_bounded(objects + "1" + std::string(max_json_depth + 1, '}')).has_value());

    // Key `c` appears twice and the last value wins, so the expected text has it once, as false.
    // The rest covers each kind of value, including an empty object beside a nested one.
    auto value = parse_json_bounded(R"({"a":[1,{"b":null},-2,3.5,"s"],"a2":{},"c":true,"c":false})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, json::parse(R"({"a":[1,{"b":null},-2,3.5,"s"],"a2":{},"c":false})"));

    // An empty text is an error here, although an empty JSON request body is read as `{}`; that
    // exception belongs to the caller. The others are a trailing comma, a second document after
    // the first, a string that is not UTF-8, and a number beyond the range of a double.
    for (const char* bad : {"", "[1,]", "{} {}", "\"\xFF\"", "1e400"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_json_bounded(bad).has_value());
    }
}

TEST(SchemeUrl, CommandIsThePercentDecodedPathWithInvalidUtf8Replaced) {
    const std::string r(replacement);
    // Query and fragment are cut off, one leading slash is removed and no more, and `+` stays a
    // plus. A percent sign without two hexadecimal digits is kept as text. Invalid UTF-8 gives one
    // replacement for each longest run that could still begin a character: E2 82 then `A` is one
    // mark and the letter, while in ED A0 80 the A0 cannot follow ED, so the three bytes give
    // three marks.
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
        EXPECT_EQ(command_from_scheme_url(url), command);
    }
}

TEST(SchemeReply, EncodesEachKindWithCorsHeaders) {
    struct Case {
        CallReply reply;
        std::string content_type;
        std::string body;
        // What `Veyra-Response` must say, "ok" or "error".
        std::string verdict;
    };
    // An error text is sent as a JSON string, hence the quotes in the expected bodies. Its invalid
    // byte has to be replaced first, because nlohmann's `dump` throws by default on a string that
    // is not UTF-8. Raw bytes pass unchanged, NUL included.
    const std::vector<Case> cases = {
        {CallReply::ok_json(R"({"x":[1,2]})"), "application/json", R"({"x":[1,2]})", "ok"},
        {CallReply::ok_raw(std::string("\0\x01\xFF", 3)), "application/octet-stream", std::string("\0\x01\xFF", 3),
         "ok"},
        {CallReply::error("Command do_it not found"), "application/json", "\"Command do_it not found\"", "error"},
        {CallReply::error("bad \xFF byte"), "application/json", "\"bad \xEF\xBF\xBD byte\"", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const base::HttpResponse response = encode_scheme_reply(c.reply);
        // A command that failed is still a 200; the page tells the outcome from the verdict
        // header, and 500 is left for requests that never became a call.
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers.get("Content-Type"), c.content_type);
        EXPECT_EQ(response.headers.get("Veyra-Response"), c.verdict);
        EXPECT_EQ(response.body, c.body);
        expect_cors(response);
    }

    // Has no verdict header to check: the request ended before a command could run.
    const base::HttpResponse missing = webview_missing_response();
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.headers.get("Content-Type"), "text/plain");
    EXPECT_EQ(missing.body, "failed to acquire webview reference");
    expect_cors(missing);
}

}  // namespace
}  // namespace ambrel::bridge
