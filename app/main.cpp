#include <cstdio>
#include <cstdlib>

#include "app/smoke_log.hpp"
#include "app/startup.hpp"

namespace ambrel::app {

void run() {
    StartupEnvironment env;
    env.settings = config::compiled_build_settings();
    env.make_runtime = [](const platform::RuntimeSettings& settings) { return platform::create_runtime(settings); };
    if (env.settings.smoke_variant) {
        env.before_run = [](Application& app) { app.set_smoke_log(open_smoke_log_from_environment()); };
    }
    int status = run_application(std::move(env));
    std::fflush(stdout);
    std::fflush(stderr);
    // The loop has ended and the tables are empty: end without static destructors that
    // could race the engine's threads as they wind down.
    std::_Exit(status);
}

}  // namespace ambrel::app

int main() { ambrel::app::run(); }
