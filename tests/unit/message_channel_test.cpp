/*
 * Covers calls that arrive as posted JSON messages and the scripts that answer them. Parsing takes
 * the message text and the URL of the posting frame and yields either a PageCall or an error text.
 * A reply becomes one runCallback script, with the success or the error id of that call chosen by
 * the outcome. Reply data is written inline or wrapped in JSON.parse, depending on its size and
 * member names. The exact strings matter, because they are run as source code in the page.
 */
#include "bridge/message_channel.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ambrel::bridge {
namespace {

using nlohmann::json;

// An empty result means the message was accepted. The default frame URL is a valid one, so an
// error comes from the message unless a test passes another URL.
std::string message_error(std::string_view message, std::string_view frame_url = "https://app.ambrel.example/") {
    auto call = parse_message_call(message, frame_url);
    return call ? "" : call.error();
}

TEST(MessageCall, ParsesAWellFormedCall) {
    // The ids span the u32 range up to 4294967295, and "extra" shows that unknown members are
    // ignored. The \t sits in a raw string, so it is JSON that decodes to a tab; tabs and
    // non-ASCII text are accepted in header values.
    const auto call = parse_message_call(
        R"({"cmd":"plugin:__VEYRA_CHANNEL__|fetch","callback":1,"error":4294967295,"payload":[1,2],)"
        R"("options":{"headers":{"Veyra-Channel-Id":"5","X-Tab":"a\tb é"},"customProtocolIpcBlocked":true},)"
        R"("__VEYRA_INVOKE_KEY__":"the-key","extra":0})",
        "https://app.ambrel.example/#/orders?id=3");
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->command, "plugin:__VEYRA_CHANNEL__|fetch");
    EXPECT_EQ(call->success_id, 1u);
    EXPECT_EQ(call->error_id, 4294967295u);
    EXPECT_EQ(call->body, CallBody(json::array({1, 2})));
    EXPECT_EQ(call->headers, (base::Headers{{"Veyra-Channel-Id", "5"}, {"X-Tab", "a\tb \xC3\xA9"}}));
    EXPECT_EQ(call->invoke_key, "the-key");
    // The URL is kept as it was given, including the fragment and the query-like text inside it.
    EXPECT_EQ(call->origin.buffer(), "https://app.ambrel.example/#/orders?id=3");

    // Absent, null and empty options mean the same, as do null headers: the call has no headers.
    // The payload differs, since null is a valid body but leaving the member out is an error.
    for (const char* options : {"", R"("options":null,)", R"("options":{},)", R"("options":{"headers":null},)"}) {
        SCOPED_TRACE(options);
        const std::string message = std::string(R"({"cmd":"x","callback":0,"error":0,"payload":null,)") + options +
                                    R"("__VEYRA_INVOKE_KEY__":"k"})";
        const auto minimal = parse_message_call(message, "veyra://localhost/");
        ASSERT_TRUE(minimal.has_value()) << minimal.error();
        EXPECT_TRUE(minimal->headers.empty());
        EXPECT_EQ(minimal->body, CallBody(json(nullptr)));
    }
}

TEST(MessageCall, EachCallGetsTheOriginOfItsOwnFrame) {
    // Calls from alternating frames, a URL that does not parse between them, and a repeat.
    const std::string message = R"({"cmd":"c","callback":1,"error":2,"payload":null,"__VEYRA_INVOKE_KEY__":"k"})";
    // The order matters: a result remembered from an earlier frame would show up when the URL
    // changes, after the failed parse, or when the first frame comes back.
    for (const std::string frame : {"https://a.example/one", "https://b.example/two", "not a url",
                                    "https://b.example/two", "https://a.example/one", "https://a.example/one"}) {
        SCOPED_TRACE(frame);
        const auto call = parse_message_call(message, frame);
        if (frame == "not a url") {
            ASSERT_FALSE(call);
            EXPECT_EQ(call.error(), "the posting frame's URL is not a valid URL");
        } else {
            ASSERT_TRUE(call) << call.error();
            EXPECT_EQ(call->origin.buffer(), frame);
        }
    }
}

TEST(MessageCall, EachMalformedPartFailsWithADecoderMessage) {
    // Each case replaces one member of a valid message (an absent value removes it).
    const json valid = json::parse(
        R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"headers":{"A":"b"}},"__VEYRA_INVOKE_KEY__":"k"})");
    // Builds values from JSON text, so that they carry the types a parsed message would have.
    // 4294967296 is one more than a u32 can hold.
    auto j = [](const char* text) { return json::parse(text); };
    struct Case {
        const char* member;
        std::optional<json> value;
        std::string message;
    };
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
        SCOPED_TRACE(c.message);
        json message = valid;
        if (c.value) {
            message[c.member] = *c.value;
        } else {
            message.erase(c.member);
        }
        // dump writes control characters as escapes, so a header value with a line break is still
        // valid JSON and gets past the parser to be refused by the header check.
        EXPECT_EQ(message_error(message.dump()), c.message);
    }

    EXPECT_EQ(message_error("[]"), "invalid type: array, expected a call message object");
    EXPECT_EQ(message_error("\"text\""), "invalid type: string, expected a call message object");
    // Looks for a part of the text, since the rest of this message comes from the JSON parser.
    EXPECT_NE(message_error("{\"cmd\":").find("parse error"), std::string::npos);
    // A million open brackets must end in an error text. The depth limit stops the nesting early
    // instead of following it down.
    EXPECT_NE(message_error(std::string(1'000'000, '[')).find("deeper than 512"), std::string::npos);
    // Members are checked in a fixed order, whatever order the page wrote them in.
    EXPECT_EQ(message_error(R"({"payload":1,"error":"x"})"), "missing field `cmd`");
    EXPECT_EQ(message_error(valid.dump(), "not a url"), "the posting frame's URL is not a valid URL");
}

TEST(MessageScripts, ParseErrorIsLoggedAsAJsonString) {
    EXPECT_EQ(message_parse_error_script("missing field `payload`"), R"(console.error("missing field `payload`"))");
    // The text is encoded as a JSON string, so a quote or line break cannot end the literal. The
    // byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(message_parse_error_script("a\"b\\c\n\xFF</script>"),
              "console.error(\"a\\\"b\\\\c\\n\xEF\xBF\xBD</script>\")");
}

TEST(MessageScripts, ReplyRunsTheMatchingCallback) {
    PageCall call;
    // The two ids differ, so the script shows which callback was picked.
    call.success_id = 10;
    call.error_id = 4294967295u;
    const std::string prefix = "window.__VEYRA_INTERNALS__.runCallback(";
    struct Case {
        const char* name;
        CallReply reply;
        std::string script;
    };
    // JSON text is checked before it is placed in the script; pasted as it is, "1);alert(1" would
    // close the call and begin another. Text that fails goes to the error id with a fixed message.
    // The raw case passes its length of 3 because its first byte is a NUL, and 0xFF must come out
    // as 255, not as a negative number.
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
        EXPECT_EQ(message_reply_script(call, c.reply), c.script);
    }
}

TEST(MessageScripts, LargeObjectsAndArraysGoThroughJsonParse) {
    PageCall call;
    call.success_id = 3;
    call.error_id = 4;
    const std::string prefix = "window.__VEYRA_INTERNALS__.runCallback(3, ";
    // An array holding one string of n bytes: its JSON text is n + 4 bytes long.
    auto array_of = [](std::size_t n, char fill) { return "[\"" + std::string(n, fill) + "\"]"; };

    // The limit is inclusive: 10236 fill characters plus 4 make 10240 bytes, which stay inline,
    // and one byte more switches to JSON.parse.
    const std::string at_limit = array_of(10240 - 4, 'a');
    ASSERT_EQ(at_limit.size(), 10240u);
    EXPECT_EQ(message_reply_script(call, CallReply::ok_json(at_limit)), prefix + at_limit + ")");

    const std::string over = array_of(10241 - 4, 'a');
    EXPECT_EQ(message_reply_script(call, CallReply::ok_json(over)), prefix + "JSON.parse('" + over + "'))");

    // A long string does not begin with "{" or "[", so it stays inline.
    const std::string long_string = "\"" + std::string(20000, 'b') + "\"";
    EXPECT_EQ(message_reply_script(call, CallReply::ok_json(long_string)), prefix + long_string + ")");

    // Backslashes and single quotes are escaped; line breaks of JSON whitespace must not end
    // the single-quoted literal.
    const std::string tricky = "{\"k\":\"it's \\\\ \\\"x\\\"\",\n\"p\":\"" + std::string(10240, 'c') + "\"}";
    const std::string script = message_reply_script(call, CallReply::ok_json(tricky));
    EXPECT_TRUE(script.starts_with(prefix + "JSON.parse('{\"k\":\"it\\'s \\\\\\\\ \\\\\"x\\\\\"\",\\n\"p\":"))
        << script.substr(0, 80);
    EXPECT_EQ(script.find('\n'), std::string::npos);

    // Raw bytes become an array, so a large one takes the same road.
    const std::string raw_script = message_reply_script(call, CallReply::ok_raw(std::string(6000, '\x07')));
    EXPECT_TRUE(raw_script.starts_with(prefix + "JSON.parse('[7,7,")) << raw_script.substr(0, 80);
}

TEST(MessageScripts, ProtoMembersGoThroughJsonParse) {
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
        EXPECT_EQ(message_reply_script(call, CallReply::ok_json(text)), script);
    }
}

}  // namespace
}  // namespace ambrel::bridge
