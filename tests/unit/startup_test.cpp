// Start-up order, failures and run events, with a scripted stand-in for the platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>

#include "app/startup.hpp"
#include "bridge/scripts.hpp"
#include "tests/support/thread_info.hpp"

namespace ambrel::app {
namespace {

// Belongs to the test and is shared by reference with the fake runtime, windows and web views. The
// application owns and destroys those, so what they did has to be kept outside them.
struct FakeLog {
    // One line for each platform call, in the order made. Tests compare whole lists or look for
    // prefixes, so a change of wording here changes their expectations.
    std::vector<std::string> events;
    // Scripts are kept apart from the events, so the lists of events do not depend on what the
    // shell evaluates.
    std::vector<std::string> evaluated;
    // Empty until something asks the loop to end, which is not the same as an exit with status 0.
    std::optional<int> exit_status;
    // Tasks waiting for the loop, first in, first out. Window destruction and timers come through
    // here as well as posted work.
    std::deque<std::function<void()>> posted;
    std::optional<platform::RuntimeSettings> runtime_settings;  // what the backend was made with
    std::vector<window::RenderPath> render_paths;               // of each web view made
    std::string shown_url;  // what the web views show, once a step sets it (else their first page)
    std::optional<platform::LaunchHandOver> launch;  // what the launch handed over
};

class FakeWebView final : public platform::WebView {
public:
    // In the initializer the inner `options` is the parameter and the outer one the member. The
    // options are kept because the first address is needed later.
    FakeWebView(FakeLog& log, platform::WebViewOptions options) : m_log(log), options(std::move(options)) {}
    void evaluate_script(const std::string& script) override { m_log.evaluated.push_back(script); }
    void load_url(const std::string& url) override { m_log.events.push_back("load " + url); }
    // Lets a test move the page to another address without a navigation: the value is shared by
    // the web views of the run.
    std::string current_url() const override { return m_log.shown_url.empty() ? options.url : m_log.shown_url; }
    void show_progress_line(std::optional<window::LoadLine>) override {}
    void show_crash_notice(const std::optional<window::CrashNotice>&) override {}

    FakeLog& m_log;
    platform::WebViewOptions options;
};

class FakeWindow final : public platform::Window {
public:
    // Takes a reference to the runtime's pointer, not its value, so `close` uses whatever `run`
    // has stored by then. The runtime must therefore outlive its windows.
    FakeWindow(FakeLog& log, std::string label, platform::HostEvents*& events)
        : m_log(log), m_label(std::move(label)), m_events(events) {}
    // Records when the shell lets go of the window, so a test can tell closing from destruction.
    ~FakeWindow() override { m_log.events.push_back("release " + m_label); }
    std::expected<std::unique_ptr<platform::WebView>, std::string> create_webview(
        const platform::WebViewOptions& options) override {
        m_log.events.push_back("webview " + options.label + " " + options.url);
        m_log.render_paths.push_back(options.render_path);
        return std::make_unique<FakeWebView>(m_log, options);
    }
    void show() override { m_log.events.push_back("show " + m_label); }
    void present(const std::string& token) override { m_log.events.push_back("present " + m_label + " " + token); }
    void close() override {
        m_log.events.push_back("close " + m_label);
        std::string label = m_label;
        platform::HostEvents* events = m_events;
        // The window is reported destroyed from the queue, not from inside `close`. The shell
        // releases the window while handling that event, so the task holds copies of the label and
        // the pointer and does not touch this object.
        m_log.posted.push_back([events, label] { events->on_window_destroyed(label); });
    }

    FakeLog& m_log;
    std::string m_label;
    platform::HostEvents*& m_events;
};

// Runs "ready", then the posted tasks and scripted steps until exit.
class FakeRuntime final : public platform::Runtime {
public:
    explicit FakeRuntime(FakeLog& log) : m_log(log) {}
    std::string display_name() const override { return "Ambrel"; }
    std::vector<std::string> locale_names() const override { return locales; }
    void set_desktop_language(const platform::DesktopLanguage&) override {}
    void install_menu(const desktop::Menu& menu) override {
        // The number of top-level entries is enough to tell the platforms' menus apart.
        m_log.events.push_back("menu " + std::to_string(menu.entries.size()));
    }
    std::expected<std::unique_ptr<platform::Window>, std::string> create_window(
        const window::WindowOptions& options) override {
        // The error text is given to the shell, which prints its own message for a window that
        // cannot be made.
        if (fail_windows) return std::unexpected(std::string("no display"));
        m_log.events.push_back("window " + options.label + " " + options.title + " icon " +
                               std::to_string(options.icon.size()));
        return std::make_unique<FakeWindow>(m_log, options.label, m_events);
    }
    platform::HandOver hand_over_launch(const platform::LaunchHandOver& launch) override {
        m_log.events.push_back("hand over");
        // Kept whole, so the directory and the token can be compared after the run.
        m_log.launch = launch;
        return hand_over;
    }
    void show_notice(const window::Notice& notice) override {
        m_log.events.push_back("notice " + notice.title + ": " + notice.message + " / " + notice.detail + " [" +
                               notice.button + "]");
    }
    window::GraphicsReport graphics() override {
        m_log.events.push_back("graphics");
        return graphics_report;
    }
    void start_network(const window::NetworkStart& start) override {
        // Builds one line from the sessions and then the hosts, so a persistent session with one
        // host reads `network persistent app.ambrel.example`.
        std::string line = "network";
        if (start.persistent_session) line += " persistent";
        if (start.ephemeral_session) line += " ephemeral";
        for (const auto& host : start.hosts) line += " " + host;
        m_log.events.push_back(line);
    }
    int run(platform::HostEvents& events) override {
        m_events = &events;
        // Windows are made while this runs, so `m_events` has to be set before it.
        events.on_ready();
        // After each step the queue is emptied, including tasks that other tasks add, before the
        // next step starts. Tasks posted during "ready" wait for the first step, and with no steps
        // at all they do not run. An exit status stops both loops, leaving later tasks and steps
        // undone.
        for (auto& step : steps) {
            if (m_log.exit_status) break;
            step(events);
            while (!m_log.posted.empty() && !m_log.exit_status) {
                // Moved out and removed before it runs, because the task may post another and
                // change the queue.
                auto task = std::move(m_log.posted.front());
                m_log.posted.pop_front();
                task();
            }
        }
        m_log.events.push_back("loop ended");
        // -1 means that the steps ran out and nobody asked for an exit. A real loop would still be
        // waiting at that point.
        return m_log.exit_status.value_or(-1);
    }
    void exit(int status) override {
        // The first status asked for is kept, so a later exit cannot hide it.
        if (!m_log.exit_status) m_log.exit_status = status;
    }
    void post(std::function<void()> task) override { m_log.posted.push_back(std::move(task)); }
    // The wait is ignored: the task joins the queue and runs once the current step is over, which
    // keeps the tests fast and their order fixed.
    platform::Timer start_timer(std::chrono::milliseconds, std::function<void()> task) override {
        auto pending = std::make_shared<std::function<void()>>(std::move(task));
        m_log.posted.push_back([pending] {
            // Emptying the slot before the call means that the task runs at most once, and that a
            // cancel from within it does not destroy the function being executed.
            if (auto run = std::exchange(*pending, nullptr)) run();
        });
        // Cancelling empties the shared slot and leaves the queue alone; the queued entry then
        // finds nothing to do. The slot is shared because either side may be gone before the
        // other.
        return platform::Timer([pending] { *pending = nullptr; });
    }

    bool fail_windows = false;
    // Left as it is, start-up goes on in this process. Tests set another outcome to end it early.
    platform::HandOver hand_over;
    std::vector<std::string> locales;
    window::GraphicsReport graphics_report;
    // What the platform would report while running, one function for each moment. Something posted
    // by one step has run before the next begins.
    std::vector<std::function<void(platform::HostEvents&)>> steps;

private:
    FakeLog& m_log;
    platform::HostEvents* m_events = nullptr;
};

// The valid base that the failure cases spoil one field at a time.
config::BuildSettings settings() {
    return {.production_url = "https://app.ambrel.example/",
            .development_url = "http://localhost:4001/",
            .app_version = "0.1.0"};
}

struct Run {
    int status = 0;
    std::string stderr_text;
};

// Runs the whole application against a fake runtime and returns its exit status and what it wrote
// to stderr. `configure` is applied as soon as the runtime exists, before the shell has used it.
Run run_with(FakeLog& log, std::function<void(FakeRuntime&)> configure, StartupEnvironment env = {}) {
    // Settings given by the test are kept; an empty version is the sign that there are none. A
    // test that changes a single field has to fill in the others first.
    if (env.settings.app_version.empty()) env.settings = settings();
    // Replaces whatever `make_runtime` the environment held, so a test of that function cannot go
    // through here. `configure` is copied because the function is stored in the environment.
    env.make_runtime = [&log, configure](const platform::RuntimeSettings& runtime_settings)
        -> std::expected<std::unique_ptr<platform::Runtime>, std::string> {
        // Recorded first, so the settings are known even if the configuration fails.
        log.runtime_settings = runtime_settings;
        auto runtime = std::make_unique<FakeRuntime>(log);
        if (configure) configure(*runtime);
        return runtime;
    };
    ::testing::internal::CaptureStderr();
    // The capture is read after the run has returned, so messages written while shutting down are
    // included.
    int status = run_application(std::move(env));
    return {status, ::testing::internal::GetCapturedStderr()};
}

TEST(Startup, StartupThreadHasItsNameAndStack) {
    testing::ThreadInfo info;
    // The probe runs on the thread that builds the configuration, since name and stack size can be
    // asked only of the current thread.
    auto config = build_config_on_startup_thread(settings(), 0, [&] { info = testing::current_thread_info(); });
    ASSERT_TRUE(config);
    // Linux keeps 15 bytes of the name ("generated veyra"), macOS all of it.
    const std::string full = "generated veyra context creation";
    // The expected name is cut to the platform's limit, so one test serves them all.
    EXPECT_EQ(info.name, full.substr(0, testing::thread_name_limit()));
    // At least 8 MiB, or 8388608 bytes: a system may round the size up.
    EXPECT_GE(info.stack_size, 8u * 1024 * 1024);
}

// Files dragged over the title bar reach the window's event path, under the window's label.
TEST(Application, TitleBarDragsReachTheWindowEventPath) {
    FakeLog log;
    StartupEnvironment env;
    std::vector<WindowEvent> events;
    // `before_run` is the place to register listeners: the application exists and the loop has not
    // started.
    env.before_run = [&](Application& app) {
        app.add_window_event_listener([&](const WindowEvent& e) { events.push_back(e); });
    };
    auto run = run_with(
        log,
        [](FakeRuntime& r) {
            r.steps.push_back([](platform::HostEvents& e) {
                const platform::DragEvent drop{
                    .phase = platform::DragPhase::drop, .paths = {"/Users/ana/factura 7.pdf"}, .x = 40, .y = 12};
                e.on_window_drag("main", drop);
                // The same drop for a label that no window has. It must be ignored, which is why
                // one event is expected below and not two.
                e.on_window_drag("no-such-window", drop);
                // Ends the loop in the ordinary way, which gives the status 0.
                e.on_close_requested("main");
            });
        },
        std::move(env));
    EXPECT_EQ(run.status, 0);
    // Fatal, since the checks below index the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window_label, "main");
    EXPECT_EQ(events[0].drag.phase, platform::DragPhase::drop);
    EXPECT_EQ(events[0].drag.paths, std::vector<std::string>{"/Users/ana/factura 7.pdf"});
    EXPECT_EQ(events[0].drag.x, 40);
    EXPECT_EQ(events[0].drag.y, 12);
}

TEST(Startup, FailuresPrintTheirMessageAndExit101) {
    struct Case {
        const char* name;
        // Gets both the environment and a runtime, because a fault may lie in either.
        std::function<void(StartupEnvironment&, FakeRuntime&)> fault;
        // Compared as a prefix, so whatever follows, such as the system's error text in the
        // entropy case, may differ between platforms.
        std::string expected_prefix;
    };
    // In the order in which start-up meets them: the thread, the configuration built on it, the
    // application and then its window. The bad address and the version `1.0`, with two parts where
    // the valid one has three, both end in the same message, since both fail while the
    // configuration is built.
    std::vector<Case> cases = {
        {"thread", [](StartupEnvironment& e, FakeRuntime&) { e.thread_creation_error = EAGAIN; },
         "unable to create thread with 8MiB stack: Resource temporarily unavailable\n"},
        {"config", [](StartupEnvironment& e, FakeRuntime&) { e.settings.production_url = "no url"; },
         "the generated Veyra `Context` panicked during creation\n"},
        {"version", [](StartupEnvironment& e, FakeRuntime&) { e.settings.app_version = "1.0"; },
         "the generated Veyra `Context` panicked during creation\n"},
        {"entropy",
         [](StartupEnvironment& e, FakeRuntime&) {
             // Fails like the system call does, with -1 and a reason in `errno`.
             e.entropy = [](void*, std::size_t) {
                 errno = ENOSYS;
                 return -1;
             };
         },
         "error while running veyra application: "},
        {"window", [](StartupEnvironment&, FakeRuntime& r) { r.fail_windows = true; },
         "Failed to setup app: failed to create window\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLog log;
        StartupEnvironment env;
        env.settings = settings();
        // The real runtime is made inside the run, too late for the fault. It is applied to this
        // one, and its `fail_windows` is carried over below; a fault that sets another field of
        // the runtime must be carried over there too, or it has no effect.
        FakeRuntime probe(log);
        c.fault(env, probe);
        bool fail_windows = probe.fail_windows;
        auto run = run_with(log, [&](FakeRuntime& r) { r.fail_windows = fail_windows; }, std::move(env));
        EXPECT_EQ(run.status, 101);
        EXPECT_EQ(run.stderr_text.substr(0, c.expected_prefix.size()), c.expected_prefix) << run.stderr_text;
    }
}

TEST(Startup, RuntimeCreationFailureIsAnAssemblyError) {
    StartupEnvironment env;
    env.settings = settings();
    // Set by hand, since `run_with` would replace it with one that succeeds.
    env.make_runtime =
        [](const platform::RuntimeSettings&) -> std::expected<std::unique_ptr<platform::Runtime>, std::string> {
        return std::unexpected(std::string("no main thread"));
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_application(std::move(env)), 101);
    // Compared in full: the runtime's own reason follows the fixed text, and nothing else is
    // printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error while running veyra application: no main thread\n");
}

TEST(Startup, AssemblyOrderAndRegistry) {
    FakeLog log;
    StartupEnvironment env;
    std::vector<std::string> families;
    // Copied out here, because the application is gone when the run returns.
    env.before_run = [&](Application& app) { families = app.families().names(); };
    auto run = run_with(
        log, [](FakeRuntime& r) { r.steps.push_back([](platform::HostEvents& e) { e.on_close_requested("main"); }); },
        std::move(env));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.stderr_text, "");
    // The names are compared with their order, which is the order of registration, with the
    // channel family last.
    EXPECT_EQ(families, (std::vector<std::string>{"opener", "path", "event", "window", "webview", "app", "resources",
                                                  "image", "menu", "__VEYRA_CHANNEL__"}));
    // The network side starts as soon as this process is the one that runs (its lookup of the
    // production host overlaps the rest of start-up); the menu is in place before the window (six
    // submenus on macOS; elsewhere the empty Help menu is left out); the render path is settled
    // before the window and its web view are made from the entry's options; the window loads the
    // production address itself.
    std::vector<std::string> expected = {"hand over",
                                         "network persistent app.ambrel.example",
                                         bridge::os_name() == "macos" ? "menu 6" : "menu 5",
                                         "graphics",
                                         "window main Ambrel icon 4096",
                                         "webview main https://app.ambrel.example/",
                                         "show main",
                                         "close main",
                                         "release main",
                                         "loop ended"};
    // Whole lists are compared, so an extra platform call fails the test as much as a missing one.
    // The end of the list follows from the request to close: the window is closed, then released
    // once its destruction is reported, and losing the last window ends the loop.
    EXPECT_EQ(log.events, expected);
    // The backend learns the product's identity from the record, and the failure status from here.
    EXPECT_EQ(log.runtime_settings, (platform::RuntimeSettings{.identifier = "com.ambrel.desktop",
                                                               .product_name = "Ambrel",
                                                               .desktop_entry = "com.ambrel.desktop.desktop",
                                                               .failure_status = 101}));
}

TEST(Startup, RegisteringATakenNameMovesItToTheEnd) {
    FamilyRegistry registry;
    registry.add({.name = "opener"});
    registry.add({.name = "path"});
    registry.add({.name = "event"});
    // The name is taken by the first entry. The old one goes, the new one is added after `event`,
    // and a lookup finds the new script name.
    registry.add({.name = "opener", .page_script_name = "second"});
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"path", "event", "opener"}));
    EXPECT_EQ(registry.find("opener")->page_script_name, "second");
}

TEST(Startup, EntryWithCreateFalseGivesNoWindowAndTheLoopWaits) {
    FakeLog log;
    // Starts at a value no count can have, so a step that never ran is not taken for zero windows.
    int windows = -1;
    StartupEnvironment env;
    env.before_run = [&](Application& app) {
        // The record is read-only to the shell; a test build swaps the entry before the loop.
        const_cast<config::Config&>(app.config()).windows.front().create = false;
    };
    auto run = run_with(
        log,
        [&](FakeRuntime& r) {
            r.steps.push_back([&](platform::HostEvents& e) {
                // The object given to `run` is the application itself, which makes this cast
                // valid.
                windows = static_cast<int>(static_cast<Application&>(e).window_count());
            });
        },
        std::move(env));
    EXPECT_EQ(windows, 0);
    EXPECT_FALSE(log.exit_status);  // nothing asked the loop to end
    // The fake's own value for a loop that ran out of steps. An exit would have given 0 or 101.
    EXPECT_EQ(run.status, -1);
}

TEST(Application, TerminateDeliversTheExitEventAndEmptiesTheTables) {
    FakeLog log;
    // An unlikely count to start with, so that the 0 below can come only from the step.
    std::size_t after = 99;
    auto run = run_with(log, [&](FakeRuntime& r) {
        r.steps.push_back([&](platform::HostEvents& e) {
            e.on_terminate();
            // Read in the same step, before a queued task can run: the tables must be empty when
            // `on_terminate` returns, as a platform that is terminating may not run the loop
            // again.
            after = static_cast<Application&>(e).window_count();
        });
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(after, 0u);
    // Dropping the entry must destroy the window object too.
    EXPECT_NE(std::find(log.events.begin(), log.events.end(), "release main"), log.events.end());
}

// The page's recovery reaches the web view: the address it showed when its process died, loaded
// afresh (never reloaded: that would send a form again), and after a wait on the runtime's timer
// when it dies again soon.
TEST(Application, CrashedPageLoadsTheAddressItShowedThroughTheRuntimesTimer) {
    FakeLog log;
    StartupEnvironment env;
    env.before_run = [](Application& app) {
        using namespace std::chrono_literals;
        // A second crash within 60 seconds counts as soon, and the two crashes below are far
        // closer than that. The 2 ms waits matter little, as the fake timer does not wait.
        app.set_reload_backoff_policy({.first_wait = 2ms, .longest_wait = 2ms, .steady_after = 60s});
    };
    auto loads = [&] {
        std::vector<std::string> out;
        // "load " is five characters long, and the rest of the line is the address.
        for (const auto& e : log.events)
            if (e.starts_with("load ")) out.push_back(e.substr(5));
        return out;
    };
    std::vector<std::string> after_second_crash;
    run_with(
        log,
        [&](FakeRuntime& r) {
            r.steps.push_back([&](platform::HostEvents& e) {
                // Set before the crash is reported: the shell asks the web view what it was
                // showing.
                log.shown_url = "https://app.ambrel.example/erp/facturas?id=7";
                e.on_content_process_terminated("main");
                // Neither call has a window to act on, so no load may follow from them.
                e.on_content_process_terminated("gone");
                e.on_reload_now("gone");
            });
            r.steps.push_back([&](platform::HostEvents& e) {
                log.shown_url = "https://app.ambrel.example/erp/pedidos";
                e.on_content_process_terminated("main");
                // Taken inside the step, before the queue runs the timer. It holds the first
                // crash's address and not yet the second's, which shows that the second load is
                // waiting.
                after_second_crash = loads();
            });
            r.steps.push_back([](platform::HostEvents& e) { e.on_close_requested("main"); });
        },
        std::move(env));
    EXPECT_EQ(after_second_crash, std::vector<std::string>{"https://app.ambrel.example/erp/facturas?id=7"})
        << "the second reload waits";
    // By the end of the run the timer has fired and the second address is there, each loaded once
    // and in order.
    EXPECT_EQ(loads(), (std::vector<std::string>{"https://app.ambrel.example/erp/facturas?id=7",
                                                 "https://app.ambrel.example/erp/pedidos"}));
    // The addresses alone would not show a reload added beside them, so its absence is checked
    // separately.
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "reload main"), 0);
}

// A click on the Dock icon lets the system's own reopen run only while a window is visible, so a
// minimized window stays minimized; the shell itself shows, presents and loads nothing for it.
TEST(Application, ReopenRunsTheSystemsOwnOnlyForAVisibleWindow) {
    struct Case {
        const char* name;
        bool has_visible_windows;
        // True tells the system to carry on with its own reopen.
        bool system_reopens;
    };
    const Case cases[] = {{"window visible", true, true}, {"window minimized", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLog log;
        // Stays empty if the step never runs, and then equals neither answer.
        std::optional<bool> answer;
        std::vector<std::string> during;
        std::size_t scripts_during = 0;
        run_with(log, [&](FakeRuntime& r) {
            r.steps.push_back([&](platform::HostEvents& e) {
                // Marks where the log stood, so the window made at start-up is not counted as a
                // result of the click.
                const std::size_t before = log.events.size(), scripts_before = log.evaluated.size();
                answer = e.on_reopen(c.has_visible_windows);
                // Runs the queue here and now. Left to the loop, deferred work from the click
                // would run after the close request below and mix with its events.
                while (!log.posted.empty()) {
                    auto task = std::move(log.posted.front());
                    log.posted.pop_front();
                    task();
                }
                during.assign(log.events.begin() + static_cast<std::ptrdiff_t>(before), log.events.end());
                scripts_during = log.evaluated.size() - scripts_before;
                e.on_close_requested("main");
            });
        });
        EXPECT_EQ(answer, c.system_reopens);
        EXPECT_EQ(during, std::vector<std::string>{});
        EXPECT_EQ(scripts_during, 0u);
    }
}

// A later launch that the running shell took ends at once with 0: no menu, window or loop.
// One that finds a shell that does not answer tells the user, in the desktop's language, and
// ends as a failed start; the website data is never opened twice.
TEST(Startup, LaunchHandedOverEndsBeforeAssembly) {
    using Outcome = platform::HandOver::Outcome;
    struct Case {
        const char* name;
        // What the hand-over reports back: an outcome, and with it a process, notes or a problem.
        platform::HandOver hand_over;
        std::vector<std::string> locales;
        int status;
        std::string stderr_text;
        // The complete log. Nothing after the hand-over but a notice means no network, menu,
        // window or loop.
        std::vector<std::string> events;
    };
    // A launch that was taken or cancelled ends with 0 and in silence. The other outcomes end with
    // 101, a line on stderr and a notice. Where the process is unknown the words in brackets are
    // left out, and notes are printed before the error. The notice follows the desktop's language,
    // so `es_ES.UTF-8` gives it in Spanish, while stderr stays in English.
    const Case cases[] = {
        {"taken", {.outcome = Outcome::handed_over}, {}, 0, "", {"hand over"}},
        {"not responding",
         {.outcome = Outcome::not_responding, .running_process = 4321, .notes = {}},
         {"en_GB.UTF-8"},
         101,
         "error while running veyra application: Ambrel is already running (process 4321) but is not responding\n",
         {"hand over",
          "notice Ambrel: Ambrel is already running but is not responding / Ambrel (process 4321) did not respond "
          "in time. Wait until it responds or close it, then open Ambrel again. [_Close]"}},
        {"not responding, on a Spanish desktop, process unknown",
         {.outcome = Outcome::not_responding, .running_process = std::nullopt, .notes = {"not keeping it in /run"}},
         {"es_ES.UTF-8", "es", "C"},
         101,
         "not keeping it in /run\n"
         "error while running veyra application: Ambrel is already running but is not responding\n",
         {"hand over",
          "notice Ambrel: Ambrel ya está abierto, pero no responde / Ambrel no ha respondido a tiempo. Espera a que "
          "responda o ciérralo, y vuelve a abrir Ambrel. [_Cerrar]"}},
        {"the user closed the sign of the waiting launch", {.outcome = Outcome::cancelled}, {}, 0, "", {"hand over"}},
        {"no place for the website data",
         {.outcome = Outcome::cannot_run,
          .notes = {"not using /tmp/ambrel-0"},
          .problem = "/home/{name}/.local: Permission denied"},
         {"es_ES.UTF-8"},
         101,
         "not using /tmp/ambrel-0\n"
         "error while running veyra application: /home/{name}/.local: Permission denied\n",
         {"hand over",
          "notice Ambrel: Ambrel no puede abrirse / Ambrel no tiene dónde guardar sus datos: /home/{name}/.local: "
          "Permission denied [_Cerrar]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLog log;
        auto run = run_with(log, [&](FakeRuntime& r) {
            // Both are set before start-up asks for them, since the hand-over is the first thing
            // it does with the runtime.
            r.hand_over = c.hand_over;
            r.locales = c.locales;
        });
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.stderr_text, c.stderr_text);
        EXPECT_EQ(log.events, c.events);
    }
}

// The launch meets the running shell in the data directory's "instance", and hands over the
// launcher's token: Wayland's where there is one, else X11's startup notification.
TEST(Startup, LaunchHandsOverTheLaunchersToken) {
    struct Case {
        const char* name;
        // The variables the launch sees in place of the process's real ones, so the result does
        // not depend on the desktop running the tests.
        std::map<std::string, std::string> environment;
        std::string token;
    };
    const Case cases[] = {
        {"no launcher's token", {{"HOME", "/home/ana"}}, ""},
        {"Wayland", {{"XDG_ACTIVATION_TOKEN", "wl-7"}}, "wl-7"},
        {"X11", {{"DESKTOP_STARTUP_ID", "x11-9_TIME123"}}, "x11-9_TIME123"},
        {"both: Wayland's wins", {{"DESKTOP_STARTUP_ID", "x11-9"}, {"XDG_ACTIVATION_TOKEN", "wl-7"}}, "wl-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLog log;
        StartupEnvironment env;
        // Returns null for an unset variable, as `getenv` does. The pointer leads into the case's
        // own map, which lives longer than the run.
        env.variable = [&](const char* name) -> const char* {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        auto run = run_with(
            log, [](FakeRuntime& r) { r.hand_over.outcome = platform::HandOver::Outcome::handed_over; },
            std::move(env));
        EXPECT_EQ(run.status, 0);
        // An unset variable gives an empty token, and the X11 value is passed on whole, with its
        // time part.
        EXPECT_EQ(log.launch, (platform::LaunchHandOver{.directory = "instance", .activation_token = c.token}));
    }
}

// A shell that runs without a lock, or with one no later launch can reach, says so once and
// runs as usual.
TEST(Startup, LaunchThatRunsWritesTheHandOversNotes) {
    FakeLog log;
    auto run = run_with(log, [](FakeRuntime& r) {
        // The outcome stays at its default, so the notes are the one difference from an ordinary
        // run.
        r.hand_over.notes = {"not keeping the lock in /run/x: open to other users (mode 0777)", "no lock could be had"};
        r.steps.push_back([](platform::HostEvents& e) { e.on_close_requested("main"); });
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.stderr_text,
              "not keeping the lock in /run/x: open to other users (mode 0777)\nno lock could be had\n");
    // The window was made all the same: notes do not stop the start.
    EXPECT_NE(std::ranges::find(log.events, "window main Ambrel icon 4096"), log.events.end());
}

// The web view is made on the path the machine's graphics call for: the plain path on a software
// renderer, the engine's default on a GPU and when the backend cannot tell.
TEST(Application, WebViewTakesTheRenderPathOfTheGraphicsReport) {
    struct Case {
        const char* name;
        window::GraphicsReport report;
        window::RenderPath path;
    };
    // A renderer named llvmpipe is Mesa's software one and leads to the path without compositing.
    // The GPU case has Mesa in its renderer text too, so that word alone must not decide. An empty
    // report keeps the engine's default.
    const Case cases[] = {
        {"software",
         {.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)", .vendor = "Mesa"},
         window::RenderPath::without_compositing},
        {"gpu",
         {.renderer = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", .vendor = "Intel"},
         window::RenderPath::engine_default},
        {"unknown", {}, window::RenderPath::engine_default},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLog log;
        auto run = run_with(log, [&](FakeRuntime& r) {
            r.graphics_report = c.report;
            r.steps.push_back([](platform::HostEvents& e) { e.on_close_requested("main"); });
        });
        EXPECT_EQ(run.status, 0);
        // Comparing with a list of one also shows that a single web view was made.
        EXPECT_EQ(log.render_paths, std::vector<window::RenderPath>{c.path});
    }
}

// The running shell presents its window, with the desktop's token, and loads nothing.
TEST(Application, LaunchedAgainPresentsTheWindowAsItIs) {
    FakeLog log;
    StartupEnvironment env;
    // There is nothing to present yet, and the request must not be kept for later: "present main
    // early" would show up in the list below.
    env.before_run = [](Application& app) { app.on_launched_again("early"); };  // before "ready": no window
    run_with(
        log,
        [](FakeRuntime& r) {
            r.steps.push_back([](platform::HostEvents& e) {
                e.on_launched_again("token-1");
                e.on_close_requested("main");
            });
        },
        std::move(env));
    std::vector<std::string> presented;
    for (const auto& e : log.events) {
        // Loads and reloads are collected along with the presents, so a page loaded again for the
        // launch would fail the comparison.
        if (e.starts_with("present") || e.starts_with("load") || e.starts_with("reload")) presented.push_back(e);
    }
    EXPECT_EQ(presented, std::vector<std::string>{"present main token-1"});
}

// Where each request of the page goes: a navigation stays in the one web view, whatever its
// address; the same address asked as a new window opens none, and as a download (from a link, or
// started by the engine) saves nothing.
TEST(Application, NavigationsStayInPlaceNewWindowsAndDownloadsAreRefused) {
    struct Answers {
        // The defaults are the opposite of the expected answers, so a field left unset fails the
        // test.
        bool navigation = false, new_window = true, linked_download = true, engine_download = true;
        bool operator==(const Answers&) const = default;
    };
    // The shell's own page, a foreign site, a blank page and another scheme: the answers must not
    // depend on the address.
    const char* const urls[] = {"https://app.ambrel.example/erp/pedidos", "https://elsewhere.example/", "about:blank",
                                "veyra://localhost/x"};
    FakeLog log;
    std::vector<Answers> answers;
    run_with(log, [&](FakeRuntime& r) {
        r.steps.push_back([&](platform::HostEvents& e) {
            for (const char* url : urls) {
                // Four questions about one address. The linked download goes through the
                // navigation question with a mark on it, so the mark and not the address must turn
                // the answer to no.
                answers.push_back(Answers{
                    .navigation = e.allow_navigation("main", {.url = url, .main_frame = true}),
                    .new_window = e.allow_new_window("main", url),
                    .linked_download = e.allow_navigation("main", {.url = url, .is_download = true}),
                    .engine_download = e.allow_download(url),
                });
            }
            e.on_close_requested("main");
        });
    });
    // Fatal, because a step that never ran would leave the loop below with nothing to check and
    // the test would pass.
    ASSERT_EQ(answers.size(), std::size(urls));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        EXPECT_EQ(
            answers[i],
            (Answers{.navigation = true, .new_window = false, .linked_download = false, .engine_download = false}));
    }
    // The prefix ends in a blank, so lines that begin with "webview" are not counted. The one
    // match is the window made at start-up.
    EXPECT_EQ(std::ranges::count_if(log.events, [](const std::string& e) { return e.starts_with("window "); }), 1)
        << "no window besides the first";
}

}  // namespace
}  // namespace ambrel::app
