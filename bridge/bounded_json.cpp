/*
 * Parses JSON text through the library's event interface and builds the value itself, so that
 * nesting can be refused while the text is still being read. Every value goes through insert,
 * which puts it in the root, the innermost open array or the member named by the last key; open
 * pushes a container on the stack and close pops it. A handler that returns false stops the parse,
 * and the stored message becomes the error result.
 */
#include "bridge/bounded_json.hpp"

#include <vector>

namespace ambrel::bridge {

namespace {

using nlohmann::json;

// Builds the DOM from SAX events on an explicit stack, and stops once nesting passes the cap.
class BoundedDomBuilder {
public:
    explicit BoundedDomBuilder(json& root) : m_root(root) {}

    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool value) { return scalar(json(value)); }
    bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return scalar(json(value)); }
    bool string(json::string_t& value) { return scalar(json(std::move(value))); }
    bool binary(json::binary_t& value) { return scalar(json(std::move(value))); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    // Creates the member at once as null and remembers its address for the value that follows. A
    // repeated key finds the same slot, so {"a":1,"a":2} ends with 2.
    bool key(json::string_t& name) {
        m_member = &(*m_stack.back())[name];
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const json::exception& error) {
        std::string_view text = error.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest reads well.
        if (text.starts_with("[json.exception.")) {
            const std::size_t end = text.find("] ");
            if (end != std::string_view::npos) text.remove_prefix(end + 2);
        }
        m_error = std::string(text);
        return false;
    }

    [[nodiscard]] const std::string& error() const { return m_error; }

private:
    bool scalar(json value) {
        insert(std::move(value));
        return true;
    }

    // Returns the address of the stored value, which open keeps on the stack. That address stays
    // valid while the container is open, since its parent gets no new elements until it closes.
    json* insert(json value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_member = std::move(value);
        return m_member;
    }
    bool open(json::value_t type) {
        // Tested before the push, so 512 open containers are accepted and the 513th stops the
        // parse.
        if (m_stack.size() >= max_json_depth) {
            m_error = "JSON nesting is deeper than " + std::to_string(max_json_depth) + " levels";
            return false;
        }
        m_stack.push_back(insert(json(type)));
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }

    json& m_root;
    std::vector<json*> m_stack;
    json* m_member = nullptr;
    std::string m_error;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_bounded(std::string_view text) {
    try {
        json root;
        BoundedDomBuilder builder(root);
        if (!json::sax_parse(text.data(), text.data() + text.size(), &builder)) {
            return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
        }
        return root;
    } catch (const std::exception& error) {
        // An exception during parsing, such as a failed allocation, also ends as an error result.
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace ambrel::bridge
