// The small text helpers that read the page's addresses and ids, each against a reference
// written out here. Input: the first line is the text under test; for classify_page the
// first two lines are the origin and the base address.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/url/parse.hpp>

#include "base/text.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/scheme_channel.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace ambrel;
using namespace ambrel::bridge;
using ambrel::fuzz::require;

namespace {

// Compares the small text helpers with references and rules that are simple enough to check by
// eye. The whole input goes to the percent decoder and the command splitter, its first line is
// also read as a callback id, and its first two lines serve as the origin and base address for the
// page classification. The reference for ids returns an empty optional for text it refuses, so a
// helper must agree on refusals as well as on values. A difference aborts through require.
std::optional<std::uint32_t> reference_callback_id(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    // Leading zeros are gone by now, so "00000000007" is 7 and not too long. Ten digits are enough
    // for 4294967295, and the limit keeps std::stoull from throwing on a huge number.
    if (text.size() > 10) return std::nullopt;
    const std::uint64_t value = std::stoull(std::string(text));
    // Ten digits can still be too many: 4294967295 passes and 4294967296 is refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Looks for a '%' with two hex digits behind it. "%4" at the end of the text and "%zz" do not
// count, so the decoder has to leave them as they are.
bool has_percent_escape(std::string_view text) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == '%' && hex(text[i + 1]) && hex(text[i + 2])) return true;
    }
    return false;
}

void check_percent_decoding(std::string_view text) {
    const std::string decoded = base::percent_decode_lossy(text);
    require(fuzz::is_valid_utf8(decoded), "decoded text is not valid UTF-8", decoded);
    // Without an escape, valid text comes back unchanged.
    if (!has_percent_escape(text) && fuzz::is_valid_utf8(text)) require(decoded == text, "plain text changed", decoded);
    // Each input byte gives at most one replacement character (3 bytes).
    require(decoded.size() <= 3 * text.size(), "decoded text grew too much");

    // The raw text is also passed as if it were a whole URL, so that malformed addresses reach the
    // helper. Only valid UTF-8 is asked of that result.
    const std::string command = command_from_scheme_url(text);
    require(fuzz::is_valid_utf8(command), "command is not valid UTF-8", command);
    // The path of ipc://localhost/<text> is the text itself when it holds no '?' or '#'.
    if (text.find_first_of("?#") == std::string_view::npos) {
        require(command_from_scheme_url("ipc://localhost/" + std::string(text)) == decoded, "command of a plain path",
                command);
    }
}

// Rebuilds the name from its parts and compares only its start, because neither part may hold a
// '|'. For "plugin:a|b|c" the family is a, the command cannot reach past b, and "|c" has no place
// in the result.
void check_split(std::string_view name) {
    const auto split = split_command(name);
    if (!name.starts_with("plugin:")) {
        require(!split.has_value(), "application command split");
        return;
    }
    require(split.has_value(), "family command not split");
    require(split->family.find('|') == std::string::npos && split->command.find('|') == std::string::npos,
            "split keeps '|'");
    const std::string rebuilt = "plugin:" + split->family;
    require(name.starts_with(rebuilt), "family is not the text after plugin:");
    // When the family takes up the rest of the name, as in "plugin:window", no separator follows
    // and the command is not checked.
    if (name.size() > rebuilt.size())
        require(name.substr(rebuilt.size()).starts_with("|" + split->command), "command part");
}

// Compares scheme and host without regard to ASCII case, as URLs do. The port is not looked at, so
// one after localhost changes nothing.
bool is_asset_origin(const base::Url& url) {
    auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    };
    return lower(url.scheme()) == "veyra" && url.has_authority() && lower(url.host()) == "localhost";
}

void check_classify(std::string_view origin_text, std::string_view base_text) {
    const auto origin = boost::urls::parse_uri(origin_text);
    const auto base = boost::urls::parse_uri(base_text);
    if (!origin || !base) return;
    const base::Url a(*origin);
    const base::Url b(*base);
    const bool local = classify_page(a, b) == PageKind::local;
    // The asset scheme is local whatever the base is, so the rules about hosts and symmetry below
    // do not apply to it.
    if (is_asset_origin(a)) {
        require(local, "the asset scheme's origin counted as remote");
        return;
    }
    // No URL without a host is anyone's origin, and "same origin" is symmetric.
    if (!a.has_authority() || a.host().empty()) require(!local, "a URL without a host counted as local", origin_text);
    // With an asset base the swapped call is local for every partner, so symmetry can be asked
    // only of two ordinary URLs.
    if (!is_asset_origin(b)) {
        require(local == (classify_page(b, a) == PageKind::local), "origin comparison is not symmetric", origin_text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Taken before take_line shortens input, so that the decoder and the splitter see line feeds
    // and everything behind the second line too.
    const std::string_view all = input;
    const std::string_view first = fuzz::take_line(input);
    const std::string_view second = fuzz::take_line(input);

    require(base::parse_decimal_u32(first) == reference_callback_id(first), "callback id differs from the reference",
            first);
    check_percent_decoding(all);
    check_split(all);
    check_classify(first, second);
    return 0;
}
