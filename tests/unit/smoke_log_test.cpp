/*
 * Checks the text that SmokeLog writes for scheme requests, answers, dropped calls and script
 * messages. A lambda given to the log collects each line in a vector, which is compared whole, so
 * order, indentation and byte counts are fixed. The key may show only as its length, and a body
 * supplied by a reader must stay unread.
 */
#include "app/smoke_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ambrel::app {
namespace {

TEST(SmokeLog, ShowsTheRequestAndTheAnswerHeadersButNeverTheInvokeKey) {
    // Twenty characters, the number shown in the key's place. The header name is in lower case
    // below and must still be recognised.
    const std::string key = "k3y.Of/Twenty+Chars!";
    std::vector<std::string> lines;
    SmokeLog log([&](std::string_view line) { lines.emplace_back(line); });

    base::HttpRequest request{.method = "POST",
                              .url = "ipc://localhost/plugin%3Aapp%7Cversion",
                              .headers = {{"Content-Type", "application/json"},
                                          {"veyra-invoke-key", key},
                                          {"Origin", "http://127.0.0.1:47813"}},
                              .body = "{}",
                              .body_reader = {}};
    log.scheme_request("ipc", request);
    log.scheme_answer("ipc", base::HttpResponse{.status = 200,
                                                .headers = {{"Access-Control-Allow-Origin", "*"},
                                                            {"Access-Control-Expose-Headers", "Veyra-Response"}},
                                                .body = "\"no\""});
    log.scheme_dropped("ipc");
    log.script_message("http://127.0.0.1:47813/smoke/", 120);

    // The counts follow from the bodies: {} is 2 bytes and "no" with its quotes is 4, while 120 is
    // passed in.
    const std::vector<std::string> expected = {
        "ipc request POST ipc://localhost/plugin%3Aapp%7Cversion (2 body bytes)",
        "  Content-Type: application/json",
        "  veyra-invoke-key: (20 characters, not shown)",
        "  Origin: http://127.0.0.1:47813",
        "ipc answer 200 (4 body bytes)",
        "  Access-Control-Allow-Origin: *",
        "  Access-Control-Expose-Headers: Veyra-Response",
        "ipc answer none: the call was dropped",
        "ipc message from http://127.0.0.1:47813/smoke/ (120 bytes)",
    };
    EXPECT_EQ(lines, expected);
    for (const auto& line : lines) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

TEST(SmokeLog, ADeferredBodyIsNotReadForTheLog) {
    std::vector<std::string> lines;
    SmokeLog log([&](std::string_view line) { lines.emplace_back(line); });
    // The reader sets this flag when called, so a read made only to learn the body's size would
    // show.
    bool read = false;
    base::HttpRequest request{
        .method = "POST", .url = "ipc://localhost/x", .headers = {}, .body = {}, .body_reader = [&] {
            read = true;
            return std::string("body");
        }};
    log.scheme_request("ipc", request);
    EXPECT_FALSE(read);
    EXPECT_EQ(lines.at(0), "ipc request POST ipc://localhost/x (body read when asked for)");
}

}  // namespace
}  // namespace ambrel::app
