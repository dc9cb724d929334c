/*
 * Decides whether a page may run a command and builds the reply. Capability JSON is first turned
 * into two maps, one of allowed and one of denied commands; for a call, the page's origin is then
 * classed as local or remote, the maps give a verdict, and the command name is split to find its
 * handler. The one command answered with data is the channel fetch, which hands over bytes put in
 * the channel store earlier under a numeric id. The dispatcher holds the table and the store by
 * reference, so both must outlive it; each guards its maps with its own mutex.
 */
#include "bridge/dispatch.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "base/page_protocol.hpp"
#include "base/text.hpp"
#include "bridge/bounded_json.hpp"

namespace ambrel::bridge {

namespace {

using nlohmann::json;

constexpr std::string_view plugin_prefix = "plugin:";

// The port a URL really uses: its explicit port, or the scheme's default, or none.
std::optional<std::uint32_t> effective_port(const base::Url& url, std::string_view scheme) {
    const std::string_view port = url.port();
    if (port.empty()) {
        if (scheme == "http" || scheme == "ws") return 80;
        if (scheme == "https" || scheme == "wss") return 443;
        // Two URLs of another scheme that both lack a port compare equal here, so scheme and host
        // alone decide for them.
        return std::nullopt;
    }
    // Larger than any port (Boost.URL lets a port have any digits); a distinct value keeps it
    // from matching a real one.
    const auto value = base::parse_decimal_u32(port);
    if (!value || *value > 65535) return 65536;
    return *value;
}

bool same_origin(const base::Url& a, const base::Url& b) {
    const std::string scheme = base::ascii_lower(a.scheme());
    if (scheme != base::ascii_lower(b.scheme())) return false;
    if (!a.has_authority() || !b.has_authority()) return false;
    const std::string host = base::ascii_lower(a.host());
    if (host.empty() || host != base::ascii_lower(b.host())) return false;
    return effective_port(a, scheme) == effective_port(b, scheme);
}

// An entry must fit in two ways: the page, by the local flag or by a listed origin, and then the
// place, by window label or webview label. A local page is judged by the flag alone, so listing
// its origin under the remote ones does not admit it.
bool admits(const GrantEntry& entry, PageKind kind, const base::Url& origin, std::string_view window_label,
            std::string_view webview_label) {
    const bool page =
        kind == PageKind::local
            ? entry.local
            : std::ranges::any_of(entry.remote_origins, [&](const base::Url& u) { return same_origin(u, origin); });
    if (!page) return false;
    // Either label is enough. Labels are compared whole, with no wildcard, so an entry with both
    // lists empty admits no call.
    return std::ranges::find(entry.windows, window_label) != entry.windows.end() ||
           std::ranges::find(entry.webviews, webview_label) != entry.webviews.end();
}

// A missing key gives an empty list, while nullopt means the value is malformed; the caller
// rejects the capability only for the latter.
std::optional<std::vector<std::string>> string_list(const json& capability, const char* name) {
    std::vector<std::string> out;
    const auto it = capability.find(name);
    if (it == capability.end()) return out;
    if (!it->is_array()) return std::nullopt;
    for (const auto& item : *it) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// One capability as read: the single entry applies to every command in both lists.
struct Capability {
    GrantEntry entry;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

std::optional<Capability> parse_capability(std::string_view text) {
    auto parsed = parse_json_bounded(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& object = *parsed;
    Capability capability;
    if (const auto it = object.find("local"); it != object.end()) {
        if (!it->is_boolean()) return std::nullopt;
        capability.entry.local = it->get<bool>();
    }
    auto remote = string_list(object, "remote");
    auto windows = string_list(object, "windows");
    auto webviews = string_list(object, "webviews");
    auto allow = string_list(object, "allow");
    auto deny = string_list(object, "deny");
    if (!remote || !windows || !webviews || !allow || !deny) return std::nullopt;
    for (const auto& origin : *remote) {
        const auto url = boost::urls::parse_absolute_uri(origin);
        // An origin without a host could never match in same_origin, so it counts as malformed
        // instead of becoming an entry without effect.
        if (!url || url->encoded_host().empty()) return std::nullopt;
        capability.entry.remote_origins.emplace_back(*url);
    }
    capability.entry.windows = std::move(*windows);
    capability.entry.webviews = std::move(*webviews);
    capability.allow = std::move(*allow);
    capability.deny = std::move(*deny);
    return capability;
}

}  // namespace

PageKind classify_page(const base::Url& origin, const base::Url& base) {
    if (base::ascii_lower(origin.scheme()) == base::asset_scheme && origin.has_authority() &&
        base::ascii_lower(origin.host()) == base::asset_host) {
        return PageKind::local;
    }
    return same_origin(origin, base) ? PageKind::local : PageKind::remote;
}

// "plugin:app|version" gives app and version. Without a bar the command stays empty, as in
// "plugin:app", and anything from a second bar on is dropped, so "plugin:app|version|x" also gives
// version.
std::optional<FamilyCommand> split_command(std::string_view name) {
    if (!name.starts_with(plugin_prefix)) return std::nullopt;
    name.remove_prefix(plugin_prefix.size());
    FamilyCommand out;
    const std::size_t first = name.find('|');
    out.family = std::string(name.substr(0, first));
    if (first != std::string_view::npos) {
        const std::string_view rest = name.substr(first + 1);
        out.command = std::string(rest.substr(0, rest.find('|')));
    }
    return out;
}

// --- Permission table ---------------------------------------------------------------------------

PermissionTable PermissionTable::from_capabilities(const std::vector<std::string>& capability_list) {
    Map allowed;
    Map denied;
    try {
        for (const auto& text : capability_list) {
            auto capability = parse_capability(text);
            // Returning a new table also discards what earlier capabilities in the list had added.
            if (!capability) return PermissionTable();
            // Entries for the same command pile up across capabilities, and a call needs to fit
            // just one of them.
            for (const auto& command : capability->allow) allowed[command].push_back(capability->entry);
            for (const auto& command : capability->deny) denied[command].push_back(capability->entry);
        }
    } catch (const std::exception&) {
        return PermissionTable();
    }
    return PermissionTable(std::move(allowed), std::move(denied));
}

bool PermissionTable::empty() const {
    std::lock_guard lock(m_mutex);
    return m_allowed.empty() && m_denied.empty();
}

PermissionTable::Verdict PermissionTable::check(std::string_view command, PageKind kind, const base::Url& origin,
                                                std::string_view window_label, std::string_view webview_label) const {
    std::lock_guard lock(m_mutex);
    // Any denial of the command wins, whichever pages it names.
    if (m_denied.find(command) != m_denied.end()) return Verdict::denied;
    const auto it = m_allowed.find(command);
    if (it == m_allowed.end()) return Verdict::no_entry;
    const bool granted = std::ranges::any_of(
        it->second, [&](const GrantEntry& entry) { return admits(entry, kind, origin, window_label, webview_label); });
    // A command whose entries all fail to fit gets the same verdict as one that was never listed.
    return granted ? Verdict::granted : Verdict::no_entry;
}

// --- Channel store ------------------------------------------------------------------------------

void ChannelStore::put(std::uint32_t id, std::string bytes) {
    std::lock_guard lock(m_mutex);
    // A second put under an id that is still waiting replaces the earlier bytes.
    m_items.insert_or_assign(id, std::move(bytes));
}

std::optional<std::string> ChannelStore::take(std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    // Extracting under the lock removes the item as it is found, so of two concurrent takes of one
    // id only one gets the bytes.
    auto node = m_items.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

// --- Dispatch -----------------------------------------------------------------------------------

Dispatcher::Dispatcher(base::Url base_address, const PermissionTable& table, ChannelStore& channels)
    : m_base(std::move(base_address)), m_table(table), m_channels(channels) {}

CallReply Dispatcher::dispatch(const PageCall& call, std::string_view window_label,
                               std::string_view webview_label) const {
    const PageKind kind = classify_page(call.origin, m_base);
    const auto verdict = m_table.check(call.command, kind, call.origin, window_label, webview_label);
    const auto family = split_command(call.command);
    const auto not_found = [&] { return CallReply::error("Command " + call.command + " not found"); };

    // The application's own command handler declines every command in this shell.
    if (!family && kind == PageKind::local) return not_found();

    // The exact channel fetch name goes through whatever the verdict; every other command needs a
    // grant.
    if (call.command == channel_fetch_command || verdict == PermissionTable::Verdict::granted) {
        // Tested on the split name because granted commands of other families reach this point
        // too.
        if (family && family->family == channel_family_name && family->command == "fetch") {
            const auto header = call.headers.get(channel_id_header);
            const auto id = header && base::is_visible_ascii_header_value(*header) ? base::parse_decimal_u32(*header)
                                                                                   : std::nullopt;
            // An absent header, one with other than visible ASCII, and one that is not a decimal
            // 32-bit number all end in this reply.
            if (!id) return CallReply::error("missing channel id header");
            // Taking consumes the item, so a repeated fetch of the same id is told that the data
            // was not found.
            auto data = m_channels.take(*id);
            if (!data) return CallReply::error("data not found");
            return CallReply::ok_raw(std::move(*data));
        }
        // No other family command, and no application command, has a handler here.
        return not_found();
    }
    // An explicit denial and a missing grant read the same to the page.
    return CallReply::error("Command " + call.command + " not allowed by ACL");
}

}  // namespace ambrel::bridge
