#include "base/text.hpp"

#include <algorithm>

namespace ambrel {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string dump_json_replacing_invalid(const nlohmann::json& value, bool ascii_only) {
    return value.dump(-1, ' ', ascii_only, nlohmann::json::error_handler_t::replace);
}

}  // namespace ambrel
