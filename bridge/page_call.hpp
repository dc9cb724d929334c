// A page call and its reply as the shell holds them, whichever channel carried the call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "base/url.hpp"

namespace ambrel::bridge {

// Raw bytes of an application/octet-stream body.
struct RawBytes {
    std::string bytes;
    bool operator==(const RawBytes&) const = default;
};

using CallBody = std::variant<nlohmann::json, RawBytes>;

// A page call as the shell holds it after parsing either channel.
struct PageCall {
    std::string command;
    std::uint32_t success_id = 0;
    std::uint32_t error_id = 0;
    base::Url origin;
    CallBody body;
    base::Headers headers;
    std::string invoke_key;
};

// The outcome of one call, handed back to the channel that carried it.
struct CallReply {
    enum class Kind { json, raw, failure };
    Kind kind = Kind::failure;
    std::string data;        // JSON text (json) or bytes (raw)
    nlohmann::json failure;  // the failure value (a JSON string holding a message in this shell)

    static CallReply ok_json(std::string json_text) { return {Kind::json, std::move(json_text), {}}; }
    static CallReply ok_raw(std::string bytes) { return {Kind::raw, std::move(bytes), {}}; }
    static CallReply error(std::string message) { return {Kind::failure, {}, nlohmann::json(std::move(message))}; }
};

}  // namespace ambrel::bridge
