/*
 * Creates the invoke key for the process and checks the keys that page calls present.
 * `generate_invoke_key` draws bytes from an entropy source and passes them to `z85_encode`;
 * `invoke_key_matches` compares the resulting text with what a call sent, and after a mismatch
 * `invoke_key_mismatch_line` builds a printable line that names the command unless that would
 * reveal a key. Nothing is kept here between calls, so the caller holds the key.
 */
#include "bridge/invoke_key.hpp"

#include <array>
#include <cerrno>
#include <system_error>

#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif

namespace ambrel::bridge {

namespace {
constexpr std::string_view z85_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
constexpr std::size_t key_bytes = 16;
}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0) return {};
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        std::array<char, 5> group{};
        // Digits come out lowest first, so the group is filled from its end: bytes 0, 0, 1, 0 give
        // 256, which is 3 * 85 + 1 and encodes as "00031".
        for (int k = 4; k >= 0; --k) {
            group[static_cast<std::size_t>(k)] = z85_alphabet[value % 85];
            value /= 85;
        }
        out.append(group.data(), group.size());
    }
    return out;
}

std::expected<std::string, std::string> generate_invoke_key(const EntropySource& entropy) {
    std::array<std::uint8_t, key_bytes> bytes{};
    errno = 0;
    if (!entropy || entropy(bytes.data(), bytes.size()) != 0) {
        // A source may fail without setting errno, and an empty function is never called; both
        // report EIO because errno was cleared first.
        const int error = errno != 0 ? errno : EIO;
        return std::unexpected(std::generic_category().message(error));
    }
    std::string key = z85_encode(bytes);
    // The raw bytes are the key in another spelling; leave no copy on the stack.
    volatile std::uint8_t* wipe = bytes.data();
    // Writing through a volatile pointer keeps the compiler from dropping these stores as dead,
    // since `bytes` is not read again.
    for (std::size_t i = 0; i < bytes.size(); ++i) wipe[i] = 0;
    return key;
}

std::expected<std::string, std::string> generate_invoke_key() {
    return generate_invoke_key([](void* buffer, std::size_t size) { return ::getentropy(buffer, size); });
}

bool invoke_key_matches(std::string_view sent, std::string_view process_key) {
    if (sent.size() != process_key.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        difference |= static_cast<unsigned char>(sent[i] ^ process_key[i]);
    }
    return difference == 0;
}

std::string invoke_key_mismatch_line(const PageCall& call, std::string_view process_key) {
    constexpr std::size_t max_shown = 80;
    std::string shown;
    for (char c : call.command.substr(0, max_shown)) {
        shown += (c >= 0x20 && c <= 0x7E) ? c : '?';
    }
    if (call.command.size() > max_shown) shown += "...";
    // A page can put any text in the command name, keys included: then the name is left out.
    auto contains = [](std::string_view text, std::string_view key) {
        return !key.empty() && text.find(key) != std::string_view::npos;
    };
    // Replacing bytes with '?' can itself complete a key, since '?' is in the Z85 alphabet, so the
    // shown text is checked as well as the full command.
    const bool reveals = contains(call.command, call.invoke_key) || contains(call.command, process_key) ||
                         contains(shown, call.invoke_key) || contains(shown, process_key);
    if (shown.empty() || reveals) return "ambrel-desktop: dropped a page call whose invoke key did not match";
    return "ambrel-desktop: dropped a call to " + shown + " whose invoke key did not match";
}

}  // namespace ambrel::bridge
