// The lock and socket that make one running shell per user, driven with several claims in one
// process (the lock belongs to an open file, so two claims contend like two processes) and with
// holders in processes of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/gtk/instance.hpp"

namespace ambrel::platform {
namespace {

using namespace std::chrono_literals;
using Outcome = HandOver::Outcome;
namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Runs `claim` on a thread of its own and gives up on it after `limit`: a claim that hangs fails
// the test instead of stopping the suite.
std::optional<InstanceClaim> within(std::chrono::milliseconds limit, std::function<InstanceClaim()> claim) {
    auto result = std::make_shared<std::promise<InstanceClaim>>();
    auto future = result->get_future();
    std::thread([result, claim = std::move(claim)] { result->set_value(claim()); }).detach();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ambrel-instance-XXXXXX";
        m_root = mkdtemp(pattern);
        m_directory = m_root / "run" / "com.ambrel.desktop";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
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
        if (token) {
            EXPECT_TRUE(acknowledge_launch(*fd));
        }
        close(*fd);
        return token;
    }
    fs::path m_root;
    fs::path m_directory;
};

// The socket is reached through its directory, whose path can be longer than a socket address
// holds (about 100 bytes): a home of any length without a runtime directory puts it there.
TEST_F(Instance, LaterLaunchIsHandedOverWhateverTheLengthOfThePath) {
    const std::pair<const char*, fs::path> directories[] = {
        {"short", m_directory},
        {"one long name", m_root / std::string(200, 'h') / "com.ambrel.desktop"},
        {"deep", m_root / std::string(250, 'a') / std::string(250, 'b') / std::string(250, 'c') /
                     std::string(250, 'd') / "com.ambrel.desktop"},
    };
    for (const auto& [name, directory] : directories) {
        SCOPED_TRACE(name);
        auto first = claim_instance({directory}, encode_launch_message(""));
        ASSERT_EQ(first.outcome, Outcome::run) << joined(first.notes);
        EXPECT_EQ(first.notes, std::vector<std::string>{});
        EXPECT_GE(first.listener->listen_fd(), 0);
        EXPECT_EQ(fs::status(directory).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(fs::is_socket(directory / "instance.socket"));

        // The second claim waits for the answer, which the running shell gives from its loop later.
        auto second = std::async(std::launch::async,
                                 [&] { return claim_instance({directory}, encode_launch_message("tok:en_1")); });
        EXPECT_EQ(serve_one(*first.listener), "tok:en_1");
        auto result = second.get();
        EXPECT_EQ(result.outcome, Outcome::handed_over) << joined(result.notes);
        EXPECT_FALSE(result.listener);
        EXPECT_EQ(result.notes, std::vector<std::string>{});
    }
}

TEST_F(Instance, LockComesFreeWhenTheRunningOneEnds) {
    {
        auto first = claim_instance({m_directory}, encode_launch_message(""));
        ASSERT_EQ(first.outcome, Outcome::run);
        EXPECT_EQ(contents(m_directory / "instance.lock"), std::to_string(getpid()) + "\n");
    }
    // Its socket file is left behind, as after a crash; the next launch takes over.
    EXPECT_TRUE(fs::exists(m_directory / "instance.socket"));
    auto next = claim_instance({m_directory}, encode_launch_message(""), 2s);
    EXPECT_EQ(next.outcome, Outcome::run) << joined(next.notes);
    EXPECT_TRUE(next.listener);
}

// A running shell that never takes the launch (its loop busy, its backlog full, the process
// stopped) holds a later launch no longer than the deadline, and is named by its process id.
TEST_F(Instance, HolderThatNeverAnswersEndsTheWaitAtTheDeadline) {
    const std::string socket_path = (m_directory / "instance.socket").string();
    struct Case {
        const char* name;
        // Makes the holder; returns its process id and keeps whatever it needs in `held`.
        std::function<pid_t(std::vector<std::shared_ptr<void>>& held)> hold;
    };
    auto claim_here = [&](std::vector<std::shared_ptr<void>>& held) {
        auto first = std::make_shared<InstanceClaim>(claim_instance({m_directory}, encode_launch_message("")));
        EXPECT_EQ(first->outcome, Outcome::run);
        EXPECT_TRUE(first->listener);
        held.push_back(first);
        return getpid();
    };
    const Case cases[] = {
        {"never accepts", claim_here},
        {"backlog full",
         [&](std::vector<std::shared_ptr<void>>& held) {
             pid_t pid = claim_here(held);
             // Connections nobody accepts, until the system takes no more.
             for (int i = 0; i < 1000; ++i) {
                 int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                 fcntl(fd, F_SETFL, O_NONBLOCK);
                 sockaddr_un address{};
                 address.sun_family = AF_UNIX;
                 std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
                 held.push_back(std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); }));
                 if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
             }
             return pid;
         }},
        {"process stopped",
         [&](std::vector<std::shared_ptr<void>>&) -> pid_t {
             int ready[2];
             if (pipe(ready) != 0) return -1;
             pid_t child = fork();
             if (child == 0) {
                 auto first = claim_instance({m_directory}, encode_launch_message(""));
                 char c = first.outcome == Outcome::run && first.listener ? 'y' : 'n';
                 (void)!write(ready[1], &c, 1);
                 raise(SIGSTOP);
                 _exit(0);
             }
             close(ready[1]);
             char c = 0;
             (void)!read(ready[0], &c, 1);
             close(ready[0]);
             EXPECT_EQ(c, 'y');
             return child;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<void>> held;
        const pid_t holder = c.hold(held);
        ASSERT_GT(holder, 0);
        auto started = std::chrono::steady_clock::now();
        auto second = within(10s, [&] { return claim_instance({m_directory}, encode_launch_message(""), 300ms); });
        auto took = std::chrono::steady_clock::now() - started;
        if (holder != getpid()) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        ASSERT_TRUE(second) << "the launch hung";
        EXPECT_EQ(second->outcome, Outcome::not_responding) << joined(second->notes);
        EXPECT_EQ(second->running_process, holder);
        EXPECT_LT(took, 3s);
        held.clear();
        std::error_code ignored;
        fs::remove_all(m_directory, ignored);
    }
}

// A shell whose socket could not be set up still holds the lock: it runs and says so, and a
// later launch does not run beside it but ends as one that got no answer.
TEST_F(Instance, LockAloneDecidesWhenNoLaunchCanReachTheShell) {
    fs::create_directories(m_directory / "instance.socket");  // in the way of the socket
    fs::permissions(m_directory, fs::perms::owner_all);
    auto first = claim_instance({m_directory}, encode_launch_message(""));
    ASSERT_EQ(first.outcome, Outcome::run);
    EXPECT_EQ(first.listener->listen_fd(), -1);
    EXPECT_FALSE(first.listener->accept());
    ASSERT_EQ(first.notes.size(), 1u);
    EXPECT_TRUE(first.notes[0].starts_with("later launches cannot reach this shell, its socket failed: " +
                                           (m_directory / "instance.socket").string() + ": "))
        << first.notes[0];

    auto second = claim_instance({m_directory}, encode_launch_message(""), 300ms);
    EXPECT_EQ(second.outcome, Outcome::not_responding);
    EXPECT_EQ(second.running_process, getpid());
}

// The directory and lock file are used only when nothing of anyone else's is in them: a
// planted directory or link is refused with a line naming it, and the next directory is used.
TEST_F(Instance, UntrustedLockDirectoryIsRefusedForTheNext) {
    const fs::path fallback = m_root / "cache" / "com.ambrel.desktop";
    const fs::path victim = m_root / "victim";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::vector<std::string> notes;  // what the refusal may say, after the directory's path
        bool needs_root = false;
    };
    const Case cases[] = {
        {"world-writable directory",
         [&] {
             fs::create_directories(m_directory);
             fs::permissions(m_directory, fs::perms::all);
         },
         {": open to other users (mode 0777)"}},
        {"group-readable directory",
         [&] {
             fs::create_directories(m_directory);
             fs::permissions(m_directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
         },
         {": open to other users (mode 0750)"}},
        {"another user's directory",
         [&] {
             fs::create_directories(m_directory);
             fs::permissions(m_directory, fs::perms::owner_all);
             ASSERT_EQ(chown(m_directory.c_str(), 65534, 65534), 0);
         },
         {": owned by another user"},
         true},
        {"link in place of the directory",
         [&] {
             fs::create_directories(victim);
             fs::permissions(victim, fs::perms::owner_all);
             fs::create_directories(m_directory.parent_path());
             fs::create_directory_symlink(victim, m_directory);
         },
         // Linux finds a link where a directory was asked for, macOS a link it was told not to follow.
         {": " + std::string(std::strerror(ENOTDIR)), ": " + std::string(std::strerror(ELOOP))}},
        {"link in place of the lock file",
         [&] {
             fs::create_directories(m_directory);
             fs::permissions(m_directory, fs::perms::owner_all);
             std::ofstream(victim) << "keep me";
             fs::create_symlink(victim, m_directory / "instance.lock");
         },
         {"/instance.lock: " + std::string(std::strerror(ELOOP))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) continue;
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        fs::create_directories(m_root);
        c.plant();

        auto claim = claim_instance({m_directory, fallback}, encode_launch_message(""));
        ASSERT_EQ(claim.outcome, Outcome::run) << joined(claim.notes);
        ASSERT_TRUE(claim.listener);
        ASSERT_EQ(claim.notes.size(), 1u) << joined(claim.notes);
        const std::string prefix = "not keeping the single-instance lock in " + m_directory.string();
        ASSERT_TRUE(claim.notes[0].starts_with(prefix)) << claim.notes[0];
        EXPECT_NE(std::ranges::find(c.notes, claim.notes[0].substr(prefix.size())), c.notes.end()) << claim.notes[0];
        EXPECT_TRUE(fs::exists(fallback / "instance.lock"));
        // Nothing was made or changed through what was planted.
        EXPECT_FALSE(fs::exists(victim / "instance.lock"));
        EXPECT_FALSE(fs::exists(victim / "instance.socket"));
        if (fs::is_regular_file(victim)) {
            EXPECT_EQ(contents(victim), "keep me");
        }
        if (fs::is_directory(m_directory) && !fs::is_symlink(m_directory)) {
            EXPECT_FALSE(fs::exists(m_directory / "instance.socket"));
        }
    }
}

// Nowhere to keep a lock: the shell runs without one, and says so once.
TEST_F(Instance, NoDirectoryForALockIsSaidOnce) {
    fs::create_directories(m_directory);
    fs::permissions(m_directory, fs::perms::all);
    const fs::path file = m_root / "a file";
    std::ofstream(file) << "";
    auto claim = claim_instance({m_directory, file / "com.ambrel.desktop"}, encode_launch_message(""));
    EXPECT_EQ(claim.outcome, Outcome::run);
    EXPECT_FALSE(claim.listener);
    ASSERT_EQ(claim.notes.size(), 3u) << joined(claim.notes);
    EXPECT_EQ(claim.notes[1], "not keeping the single-instance lock in " + (file / "com.ambrel.desktop").string() +
                                  ": " + std::strerror(ENOTDIR));
    EXPECT_EQ(claim.notes[2],
              "no single-instance lock could be had: this shell runs without one, and a later launch will run "
              "beside it");
}

// The engine's runtime directory is held to what the lock directory is: made private when
// missing, refused when it is open to others or a link.
TEST_F(Instance, PrivateDirectoryIsMadeOrRefused) {
    const fs::path made = m_root / "made" / "ambrel-0";
    ASSERT_TRUE(make_private_directory(made));
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(make_private_directory(made)) << "the same directory again";

    const fs::path open = m_root / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::all);
    EXPECT_EQ(make_private_directory(open).error(), open.string() + ": open to other users (mode 0777)");

    const fs::path link = m_root / "link";
    fs::create_directory_symlink(made, link);
    EXPECT_FALSE(make_private_directory(link));
}

// The engine's short runtime directory: the user's own name under the base, made private; a
// name someone else took first, or left open, is passed over for a directory of the user's, said
// once when it is made and used again, unsaid, on later starts.
TEST_F(Instance, ShortPrivateDirectoryPassesOverATakenName) {
    const std::string name = "ambrel-" + std::to_string(geteuid());
    auto own = short_private_directory(m_root.string());
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(own->path, (m_root / name).string());
    EXPECT_FALSE(own->note);
    EXPECT_EQ(fs::status(own->path).permissions(), fs::perms::owner_all);

    fs::permissions(m_root / name, fs::perms::all);  // as if someone else had made it for everyone
    auto fresh = short_private_directory(m_root.string());
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_TRUE(fresh->path.starts_with((m_root / (name + "-")).string())) << fresh->path;
    EXPECT_EQ(fresh->path.size(), (m_root / name).string().size() + 7);
    EXPECT_EQ(fs::status(fresh->path).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::is_symlink(fresh->path));
    ASSERT_TRUE(fresh->note);
    EXPECT_EQ(*fresh->note, "not using " + (m_root / name).string() + ": open to other users (mode 0777): using " +
                                fresh->path + " instead");

    // Later starts: the same one again, nothing said; one left open is passed over too.
    fs::create_directory(m_root / (name + "-opened"));
    fs::permissions(m_root / (name + "-opened"), fs::perms::all);
    for (int start = 0; start < 3; ++start) {
        auto again = short_private_directory(m_root.string());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->path, fresh->path);
        EXPECT_FALSE(again->note) << *again->note;
    }
    std::size_t made = 0;
    for (const auto& entry : fs::directory_iterator(m_root)) made += entry.path().filename().string().starts_with(name);
    EXPECT_EQ(made, 3u) << "the taken name, the opened one and one of the user's";

    const fs::path file = m_root / "a file";
    std::ofstream(file) << "";
    auto none = short_private_directory(file.string());
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().starts_with((file / name).string() + ": ")) << none.error();
}

// The website data and cache directories: made private when missing; an install that left them
// open is closed on start, its files and folders too (a link inside is not followed); a
// directory the user reached through a link of their own is kept.
TEST_F(Instance, DataDirectoryIsKeptPrivate) {
    const fs::path made = m_root / "new" / "share" / "com.ambrel.desktop";
    ASSERT_TRUE(keep_directory_private(made));
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(made.parent_path()).permissions(), fs::perms::owner_all);

    const fs::path old = m_root / "old";
    fs::create_directories(old / "storage");
    std::ofstream(old / "cookies.sqlite") << "session";
    std::ofstream(old / "storage" / "data") << "x";
    const fs::path outside = m_root / "outside";
    std::ofstream(outside) << "";
    fs::create_symlink(outside, old / "link");
    fs::permissions(outside,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    for (const auto& path : {old, old / "storage"})
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(old / "cookies.sqlite",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(old / "storage" / "data", fs::perms::all);
    ASSERT_TRUE(keep_directory_private(old));
    const std::pair<fs::path, fs::perms> expected[] = {
        {old, fs::perms::owner_all},
        {old / "storage", fs::perms::owner_all},
        {old / "cookies.sqlite", fs::perms::owner_read | fs::perms::owner_write},
        {old / "storage" / "data", fs::perms::owner_all},
        {outside, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
    };
    for (const auto& [path, perms] : expected) EXPECT_EQ(fs::status(path).permissions(), perms) << path;

    const fs::path linked = m_root / "linked";
    fs::create_directory_symlink(made, linked);
    EXPECT_TRUE(keep_directory_private(linked));

    const fs::path file = m_root / "a file";
    std::ofstream(file) << "";
    auto not_a_directory = keep_directory_private(file / "data");
    ASSERT_FALSE(not_a_directory);
    EXPECT_TRUE(not_a_directory.error().starts_with(file.string())) << not_a_directory.error();
}

// A connection from another user is closed unread, even when that user could reach the socket.
TEST_F(Instance, OnlyThisUsersLaunchesAreTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto first = claim_instance({m_directory}, encode_launch_message(""));
    ASSERT_EQ(first.outcome, Outcome::run);
    // Let everybody through to the socket, as a careless owner could.
    for (fs::path p = m_directory; p != m_root.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(m_directory / "instance.socket", fs::perms::all);
    const std::string socket_path = (m_directory / "instance.socket").string();

    pid_t child = fork();
    if (child == 0) {
        // Another user sends a launch and reports what came back: 0 closed unread, 1 answered.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        signal(SIGPIPE, SIG_IGN);  // the shell may close the connection before the line is out
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
        const std::string line = encode_launch_message("");
        (void)!write(fd, line.data(), line.size());
        char buffer[8];
        _exit(read(fd, buffer, sizeof buffer) > 0 ? 1 : 0);  // end of file, or reset: its line went unread
    }
    pollfd wait{.fd = first.listener->listen_fd(), .events = POLLIN, .revents = 0};
    ASSERT_EQ(poll(&wait, 1, 5000), 1);
    EXPECT_FALSE(first.listener->accept());
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fs::permissions(m_directory, fs::perms::others_exec, fs::perm_options::remove);

    // This user's next launch is still taken.
    auto second =
        std::async(std::launch::async, [&] { return claim_instance({m_directory}, encode_launch_message("")); });
    EXPECT_TRUE(serve_one(*first.listener));
    EXPECT_EQ(second.get().outcome, Outcome::handed_over);
}

// The launch gave up before the running shell answered: the answer fails and the shell lives.
TEST(LaunchAnswer, ToALaunchThatStoppedWaitingIsHarmless) {
    auto previous = signal(SIGPIPE, SIG_DFL);  // as in a process that has not touched it
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    EXPECT_FALSE(acknowledge_launch(pair[0]));
    close(pair[0]);
    signal(SIGPIPE, previous);
}

// Launches at the same moment: exactly one runs, every other one reaches it.
TEST_F(Instance, SimultaneousLaunchesEndWithOneRunning) {
    constexpr int launches = 6;
    std::vector<std::future<InstanceClaim>> claims;
    for (int i = 0; i < launches; ++i) {
        claims.push_back(std::async(std::launch::async,
                                    [&] { return claim_instance({m_directory}, encode_launch_message(""), 10s); }));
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
    ASSERT_EQ(winner->outcome, Outcome::run);
    ASSERT_TRUE(winner->listener);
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
