// Text helpers shared by every layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ambrel::base {

// ASCII letters folded to lower case; every other byte, UTF-8 included, kept as it is.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Compact JSON text of `value`; invalid UTF-8 (page input may hold it) becomes U+FFFD in
// place of an exception. `ascii_only` escapes every non-ASCII character as well.
std::string dump_json_replacing_invalid(const nlohmann::json& value, bool ascii_only = false);

// Decimal 0..4294967295 with an optional leading '+'; nothing else (no sign, space or other byte).
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

// "%XX" sequences decoded (a '%' without two hex digits kept as it is), then every maximal
// ill-formed UTF-8 subpart replaced with U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The content of a single-quoted JavaScript string literal whose value is exactly `text`:
// backslash and single quote get a backslash, LF and CR become "\n" and "\r". Enough for a
// script handed straight to the engine.
std::string escape_for_single_quotes(std::string_view text);
// The same, and also U+2028 and U+2029 as "\u2028" and "\u2029" (line ends to older engines)
// and "</" as "<\/", so that the literal can never close an HTML script element.
std::string escape_for_single_quotes_html_safe(std::string_view text);

}  // namespace ambrel::base
