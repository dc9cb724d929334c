#include "base/url.hpp"

#include <boost/url/parse.hpp>

#include "base/text.hpp"

namespace ambrel::base {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every byte a URI reference may hold where it stands is kept: unreserved, reserved and a "%"
// that starts an escape. "[" and "]" are escaped too (outside an IPv6 host they are invalid, and
// a URL with one has failed to parse as it was), and so is a second "#", which would sit inside
// the fragment.
std::string escape_outside_uri(std::string_view text) {
    constexpr std::string_view allowed = "-._~:/?#@!$&'()*+,;=";
    std::string out;
    out.reserve(text.size() + 16);
    bool in_fragment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        const bool escape = c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]);
        const bool ok = alnum || escape || (allowed.find(c) != std::string_view::npos && !(c == '#' && in_fragment));
        if (c == '#') in_fragment = true;
        if (ok) {
            out += c;
            continue;
        }
        constexpr char digits[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

UrlReferenceParts parts_of(const boost::urls::url_view& url) {
    return UrlReferenceParts{.scheme = ascii_lower(url.scheme()), .path = std::string(url.encoded_path())};
}

}  // namespace

UrlReferenceParts url_reference_parts(std::string_view text) {
    if (const auto parsed = boost::urls::parse_uri_reference(text)) return parts_of(*parsed);
    const std::string escaped = escape_outside_uri(text);
    if (const auto parsed = boost::urls::parse_uri_reference(escaped)) return parts_of(*parsed);
    return {};
}

std::string origin_of(const boost::urls::url_view_base& url, std::optional<std::string_view> host) {
    std::string origin(url.scheme());
    origin += "://";
    origin += host ? *host : std::string_view(url.encoded_host());
    if (url.has_port() && !url.port().empty()) {
        origin += ':';
        origin += url.port();
    }
    return origin;
}

}  // namespace ambrel::base
