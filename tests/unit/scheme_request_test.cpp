#include "bridge/scheme_channel.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ambrel::bridge {
namespace {

constexpr std::string_view process_key = "key-0123456789abcdef";

// Stands in for the application around the request: records which steps were taken.
struct StandIn {
    bool webview = true;
    int lookups = 0;
    int body_reads = 0;
    std::vector<std::string> dispatched;
    std::vector<std::string> reported;

    base::HttpRequest request(std::string method, std::string key) {
        base::HttpRequest request;
        request.method = std::move(method);
        request.url = "ipc://localhost/plugin%3Awindow%7Ctitle";
        request.headers = {{"Content-Type", "application/json"},
                           {"Veyra-Invoke-Key", std::move(key)},
                           {"Origin", "https://app.ambrel.example"},
                           {"Veyra-Callback", "11"},
                           {"Veyra-Error", "12"}};
        request.body_reader = [this] {
            ++body_reads;
            return std::string(R"({"a":1})");
        };
        return request;
    }

    SchemeRequestContext context() {
        return SchemeRequestContext{
            .invoke_key = process_key,
            .webview_exists =
                [this] {
                    ++lookups;
                    return webview;
                },
            .dispatch =
                [this](const PageCall& call) {
                    dispatched.push_back(call.command + " " + std::get<nlohmann::json>(call.body).dump());
                    return CallReply::error("Command " + call.command + " not allowed by ACL");
                },
            .report = [this](std::string_view line) { reported.emplace_back(line); },
        };
    }
};

TEST(SchemeRequestSteps, MethodAnswerComesBeforeTheWebViewLookup) {
    StandIn app;
    app.webview = false;
    for (const char* method : {"OPTIONS", "GET"}) {
        SCOPED_TRACE(method);
        const auto answer = answer_scheme_request(app.request(method, std::string(process_key)), app.context());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, std::string_view(method) == "OPTIONS" ? 200 : 405);
    }
    EXPECT_EQ(app.lookups, 0);
    EXPECT_EQ(app.body_reads, 0);
}

TEST(SchemeRequestSteps, GoneWebViewIsAnsweredWithoutReadingTheBody) {
    StandIn app;
    app.webview = false;
    const auto answer = answer_scheme_request(app.request("POST", std::string(process_key)), app.context());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, "failed to acquire webview reference");
    EXPECT_EQ(app.body_reads, 0);
    EXPECT_TRUE(app.dispatched.empty());
}

TEST(SchemeRequestSteps, WrongKeyIsDroppedWithOneLineUnreadAndUnanswered) {
    StandIn app;
    const auto answer = answer_scheme_request(app.request("POST", "key-WRONGWRONGWRONG00"), app.context());
    EXPECT_FALSE(answer);
    EXPECT_EQ(app.body_reads, 0);
    EXPECT_TRUE(app.dispatched.empty());
    ASSERT_EQ(app.reported.size(), 1u);
    EXPECT_EQ(app.reported[0].find('\n'), std::string::npos);
    EXPECT_EQ(app.reported[0].find("WRONG"), std::string::npos);
    EXPECT_EQ(app.reported[0].find(process_key), std::string::npos);
}

TEST(SchemeRequestSteps, RightKeyReadsTheBodyOnceAndDispatches) {
    StandIn app;
    const auto answer = answer_scheme_request(app.request("POST", std::string(process_key)), app.context());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->headers.get("Veyra-Response"), "error");
    EXPECT_EQ(answer->body, "\"Command plugin:window|title not allowed by ACL\"");
    EXPECT_EQ(app.body_reads, 1);
    EXPECT_EQ(app.dispatched, std::vector<std::string>{"plugin:window|title {\"a\":1}"});
    EXPECT_TRUE(app.reported.empty());
}

TEST(SchemeRequestSteps, HeaderErrorIsAnsweredBeforeTheKeyDecidesAnything) {
    StandIn app;
    auto request = app.request("POST", "key-WRONGWRONGWRONG00");
    request.headers.set("Veyra-Callback", "not a number");
    const auto answer = answer_scheme_request(std::move(request), app.context());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(app.body_reads, 0);
    EXPECT_TRUE(app.reported.empty());
}

}  // namespace
}  // namespace ambrel::bridge
