// Plain request and response values exchanged between the web engine backends and the core.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrel::base {

// Header names compare case-insensitively (HTTP semantics); values are raw bytes.
class Headers {
public:
    using Entry = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Entry> entries) : m_entries(entries) {}

    // Returns the first value stored under `name`, ignoring ASCII case.
    [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
    // Replaces every entry named `name` with one entry.
    void set(std::string name, std::string value);
    void add(std::string name, std::string value) { m_entries.emplace_back(std::move(name), std::move(value)); }

    [[nodiscard]] const std::vector<Entry>& entries() const { return m_entries; }
    [[nodiscard]] bool empty() const { return m_entries.empty(); }
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    bool operator==(const Headers&) const = default;

private:
    std::vector<Entry> m_entries;
};

struct HttpRequest {
    std::string method;
    std::string url;
    Headers headers{};
    std::string body{};
    // Set by a backend whose engine can fail while reading some bodies: the body is read only
    // when a caller asks for it (see `take_body`). Nullopt: the engine could not read it.
    std::function<std::optional<std::string>()> body_reader{};

    // Reads a deferred body into `body` (once); false when it could not be read (`body` stays
    // empty).
    bool take_body() {
        if (!body_reader) return true;
        auto read = std::exchange(body_reader, nullptr)();
        if (!read) return false;
        body = std::move(*read);
        return true;
    }
};

struct HttpResponse {
    int status = 200;
    Headers headers;
    std::string body;
};

// A token character of HTTP (letters, digits and "!#$%&'*+-.^_`|~"), and a non-empty run of them.
bool is_http_token_char(char c);
bool is_http_token(std::string_view text);

// Two rules for header values that a page sends:
// tab or visible ASCII (0x20..0x7E) only, the rule the invoke headers are read with;
bool is_visible_ascii_header_value(std::string_view value);
// that, and also bytes from 0x80 (obs-text): never CR, LF, NUL, another control byte or DEL.
bool is_visible_or_obs_text_header_value(std::string_view value);

// The essence of a media type (RFC 9110: type "/" subtype *( OWS ";" OWS [ parameter ] ),
// surrounding white space allowed) in lower case, "text/plain" for "Text/Plain; charset=x";
// nullopt when the text is no media type.
std::optional<std::string> media_type_essence(std::string_view text);

}  // namespace ambrel::base
