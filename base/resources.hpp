// Binary resources built into the program.
#pragma once

#include <string_view>

namespace ambrel::base {

// The bytes of an embedded resource by file name; empty when absent.
std::string_view embedded_resource(std::string_view name);

}  // namespace ambrel::base
