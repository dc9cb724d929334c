// Text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ambrel {

// ASCII letters folded to lower case; every other byte, UTF-8 included, kept as it is.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Compact JSON text of `value`; invalid UTF-8 (page input may hold it) becomes U+FFFD in
// place of an exception. `ascii_only` escapes every non-ASCII character as well.
std::string dump_json_replacing_invalid(const nlohmann::json& value, bool ascii_only = false);

}  // namespace ambrel
