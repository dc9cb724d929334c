// Load, faults and hostile input in a real engine: many calls over both channels, a crashing
// content process, a vanishing server, calls with a wrong key, and input no page should send.
// Figures (time, resident memory) are printed; only correctness and a generous memory bound
// that an unbounded leak would still break are asserted.
#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#define AMBREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AMBREL_ASAN 1
#endif
#endif
#if AMBREL_ASAN
// From the sanitizer runtime's allocator interface (g++ installs no header for it).
extern "C" void __sanitizer_purge_allocator();
#endif

#include "platform/gtk/gtk_backend.hpp"
#include "tests/gui/harness.hpp"

namespace ambrel::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* refused_command = "plugin:window|title";
constexpr std::string_view mismatch_text = "invoke key did not match";

// Resident memory of this process (the shell's UI process), in KiB. Freed memory is handed
// back first, so the figure shows what is held: AddressSanitizer keeps freed blocks in a
// quarantine of up to 256 MB, and glibc keeps them in its heaps.
long resident_kib() {
#if AMBREL_ASAN
    __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
    malloc_trim(0);
#endif
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::size_t count_lines_with(const std::string& text, std::string_view needle) {
    std::size_t count = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(needle) != std::string::npos) ++count;
    }
    return count;
}

// Reading the captured standard error costs more than a loop iteration: look every 100 ms.
std::function<bool()> every_100ms(std::function<bool()> condition) {
    auto next = std::make_shared<Clock::time_point>(Clock::now());
    return [condition = std::move(condition), next] {
        if (Clock::now() < *next) return false;
        *next = Clock::now() + 100ms;
        return condition();
    };
}

class Stress : public ShellTest {
protected:
    // Polls `expression` (at most every 100 ms) until it is neither null nor undefined.
    json wait_value(const std::string& expression, std::chrono::milliseconds timeout) {
        json value;
        auto next = Clock::now();
        pump_until(
            [&] {
                if (Clock::now() < next) return false;
                next = Clock::now() + 100ms;
                auto result = eval(expression + " ?? null");
                if (result && !result->is_null()) {
                    value = *result;
                    return true;
                }
                return false;
            },
            timeout);
        return value;
    }

    json run_calls(int total, int batch, std::chrono::milliseconds timeout) {
        const std::string start = "stress.start(" + json(refused_command).dump() + ", " + std::to_string(total) + ", " +
                                  std::to_string(batch) + ")";
        if (!eval(start)) return nullptr;
        return wait_value("stress.state.result", timeout);
    }

    std::size_t page_requests(const std::string& target) {
        std::size_t count = 0;
        for (const auto& request : server().requests()) count += request.target == target ? 1 : 0;
        return count;
    }

    WebKitWebView* native_view() { return static_cast<platform::gtk::GtkWebViewImpl&>(webview()).view(); }

    std::string learn_key() {
        auto key = eval_async("return await stress.learnKey()");
        return key && key->is_string() ? key->get<std::string>() : std::string();
    }

    // Every call settled once with the refusal, and nothing is left in the page's registry.
    static void expect_all_refused(const json& result, int total) {
        ASSERT_TRUE(result.is_object()) << "the run did not finish: " << result.dump();
        EXPECT_EQ(result.value("refused", -1), total) << result.dump();
        EXPECT_EQ(result.value("resolved", -1), 0);
        EXPECT_EQ(result.value("other", -1), 0) << result.dump();
        EXPECT_EQ(result.value("settledTwice", -1), 0);
        EXPECT_EQ(result.value("callbacksLeft", -1), 0);
    }

    std::size_t page_warnings_with(const std::string& needle) {
        auto count = eval("stress.state.warnings.filter(w => w.includes(" + json(needle).dump() + ")).length");
        return count && count->is_number() ? count->get<std::size_t>() : 99999;
    }
};

TEST_F(Stress, HundredThousandCallsOverTheSchemeSettleOnceEach) {
    constexpr int rounds = 10;
    constexpr int per_round = 10'000;
    run_shell("stress/primary.html", [&](Application&) {
        ASSERT_TRUE(wait_for_load("primary.html"));
        // A first round lets the engine and the allocator reach their working size.
        expect_all_refused(run_calls(per_round, 1000, 300s), per_round);
        const long before = resident_kib();
        std::string curve = std::to_string(before);
        const auto started = Clock::now();
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            expect_all_refused(run_calls(per_round, 1000, 300s), per_round);
            curve += " " + std::to_string(resident_kib());
        }
        const double seconds = seconds_since(started);
        const long after = resident_kib();
        EXPECT_EQ(page_warnings_with("Couldn't find callback id"), 0u);
        EXPECT_EQ(page_warnings_with("IPC custom protocol failed"), 0u);
        std::printf(
            "[ figures  ] scheme: %d calls, 1000 at a time, in %.1f s (%.0f calls/s); "
            "shell resident memory %ld -> %ld KiB (%+ld KiB); every %d calls: %s KiB\n",
            rounds * per_round, seconds, rounds * per_round / seconds, before, after, after - before, per_round,
            curve.c_str());
        EXPECT_LT(after - before, 50 * 1024) << "resident memory grew by more than 50 MB";
    });
}

TEST_F(Stress, TenThousandCallsOverTheScriptMessageSettleOnceEach) {
    run_shell("stress/fallback.html", [&](Application&) {
        ASSERT_TRUE(wait_for_load("fallback.html"));
        // The page's policy blocks the scheme: the first call moves the document over.
        expect_all_refused(run_calls(1, 1, 30s), 1);
        ASSERT_EQ(page_warnings_with("IPC custom protocol failed"), 1u);
        expect_all_refused(run_calls(1000, 1000, 60s), 1000);
        const long before = resident_kib();
        const auto started = Clock::now();
        const json result = run_calls(10'000, 1000, 600s);
        const double seconds = seconds_since(started);
        const long after = resident_kib();
        expect_all_refused(result, 10'000);
        EXPECT_EQ(page_warnings_with("IPC custom protocol failed"), 1u);
        EXPECT_EQ(page_warnings_with("Couldn't find callback id"), 0u);
        std::printf(
            "[ figures  ] script message: 10000 calls, 1000 at a time, in %.1f s (%.0f calls/s); "
            "shell resident memory %ld -> %ld KiB (%+ld KiB)\n",
            seconds, 10'000 / seconds, before, after, after - before);
        EXPECT_LT(after - before, 50 * 1024);
    });
}

TEST_F(Stress, KilledContentProcessReloadsThePageEveryTime) {
    constexpr int kills = 20;
    run_shell("stress/primary.html", [&](Application& app) {
        // Back to back kills would otherwise wait up to a minute each before their reload.
        app.set_reload_backoff_policy({.first_wait = 1ms, .longest_wait = 20ms, .steady_after = 60'000ms});
        ASSERT_TRUE(wait_for_load("primary.html"));
        int terminated = 0;
        const gulong handler = g_signal_connect(native_view(), "web-process-terminated",
                                                G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                                               gpointer data) { ++*static_cast<int*>(data); }),
                                                &terminated);
        const std::string page = "/stress/primary.html";
        const auto started = Clock::now();
        for (int i = 1; i <= kills; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(eval("window.generation = " + std::to_string(i)));
            const std::size_t loads = page_requests(page);
            const auto pids = web_processes();
            ASSERT_FALSE(pids.empty()) << "no content process found";
            for (pid_t pid : pids) kill(pid, SIGKILL);
            ASSERT_TRUE(pump_until([&] { return terminated == i; }, 15s)) << "no termination reported";
            // A fresh document: the page's own state is gone and the server saw one more load.
            ASSERT_TRUE(pump_until(
                [&] {
                    auto fresh = eval(
                        "document.readyState === 'complete' && window.generation === undefined && "
                        "typeof window.stress === 'object'");
                    return fresh && *fresh == true;
                },
                30s))
                << "the page did not load again";
            EXPECT_EQ(page_requests(page), loads + 1);
        }
        std::printf("[ figures  ] %d content-process kills and reloads in %.1f s\n", kills, seconds_since(started));
        // No reload of the shell's own beyond one per crash.
        pump_for(1s);
        EXPECT_EQ(page_requests(page), static_cast<std::size_t>(kills + 1));
        EXPECT_EQ(terminated, kills);
        auto works = eval_async(
            "try { await window.__VEYRA_INTERNALS__.invoke('plugin:window|title') } "
            "catch (e) { return e }");
        ASSERT_TRUE(works) << works.error();
        EXPECT_EQ(*works, "Command plugin:window|title not allowed by ACL");
        g_signal_handler_disconnect(native_view(), handler);
    });
}

TEST_F(Stress, StoppedServerShowsTheEngineErrorPageWithoutRetries) {
    run_shell("stress/primary.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load("primary.html"));
        struct Loads {
            int failed = 0;
            int finished = 0;
        } loads;
        WebKitWebView* view = native_view();
        const gulong failed = g_signal_connect(
            view, "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                ++static_cast<Loads*>(data)->failed;
                return FALSE;  // the engine shows its error page
            }),
            &loads);
        const gulong changed = g_signal_connect(view, "load-changed",
                                                G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                                    if (event == WEBKIT_LOAD_FINISHED)
                                                        ++static_cast<Loads*>(data)->finished;
                                                }),
                                                &loads);
        server().stop();
        webkit_web_view_reload(view);
        ASSERT_TRUE(pump_until([&] { return loads.failed == 1; }, 30s));
        // The engine's error page is up, the shell lives on and does not try again by itself.
        pump_for(3s);
        EXPECT_EQ(loads.failed, 1);
        EXPECT_EQ(app.window_count(), 1u);
        auto shown = eval("document.body ? document.body.innerText : ''");
        ASSERT_TRUE(shown);
        std::printf("[ figures  ] error page while the server is down: %s\n", shown->dump().substr(0, 160).c_str());

        const std::size_t before = server().requests().size();
        ASSERT_TRUE(server().start());
        pump_for(3s);
        EXPECT_EQ(server().requests().size(), before) << "the shell retried on its own";

        // The user reloads: the page is back.
        webview().load_url(url("stress/primary.html"));
        ASSERT_TRUE(wait_for_load("primary.html"));
        EXPECT_EQ(loads.failed, 1);
        auto marker = eval("document.getElementById('page').textContent");
        ASSERT_TRUE(marker);
        EXPECT_EQ(*marker, "primary");
        g_signal_handler_disconnect(view, failed);
        g_signal_handler_disconnect(view, changed);
    });
}

TEST_F(Stress, WrongKeyCallsGetNoReplyAndOneLineEach) {
    constexpr int storm = 10'000;
    run_shell("stress/primary.html", [&](Application&) {
        ASSERT_TRUE(wait_for_load("primary.html"));
        const std::string key = learn_key();
        ASSERT_EQ(key.size(), 20u);
        const std::string wrong = "wrong-key-0123456789";
        const json message = {{"cmd", refused_command},
                              {"callback", 1},
                              {"error", 2},
                              {"payload", json::object()},
                              {"__VEYRA_INVOKE_KEY__", wrong}};

        StderrCapture captured;
        // Script messages: nothing is evaluated back, so no console line and no stray reply.
        long before = resident_kib();
        auto started = Clock::now();
        ASSERT_TRUE(eval("stress.post(" + json(message.dump()).dump() + ", " + std::to_string(storm) + ")"));
        ASSERT_TRUE(
            pump_until(every_100ms([&] { return count_lines_with(captured.text(), mismatch_text) >= storm; }), 120s));
        std::printf("[ figures  ] %d script messages with a wrong key in %.1f s, resident %ld -> %ld KiB\n", storm,
                    seconds_since(started), before, resident_kib());
        pump_for(500ms);
        auto quiet = eval("[stress.state.errors.length, stress.state.warnings.length]");
        ASSERT_TRUE(quiet);
        EXPECT_EQ(*quiet, json::array({0, 0})) << "the shell answered a call with a wrong key";

        // Scheme requests: each is dropped unanswered, and the engine's request is ended with a
        // failure and no response, so the page's fetch fails and the engine keeps nothing of it.
        // Three documents in a row each get a storm: the level after each reload stays put.
        const std::string storm_script = "stress.dropStorm(" + std::to_string(storm) + ", " + json(wrong).dump() + ")";
        std::vector<long> after_reload;
        for (int document = 1; document <= 3; ++document) {
            SCOPED_TRACE(document);
            before = resident_kib();
            started = Clock::now();
            ASSERT_TRUE(eval(storm_script));
            const std::size_t expected_lines = static_cast<std::size_t>((document + 1) * storm);
            ASSERT_TRUE(pump_until(
                every_100ms([&] { return count_lines_with(captured.text(), mismatch_text) >= expected_lines; }), 300s))
                << count_lines_with(captured.text(), mismatch_text) << " lines of " << expected_lines
                << ", page: " << eval("stress.state.storm").value_or("?").dump();
            EXPECT_TRUE(pump_until(every_100ms([&] { return eval("stress.state.storm.failed") == storm; }), 60s))
                << "a dropped request was left open: " << eval("stress.state.storm").value_or("?").dump();
            const double seconds = seconds_since(started);
            pump_for(2s);
            const long held = resident_kib();
            auto seen = eval("stress.state.storm");
            ASSERT_TRUE(seen);
            EXPECT_EQ((*seen)["answered"], 0) << "a call with a wrong key was answered";
            // The old document answers until the new one replaces it, and with thousands of
            // requests to let go that takes a while: wait for a document without the mark.
            ASSERT_TRUE(eval("window.beforeReload = true"));
            webkit_web_view_reload(native_view());
            ASSERT_TRUE(pump_until(
                [&] {
                    auto fresh = eval("window.beforeReload === undefined && document.readyState === 'complete'");
                    return fresh && *fresh == true;
                },
                60s));
            ASSERT_TRUE(wait_for_load("primary.html"));
            pump_for(2s);
            after_reload.push_back(resident_kib());
            std::printf(
                "[ figures  ] document %d: %d scheme requests with a wrong key in %.1f s, %s; resident %ld -> %ld KiB "
                "(%.1f KiB a dropped request), %ld KiB after the reload\n",
                document, storm, seconds, seen->dump().c_str(), before, held,
                static_cast<double>(held - before) / storm, after_reload.back());
        }
        EXPECT_LT(after_reload.back() - after_reload.front(), 50 * 1024) << "dropped requests outlive their document";

        const std::string text = captured.text();
        EXPECT_EQ(count_lines_with(text, mismatch_text), static_cast<std::size_t>(4 * storm));
        EXPECT_EQ(text.find(key), std::string::npos) << "the invoke key reached standard error";
        EXPECT_EQ(count_lines_with(text, wrong), 0u);

        // The same page with the right key still works.
        started = Clock::now();
        auto works = eval_async(
            "try { await window.__VEYRA_INTERNALS__.invoke('plugin:window|title') } catch (e) { return e }", 120s);
        std::printf("[ figures  ] first call after the last reload answered in %.1f s\n", seconds_since(started));
        ASSERT_TRUE(works) << works.error();
        EXPECT_EQ(*works, "Command plugin:window|title not allowed by ACL");
    });
}

TEST_F(Stress, HostileInputGetsItsDocumentedAnswer) {
    run_shell("stress/primary.html", [&](Application&) {
        ASSERT_TRUE(wait_for_load("primary.html"));
        const std::string key = learn_key();
        ASSERT_EQ(key.size(), 20u);
        StderrCapture captured;
        auto errors = [&] {
            auto list = eval("stress.state.errors");
            return list && list->is_array() ? *list : json::array();
        };
        auto post_and_wait_error = [&](const std::string& message_expression,
                                       std::size_t errors_before) -> std::string {
            if (!eval("stress.post(" + message_expression + ")")) return "post failed";
            if (!pump_until([&] { return errors().size() > errors_before; }, 20s)) return "no console error";
            return errors().back().get<std::string>();
        };
        auto call = [&](const json& fields) {
            json message = {{"cmd", refused_command},
                            {"callback", 1},
                            {"error", 2},
                            {"payload", json::object()},
                            {"__VEYRA_INVOKE_KEY__", key}};
            for (const auto& [name, value] : fields.items()) message[name] = value;
            return json(message.dump()).dump();
        };

        // Script messages that are not strings are ignored: nothing on the console or stderr.
        for (const char* value : {"({cmd: 'x'})", "42", "null", "[1, 2]", "true", "new ArrayBuffer(8)"}) {
            SCOPED_TRACE(value);
            ASSERT_TRUE(eval("stress.post(" + std::string(value) + ")"));
        }
        // A string that is no call is answered on the console: the control that the ones
        // above would have shown up there.
        EXPECT_NE(post_and_wait_error("'not json'", 0).find("parse error"), std::string::npos);
        EXPECT_EQ(errors().size(), 1u) << errors().dump();

        struct Case {
            const char* name;
            std::string message;
            std::string expected_error;  // a substring of the console error
        };
        const std::vector<Case> cases = {
            {"nested a million levels", "'['.repeat(1000000)", "deeper than 512"},
            {"control character in an option header",
             call({{"options",
                    {{"headers",
                      {{"X-A",
                        "a\x01"
                        "b"}}}}}}),
             "invalid header `X-A` `a\x01"
             "b`"},
            {"line break in an option header", call({{"options", {{"headers", {{"X-A", "a\r\nInjected: 1"}}}}}}),
             "invalid header `X-A` `a\r\nInjected: 1`"},
            {"callback id above u32", call({{"callback", 4294967296ull}}),
             "invalid value for `callback`: integer `4294967296`, expected u32"},
            {"negative error id", call({{"error", -1}}), "invalid value for `error`: integer `-1`, expected u32"},
            {"fractional callback id", call({{"callback", 0.5}}), "invalid type for `callback`: floating point"},
            {"invoke key not a string", call({{"__VEYRA_INVOKE_KEY__", 7}}), "invalid type for `__VEYRA_INVOKE_KEY__`"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string error = post_and_wait_error(c.message, errors().size());
            EXPECT_NE(error.find(c.expected_error), std::string::npos) << error.substr(0, 200);
        }

        // Over the scheme: a megabyte command name and a 100 MB body are answered like any
        // call (an application command from the application's own page is "not found").
        auto started = Clock::now();
        auto long_name = eval_async(
            "const name = 'a'.repeat(1 << 20); try { await window.__VEYRA_INTERNALS__.invoke(name) }"
            " catch (e) { return e === 'Command ' + name + ' not found' ? true : String(e).slice(0, 200) }",
            60s);
        ASSERT_TRUE(long_name) << long_name.error();
        EXPECT_EQ(*long_name, true);
        EXPECT_EQ(page_warnings_with("IPC custom protocol failed"), 0u)
            << eval("stress.state.warnings")->dump().substr(0, 300);
        std::printf("[ figures  ] a 1 MiB command name refused in %.2f s\n", seconds_since(started));
        started = Clock::now();
        auto big_body = eval_async(
            "try { await window.__VEYRA_INTERNALS__.invoke('plugin:window|title', new Uint8Array(100 << 20)) }"
            " catch (e) { return e }",
            120s);
        ASSERT_TRUE(big_body) << big_body.error();
        EXPECT_EQ(*big_body, "Command plugin:window|title not allowed by ACL");
        std::printf("[ figures  ] a 100 MiB body refused in %.2f s, shell resident %ld KiB\n", seconds_since(started),
                    resident_kib());

        // Invalid UTF-8 in the path is replaced; a header byte outside ASCII fails its check.
        struct Raw {
            const char* name;
            std::string path;
            json headers;
            json expected;
        };
        const std::vector<Raw> raw = {
            {"invalid UTF-8 in the path",
             "%FF%FEx%C0%AF",
             json::object(),
             {{"status", 200},
              {"verdict", "error"},
              {"body", json("Command \xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD not found").dump()}}},
            {"invalid UTF-8 (a Latin-1 byte) in the callback header",
             "x",
             {{"Veyra-Callback", "7\xC3\xA9"}},
             {{"status", 500}, {"verdict", nullptr}, {"body", "Veyra callback header value must be a string"}}},
            {"callback id out of range",
             "x",
             {{"Veyra-Callback", "4294967296"}},
             {{"status", 500}, {"verdict", nullptr}, {"body", "Veyra callback header value must be a numeric string"}}},
        };
        for (const auto& r : raw) {
            SCOPED_TRACE(r.name);
            auto answer = eval_async("return await stress.rawCall(" + json(r.path).dump() + ", " + json(key).dump() +
                                     ", " + r.headers.dump() + ")");
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, r.expected);
        }
        EXPECT_EQ(count_lines_with(captured.text(), mismatch_text), 0u);
        EXPECT_EQ(captured.text().find(key), std::string::npos);
    });
}

}  // namespace
}  // namespace ambrel::testing
