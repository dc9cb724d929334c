// Process start-up: assembly in its fixed order, then the event loop.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/application.hpp"
#include "config/config.hpp"
#include "platform/host.hpp"

namespace ambrel::app {

// The configuration record is built on a start-up thread of its own, which the main thread
// joins before anything else runs. Its construction is one deep call that must not depend on
// the stack of whatever thread starts the process: a fixed 8 MiB stack gives it the same room on
// every system and in every build (a Mac gives other threads 512 KiB, a debug build's frames are
// large), and what it leaves behind goes with the thread. The name is what a debugger, a crash
// report and `top -H` show, so a failure while the record is built is known by where it happened.
inline constexpr const char* startup_thread_name = "generated veyra context creation";
inline constexpr std::size_t startup_thread_stack_size = 8 * 1024 * 1024;

// The directory, inside the website data directory, where a launch meets the running shell.
inline constexpr const char* hand_over_directory = "instance";
// The variables that carry the launcher's token for focusing the running window, the first one
// set winning: Wayland's activation token, then X11's startup notification.
inline constexpr std::array<const char*, 2> activation_token_variables{"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"};

// What this launch hands over to a running shell; `variable` reads the environment (null for a
// variable that is not set).
platform::LaunchHandOver launch_hand_over(const std::function<const char*(const char*)>& variable);

// Everything start-up takes from outside, so that each failure path can be driven.
struct StartupEnvironment {
    config::BuildSettings settings;
    std::function<int(void*, std::size_t)> entropy;    // getentropy by default
    std::function<const char*(const char*)> variable;  // getenv by default
    std::function<std::expected<std::unique_ptr<platform::Runtime>, std::string>(const platform::RuntimeSettings&)>
        make_runtime;
    // Fails thread creation with this errno value when non-zero.
    int thread_creation_error = 0;
    // Called with the assembled application before the loop runs.
    std::function<void(Application&)> before_run;
};

// Why start-up stops before the event loop. A launch that the running shell took over stops
// here too, with status 0 and no message.
struct StartupFailure {
    std::string message;  // everything written to standard error
    int status = failure_exit_status;
};

// What the backend is told about the product, from the record.
platform::RuntimeSettings runtime_settings(const config::Config& config);

// Runs the start-up thread: builds the record on a thread with the fixed name and stack.
// `on_thread` runs first on the start-up thread (tests look at the thread through it).
std::expected<config::Config, StartupFailure> build_config_on_startup_thread(
    const config::BuildSettings& settings, int thread_creation_error = 0, const std::function<void()>& on_thread = {});

// Steps 1..5; the application is ready to run.
std::expected<std::unique_ptr<Application>, StartupFailure> start(StartupEnvironment environment);

// Start-up and the event loop; returns the process exit status (failures printed).
int run_application(StartupEnvironment environment);

// The process entry: compiled settings and the platform backend; never returns.
[[noreturn]] void run();

}  // namespace ambrel::app
