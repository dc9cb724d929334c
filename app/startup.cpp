#include "app/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/invoke_key.hpp"
#include "window/network_start.hpp"
#include "window/texts.hpp"

namespace ambrel::app {

namespace {

struct StartupThreadState {
    const config::BuildSettings* settings;
    const std::function<void()>* on_thread;
    std::expected<config::Config, std::string> result = std::unexpected(std::string("not run"));
};

void* startup_thread_main(void* arg) {
    auto* state = static_cast<StartupThreadState*>(arg);
#if defined(__APPLE__)
    pthread_setname_np(startup_thread_name);
#else
    // Linux keeps 15 bytes of a thread name.
    char name[16] = {};
    std::memcpy(name, startup_thread_name, std::min(std::strlen(startup_thread_name), sizeof name - 1));
    pthread_setname_np(pthread_self(), name);
#endif
    try {
        if (*state->on_thread) (*state->on_thread)();
        state->result = config::build_config(*state->settings);
    } catch (const std::exception& e) {
        state->result = std::unexpected(std::string(e.what()));
    }
    return nullptr;
}

}  // namespace

std::expected<config::Config, StartupFailure> build_config_on_startup_thread(const config::BuildSettings& settings,
                                                                             int thread_creation_error,
                                                                             const std::function<void()>& on_thread) {
    StartupThreadState state{.settings = &settings, .on_thread = &on_thread};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int error = pthread_attr_setstacksize(&attr, startup_thread_stack_size);
    pthread_t thread{};
    if (error == 0) error = thread_creation_error;
    if (error == 0) error = pthread_create(&thread, &attr, startup_thread_main, &state);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        return std::unexpected(
            StartupFailure{std::string("unable to create thread with 8MiB stack: ") + std::strerror(error) + "\n"});
    }
    pthread_join(thread, nullptr);
    if (!state.result) {
        return std::unexpected(
            StartupFailure{"the generated Veyra `Context` panicked during creation\n" + state.result.error() + "\n"});
    }
    return std::move(*state.result);
}

platform::LaunchHandOver launch_hand_over(const std::function<const char*(const char*)>& variable) {
    platform::LaunchHandOver launch{.directory = hand_over_directory, .activation_token = {}};
    for (const char* name : activation_token_variables) {
        if (const char* token = variable(name)) {
            launch.activation_token = token;
            break;
        }
    }
    return launch;
}

platform::RuntimeSettings runtime_settings(const config::Config& config) {
    return platform::RuntimeSettings{.identifier = config.bundle_identifier,
                                     .product_name = config.product_name(),
                                     .desktop_entry = config.desktop_entry_id(),
                                     .failure_status = failure_exit_status};
}

std::expected<std::unique_ptr<Application>, StartupFailure> start(StartupEnvironment env) {
    auto assembly_failure = [](const std::string& description) {
        return StartupFailure{"error while running veyra application: " + description + "\n"};
    };

    // Builder defaults: a fresh invoke key, then the opener family with link interception.
    auto key = env.entropy ? bridge::generate_invoke_key(env.entropy) : bridge::generate_invoke_key();
    if (!key) return std::unexpected(assembly_failure(key.error()));
    FamilyRegistry families;
    families.add(
        Family{.name = std::string(opener_family_name), .page_script_name = std::string(link_click_script_name)});

    auto config = build_config_on_startup_thread(env.settings, env.thread_creation_error);
    if (!config) return std::unexpected(config.error());

    if (!env.make_runtime) return std::unexpected(assembly_failure("no platform runtime"));
    auto runtime = env.make_runtime(runtime_settings(*config));
    if (!runtime) return std::unexpected(assembly_failure(runtime.error()));

    // One shell per user: a later launch goes to the running one, before this process builds a
    // menu, a window or a web view, or opens the website data.
    auto hand_over = (*runtime)->hand_over_launch(
        launch_hand_over(env.variable ? env.variable : [](const char* name) { return std::getenv(name); }));
    for (const auto& note : hand_over.notes) std::fprintf(stderr, "%s\n", note.c_str());
    // A launch that cannot become the shell tells the user and ends as a failed start (a launcher
    // shows no standard error, hence the dialog). The line is written first, since the dialog
    // waits for the user.
    const auto tell_and_end =
        [&](const window::Notice& notice) -> std::expected<std::unique_ptr<Application>, StartupFailure> {
        std::fputs(assembly_failure(notice.line).message.c_str(), stderr);
        std::fflush(stderr);
        (*runtime)->show_notice(notice);
        return std::unexpected(StartupFailure{.message = "", .status = failure_exit_status});
    };
    const auto texts = [&]() -> const auto& {
        return window::texts_for(window::language_for((*runtime)->locale_names()));
    };
    switch (hand_over.outcome) {
        case platform::HandOver::Outcome::run: break;
        case platform::HandOver::Outcome::handed_over:
        case platform::HandOver::Outcome::cancelled: return std::unexpected(StartupFailure{.message = "", .status = 0});
        case platform::HandOver::Outcome::cannot_run:
            // Without a place for the website data there would be no lock and no login kept:
            // the user is told rather than given a shell that forgets everything.
            return tell_and_end(window::cannot_start_notice(texts(), config->product_name(), hand_over.problem));
        case platform::HandOver::Outcome::not_responding:
            // The website data stays the running shell's.
            return tell_and_end(
                window::not_responding_notice(texts(), config->product_name(), hand_over.running_process));
    }
    // The host to load is known now: its lookup and the engine's network process start while
    // the menu and the window are built, rather than when the web view asks for the page.
    (*runtime)->start_network(window::network_start(*config));

    auto app =
        std::make_unique<Application>(std::move(*config), std::move(families), std::move(*key), std::move(*runtime));
    if (auto assembled = app->assemble(); !assembled) return std::unexpected(assembly_failure(assembled.error()));
    return app;
}

int run_application(StartupEnvironment env) {
    auto before_run = std::move(env.before_run);
    auto app = start(std::move(env));
    if (!app) {
        std::fputs(app.error().message.c_str(), stderr);
        std::fflush(stderr);
        return app.error().status;
    }
    if (before_run) before_run(**app);
    int status = (*app)->run();
    std::fflush(stderr);
    return status;
}

}  // namespace ambrel::app
