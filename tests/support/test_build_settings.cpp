// Build settings of the unit-test executable.
#include "config/config.hpp"

namespace ambrel {

const config::BuildSettings& config::compiled_build_settings() {
    static const config::BuildSettings settings{
        .production_url = "https://app.ambrel.example/",
        .development_url = "http://localhost:4001/",
        .app_version = "0.1.0",
        .development_build = false,
    };
    return settings;
}

}  // namespace ambrel
