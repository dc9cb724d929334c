// Authorising page calls against the permission table and answering them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "bridge/page_call.hpp"

namespace ambrel::bridge {

enum class PageKind { local, remote };

// Local: the asset scheme's own origin (veyra://localhost) or the same scheme, host and
// port as `base` (default ports folded, paths ignored).
PageKind classify_page(const base::Url& origin, const base::Url& base);

// "plugin:<family>|<command>" split; nullopt for application commands.
struct FamilyCommand {
    std::string family;
    std::string command;
    bool operator==(const FamilyCommand&) const = default;
};
std::optional<FamilyCommand> split_command(std::string_view name);

// A grant entry: which pages and labels a command is admitted for. Remote pages are named by
// origin (scheme, host, port), never by URL prefix, so "https://a.example" cannot admit
// "https://a.example.evil.test".
struct GrantEntry {
    bool local = false;
    std::vector<base::Url> remote_origins;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

// Built once from the capability list and only read afterwards.
//
// A capability is a JSON object:
//   {"local": bool, "remote": ["https://origin", ...], "windows": [label, ...],
//    "webviews": [label, ...], "allow": [command, ...], "deny": [command, ...]}
// If any capability is malformed the table grants nothing: a typo must not widen access.
class PermissionTable {
public:
    PermissionTable() = default;
    static PermissionTable from_capabilities(const std::vector<std::string>& capability_list);

    [[nodiscard]] bool empty() const;

    enum class Verdict { granted, denied, no_entry };
    Verdict check(std::string_view command, PageKind kind, const base::Url& origin, std::string_view window_label,
                  std::string_view webview_label) const;

private:
    using Map = std::map<std::string, std::vector<GrantEntry>, std::less<>>;
    PermissionTable(Map allowed, Map denied) : m_allowed(std::move(allowed)), m_denied(std::move(denied)) {}

    mutable std::mutex m_mutex;
    Map m_allowed;
    Map m_denied;
};

// Data items the page fetches with "plugin:__VEYRA_CHANNEL__|fetch".
class ChannelStore {
public:
    void put(std::uint32_t id, std::string bytes);
    std::optional<std::string> take(std::uint32_t id);

private:
    std::mutex m_mutex;
    std::map<std::uint32_t, std::string> m_items;
};

// The family that carries channel data to the page, and its one command.
inline constexpr std::string_view channel_family_name = "__VEYRA_CHANNEL__";
inline constexpr std::string_view channel_fetch_command = "plugin:__VEYRA_CHANNEL__|fetch";
inline constexpr std::string_view channel_id_header = "Veyra-Channel-Id";

class Dispatcher {
public:
    Dispatcher(base::Url base_address, const PermissionTable& table, ChannelStore& channels);

    // Exactly one reply per call.
    CallReply dispatch(const PageCall& call, std::string_view window_label, std::string_view webview_label) const;

private:
    base::Url m_base;
    const PermissionTable& m_table;
    ChannelStore& m_channels;
};

}  // namespace ambrel::bridge
