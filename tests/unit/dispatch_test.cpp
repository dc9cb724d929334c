/*
 * Checks how a page's call is judged and answered. The page's address is first classed as local or
 * remote against the base address, the command name is split into family and command, and the
 * permission table decides whether the call may go on to a handler. Each of these steps is tested
 * alone, then together through Dispatcher. The channel fetch is the one command here that runs
 * without a grant, and it takes stored items out of the channel store.
 */
#include "bridge/dispatch.hpp"

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

namespace ambrel::bridge {
namespace {

constexpr std::string_view production = "https://app.ambrel.example/";

// EXPECT is used because ASSERT cannot appear in a function that returns a value. Text that does
// not parse fails the test and goes on as an empty address.
base::Url url(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? base::Url(*parsed) : base::Url();
}

TEST(ClassifyPage, LocalMeansTheAssetSchemeOrTheBaseOrigin) {
    // Scheme, host and port decide; path, query, fragment and user name do not. Letter case is
    // ignored, and port 443 equals no port for https. The host must match as a whole, so a longer
    // name that begins with it is remote. "veyra:localhost" has no authority part, so its
    // "localhost" is a path and not a host.
    const std::vector<std::pair<std::string_view, PageKind>> cases = {
        {"https://app.ambrel.example/", PageKind::local},
        {"https://app.ambrel.example", PageKind::local},
        {"https://app.ambrel.example/other/path?q=1#frag", PageKind::local},
        {"https://app.ambrel.example:443/", PageKind::local},
        {"HTTPS://App.Ambrel.EXAMPLE/", PageKind::local},
        {"https://user@app.ambrel.example/", PageKind::local},
        {"veyra://localhost/index.html", PageKind::local},
        {"VEYRA://LOCALHOST", PageKind::local},
        {"http://app.ambrel.example/", PageKind::remote},
        {"https://app.ambrel.example:8443/", PageKind::remote},
        {"https://app.ambrel.example:99999/", PageKind::remote},
        {"wss://app.ambrel.example/", PageKind::remote},
        {"https://app.ambrel.example.evil.test/", PageKind::remote},
        {"http://localhost:4001/", PageKind::remote},
        {"veyra://other/", PageKind::remote},
        {"veyra:localhost", PageKind::remote},
        {"about:blank", PageKind::remote},
        {"ipc://localhost/", PageKind::remote},
    };
    for (const auto& [origin, kind] : cases) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(classify_page(url(origin), url(production)), kind);
    }
}

TEST(ClassifyPage, DefaultPortsFoldOnBothSides) {
    // Each entry gives the base first and the page second. A missing port stands for the scheme's
    // default, 80 for http and ws, 443 for https and wss, and ports compare as numbers, so "080"
    // equals 80. That is why https without a port does not match https on port 80.
    const std::vector<std::tuple<std::string_view, std::string_view, PageKind>> cases = {
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", PageKind::local},
        {"http://127.0.0.1:8080/", "http://127.0.0.1", PageKind::remote},
        {"http://h:80/", "http://h/", PageKind::local},
        {"http://h/", "http://h:080/", PageKind::local},
        {"ws://h/", "ws://h:80/", PageKind::local},
        {"wss://h:443/", "wss://h/", PageKind::local},
        {"https://h/", "https://h:80/", PageKind::remote},
        {"http://[::1]:3000/", "http://[::1]:3000/x", PageKind::local},
    };
    for (const auto& [base, origin, kind] : cases) {
        SCOPED_TRACE(std::string(base) + " <- " + std::string(origin));
        // classify_page takes the page first and the base second, the reverse of the order in the
        // table.
        EXPECT_EQ(classify_page(url(origin), url(base)), kind);
    }
}

TEST(SplitCommand, CutsFamilyAndCommandAtBars) {
    // The first bar ends the family and the second ends the command, with the rest dropped:
    // "plugin:a||b" gives family "a" and an empty command. Without a bar the command is empty. A
    // name lacking the exact lower-case prefix gives no value at all, which differs from a pair of
    // empty names.
    const std::vector<std::pair<std::string_view, std::optional<FamilyCommand>>> cases = {
        {"plugin:webview|print", FamilyCommand{"webview", "print"}},
        {"plugin:__VEYRA_CHANNEL__|fetch|x", FamilyCommand{"__VEYRA_CHANNEL__", "fetch"}},
        {"plugin:window", FamilyCommand{"window", ""}},
        {"plugin:|title", FamilyCommand{"", "title"}},
        {"plugin:", FamilyCommand{"", ""}},
        {"plugin:a||b", FamilyCommand{"a", ""}},
        {"do_it", std::nullopt},
        {"", std::nullopt},
        {"Plugin:window|title", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(split_command(name), expected);
    }
}

// Sends calls through a dispatcher over an empty permission table. GoogleTest builds a new fixture
// for each test, so stored channel items do not carry over from one test to another.
class DispatchTest : public ::testing::Test {
protected:
    CallReply call(std::string command, std::string_view origin, base::Headers headers = {},
                   std::string_view window = "main") {
        PageCall c;
        c.command = std::move(command);
        c.origin = url(origin);
        c.headers = std::move(headers);
        // A new dispatcher serves each call, so only the table and the channel store last between
        // calls of one test. The same label is passed for both label arguments.
        return Dispatcher(url(production), m_table, m_channels).dispatch(c, window, window);
    }

    PermissionTable m_table = PermissionTable::from_capabilities({});
    ChannelStore m_channels;
};

constexpr std::string_view local_page = "https://app.ambrel.example/orders";
constexpr std::string_view remote_page = "https://elsewhere.example/";

TEST_F(DispatchTest, EmptyTableRefusesEveryCommandButTheChannelFetch) {
    EXPECT_TRUE(m_table.empty());
    m_channels.put(1, "stored");
    // Every call below carries this valid id, so a refused command that still reached the channel
    // fetch would use up item 1.
    const base::Headers channel_1 = {{"Veyra-Channel-Id", "1"}};
    struct Case {
        std::string command;
        std::string_view origin;
        std::string message;
    };
    // Names with the prefix are refused even from a local page, while a plain name is "not found"
    // from a local page and "not allowed" from a remote one. The channel name with "|x" added
    // splits into the same family and command as the fetch, yet is refused: the exemption goes by
    // the full name, not by the split parts.
    const std::vector<Case> cases = {
        {"plugin:window|title", local_page, "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", remote_page, "Command plugin:window|title not allowed by ACL"},
        {"plugin:tray|set_icon", local_page, "Command plugin:tray|set_icon not allowed by ACL"},
        {"plugin:webview|print", "veyra://localhost/", "Command plugin:webview|print not allowed by ACL"},
        {"plugin:__VEYRA_CHANNEL__|other", local_page, "Command plugin:__VEYRA_CHANNEL__|other not allowed by ACL"},
        {"plugin:__VEYRA_CHANNEL__|fetch|x", local_page, "Command plugin:__VEYRA_CHANNEL__|fetch|x not allowed by ACL"},
        {"do_it", local_page, "Command do_it not found"},
        {"do_it", "veyra://localhost/", "Command do_it not found"},
        {"do_it", remote_page, "Command do_it not allowed by ACL"},
        {"do_it", "http://localhost:4001/", "Command do_it not allowed by ACL"},
        {"", local_page, "Command  not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " from " + std::string(c.origin));
        const CallReply reply = call(c.command, c.origin, channel_1);
        EXPECT_EQ(reply.kind, CallReply::Kind::failure);
        EXPECT_EQ(reply.failure, nlohmann::json(c.message));
    }
    // No refused call read the channel id: the item is still there.
    EXPECT_EQ(m_channels.take(1), "stored");
}

TEST_F(DispatchTest, ChannelFetchRunsFromAnyPage) {
    const std::string fetch(channel_fetch_command);
    struct Case {
        const char* name;
        base::Headers headers;
        std::string message;
    };
    // An id that cannot be read gets the same answer as a missing header. 4294967296 is one past
    // the largest unsigned 32-bit value, and bytes after the digits are not trimmed away. Only a
    // readable id gets as far as the store, where nothing is found.
    const std::vector<Case> cases = {
        {"no header", {}, "missing channel id header"},
        {"not a number", {{"Veyra-Channel-Id", "five"}}, "missing channel id header"},
        {"negative", {{"Veyra-Channel-Id", "-5"}}, "missing channel id header"},
        {"too large", {{"Veyra-Channel-Id", "4294967296"}}, "missing channel id header"},
        {"non-ASCII byte", {{"Veyra-Channel-Id", "5\xC2\xA0"}}, "missing channel id header"},
        {"nothing stored", {{"Veyra-Channel-Id", "5"}}, "data not found"},
    };
    for (const auto& c : cases) {
        for (const auto origin : {local_page, remote_page}) {
            SCOPED_TRACE(std::string(c.name) + " from " + std::string(origin));
            const CallReply reply = call(fetch, origin, c.headers);
            EXPECT_EQ(reply.kind, CallReply::Kind::failure);
            EXPECT_EQ(reply.failure, nlohmann::json(c.message));
        }
    }

    // A stored item is handed over once, as raw bytes.
    m_channels.put(5, std::string("\0\x01", 2));
    // The header name matches in any letter case, and a leading plus sign is accepted, so "+5"
    // finds item 5.
    const CallReply first = call(fetch, remote_page, {{"veyra-channel-id", "+5"}});
    EXPECT_EQ(first.kind, CallReply::Kind::raw);
    // The length is given because a string built from the literal alone would stop at its leading
    // zero byte and be empty.
    EXPECT_EQ(first.data, std::string("\0\x01", 2));
    EXPECT_EQ(call(fetch, remote_page, {{"Veyra-Channel-Id", "5"}}).failure, nlohmann::json("data not found"));
}

TEST_F(DispatchTest, GrantsAdmitOnlyTheirPagesAndLabels) {
    // "plugin:path|x" is both allowed and denied, to show that a denial wins over a grant.
    const PermissionTable table = PermissionTable::from_capabilities({
        R"({"local":true,"remote":["https://partner.example"],"windows":["main"],
            "allow":["plugin:window|title","plugin:__VEYRA_CHANNEL__|fetch|x","plugin:path|x"],"deny":["plugin:path|x"]})",
    });
    const base::Url base = url(production);
    auto verdict = [&](std::string_view command, std::string_view origin, std::string_view window) {
        const base::Url o = url(origin);
        // The last label matches nothing in the capability, so the grants below rest on the window
        // label alone.
        return table.check(command, classify_page(o, base), o, window, "other-webview");
    };
    using V = PermissionTable::Verdict;
    EXPECT_EQ(verdict("plugin:window|title", local_page, "main"), V::granted);
    // The explicit default port and the path do not keep the page from matching the listed remote
    // address.
    EXPECT_EQ(verdict("plugin:window|title", "https://partner.example:443/page", "main"), V::granted);
    EXPECT_EQ(verdict("plugin:window|title", "https://partner.example.evil.test/", "main"), V::no_entry);
    EXPECT_EQ(verdict("plugin:window|title", remote_page, "main"), V::no_entry);
    EXPECT_EQ(verdict("plugin:window|title", local_page, "second"), V::no_entry);
    EXPECT_EQ(verdict("plugin:window|close", local_page, "main"), V::no_entry);
    EXPECT_EQ(verdict("plugin:path|x", local_page, "main"), V::denied);

    // A granted call reaches its family; only the channel fetch has a handler here.
    ChannelStore channels;
    const Dispatcher dispatcher(base, table, channels);
    PageCall c;
    c.origin = url(local_page);
    c.command = "plugin:window|title";
    // "Not found" instead of "not allowed" proves that the call passed the permission check and
    // failed only for want of a handler.
    EXPECT_EQ(dispatcher.dispatch(c, "main", "main").failure, nlohmann::json("Command plugin:window|title not found"));
    EXPECT_EQ(dispatcher.dispatch(c, "second", "second").failure,
              nlohmann::json("Command plugin:window|title not allowed by ACL"));
    c.command = "plugin:__VEYRA_CHANNEL__|fetch|x";
    // Once granted, this name is split and reaches the channel fetch, which then stops at the
    // missing header.
    EXPECT_EQ(dispatcher.dispatch(c, "main", "main").failure, nlohmann::json("missing channel id header"));
}

TEST(PermissionTable, AnyMalformedCapabilityLeavesTheTableEmpty) {
    const std::string good = R"({"local":true,"windows":["main"],"allow":["plugin:window|title"]})";
    // The good capability alone must fill the table; otherwise the empty results below would prove
    // nothing.
    EXPECT_FALSE(PermissionTable::from_capabilities({good}).empty());
    // The inputs fail at different depths: no JSON at all, a list in place of an object, wrong
    // value types, and remote entries that do not parse or, like the mailto one, have no host.
    for (const std::string bad : {"", "[]", R"({"local":"yes"})", R"({"allow":"plugin:window|title"})",
                                  R"({"allow":[1]})", R"({"remote":["not a url"]})", R"({"remote":["mailto:x@y"]})"}) {
        SCOPED_TRACE(bad);
        // The good capability comes first, so an empty table means its grant was discarded along
        // with the bad one.
        EXPECT_TRUE(PermissionTable::from_capabilities({good, bad}).empty());
    }
}

}  // namespace
}  // namespace ambrel::bridge
