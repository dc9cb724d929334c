// Shared pieces of the fuzz targets: turning one input into the values under test, and the
// checks that make a wrong answer (not only a crash) a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/http.hpp"

namespace ambrel::fuzz {

// A broken invariant is reported like a crash, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    if (!detail.empty()) {
        std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size() > 400 ? 400 : detail.size()),
                     detail.data());
    }
    std::abort();
}

inline void require(bool condition, const char* what, std::string_view detail = {}) {
    if (!condition) fail(what, detail);
}

// Takes text up to the next line feed (or the end) and drops the line feed.
inline std::string_view take_line(std::string_view& input) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
}

// The request format of the seeds:
//   METHOD LF URL LF (NAME ":" [" "] VALUE LF)* LF BODY
// A header line without a colon is a header with an empty value. Values may hold any byte
// but a line feed: the HTTP stack never hands the shell one either.
inline base::HttpRequest read_request(std::string_view input) {
    base::HttpRequest request;
    request.method = std::string(take_line(input));
    request.url = std::string(take_line(input));
    while (!input.empty()) {
        const std::string_view line = take_line(input);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        request.headers.add(std::string(name), std::string(value));
    }
    request.body = std::string(input);
    return request;
}

// UTF-8 as RFC 3629 defines it, written out independently of the code under test.
inline bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0;
        std::size_t length = 0;
        if (b0 < 0x80) {
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F, length = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F, length = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07, length = 4;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Reverses the single-quoted script literal of a large reply: backslash escapes of "\\",
// "'", "n" and "r". Returns false for any other escape or a bare quote or line break, none of
// which may appear.
inline bool unquote_single(std::string_view literal, std::string& out) {
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return false;
    literal = literal.substr(1, literal.size() - 2);
    out.clear();
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '\'' || c == '\n' || c == '\r') return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == literal.size()) return false;
        switch (literal[i]) {
            case '\\': out += '\\'; break;
            case '\'': out += '\''; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return false;
        }
    }
    return true;
}

}  // namespace ambrel::fuzz
