// Semantic Versioning 2.0.0 parsing (https://semver.org).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ambrel::base {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the leading '-'
    std::string build;        // without the leading '+'

    [[nodiscard]] std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

// Parses a full version text ("1.2.3-rc.1+build.5"); the error names what is wrong.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace ambrel::base
