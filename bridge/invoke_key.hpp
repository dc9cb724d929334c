// The per-process invoke key that every page call must carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/page_call.hpp"

namespace ambrel::bridge {

// Z85 (ZeroMQ RFC 32): every 4 bytes become 5 characters. Returns an empty string when the
// length is not a multiple of 4, which the encoding cannot represent.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// Fills the buffer with `size` random bytes; returns 0, or -1 with errno set (getentropy's contract).
using EntropySource = std::function<int(void*, std::size_t)>;

// 16 bytes of operating-system entropy as 20 Z85 characters; the error is the system's
// description of why the entropy source failed.
std::expected<std::string, std::string> generate_invoke_key();
std::expected<std::string, std::string> generate_invoke_key(const EntropySource& entropy);

// Byte-for-byte, in time independent of where the keys differ.
bool invoke_key_matches(std::string_view sent, std::string_view process_key);
// The standard-error line for a mismatched key (no trailing newline): one short line of visible
// ASCII that shows the command name without control characters, with every run of three or more
// characters of either key (the one sent, `process_key`) masked, and leaves the name out when it
// holds six or more characters of either key in that key's order.
std::string invoke_key_mismatch_line(const PageCall& call, std::string_view process_key);

}  // namespace ambrel::bridge
