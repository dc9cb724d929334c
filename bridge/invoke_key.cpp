#include "bridge/invoke_key.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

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

namespace {

// Runs of this many characters or more that a key holds are masked in a shown name.
constexpr std::size_t masked_run = 3;
// A shown name that holds this many of a key's characters in the key's order, however spread
// out, is left out altogether.
constexpr std::size_t omitted_subsequence = 6;

std::size_t longest_common_subsequence(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const char c : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = c == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Marks every character of `shown` inside a run of at least `masked_run` characters that `key`
// holds somewhere.
void mark_key_runs(std::string_view shown, std::string_view key, std::vector<bool>& marked) {
    if (key.size() < masked_run) return;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        std::size_t longest = 0;
        for (std::size_t length = masked_run; i + length <= shown.size() && length <= key.size(); ++length) {
            if (key.find(shown.substr(i, length)) == std::string_view::npos) break;
            longest = length;
        }
        for (std::size_t k = 0; k < longest; ++k) marked[i + k] = true;
    }
}

}  // namespace

std::string invoke_key_mismatch_line(const PageCall& call, std::string_view process_key) {
    constexpr std::size_t max_shown = 80;
    // Control characters and bytes outside ASCII are left out, not replaced: a key split by them
    // shows joined, and is masked as a whole.
    std::string shown;
    bool cut = false;
    for (const char c : call.command) {
        if (c < 0x20 || c > 0x7E) continue;
        if (shown.size() == max_shown) {
            cut = true;
            break;
        }
        shown += c;
    }
    const std::string_view keys[] = {process_key, call.invoke_key};
    for (const auto key : keys) {
        if (!key.empty() && longest_common_subsequence(shown, key) >= omitted_subsequence) shown.clear();
    }
    if (shown.empty()) return "ambrel-desktop: dropped a page call whose invoke key did not match";
    std::vector<bool> marked(shown.size(), false);
    for (const auto key : keys) mark_key_runs(shown, key, marked);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (marked[i]) shown[i] = '*';
    }
    if (cut) shown += "...";
    return "ambrel-desktop: dropped a call to " + shown + " whose invoke key did not match";
}

}  // namespace ambrel::bridge
