/*
 * Walks the configured windows once, noting which kind of session each created one uses and
 * collecting the host names worth resolving early.
 */
#include "window/network_start.hpp"

#include <algorithm>

#include "window/page_address.hpp"

namespace ambrel::window {

NetworkStart network_start(const config::Config& config) {
    NetworkStart start;
    const base::Url base_address = config.base_address();
    for (const auto& entry : config.windows) {
        if (!entry.create) continue;
        (entry.incognito ? start.ephemeral_session : start.persistent_session) = true;
        // The session is already noted by now, so a window whose address is then skipped still
        // counts towards it.
        auto page = resolve_page_address(entry.url, base_address);
        // A page that does not resolve fails the window later, with its own message.
        if (!page || (page->scheme() != "https" && page->scheme() != "http")) continue;
        if (page->host_type() != boost::urls::host_type::name) continue;
        const auto name = page->encoded_host_name();
        // Copied because `name` points into `page`, which ends with this pass of the loop.
        std::string host(name.data(), name.size());
        if (host.empty() || std::ranges::find(start.hosts, host) != start.hosts.end()) continue;
        start.hosts.push_back(std::move(host));
    }
    return start;
}

}  // namespace ambrel::window
