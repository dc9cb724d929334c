// The shared plain values every layer uses: URLs, decimal numbers, semantic versions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/semver.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace ambrel {
namespace {

TEST(Url, OriginIsSchemeHostAndPort) {
    const struct {
        std::string_view address;
        std::string_view origin;
    } cases[] = {
        {"https://app.ambrel.example/erp/home?x#y", "https://app.ambrel.example"},
        {"http://localhost:4001/", "http://localhost:4001"},
        {"veyra://localhost", "veyra://localhost"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"https://user:pw@host.example:443/", "https://host.example:443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(base::origin_of(base::Url(c.address)), c.origin);
    }
    // The host a prompt shows in place of the address's own.
    EXPECT_EQ(base::origin_of(base::Url("https://a.example:8443/x"), "\u2026b.example"),
              "https://\u2026b.example:8443");
}

// One leading plus and leading zeros are accepted; spaces, a minus sign and trailing characters
// are not. 4294967295 is the largest 32-bit value, so 4294967296 must fail. 18446744073709551623
// is 2^64 + 7: a 64-bit sum that wrapped would come out as 7 and pass a range check made only at
// the end.
TEST(DecimalU32, AcceptsOnlyPlainDecimalU32) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"+7", 7u},
        {"0", 0u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"-7", std::nullopt},
        {"7 ", std::nullopt},
        {" 7", std::nullopt},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++7", std::nullopt},
        {"18446744073709551623", std::nullopt},
        {"7a", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base::parse_decimal_u32(text), expected);
    }
}

// The first hyphen starts the pre-release, so "alpha-beta" stays whole. Major 18446744073709551615
// is 2^64 - 1, and one more is rejected rather than wrapped.
TEST(SemVer, ParsesAndRejects) {
    struct Case {
        const char* text;
        bool ok;
        base::SemVer value;
    };
    const Case cases[] = {
        {"0.1.0", true, {0, 1, 0, "", ""}},
        {"1.2.3-rc.1+build.5", true, {1, 2, 3, "rc.1", "build.5"}},
        {"10.20.30-alpha-beta", true, {10, 20, 30, "alpha-beta", ""}},
        {"1.0.0+001", true, {1, 0, 0, "", "001"}},  // build identifiers may have leading zeros
        {"18446744073709551615.0.0", true, {18446744073709551615ull, 0, 0, "", ""}},
        {"", false, {}},
        {"1", false, {}},
        {"1.2", false, {}},
        {"01.2.3", false, {}},
        {"1.2.3-01", false, {}},
        {"1.2.3-", false, {}},
        {"1.2.3-a..b", false, {}},
        {"1.2.3+", false, {}},
        {"1.2.x", false, {}},
        {"18446744073709551616.0.0", false, {}},
        {" 1.2.3", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = base::parse_semver(c.text);
        // Fatal, because the checks below dereference the result; a mismatch also ends the
        // remaining cases.
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*parsed, c.value);
            // Accepted text must survive the round trip exactly, including the zeros in build
            // "001".
            EXPECT_EQ(parsed->to_string(), c.text);
        }
    }
}

}  // namespace
}  // namespace ambrel
