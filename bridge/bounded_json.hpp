// JSON from page input, read with a cap on nesting.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ambrel::bridge {

// The DOM is built without recursion and nesting is capped, because dumping or copying a
// deeply nested value recurses and would overflow the stack. The error is the decoder's message.
inline constexpr std::size_t max_json_depth = 512;
std::expected<nlohmann::json, std::string> parse_json_bounded(std::string_view text);

}  // namespace ambrel::bridge
