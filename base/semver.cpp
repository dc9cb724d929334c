/*
 * Turns version text into its numeric and textual parts and back, reporting the first problem
 * found as a message. The parser peels the text from the right: build metadata after the first
 * '+', then the pre-release after the first '-', then the three dotted numbers. The two suffixes
 * go through one identifier check that differs only in its rule on leading zeros. Since the
 * suffixes are checked before the numbers, a text with several faults is reported by its suffix
 * first.
 */
#include "base/semver.hpp"

#include <limits>

namespace ambrel::base {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
    if (part.empty()) return std::unexpected("empty " + std::string(what) + " version number");
    // "0" passes, while "00" and "01" are refused.
    if (part.size() > 1 && part[0] == '0')
        return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
    std::uint64_t value = 0;
    for (char c : part) {
        if (!is_digit(c)) return std::unexpected("unexpected character in " + std::string(what) + " version number");
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With `value` at
        // 1844674407370955161, the digit 5 still fits and gives the largest 64-bit number; for the
        // digit 6 the limit drops to 1844674407370955160 and the number is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::unexpected("value of " + std::string(what) + " version number exceeds u64");
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated identifiers; numeric pre-release identifiers must not have leading zeros.
std::expected<void, std::string> check_identifiers(std::string_view text, bool numeric_rule, std::string_view what) {
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches an empty text, two dots in a row and a trailing dot: after "rc." `start` equals
        // the size, which `substr` allows, and the last identifier comes out empty.
        if (id.empty()) return std::unexpected("empty identifier segment in " + std::string(what));
        bool numeric = true;
        for (char c : id) {
            if (!is_ident_char(c)) return std::unexpected("unexpected character in " + std::string(what));
            numeric = numeric && is_digit(c);
        }
        // Applies to purely numeric identifiers, so as a pre-release "rc.01" fails but "rc.0a"
        // passes; build metadata may hold "01".
        if (numeric_rule && numeric && id.size() > 1 && id[0] == '0')
            return std::unexpected("invalid leading zero in " + std::string(what) + " identifier");
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

}  // namespace

// A sign is written only for a non-empty part. The parser refuses an empty part after a sign, so a
// parsed version prints back as the same text.
std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) s += "-" + pre_release;
    if (!build.empty()) s += "+" + build;
    return s;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    if (text.empty()) return std::unexpected("empty string, expected a semver version");
    SemVer v;
    std::string_view core = text;
    // The '+' must be looked for before the '-', because build metadata may itself contain
    // hyphens: in "1.2.3+a-b" the hyphen belongs to the build, not to a pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        std::string_view build = core.substr(plus + 1);
        if (auto r = check_identifiers(build, false, "build metadata"); !r) return std::unexpected(r.error());
        v.build = std::string(build);
        core = core.substr(0, plus);
    }
    // Splitting at the first hyphen leaves later ones inside the identifier, so "1.2.3-rc-1" has
    // the pre-release "rc-1".
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        std::string_view pre = core.substr(dash + 1);
        if (auto r = check_identifiers(pre, true, "pre-release"); !r) return std::unexpected(r.error());
        v.pre_release = std::string(pre);
        core = core.substr(0, dash);
    }
    std::size_t d1 = core.find('.');
    if (d1 == std::string_view::npos)
        return std::unexpected("unexpected end of input while parsing minor version number");
    std::size_t d2 = core.find('.', d1 + 1);
    if (d2 == std::string_view::npos)
        return std::unexpected("unexpected end of input while parsing patch version number");
    auto major = parse_number(core.substr(0, d1), "major");
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(core.substr(d2 + 1), "patch");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace ambrel::base
