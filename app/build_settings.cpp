// The build settings of one executable, fixed by compile definitions.
#include "config/config.hpp"

namespace ambrel {

const config::BuildSettings& config::compiled_build_settings() {
    static const config::BuildSettings settings{
        .production_url = AMBREL_PRODUCTION_URL_TEXT,
        .development_url = AMBREL_DEVELOPMENT_URL_TEXT,
        .app_version = AMBREL_VERSION_TEXT,
        .development_build = AMBREL_DEVELOPMENT_BUILD != 0,
        .smoke_variant = AMBREL_SMOKE_VARIANT != 0,
    };
    return settings;
}

}  // namespace ambrel
