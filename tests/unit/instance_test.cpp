// The lock and socket that make one running shell per user, driven with two claims in one
// process (the lock belongs to an open file, so two claims contend like two processes).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include "platform/instance.hpp"

namespace ambrel::platform {
namespace {

using namespace std::chrono_literals;
using Outcome = InstanceClaim::Outcome;

class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ambrel-instance-XXXXXX";
        m_directory = std::filesystem::path(mkdtemp(pattern)) / "run" / "com.ambrel.desktop";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory.parent_path().parent_path(), ignored);
    }
    // What the running shell does with one waiting launch: read its line, answer "ok".
    static std::optional<std::string> serve_one(const InstanceListener& listener) {
        pollfd wait{.fd = listener.listen_fd(), .events = POLLIN, .revents = 0};
        if (poll(&wait, 1, 5000) != 1) return std::nullopt;
        auto fd = listener.accept();
        if (!fd) return std::nullopt;
        std::string line;
        pollfd in{.fd = *fd, .events = POLLIN, .revents = 0};
        while (!line.ends_with('\n') && poll(&in, 1, 5000) == 1) {
            char c;
            if (read(*fd, &c, 1) != 1) break;
            line += c;
        }
        auto token = parse_launch_message(line);
        if (token) (void)!write(*fd, launch_acknowledgement.data(), launch_acknowledgement.size());
        close(*fd);
        return token;
    }
    std::filesystem::path m_directory;
};

TEST_F(Instance, LaterLaunchIsHandedToTheRunningOneWithItsToken) {
    auto first = claim_instance(m_directory, encode_launch_message(""));
    ASSERT_EQ(first.outcome, Outcome::first) << first.error;
    EXPECT_EQ(std::filesystem::status(m_directory).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // The second claim waits for the answer, which the running shell gives from its loop later.
    auto second =
        std::async(std::launch::async, [&] { return claim_instance(m_directory, encode_launch_message("tok:en_1")); });
    EXPECT_EQ(serve_one(*first.listener), "tok:en_1");
    auto result = second.get();
    EXPECT_EQ(result.outcome, Outcome::handed_over) << result.error;
    EXPECT_FALSE(result.listener);
}

TEST_F(Instance, LockComesFreeWhenTheRunningOneEnds) {
    {
        auto first = claim_instance(m_directory, encode_launch_message(""));
        ASSERT_EQ(first.outcome, Outcome::first);
    }
    // Its socket file is left behind, as after a crash; the next launch takes over.
    EXPECT_TRUE(std::filesystem::exists(m_directory / "instance.socket"));
    auto next = claim_instance(m_directory, encode_launch_message(""), 2s);
    EXPECT_EQ(next.outcome, Outcome::first) << next.error;
}

TEST_F(Instance, HolderThatNeverAnswersEndsTheWaitAtTheDeadline) {
    auto first = claim_instance(m_directory, encode_launch_message(""));
    ASSERT_EQ(first.outcome, Outcome::first);
    auto started = std::chrono::steady_clock::now();
    auto second = claim_instance(m_directory, encode_launch_message(""), 300ms);
    EXPECT_EQ(second.outcome, Outcome::no_answer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// Launches at the same moment: exactly one runs, every other one reaches it.
TEST_F(Instance, SimultaneousLaunchesEndWithOneRunning) {
    constexpr int launches = 6;
    std::vector<std::future<InstanceClaim>> claims;
    for (int i = 0; i < launches; ++i) {
        claims.push_back(std::async(std::launch::async,
                                    [&] { return claim_instance(m_directory, encode_launch_message(""), 10s); }));
    }
    // Whichever won returns at once and serves the others, who wait for its answer.
    std::optional<InstanceClaim> winner;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!winner && std::chrono::steady_clock::now() < deadline) {
        for (auto it = claims.begin(); it != claims.end(); ++it) {
            if (it->wait_for(5ms) != std::future_status::ready) continue;
            winner.emplace(it->get());
            claims.erase(it);
            break;
        }
    }
    ASSERT_TRUE(winner);
    ASSERT_EQ(winner->outcome, Outcome::first);
    std::vector<std::future<InstanceClaim>>& waiting = claims;
    for (std::size_t i = 0; i < waiting.size(); ++i) EXPECT_TRUE(serve_one(*winner->listener));
    for (auto& claim : waiting) EXPECT_EQ(claim.get().outcome, Outcome::handed_over);
    EXPECT_EQ(waiting.size(), launches - 1u);
}

TEST(LaunchMessage, TokenTravelsOnOneLine) {
    const std::pair<std::string, std::string> round_trips[] = {
        {"", "launch\n"},
        {"abc_DEF:1234_TIME5678", "launch abc_DEF:1234_TIME5678\n"},
        {"a b\nc", "launch abc\n"},  // what would break the line is left out
    };
    for (const auto& [token, line] : round_trips) {
        SCOPED_TRACE(token);
        EXPECT_EQ(encode_launch_message(token), line);
        auto parsed = parse_launch_message(line);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(encode_launch_message(*parsed), line);
    }
    for (const char* bad : {"", "launched\n", "present\n", "launch a b\n", "launch \x01\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_launch_message(bad));
    }
}

}  // namespace
}  // namespace ambrel::platform
