// The real executable, driven from outside: start, close, quit, restart, start-up failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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
    // `environment`: "NAME=value" entries that replace or add to what the shell sees.
    Shell(const std::string& executable, const std::filesystem::path& home, const std::string& session_bus = "",
          XdgDirectories xdg = XdgDirectories::set, const std::vector<std::string>& environment = {}) {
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
        for (const auto& entry : environment) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            std::erase_if(env_strings, [&](const std::string& e) { return e.starts_with(name); });
            env_strings.push_back(entry);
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
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    m_signalled = WIFSIGNALED(status);
                }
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
    // Whether the process was ended by a signal, rather than exiting (once it ended).
    bool signalled() const { return m_signalled; }

private:
    bool m_signalled = false;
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
    EXPECT_EQ(run_command("xprop -id " + window + " _NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"Ambrel\"");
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

// A session bus of the test's own, stopped with the test. It stays this process's child, so
// that its number cannot go to another process before it is stopped.
class SessionBus {
public:
    SessionBus() {
        int address[2];
        if (pipe2(address, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, address[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                        const_cast<char*>("--print-address=3"), nullptr};
        if (posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(address[1]);
        // The first line is the address, written once the bus listens.
        char c = 0;
        while (m_pid > 0 && read(address[0], &c, 1) == 1 && c != '\n') m_address += c;
        close(address[0]);
    }
    ~SessionBus() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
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
    // The window manager names another active window a moment after the minimize, later on a busy
    // machine.
    ASSERT_TRUE(wait_until([&] { return run_command("xdotool getactivewindow 2>/dev/null") != window; }, 10s));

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

// Without a runtime directory (a session no login manager started, `su`) the engine keeps its
// sockets in the cache directory, and the hand-over lives in the data directory: both under the
// home, whose path can be longer than a socket address holds: a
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
    // Neither maximized nor resized: what the window manager allows it, once it has read the hints.
    std::string actions;
    EXPECT_TRUE(wait_until(
        [&] {
            actions = run_command("xprop -id " + dialog + " _NET_WM_ALLOWED_ACTIONS");
            return actions.find("_NET_WM_ACTION_CLOSE") != std::string::npos &&
                   actions.find("_NET_WM_ACTION_MAXIMIZE") == std::string::npos &&
                   actions.find("_NET_WM_ACTION_RESIZE") == std::string::npos;
        },
        5s))
        << actions;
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

// The environment of the shells in the tests that stop one. A stopped process that is known to
// the desktop's accessibility registry (a shell started on a display with it, as Debian 13's GTK
// does) can hold the registry, and with it every later GTK program's first calls to it, for the
// message bus's timeouts: the launch's own patience would not be what the tests measure.
const std::vector<std::string> beside_a_stopped_shell = {"GTK_A11Y=none"};

// A running shell that hangs (here: stopped) keeps a later launch no longer than the launch's
// patience (30 s, for a shell still starting on a busy machine). Meanwhile the launch shows at
// once that it is waiting, and when the patience runs out that same dialog says the shell is not
// responding, naming its process, as does standard error; the launch ends once it is closed,
// without a window or a page of its own.
TEST_F(RealBinary, LaunchBesideAHungShellSaysSoAndEnds) {
    Shell first(AMBREL_BLACKBOX_SHELL, m_home, "", XdgDirectories::set, beside_a_stopped_shell);
    ASSERT_TRUE(page_loaded()) << first.stderr_text();
    std::string window = first.window();
    ASSERT_FALSE(window.empty());
    kill(first.pid(), SIGSTOP);

    Shell second(AMBREL_BLACKBOX_SHELL, m_home, "", XdgDirectories::set, beside_a_stopped_shell);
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
    Shell first(AMBREL_BLACKBOX_SHELL, m_home, "", XdgDirectories::set, beside_a_stopped_shell);
    ASSERT_TRUE(page_loaded()) << first.stderr_text();
    std::string window = first.window();
    ASSERT_FALSE(window.empty());
    for (const bool shell_answers : {true, false}) {
        SCOPED_TRACE(shell_answers ? "the shell answers" : "the user closes the sign");
        kill(first.pid(), SIGSTOP);
        Shell second(AMBREL_BLACKBOX_SHELL, m_home, "", XdgDirectories::set, beside_a_stopped_shell);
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

// A throw-away second local user, removed again at the end.
class OtherUser {
public:
    OtherUser() : m_name("ambrel-other-" + std::to_string(getpid())) {
        if (run_command("useradd -M -N -s /bin/sh " + m_name + " 2>&1 && echo made").ends_with("made")) m_made = true;
    }
    ~OtherUser() {
        if (m_made) run_command("userdel " + m_name + " 2>&1");
    }
    explicit operator bool() const { return m_made; }
    [[nodiscard]] const std::string& name() const { return m_name; }
    // Whether this user can read the file at `path`.
    bool can_read(const std::filesystem::path& path) const {
        return run_command("runuser -u " + m_name + " -- cat '" + path.string() + "' >/dev/null 2>&1 && echo read") ==
               "read";
    }

private:
    std::string m_name;
    bool m_made = false;
};

// A small file system of its own at `path` (tmpfs with `options` such as "size=1m"), or nothing
// where this test may not mount one.
// With "read-only" the directory at `path` is made read-only as it is, with what it holds.
class Mount {
public:
    Mount(const std::filesystem::path& path, const std::string& options) : m_path(path) {
        std::filesystem::create_directories(path);
        if (options == "read-only") {
            m_mounted = ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
            if (m_mounted && ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                m_mounted = ::umount2(path.c_str(), MNT_DETACH) != 0;
        } else {
            m_mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        }
    }
    ~Mount() {
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    explicit operator bool() const { return m_mounted; }

private:
    std::filesystem::path m_path;
    bool m_mounted = false;
};

std::optional<ServedResponse> sign_in(const ServedRequest& request) {
    if (request.target != "/" || request.headers.contains("cookie")) return std::nullopt;
    return ServedResponse{.status = 200,
                          .headers = {{"Content-Type", "text/html"},
                                      {"Set-Cookie", "session=kept-across-runs; Max-Age=86400; Path=/; HttpOnly"}},
                          .body = "<!doctype html><title>signed in</title><p>signed in</p>"};
}

// The shell's own directory under `base` (the data or the cache directory).
std::filesystem::path shell_directory(const std::filesystem::path& base) {
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && !name.starts_with('.') && name.find('.') != std::string::npos) return entry.path();
    }
    return {};
}

std::filesystem::perms open_bits(const std::filesystem::path& path) {
    return std::filesystem::symlink_status(path).permissions() &
           (std::filesystem::perms::group_all | std::filesystem::perms::others_all);
}

// On Debian a new user's home is open to everyone (0755): the website data, the login cookie
// among it, must still be this user's alone, from the first start, and on the start after an
// earlier version left it open.
TEST_F(RealBinary, WebsiteDataIsClosedToOtherUsers) {
    OtherUser other;
    if (!other) GTEST_SKIP() << "no second user can be made here";
    std::filesystem::permissions(m_home, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    m_server->set_handler(sign_in);
    for (const char* start : {"first start", "start after the data was left open"}) {
        SCOPED_TRACE(start);
        m_server->clear_requests();
        {
            Shell shell(AMBREL_BLACKBOX_SHELL, m_home);
            ASSERT_TRUE(page_loaded()) << shell.stderr_text();
            std::string window = shell.window();
            ASSERT_FALSE(window.empty());
            run_command("wmctrl -i -c " + window);
            ASSERT_EQ(shell.wait_exit(20s), 0) << shell.stderr_text();
        }
        const auto data = shell_directory(m_home / "data");
        const auto cache = shell_directory(m_home / "cache");
        ASSERT_FALSE(data.empty());
        ASSERT_FALSE(cache.empty());
        const auto cookies = data / "cookies.sqlite";
        ASSERT_TRUE(std::filesystem::exists(cookies));
        EXPECT_FALSE(other.can_read(cookies)) << "another user read the login cookie";
        for (const auto& root : {data, cache}) {
            EXPECT_EQ(open_bits(root), std::filesystem::perms::none) << root;
        }
        // As an earlier version left them: everything open to the other user.
        run_command("chmod -R go+rX '" + (m_home / "data").string() + "' '" + (m_home / "cache").string() + "'");
        ASSERT_TRUE(other.can_read(cookies));
    }
    // The last start closes what it finds open, files inside included.
    m_server->clear_requests();
    Shell shell(AMBREL_BLACKBOX_SHELL, m_home);
    ASSERT_TRUE(page_loaded()) << shell.stderr_text();
    const auto data = shell_directory(m_home / "data");
    EXPECT_EQ(open_bits(data), std::filesystem::perms::none);
    EXPECT_EQ(open_bits(data / "cookies.sqlite"), std::filesystem::perms::none);
    EXPECT_EQ(open_bits(shell_directory(m_home / "cache")), std::filesystem::perms::none);
    std::string window = shell.window();
    run_command("wmctrl -i -c " + window);
    EXPECT_EQ(shell.wait_exit(20s), 0) << shell.stderr_text();
}

// Two launches that would open the same website data meet, whatever else their environments
// say: a login session's runtime directory or none (a terminal after `su`, ssh, cron), in either
// order, and a cache directory that cannot be written.
TEST_F(RealBinary, LaunchesOfOneDataStoreMeetWhateverTheirEnvironment) {
    const auto runtime = m_home / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // A read-only cache as a user's would be: the folders the engine's sandbox takes are there.
    const auto read_only = m_home / "read-only-cache";
    std::filesystem::create_directories(read_only / "fontconfig");
    Mount mounted(read_only, "read-only");
    if (!mounted) GTEST_SKIP() << "no directory can be made read-only here";
    // The accessibility bus that a session with a runtime directory starts would outlive it on
    // this display, for the later shells to fail on.
    const std::vector<std::string> with_runtime = {"XDG_RUNTIME_DIR=" + runtime.string(), "GTK_A11Y=none"};
    const std::vector<std::string> without_runtime = {};
    const std::vector<std::string> unwritable_cache = {"XDG_CACHE_HOME=" + read_only.string()};
    const struct {
        const char* name;
        std::vector<std::string> first, second;
    } cases[] = {
        {"runtime directory, then none", with_runtime, without_runtime},
        {"none, then a runtime directory", without_runtime, with_runtime},
        {"cache directory, then one that cannot be written", without_runtime, unwritable_cache},
        {"a cache directory that cannot be written, then one", unwritable_cache, without_runtime},
    };
    for (const auto& [name, first_environment, second_environment] : cases) {
        SCOPED_TRACE(name);
        m_server->clear_requests();
        Shell first(AMBREL_BLACKBOX_SHELL, m_home, "", XdgDirectories::set, first_environment);
        ASSERT_TRUE(page_loaded()) << first.stderr_text();
        std::string window = first.window();
        ASSERT_FALSE(window.empty()) << first.stderr_text();
        Shell second(AMBREL_BLACKBOX_SHELL, m_home, "", XdgDirectories::set, second_environment);
        EXPECT_EQ(second.wait_exit(10s), 0) << second.stderr_text();
        EXPECT_EQ(visible_shell_windows(), std::vector<std::string>{window});
        EXPECT_EQ(first_page_requests(), 1u);
        run_command("wmctrl -i -c " + window);
        EXPECT_EQ(first.wait_exit(20s), 0) << first.stderr_text();
    }
}

// A home that cannot be made (here: it would be under a file) leaves no place for the website
// data or the lock: the launch says so, on standard error and in a dialog, and ends.
TEST_F(RealBinary, HomeThatCannotBeMadeIsToldAndEndsTheLaunch) {
    std::ofstream(m_home / "a file") << "";
    const auto home = m_home / "a file" / "x";
    Shell shell(AMBREL_BLACKBOX_SHELL, m_home, "", XdgDirectories::unset, {"HOME=" + home.string()});
    std::string dialog = shell.window(20s);
    ASSERT_FALSE(dialog.empty()) << shell.stderr_text();
    const std::string line =
        "error while running veyra application: " + (m_home / "a file").string() + "/x: Not a directory\n";
    EXPECT_EQ(shell.stderr_text().substr(0, line.size()), line);
    expect_dialog_look(dialog);
    run_command("xdotool windowactivate --sync " + dialog + " key --clearmodifiers Return");
    EXPECT_EQ(shell.wait_exit(10s), 101);
    EXPECT_FALSE(saw("/")) << "a page was loaded without a place for its data";
}

// Without a runtime directory the engine keeps its sandbox's files in the cache directory; a
// full disk there ended the shell at start. The shell runs, its page loads, and a cache that
// cannot be written is reported with its real cause.
TEST_F(RealBinary, FullOrReadOnlyHomeStillRuns) {
    // Both mounts stay to the end: what the first shell starts (its accessibility bus) stays
    // on the display.
    const auto home = m_home / "full";
    Mount full(home, "size=4m");
    if (!full) GTEST_SKIP() << "no file system can be mounted here";
    const auto cache = m_home / "read-only";
    std::filesystem::create_directories(cache / "fontconfig");
    Mount read_only(cache, "read-only");
    ASSERT_TRUE(read_only);
    {
        SCOPED_TRACE("a full home");
        run_command("dd if=/dev/zero of='" + (home / "filler").string() + "' bs=64k 2>/dev/null");
        Shell shell(AMBREL_BLACKBOX_SHELL, m_home, "", XdgDirectories::unset, {"HOME=" + home.string()});
        ASSERT_TRUE(page_loaded()) << shell.stderr_text();
        std::string window = shell.window();
        ASSERT_FALSE(window.empty()) << shell.stderr_text();
        run_command("wmctrl -i -c " + window);
        EXPECT_EQ(shell.wait_exit(20s), 0) << shell.stderr_text();
    }
    {
        SCOPED_TRACE("a read-only cache");
        m_server->clear_requests();
        // A cache directory to be made in it: the parent that cannot be made says why.
        Shell shell(AMBREL_BLACKBOX_SHELL, m_home, "", XdgDirectories::set,
                    {"XDG_CACHE_HOME=" + (cache / "cache").string()});
        ASSERT_TRUE(page_loaded()) << shell.stderr_text();
        std::string window = shell.window();
        ASSERT_FALSE(window.empty()) << shell.stderr_text();
        EXPECT_NE(shell.stderr_text().find((cache / "cache").string() + ": Read-only file system"), std::string::npos)
            << shell.stderr_text();
        run_command("wmctrl -i -c " + window);
        EXPECT_EQ(shell.wait_exit(20s), 0) << shell.stderr_text();
    }
}

// A client of the same user that opens launch connections by the thousand and sends nothing
// neither uses up the shell's descriptors nor keeps real launches out, and the shell does not
// spin on its socket meanwhile.
TEST_F(RealBinary, IdleLaunchConnectionsDoNotKeepLaunchesOut) {
    // The shell with a desktop session's usual limit of 1024 descriptors, the client with more.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit saved = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
    setrlimit(RLIMIT_NOFILE, &limit);
    Shell first(AMBREL_BLACKBOX_SHELL, m_home);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_TRUE(page_loaded()) << first.stderr_text();
    std::string window = first.window();
    ASSERT_FALSE(window.empty());

    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    std::string socket_path;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home)) {
        if (entry.is_socket() && entry.path().filename() == "instance.socket") socket_path = entry.path().string();
    }
    ASSERT_FALSE(socket_path.empty());
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    std::vector<int> idle;
    for (int attempt = 0; attempt < 20000 && idle.size() < 1100; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            idle.push_back(fd);
        } else {
            close(fd);
            std::this_thread::sleep_for(1ms);  // the backlog is full until the shell takes them
        }
    }
    EXPECT_EQ(idle.size(), 1100u);
    auto cpu_seconds = [&] {
        std::ifstream stat("/proc/" + std::to_string(first.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14 || i == 15) ticks += std::stol(field);
        }
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    const double before = cpu_seconds();
    std::this_thread::sleep_for(3s);
    const double used = cpu_seconds() - before;
    std::printf("shell's processor time over 3 s of idle connections: %.2f s\n", used);
    EXPECT_LT(used, 1.5) << "the shell spins on its socket";

    Shell second(AMBREL_BLACKBOX_SHELL, m_home);
    EXPECT_EQ(second.wait_exit(20s), 0) << second.stderr_text();
    EXPECT_EQ(second.stderr_text(), "");
    for (int fd : idle) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);

    // One connection alone that sends nothing is closed by the shell after its time limit.
    int lone = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(lone, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval patience{.tv_sec = 30, .tv_usec = 0};
    setsockopt(lone, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char byte = 0;
    EXPECT_EQ(recv(lone, &byte, 1, 0), 0) << "the shell kept an idle connection open";
    close(lone);
    EXPECT_EQ(first_page_requests(), 1u);
    run_command("wmctrl -i -c " + window);
    EXPECT_EQ(first.wait_exit(20s), 0) << first.stderr_text();
}

// A logout, a shutdown or a closed terminal (SIGTERM, SIGHUP, SIGINT) ends the shell as Quit does:
// it exits, with 128 + the signal's number, rather than being killed, and the login it was given
// is there on the next start.
TEST_F(RealBinary, EndingSignalsEndAsQuitDoes) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::error_code ignored;
        std::filesystem::remove_all(m_home / "data", ignored);
        m_server->clear_requests();
        m_server->set_handler(sign_in);
        {
            Shell shell(AMBREL_BLACKBOX_SHELL, m_home);
            ASSERT_TRUE(page_loaded()) << shell.stderr_text();
            ASSERT_FALSE(shell.window().empty());
            kill(shell.pid(), signal);
            EXPECT_EQ(shell.wait_exit(20s), 128 + signal) << shell.stderr_text();
            EXPECT_FALSE(shell.signalled()) << "killed by the signal instead of ending";
        }
        m_server->clear_requests();
        Shell again(AMBREL_BLACKBOX_SHELL, m_home);
        ASSERT_TRUE(page_loaded()) << again.stderr_text();
        std::string cookie;
        for (const auto& r : m_server->requests()) {
            if (r.target == "/" && r.headers.contains("cookie")) cookie = r.headers.at("cookie");
        }
        EXPECT_EQ(cookie, "session=kept-across-runs");
        std::string window = again.window();
        run_command("wmctrl -i -c " + window);
        EXPECT_EQ(again.wait_exit(20s), 0) << again.stderr_text();
    }
}

// Without a runtime directory, a home too long for the engine's sockets gets the engine a short
// private directory in /tmp. With /tmp/ambrel-<uid> taken by another user, only a shell that runs
// chooses another, said once; a launch that is handed over chooses none, and later starts use the
// same one again. Each shell sees a /tmp of the test's own (a mount namespace of its own), so the
// machine's /tmp stays as it is.
TEST_F(RealBinary, TakenShortDirectoryIsPassedOverOnceAndUsedAgain) {
    OtherUser other;
    if (!other) GTEST_SKIP() << "no second user can be made here";
    char pattern[] = "/var/tmp/ambrel-blackbox-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    struct RemovedAtTheEnd {
        std::filesystem::path path;
        ~RemovedAtTheEnd() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{root};
    const auto fake_tmp = root / "tmp";
    const auto taken = fake_tmp / ("ambrel-" + std::to_string(geteuid()));
    std::filesystem::create_directories(taken);
    std::filesystem::permissions(fake_tmp, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    ASSERT_EQ(run_command("chown " + other.name() + " '" + taken.string() + "' && echo done"), "done");
    const auto launcher = root / "launch";
    // The display's socket is kept: the engine's sandbox finds the display by its path.
    std::filesystem::create_directories(fake_tmp / ".X11-unix");
    std::ofstream(launcher) << "#!/bin/sh\nexec unshare -m --propagation private sh -c 'mount --bind /tmp/.X11-unix "
                               "\"$0/.X11-unix\" && mount --rbind \"$0\" /tmp && exec \"$1\"' '"
                            << fake_tmp.string() << "' '" << AMBREL_BLACKBOX_SHELL << "'\n";
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    const std::filesystem::path home = root / std::string(160 - root.string().size() - 1, 'h');
    std::filesystem::create_directories(home);
    auto made = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(fake_tmp)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(taken.filename().string() + "-")) names.push_back(name);
        }
        return names;
    };
    const std::string note_start = "the web engine's runtime directory: not using /tmp/" + taken.filename().string();
    {
        Shell first(launcher.string(), home, "", XdgDirectories::unset);
        ASSERT_TRUE(page_loaded()) << first.stderr_text();
        std::string window = first.window();
        ASSERT_FALSE(window.empty()) << first.stderr_text();
        ASSERT_EQ(made().size(), 1u);
        EXPECT_EQ(first.stderr_text().rfind(note_start, 0), 0u) << first.stderr_text();
        Shell second(launcher.string(), home, "", XdgDirectories::unset);
        EXPECT_EQ(second.wait_exit(10s), 0) << second.stderr_text();
        EXPECT_EQ(second.stderr_text(), "");
        EXPECT_EQ(made().size(), 1u) << "a launch that was handed over made a directory";
        run_command("wmctrl -i -c " + window);
        EXPECT_EQ(first.wait_exit(20s), 0) << first.stderr_text();
    }
    const auto earlier = made();
    m_server->clear_requests();
    Shell again(launcher.string(), home, "", XdgDirectories::unset);
    ASSERT_TRUE(page_loaded()) << again.stderr_text();
    std::string window = again.window();
    EXPECT_EQ(made(), earlier) << "a later start did not use the earlier directory again";
    EXPECT_EQ(again.stderr_text().find(note_start), std::string::npos) << again.stderr_text();
    run_command("wmctrl -i -c " + window);
    EXPECT_EQ(again.wait_exit(20s), 0) << again.stderr_text();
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
