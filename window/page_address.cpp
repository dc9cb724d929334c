/*
 * Tries an entry address as an absolute URL, then as the one special name, then as a relative
 * reference; failures to parse or join come back as message text.
 */
#include "window/page_address.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace ambrel::window {

std::expected<base::Url, std::string> resolve_page_address(std::string_view entry_url, const base::Url& base) {
    if (auto absolute = boost::urls::parse_uri(entry_url)) return base::Url(*absolute);
    // Has to come before the relative parse, which would accept this name and turn a base path
    // `/app/` into `/app/index.html`.
    if (entry_url == "index.html") return base;

    auto reference = boost::urls::parse_relative_ref(entry_url);
    if (!reference) {
        return std::unexpected("invalid window url `" + std::string(entry_url) + "`: " + reference.error().message());
    }
    base::Url resolved;
    if (auto joined = boost::urls::resolve(base, *reference, resolved); !joined) {
        return std::unexpected("cannot resolve `" + std::string(entry_url) + "` against `" +
                               std::string(base.buffer()) + "`: " + joined.error().message());
    }
    return resolved;
}

}  // namespace ambrel::window
