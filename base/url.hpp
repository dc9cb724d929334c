// The URL value every layer passes around (parsed, normalised by Boost.URL).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace ambrel::base {

using Url = boost::urls::url;

// The scheme (lower case) and the path (as written, still percent-encoded, without query or
// fragment) of a URL reference, as Boost.URL takes it apart. The engines hand over valid URLs;
// text that is not one (a raw byte from 0x80, a blank, a "%" without two hex digits) is read
// with those bytes percent-escaped, so that it still has its scheme and path. Empty parts when
// even that does not parse.
struct UrlReferenceParts {
    std::string scheme;
    std::string path;
};
UrlReferenceParts url_reference_parts(std::string_view text);

// scheme://host, with ":port" when the URL carries a port; `host` stands in for the URL's own
// (percent-encoded) host when given.
std::string origin_of(const boost::urls::url_view_base& url, std::optional<std::string_view> host = std::nullopt);

}  // namespace ambrel::base
