// Micro-benchmarks of the work the core does for one page call and for one web view: time per
// call, and heap allocations per call counted by the replaced global allocation functions.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "app/families.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/message_channel.hpp"
#include "bridge/page_calls.hpp"
#include "bridge/scheme_channel.hpp"
#include "bridge/scripts.hpp"
#include "config/config.hpp"
#include "platform/gtk/instance.hpp"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

// The replacements pair malloc with free; GCC cannot see that through inlined callers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace ambrel;

constexpr std::string_view invoke_key = "rG7^y!e0.Pz[kq2Vb1&n";

// What the engine hands the scheme handler for invoke('plugin:app|version') from a page.
base::HttpRequest typical_request() {
    base::HttpRequest request;
    request.method = "POST";
    request.url = "ipc://localhost/plugin%3Aapp%7Cversion";
    request.headers.add("Accept", "*/*");
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Origin", "https://app.ambrel.example");
    request.headers.add("Referer", "https://app.ambrel.example/");
    request.headers.add(
        "User-Agent",
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15");
    request.headers.add("Veyra-Callback", "3735928559");
    request.headers.add("Veyra-Error", "4027056117");
    request.headers.add("Veyra-Invoke-Key", std::string(invoke_key));
    request.body = "{}";
    return request;
}

std::string typical_message() {
    return R"({"cmd":"plugin:app|version","callback":3735928559,"error":4027056117,)"
           R"("options":{"customProtocolIpcBlocked":true},"payload":{},"__VEYRA_INVOKE_KEY__":")" +
           std::string(invoke_key) + "\"}";
}

// Sets the allocation counter of a benchmark from the count taken over its loop.
class AllocationCount {
public:
    explicit AllocationCount(benchmark::State& state) : m_state(state), m_start(g_allocations.load()) {}
    ~AllocationCount() {
        m_state.counters["allocs/call"] =
            benchmark::Counter(static_cast<double>(g_allocations.load() - m_start), benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& m_state;
    std::size_t m_start;
};

struct Core {
    base::Url base = base::Url("https://app.ambrel.example/");
    bridge::PermissionTable table;
    bridge::ChannelStore channels;
    bridge::Dispatcher dispatcher{base, table, channels};
    bridge::PageCalls calls{invoke_key, dispatcher};
};

// The page-script options of the shell: the opener, then the built-in families.
bridge::ScriptOptions shell_script_options() {
    app::FamilyRegistry families;
    families.add(app::Family{.name = std::string(app::opener_family_name),
                             .page_script_name = std::string(app::link_click_script_name)});
    app::register_builtin_families(families);
    return bridge::ScriptOptions{.invoke_key = std::string(invoke_key),
                                 .family_scripts = app::family_page_scripts(families, bridge::os_name())};
}

// Each iteration parses a fresh copy, as the backend hands the application a request it built.
void parse_request(benchmark::State& state) {
    const base::HttpRequest request = typical_request();
    AllocationCount count(state);
    for (auto _ : state) {
        auto call = bridge::parse_scheme_call(base::HttpRequest(request));
        benchmark::DoNotOptimize(call);
    }
}
BENCHMARK(parse_request);

void parse_message(benchmark::State& state) {
    const std::string message = typical_message();
    AllocationCount count(state);
    for (auto _ : state) {
        auto call = bridge::parse_message_call(message, "https://app.ambrel.example/");
        benchmark::DoNotOptimize(call);
    }
}
BENCHMARK(parse_message);

void dispatch_refused(benchmark::State& state) {
    Core core;
    const auto call = bridge::parse_scheme_call(typical_request()).value();
    AllocationCount count(state);
    for (auto _ : state) {
        auto reply = core.dispatcher.dispatch(call, "main", "main");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(dispatch_refused);

void encode_reply(benchmark::State& state) {
    const auto reply = bridge::CallReply::error("Command plugin:app|version not allowed by ACL");
    AllocationCount count(state);
    for (auto _ : state) {
        auto response = bridge::encode_scheme_reply(reply);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(encode_reply);

void message_reply(benchmark::State& state) {
    const auto call = bridge::parse_message_call(typical_message(), "https://app.ambrel.example/").value();
    const auto reply = bridge::CallReply::error("Command plugin:app|version not allowed by ACL");
    AllocationCount count(state);
    for (auto _ : state) {
        auto script = bridge::message_reply_script(call, reply);
        benchmark::DoNotOptimize(script);
    }
}
BENCHMARK(message_reply);

// What the one-shell-per-user check costs the first launch: take the lock, listen, and let go
// (the directory already exists after the first round, as it does on a desktop after login).
// Argument 1: a directory whose path is too long for a socket address (a long home without a
// runtime directory), where the socket is bound from a child process.
void first_launch_claim(benchmark::State& state) {
    char pattern[] = "/tmp/ambrel-claim-XXXXXX";
    const std::string directory =
        std::string(mkdtemp(pattern)) + (state.range(0) ? "/" + std::string(100, 'h') : "") + "/com.ambrel.desktop";
    const std::string message = ambrel::platform::encode_launch_message("");
    for (auto _ : state) {
        auto claim = ambrel::platform::claim_instance({directory}, message);
        if (claim.outcome != ambrel::platform::HandOver::Outcome::run || !claim.listener)
            state.SkipWithError("not first");
        benchmark::DoNotOptimize(claim);
    }
}
BENCHMARK(first_launch_claim)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole of one call over the scheme, as the application answers it.
void scheme_call(benchmark::State& state) {
    Core core;
    const base::HttpRequest request = typical_request();
    AllocationCount count(state);
    const auto source = [] {
        return std::optional(bridge::CallSource{.window_label = "main", .webview_label = "main"});
    };
    const bridge::FindSource find_source = source;
    for (auto _ : state) {
        auto response = core.calls.answer_request(base::HttpRequest(request), find_source);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(scheme_call);

void render_scripts(benchmark::State& state) {
    AllocationCount count(state);
    for (auto _ : state) {
        // The families' scripts are rendered with the bridge's, once per process.
        bridge::PageScripts scripts(shell_script_options());
        benchmark::DoNotOptimize(scripts);
    }
}
BENCHMARK(render_scripts);

void scripts_for_webview(benchmark::State& state) {
    const bridge::PageScripts scripts(shell_script_options());
    const bridge::WebViewScriptOptions options{.window_label = "main", .webview_label = "main"};
    AllocationCount count(state);
    for (auto _ : state) {
        auto list = scripts.for_webview(options);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(scripts_for_webview);

}  // namespace

BENCHMARK_MAIN();
