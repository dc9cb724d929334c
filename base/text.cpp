/*
 * Holds the text conversions shared by the other code: case-insensitive comparison, JSON output,
 * number parsing, percent decoding and escaping for single-quoted script strings. Malformed input
 * is handled in one of two ways. Number parsing refuses it with an empty result, while decoding
 * and JSON output carry on and put U+FFFD in place of invalid UTF-8. The two public escaping
 * functions share one loop and differ by a flag.
 */
#include "base/text.hpp"

#include <algorithm>

namespace ambrel::base {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends valid UTF-8 from `bytes`, turning each maximal ill-formed subpart into U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        int trailing = 0;
        // Bounds for the first continuation byte; later ones use 0x80 to 0xBF. The narrower bounds
        // set below shut out overlong forms (after E0 and F0), surrogates (after ED) and values
        // above U+10FFFF (after F4).
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trailing = 1;
        } else if (lead == 0xE0) {
            trailing = 2, low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            trailing = 2;
        } else if (lead == 0xED) {
            trailing = 2, high = 0x9F;
        } else if (lead == 0xF0) {
            trailing = 3, low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            trailing = 3;
        } else if (lead == 0xF4) {
            trailing = 3, high = 0x8F;
        } else {
            // Reached by stray continuation bytes and by C0, C1 and F5 to FF, which cannot start a
            // sequence.
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < trailing; ++k, ++j) {
            const unsigned char lo = k == 0 ? low : 0x80;
            const unsigned char hi = k == 0 ? high : 0xBF;
            if (j >= n || static_cast<unsigned char>(bytes[j]) < lo || static_cast<unsigned char>(bytes[j]) > hi) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(bytes.substr(i, j - i));
        } else {
            // The byte that broke the sequence is not consumed: it may start the next one.
            out += replacement;
        }
        // For E2 82 41 the loop stops with `j` at 41, so the two bytes before it become one U+FFFD
        // and the "A" is kept.
        i = j;
    }
}

std::string escape_single_quoted(std::string_view text, bool html_safe) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            // "</" becomes "<\/", the slash being added by the next round. A script reads the same
            // string, but an HTML parser no longer sees a closing tag such as "</script>".
            case '<': out += html_safe && text.substr(i + 1).starts_with('/') ? "<\\" : "<"; break;
            case '\xE2':
                // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line for older engines.
                if (html_safe && (text.substr(i + 1, 2) == "\x80\xA8" || text.substr(i + 1, 2) == "\x80\xA9")) {
                    out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    i += 2;
                    break;
                }
                // Other characters that start with E2 pass through unchanged, their remaining
                // bytes copied by the following rounds.
                out += c;
                break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string dump_json_replacing_invalid(const nlohmann::json& value, bool ascii_only) {
    // The indent of -1 gives compact output. With the library's default handler, invalid UTF-8 in
    // a string would throw instead.
    return value.dump(-1, ' ', ascii_only, nlohmann::json::error_handler_t::replace);
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
    // One plus sign is accepted, so "+7" gives 7, while "+" and "++7" give nullopt.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps `value` within 32 bits before the next multiplication,
        // so the 64-bit arithmetic cannot overflow however long the text is. 4294967295 passes and
        // 4294967296 does not.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the percent sign. An incomplete or non-hex escape such as
        // "%4" or "%zz" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    std::string out;
    out.reserve(bytes.size());
    // UTF-8 is checked after all escapes are decoded, because one character may span several:
    // "%C3%A9" is valid only once both bytes stand together.
    append_utf8_lossy(out, bytes);
    return out;
}

std::string escape_for_single_quotes(std::string_view text) { return escape_single_quoted(text, false); }

std::string escape_for_single_quotes_html_safe(std::string_view text) { return escape_single_quoted(text, true); }

}  // namespace ambrel::base
