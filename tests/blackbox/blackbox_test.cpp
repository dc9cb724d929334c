// The real executable, driven from outside: start, close, quit, restart, start-up failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "tools/http_server.hpp"

extern char** environ;

namespace ambrel::testing {

using tools::HttpServer;
using tools::ServedRequest;
using tools::ServedResponse;
namespace {

using namespace std::chrono_literals;

// Polls `condition` until it holds or the deadline passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Where a shell's files go: the XDG directories set under the home, or left to their defaults (a
// session that no login manager started sets none, not even XDG_RUNTIME_DIR).
enum class XdgDirectories { set, unset };

class Shell {
public:
    // `session_bus`: the session bus address the shell sees (none when empty).
    Shell(const std::string& executable, const std::filesystem::path& home, const std::string& session_bus = "",
          XdgDirectories xdg = XdgDirectories::set) {
        m_stderr = home / ("stderr-" + std::to_string(++s_count));
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.starts_with("HOME=") || entry.starts_with("XDG_") ||
                entry.starts_with("DBUS_SESSION_BUS_ADDRESS="))
                continue;
            env_strings.push_back(entry);
        }
        if (!session_bus.empty()) env_strings.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_bus);
        env_strings.push_back("HOME=" + home.string());
        if (xdg == XdgDirectories::set) {
            env_strings.push_back("XDG_DATA_HOME=" + (home / "data").string());
            env_strings.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
            env_strings.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        }
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string path = executable;
        char* argv[] = {path.data(), nullptr};
        if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Shell() {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // The exit status once the process ended within `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        wait_until(
            [&] {
                int status = 0;
                if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status.has_value();
            },
            timeout);
        return m_status;
    }
    // A visible window of this process titled "Ambrel" (xdotool matches any one of its
    // conditions unless told to match them all).
    std::string window(std::chrono::milliseconds timeout = 20s) {
        std::string id;
        wait_until(
            [&] {
                id = run_command("xdotool search --all --onlyvisible --pid " + std::to_string(m_pid) +
                                 " --name '^Ambrel$' 2>/dev/null | head -1");
                return !id.empty();
            },
            timeout);
        return id;
    }
    std::string stderr_text() const {
        std::ifstream in(m_stderr);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    pid_t pid() const { return m_pid; }

private:
    static inline int s_count = 0;
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::filesystem::path m_stderr;
};

class RealBinary : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ambrel-blackbox-XXXXXX";
        m_home = mkdtemp(pattern);
        m_server = std::make_unique<HttpServer>(AMBREL_TEST_SITE_DIR, AMBREL_BLACKBOX_PORT);
        // The previous test's connections may hold the fixed port for a moment.
        ASSERT_TRUE(wait_until([&] { return m_server->start(); }, 30s))
            << "port " << AMBREL_BLACKBOX_PORT << " is taken";
    }
    void TearDown() override {
        m_server->stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    bool saw(const std::string& target) {
        for (const auto& r : m_server->requests()) {
            if (r.target == target) return true;
        }
        return false;
    }
    bool page_loaded() {
        return wait_until([&] { return saw("/"); }, 30s);
    }
    std::size_t first_page_requests() {
        std::size_t count = 0;
        for (const auto& r : m_server->requests()) count += r.target == "/";
        return count;
    }

    void expect_second_launch_handed_over(const std::filesystem::path& home, const std::string& session_bus,
                                          XdgDirectories xdg);

    std::filesystem::path m_home;
    std::unique_ptr<HttpServer> m_server;
};

// Ctrl+W (Close Window), Ctrl+Q (Quit) and the close button (the window manager asks the
// window to close) each end the process with status 0.
TEST_F(RealBinary, EveryWayOfClosingEndsWithStatusZero) {
    const std::pair<const char*, std::string> ways[] = {
        {"ctrl+w", "xdotool windowactivate --sync %w key --clearmodifiers ctrl+w"},
        {"ctrl+q", "xdotool windowactivate --sync %w key --clearmodifiers ctrl+q"},
        {"close button", "wmctrl -i -c %w"},
    };
    for (const auto& [name, command] : ways) {
        SCOPED_TRACE(name);
        m_server->clear_requests();
        Shell shell(AMBREL_BLACKBOX_SHELL, m_home);
        ASSERT_TRUE(page_loaded());
        std::string window = shell.window();
        ASSERT_FALSE(window.empty());
        std::string line = command;
        line.replace(line.find("%w"), 2, window);
        run_command(line);
        EXPECT_EQ(shell.wait_exit(20s), 0) << shell.stderr_text();
    }
}

TEST_F(RealBinary, WindowIsMaximizedTitledAndCarriesTheIcon) {
    Shell shell(AMBREL_BLACKBOX_SHELL, m_home);
    ASSERT_TRUE(page_loaded());
    std::string window = shell.window();
    ASSERT_FALSE(window.empty());
    std::string state;
    EXPECT_TRUE(wait_until(
        [&] {
            state = run_command("xprop -id " + window + " _NET_WM_STATE");
            return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
                   state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
        },
        10s))
        << state;
    EXPECT_EQ(run_command("xprop -id " + window + " WM_CLASS"),
              "WM_CLASS(STRING) = \"com.ambrel.desktop\", \"com.ambrel.desktop\"");
    EXPECT_NE(run_command("xprop -id " + window + " _NET_WM_ICON | head -1").find("Icon (32 x 32)"), std::string::npos);
}

TEST_F(RealBinary, CookiesSurviveARestart) {
    m_server->set_handler([](const ServedRequest& request) -> std::optional<ServedResponse> {
        if (request.target != "/" || request.headers.contains("cookie")) return std::nullopt;
        return ServedResponse{.status = 200,
                              .headers = {{"Content-Type", "text/html"},
                                          {"Set-Cookie", "session=kept-across-runs; Max-Age=86400; Path=/; HttpOnly"}},
                              .body = "<!doctype html><title>signed in</title><p>signed in</p>"};
    });
    {
        Shell first(AMBREL_BLACKBOX_SHELL, m_home);
        ASSERT_TRUE(page_loaded());
        std::string window = first.window();
        ASSERT_FALSE(window.empty());
        run_command("wmctrl -i -c " + window);
        ASSERT_EQ(first.wait_exit(20s), 0);
    }
    m_server->clear_requests();
    Shell second(AMBREL_BLACKBOX_SHELL, m_home);
    ASSERT_TRUE(page_loaded());
    std::string cookie;
    for (const auto& r : m_server->requests()) {
        if (r.target == "/" && r.headers.contains("cookie")) cookie = r.headers.at("cookie");
    }
    EXPECT_EQ(cookie, "session=kept-across-runs");
}

std::vector<std::string> visible_shell_windows() {
    std::vector<std::string> ids;
    std::istringstream lines(run_command("xdotool search --onlyvisible --name '^Ambrel$' 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) ids.push_back(line);
    }
    return ids;
}

// A session bus of the test's own, stopped with the test.
class SessionBus {
public:
    SessionBus() {
        std::string out = run_command("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null");
        std::istringstream lines(out);
        std::string pid;
        std::getline(lines, m_address);
        std::getline(lines, pid);
        m_pid = pid.empty() ? -1 : std::stoi(pid);
    }
    ~SessionBus() {
        if (m_pid > 0) kill(m_pid, SIGTERM);
    }
    const std::string& address() const { return m_address; }

private:
    std::string m_address;
    pid_t m_pid = -1;
};

// A second launch goes to the running shell: it ends with 0 at once, the running window
// (minimized meanwhile) comes back as the active one, and its page is not loaded again.
void RealBinary::expect_second_launch_handed_over(const std::filesystem::path& home, const std::string& session_bus,
                                                  XdgDirectories xdg) {
    m_server->clear_requests();
    Shell first(AMBREL_BLACKBOX_SHELL, home, session_bus, xdg);
    ASSERT_TRUE(page_loaded()) << first.stderr_text();
    std::string window = first.window();
    ASSERT_FALSE(window.empty());
    run_command("xdotool windowminimize --sync " + window);
    ASSERT_NE(run_command("xdotool getactivewindow 2>/dev/null"), window);

    auto started = std::chrono::steady_clock::now();
    Shell second(AMBREL_BLACKBOX_SHELL, home, session_bus, xdg);
    EXPECT_EQ(second.wait_exit(5s), 0) << second.stderr_text();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("second launch ended after %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_EQ(second.stderr_text(), "");

    EXPECT_TRUE(wait_until([&] { return run_command("xdotool getactivewindow 2>/dev/null") == window; }, 10s));
    EXPECT_EQ(run_command("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN"), std::string::npos);
    EXPECT_EQ(visible_shell_windows(), std::vector<std::string>{window});
    EXPECT_EQ(first_page_requests(), 1u);

    run_command("wmctrl -i -c " + window);
    EXPECT_EQ(first.wait_exit(20s), 0) << first.stderr_text();
}

TEST_F(RealBinary, SecondLaunchPresentsTheRunningWindow) {
    SessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    for (const std::string& session_bus : {std::string(), bus.address()}) {
        SCOPED_TRACE(session_bus.empty() ? "no session bus" : "session bus");
        expect_second_launch_handed_over(m_home, session_bus, XdgDirectories::set);
    }
}

// Without a runtime directory (a session no login manager started, `su`) the hand-over lives in
// the cache directory under the home, whose path can be longer than a socket address holds: a
// new user's home of 54 characters, one of 72, the longest whose cache directory WebKitGTK can
// keep its sockets in, and one of 160, for which the engine is given a short directory of its own
// (the page loads: without it the engine ended the shell at start).
TEST_F(RealBinary, SecondLaunchIsHandedOverWhateverTheLengthOfTheHome) {
    for (std::size_t length : {std::size_t{54}, std::size_t{72}, std::size_t{160}}) {
        SCOPED_TRACE("home of " + std::to_string(length) + " characters");
        std::filesystem::path home = m_home / std::string(length - m_home.string().size() - 1, 'h');
        ASSERT_EQ(home.string().size(), length);
        std::filesystem::create_directories(home);
        expect_second_launch_handed_over(home, "", XdgDirectories::unset);
    }
}

// The dialog a launch shows: a dialog for the window manager, carrying the built-in icon, placed
// near the middle of the screen rather than in a corner.
void expect_dialog_look(const std::string& dialog) {
    EXPECT_NE(run_command("xprop -id " + dialog + " _NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG"),
              std::string::npos);
    EXPECT_NE(run_command("xprop -id " + dialog + " _NET_WM_ICON | head -1").find("Icon (32 x 32)"), std::string::npos);
    int x = 0, y = 0, width = 0, height = 0, screen_width = 0, screen_height = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            std::istringstream geometry(run_command("xdotool getwindowgeometry --shell " + dialog +
                                                    " | cut -d= -f2 | head -5 | tail -4 | tr '\\n' ' '"));
            geometry >> x >> y >> width >> height;
            std::istringstream screen(run_command("xdotool getdisplaygeometry"));
            screen >> screen_width >> screen_height;
            return x > 0 && y > 0 && x + width / 2 > screen_width / 3 && x + width / 2 < 2 * screen_width / 3;
        },
        5s))
        << "at " << x << "," << y << " size " << width << "x" << height << " on " << screen_width << "x"
        << screen_height;
}

// A running shell that hangs (here: stopped) keeps a later launch no longer than the launch's
// patience (30 s, for a shell still starting on a busy machine). Meanwhile the launch shows at
// once that it is waiting, and when the patience runs out that same dialog says the shell is not
// responding, naming its process, as does standard error; the launch ends once it is closed,
// without a window or a page of its own.
TEST_F(RealBinary, LaunchBesideAHungShellSaysSoAndEnds) {
    Shell first(AMBREL_BLACKBOX_SHELL, m_home);
    ASSERT_TRUE(page_loaded()) << first.stderr_text();
    std::string window = first.window();
    ASSERT_FALSE(window.empty());
    kill(first.pid(), SIGSTOP);

    Shell second(AMBREL_BLACKBOX_SHELL, m_home);
    std::string dialog = second.window(10s);
    ASSERT_FALSE(dialog.empty()) << "no sign while the launch waits: " << second.stderr_text();
    EXPECT_EQ(second.stderr_text(), "");
    expect_dialog_look(dialog);
    const std::string line = "error while running veyra application: Ambrel is already running (process " +
                             std::to_string(first.pid()) + ") but is not responding\n";
    EXPECT_TRUE(wait_until([&] { return second.stderr_text() == line; }, 60s)) << second.stderr_text();
    EXPECT_EQ(second.window(0ms), dialog) << "the sign itself turns into the notice";
    EXPECT_FALSE(second.wait_exit(0ms)) << "ended before the user closed the dialog";
    run_command("xdotool windowactivate --sync " + dialog + " key --clearmodifiers Return");
    EXPECT_EQ(second.wait_exit(10s), 101);
    EXPECT_EQ(first_page_requests(), 1u);

    kill(first.pid(), SIGCONT);
    run_command("wmctrl -i -c " + window);
    EXPECT_EQ(first.wait_exit(20s), 0) << first.stderr_text();
}

// A shell that answers while the launch shows its sign takes the launch: the sign goes by itself
// and the launch ends with 0. Closing the sign ends the launch too, with 0 and nothing said.
TEST_F(RealBinary, SignOfAWaitingLaunchGoesWhenTheShellAnswersOrTheUserClosesIt) {
    Shell first(AMBREL_BLACKBOX_SHELL, m_home);
    ASSERT_TRUE(page_loaded()) << first.stderr_text();
    std::string window = first.window();
    ASSERT_FALSE(window.empty());
    for (const bool shell_answers : {true, false}) {
        SCOPED_TRACE(shell_answers ? "the shell answers" : "the user closes the sign");
        kill(first.pid(), SIGSTOP);
        Shell second(AMBREL_BLACKBOX_SHELL, m_home);
        std::string dialog = second.window(10s);
        ASSERT_FALSE(dialog.empty()) << second.stderr_text();
        if (shell_answers) {
            kill(first.pid(), SIGCONT);
        } else {
            run_command("xdotool windowactivate --sync " + dialog + " key --clearmodifiers Escape");
        }
        EXPECT_EQ(second.wait_exit(10s), 0) << second.stderr_text();
        EXPECT_EQ(second.stderr_text(), "");
        kill(first.pid(), SIGCONT);
    }
    EXPECT_EQ(first_page_requests(), 1u);
    run_command("wmctrl -i -c " + window);
    EXPECT_EQ(first.wait_exit(20s), 0) << first.stderr_text();
}

// Two launches at the same moment end with one shell: the other ends with 0.
TEST_F(RealBinary, SimultaneousLaunchesLeaveOneShell) {
    Shell a(AMBREL_BLACKBOX_SHELL, m_home);
    Shell b(AMBREL_BLACKBOX_SHELL, m_home);
    ASSERT_TRUE(page_loaded());
    std::optional<int> a_status, b_status;
    ASSERT_TRUE(wait_until(
        [&] {
            a_status = a.wait_exit(0ms);
            b_status = b.wait_exit(0ms);
            return a_status.has_value() || b_status.has_value();
        },
        10s));
    EXPECT_NE(a_status.has_value(), b_status.has_value()) << "both ended";
    EXPECT_EQ(a_status.value_or(0) + b_status.value_or(0), 0) << a.stderr_text() << b.stderr_text();
    Shell& running = a_status ? b : a;
    std::string window = running.window();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(visible_shell_windows(), std::vector<std::string>{window});
    EXPECT_EQ(first_page_requests(), 1u);
    run_command("wmctrl -i -c " + window);
    EXPECT_EQ(running.wait_exit(20s), 0);
}

TEST(StartupFailure, UnparsableAddressStopsWithStatus101) {
    char pattern[] = "/tmp/ambrel-blackbox-XXXXXX";
    std::filesystem::path home = mkdtemp(pattern);
    Shell shell(AMBREL_BADURL_SHELL, home);
    EXPECT_EQ(shell.wait_exit(20s), 101);
    EXPECT_EQ(shell.stderr_text().rfind("the generated Veyra `Context` panicked during creation\n", 0), 0u)
        << shell.stderr_text();
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ambrel::testing
