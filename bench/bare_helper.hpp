// The page helper that the bare round-trip program injects, built into it from bare-helper.js.
#pragma once

#include <string_view>

namespace ambrel::bench {
// Embedded file text by name ("bare-helper.js"); empty when absent.
std::string_view bare_file(std::string_view name);
}  // namespace ambrel::bench
