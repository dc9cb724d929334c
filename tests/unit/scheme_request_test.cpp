/*
 * Checks which steps a page's call goes through, in what order, and where it stops, for both
 * scheme requests and posted messages. A fixture wires a real dispatcher and channel store to a
 * window lookup, a body reader and a report function that leave a trace. Each test sends a call
 * with a fault or a right key, then compares the answer with the counters and reported lines. An
 * empty answer means the call was dropped, which happens for a wrong key.
 */
#include "bridge/page_calls.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ambrel::bridge {
namespace {

constexpr std::string_view process_key = "key-0123456789abcdef";

// Stands in for the application around the request: records which steps were taken. Calls
// reach a real dispatcher with an empty permission table, which refuses every command.
struct StandIn {
    // False makes the lookup find nothing, as when the window closed while its request was on the
    // way.
    bool webview = true;
    int lookups = 0;
    int body_reads = 0;
    std::vector<std::string> reported;
    PermissionTable table;
    ChannelStore channels;
    // Built from the table and the store, and used in turn by `calls`. Members are initialized in
    // the order they are declared, so these must stay in this order.
    Dispatcher dispatcher{base::Url("https://app.ambrel.example/"), table, channels};
    // The report function captures `this`, as do the body reader and the lookup below, so a
    // fixture must stay where it was made and outlive its requests.
    PageCalls calls{process_key, dispatcher, [this](std::string_view line) { reported.emplace_back(line); }};

    base::HttpRequest request(std::string method, std::string key) {
        base::HttpRequest request;
        request.method = std::move(method);
        request.url = "ipc://localhost/plugin%3Awindow%7Ctitle";
        request.headers = {{"Content-Type", "application/json"},
                           {"Veyra-Invoke-Key", std::move(key)},
                           {"Origin", "https://app.ambrel.example"},
                           {"Veyra-Callback", "11"},
                           {"Veyra-Error", "12"}};
        // The body is supplied by a function and not as text, so a test can tell whether it was
        // asked for.
        request.body_reader = [this] {
            ++body_reads;
            return std::string(R"({"a":1})");
        };
        return request;
    }

    std::optional<base::HttpResponse> answer(base::HttpRequest request) {
        // The lookup is passed as a function too: the count shows whether the web view was wanted
        // at all, not merely whether it existed.
        return calls.answer_request(std::move(request), [this]() -> std::optional<CallSource> {
            ++lookups;
            if (!webview) return std::nullopt;
            return CallSource{.window_label = "main", .webview_label = "main"};
        });
    }
};

TEST(SchemeRequestSteps, MethodAnswerComesBeforeTheWebViewLookup) {
    StandIn app;
    app.webview = false;
    for (const char* method : {"OPTIONS", "GET"}) {
        SCOPED_TRACE(method);
        // The key is the right one, so the method alone decides the answer.
        const auto answer = app.answer(app.request(method, std::string(process_key)));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, std::string_view(method) == "OPTIONS" ? 200 : 405);
    }
    EXPECT_EQ(app.lookups, 0);
    EXPECT_EQ(app.body_reads, 0);
}

TEST(SchemeRequestSteps, GoneWebViewIsAnsweredWithoutReadingTheBody) {
    StandIn app;
    app.webview = false;
    // Even with the right key the body stays unread, since there is no window the call could come
    // from.
    const auto answer = app.answer(app.request("POST", std::string(process_key)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, "failed to acquire webview reference");
    EXPECT_EQ(app.body_reads, 0);
}

TEST(SchemeRequestSteps, WrongKeyIsDroppedWithOneLineUnreadAndUnanswered) {
    StandIn app;
    const auto answer = app.answer(app.request("POST", "key-WRONGWRONGWRONG00"));
    EXPECT_FALSE(answer);
    EXPECT_EQ(app.body_reads, 0);
    ASSERT_EQ(app.reported.size(), 1u);
    EXPECT_EQ(app.reported[0].find('\n'), std::string::npos);
    // "WRONG" occurs in the key that was sent. The line must repeat neither that key nor the real
    // one, and must be a single line.
    EXPECT_EQ(app.reported[0].find("WRONG"), std::string::npos);
    EXPECT_EQ(app.reported[0].find(process_key), std::string::npos);
}

TEST(SchemeRequestSteps, RightKeyReadsTheBodyOnceAndDispatches) {
    StandIn app;
    const auto answer = app.answer(app.request("POST", std::string(process_key)));
    ASSERT_TRUE(answer);
    // Status 200 with the verdict "error": the call went through, and the dispatcher refused the
    // command because the permission table is empty.
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->headers.get("Veyra-Response"), "error");
    EXPECT_EQ(answer->body, "\"Command plugin:window|title not allowed by ACL\"");
    EXPECT_EQ(app.body_reads, 1);
    EXPECT_TRUE(app.reported.empty());
}

// A body the engine could not read (the backend's reader gives nothing): a plain 500 after the
// header steps, never a dispatch with an empty body in its place.
TEST(SchemeRequestSteps, UnreadableBodyIsAnsweredAfterTheHeaderSteps) {
    StandIn app;
    const auto unreadable = [&](base::HttpRequest request) {
        // The return type is optional so that an unreadable body differs from an empty one, which
        // would be a valid call. The counter still goes up, because the attempt is what is
        // counted.
        request.body_reader = [&app]() -> std::optional<std::string> {
            ++app.body_reads;
            return std::nullopt;
        };
        return request;
    };
    auto answer = app.answer(unreadable(app.request("POST", std::string(process_key))));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->headers.get("Content-Type"), "text/plain");
    EXPECT_EQ(answer->headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer->body, "the request body could not be read");
    EXPECT_EQ(app.body_reads, 1);

    auto bad_header = unreadable(app.request("POST", std::string(process_key)));
    // Two faults in one request: the header's message must win over the body's.
    bad_header.headers.set("Veyra-Error", "-1");
    answer = app.answer(std::move(bad_header));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "Veyra error header value must be a numeric string");

    // Without the key it is not even tried.
    EXPECT_FALSE(app.answer(unreadable(app.request("POST", "key-WRONGWRONGWRONG00"))));
    // The first two requests tried the body once each: with the right key it is read even where a
    // header is bad, though the header's error is the answer. The third, with a wrong key, adds
    // nothing.
    EXPECT_EQ(app.body_reads, 2);
}

TEST(SchemeRequestSteps, TheParsedCallReachesDispatchWithItsHeaders) {
    StandIn app;
    // The value is put in the store under id 5, and the header below asks for the same id. The
    // text coming back shows that the headers reached the command, and that this one is answered
    // without an entry in the permission table.
    app.channels.put(5, "stored");
    auto request = app.request("POST", std::string(process_key));
    request.url = "ipc://localhost/plugin%3A__VEYRA_CHANNEL__%7Cfetch";
    request.headers.set("Veyra-Channel-Id", "5");
    const auto answer = app.answer(std::move(request));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->headers.get("Veyra-Response"), "ok");
    EXPECT_EQ(answer->body, "stored");
}

TEST(MessageSteps, ParseErrorKeyCheckAndReplyInTheirOrder) {
    StandIn app;
    const CallSource source{.window_label = "main", .webview_label = "main"};
    // The same call as a posted message: the key and the ids are fields of the JSON and not
    // headers.
    const auto message = [](std::string_view key) {
        return R"({"cmd":"plugin:window|title","callback":11,"error":12,"payload":{},"__VEYRA_INVOKE_KEY__":")" +
               std::string(key) + R"("})";
    };

    // A message that does not parse is answered in the page's console, and reaches nothing else.
    EXPECT_EQ(app.calls.answer_message(R"({"cmd":"x"})", "https://app.ambrel.example/", source),
              R"(console.error("missing field `callback`"))");

    EXPECT_FALSE(app.calls.answer_message(message("key-WRONGWRONGWRONG00"), "https://app.ambrel.example/", source));
    ASSERT_EQ(app.reported.size(), 1u);
    EXPECT_EQ(app.reported[0].find("WRONG"), std::string::npos);

    // The refusal goes to id 12, the error callback, and not to 11.
    EXPECT_EQ(app.calls.answer_message(message(process_key), "https://app.ambrel.example/", source),
              R"(window.__VEYRA_INTERNALS__.runCallback(12, "Command plugin:window|title not allowed by ACL"))");
    // Still the one line from the wrong key: a refused command is answered to the page and not
    // reported.
    EXPECT_EQ(app.reported.size(), 1u);
}

TEST(SchemeRequestSteps, HeaderErrorIsAnsweredBeforeTheKeyDecidesAnything) {
    StandIn app;
    // Both the key and the callback id are wrong. The id is answered with a 500, and the bad key
    // leaves no line.
    auto request = app.request("POST", "key-WRONGWRONGWRONG00");
    request.headers.set("Veyra-Callback", "not a number");
    const auto answer = app.answer(std::move(request));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(app.body_reads, 0);
    EXPECT_TRUE(app.reported.empty());
}

}  // namespace
}  // namespace ambrel::bridge
