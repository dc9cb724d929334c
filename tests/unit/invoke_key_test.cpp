/*
 * Exercises how an invoke key is made, compared and kept out of the line that reports a mismatch.
 * Generation asks a byte source for sixteen bytes and encodes them as twenty Z85 characters; the
 * tests pass their own source to get a repeatable key or a failure on demand. The mismatch tests
 * hand in page commands that contain pieces of a key and inspect the resulting text. Two helpers
 * measure what is left of a key there, one for joined characters and one for scattered ones in
 * order.
 */
#include "bridge/invoke_key.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace ambrel::bridge {
namespace {

// The 85 Z85 digits in value order, from 0 for '0' to 84 for '#'. The key test uses them as a
// plain set of permitted characters, so their order has no effect there.
constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(Z85, EncodesThePublishedVectorAndEdgeValues) {
    const std::array<std::uint8_t, 8> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(hello), "HelloWorld");

    // Four bytes are read as one big-endian number and written as five base-85 digits. 0xFFFFFFFF
    // is 4294967295, whose digits are 82, 23, 54, 12 and 0, giving "%nSc0"; zero keeps its leading
    // digits and gives "00000".
    const std::array<std::uint8_t, 8> extremes = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(z85_encode(extremes), "00000%nSc0");
    EXPECT_EQ(z85_encode({}), "");

    // Lengths the encoding cannot represent give no text rather than a wrong one.
    const std::array<std::uint8_t, 5> odd = {1, 2, 3, 4, 5};
    EXPECT_EQ(z85_encode(odd), "");
}

TEST(InvokeKeyGeneration, MakesTwentyZ85CharactersFromSixteenBytes) {
    std::set<std::string> keys;
    for (int i = 0; i < 4; ++i) {
        const auto key = generate_invoke_key();
        ASSERT_TRUE(key.has_value()) << key.error();
        EXPECT_EQ(key->size(), 20u);
        EXPECT_EQ(key->find_first_not_of(alphabet), std::string::npos) << *key;
        keys.insert(*key);
    }
    EXPECT_EQ(keys.size(), 4u);

    std::size_t requested = 0;
    // The source reports success with 0 and fills as many bytes as it is asked for by repeating
    // the eight-byte vector. Sixteen bytes hold it twice, hence the doubled text.
    const auto fixed = generate_invoke_key([&](void* buffer, std::size_t size) {
        requested = size;
        const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
        for (std::size_t i = 0; i < size; ++i) static_cast<std::uint8_t*>(buffer)[i] = hello[i % 8];
        return 0;
    });
    EXPECT_EQ(requested, 16u);
    EXPECT_EQ(fixed, "HelloWorldHelloWorld");
}

TEST(InvokeKeyGeneration, FailureCarriesTheSystemDescription) {
    for (const int code : {EIO, ENOSYS, EFAULT}) {
        SCOPED_TRACE(code);
        // A source signals failure with -1 and leaves the reason in errno, so the error text must
        // be built from errno before another call can overwrite it.
        const auto key = generate_invoke_key([code](void*, std::size_t) {
            errno = code;
            return -1;
        });
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error(), std::generic_category().message(code));
        EXPECT_EQ(key.error(), std::strerror(code));
    }
}

TEST(InvokeKey, ComparesByteForByte) {
    const std::string key = "abcdefghij0123456789";
    EXPECT_TRUE(invoke_key_matches(key, key));
    // Among the candidates are an empty text, one a character short, one a character long, and one
    // differing only in the case of its first letter, so neither a prefix nor a case-blind match
    // is enough.
    for (const std::string other :
         {"", "abcdefghij012345678", "abcdefghij01234567890", "Abcdefghij0123456789", "abcdefghij012345678\0"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(invoke_key_matches(other, key));
    }
}

TEST(InvokeKey, MismatchLineIsOneShortLineWithoutAnyKey) {
    const std::string process_key = "PROCESSKEY0123456789";
    PageCall call;
    call.invoke_key = "sentkey-abcdefghijkl";

    call.command = "plugin:window|title";
    EXPECT_EQ(invoke_key_mismatch_line(call, process_key),
              "ambrel-desktop: dropped a call to plugin:window|title whose invoke key did not match");

    // Covers control and non-ASCII bytes, a command of 1048576 characters, both keys in full, and
    // a process key that would become whole again if the line break were simply dropped.
    const std::vector<std::string> hostile = {
        "x\ny\r\x1b[2Jz\xC3\xA9",  std::string(1 << 20, 'q'), "leak " + process_key,
        "leak " + call.invoke_key, "PROCESSKEY\n0123456789",  "",
    };
    for (const auto& command : hostile) {
        SCOPED_TRACE(command.substr(0, 40));
        call.command = command;
        const std::string line = invoke_key_mismatch_line(call, process_key);
        EXPECT_LT(line.size(), 200u);
        EXPECT_NE(line.find("invoke key did not match"), std::string::npos);
        // Reading the bytes as unsigned makes a stray 0xC3 print as 195 rather than as a negative
        // number.
        for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(c);
        EXPECT_EQ(line.find(process_key), std::string::npos);
        EXPECT_EQ(line.find(call.invoke_key), std::string::npos);
    }
}

// What a reader of the line could put back together: the longest run of a key's characters the
// line holds, and how many of them it holds in the key's order.
std::size_t longest_key_run(std::string_view line, std::string_view key) {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Starting at longest + 1 skips lengths that cannot improve the result. Stopping at the
        // first miss is enough, because no longer text from the same start can be in the key
        // either.
        for (std::size_t length = longest + 1; i + length <= line.size(); ++length) {
            if (key.find(line.substr(i, length)) == std::string_view::npos) break;
            longest = length;
        }
    }
    return longest;
}

std::size_t key_characters_in_order(std::string_view line, std::string_view key) {
    // Longest common subsequence: cell [i][j] covers the first i characters of the line and the
    // first j of the key. The extra row and column of zeros stand for empty prefixes. For line
    // "a-c" and key "abc" the result is 2.
    std::vector<std::vector<std::size_t>> table(line.size() + 1, std::vector<std::size_t>(key.size() + 1, 0));
    for (std::size_t i = 1; i <= line.size(); ++i) {
        for (std::size_t j = 1; j <= key.size(); ++j) {
            table[i][j] =
                line[i - 1] == key[j - 1] ? table[i - 1][j - 1] + 1 : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    return table[line.size()][key.size()];
}

TEST(InvokeKey, MismatchLineShowsNoPartOfAKeyThatCouldBeJoinedBack) {
    const std::string process_key = "Xq7#Lm2@Rt9!Vb4&Np6$";
    const std::string sent = "sent-KEY-ZZYYXXWWVVU";
    const std::string half = process_key.substr(0, 10);
    const std::string other_half = process_key.substr(10);
    std::string spaced;  // one key character after another, a blank between
    for (const char c : process_key) spaced += std::string(1, c) + " ";
    std::string split_by_controls;  // a different control character after each key character
    for (std::size_t i = 0; i < process_key.size(); ++i)
        split_by_controls += std::string(1, process_key[i]) + char(1 + i);

    struct Case {
        std::string command;
        std::string shown;  // the name as the line shows it; empty: left out
    };
    // Here runs of 3, 4 and 5 key characters turn into as many asterisks, a run of 2 stays
    // readable, and runs of 7 and 10 remove the name. The blank-separated case shows that
    // characters need not be adjacent to count.
    const std::vector<Case> cases = {
        {"plugin:window|title", "plugin:window|title"},
        {"do_it", "do_it"},
        {"plugin:window|\x01title\x7F", "plugin:window|title"},
        // Short runs are masked; a name holding more of a key is left out.
        {"x" + process_key.substr(0, 5) + "y", "x*****y"},
        {"a" + process_key.substr(4, 3) + "b" + process_key.substr(0, 2) + "c", "a***bXqc"},
        {"x" + half + "y", ""},
        {"cmd " + other_half, ""},
        {half.substr(0, 5) + "\n" + half.substr(5), ""},
        {"leak " + process_key.substr(0, 10) + "\x1b" + process_key.substr(10), ""},
        {split_by_controls, ""},
        {spaced, ""},
        {"k=" + sent.substr(5, 4), "k=****"},
        {"k=" + sent.substr(5, 7), ""},
        {"\xC3\xA9t\xC3\xA9", "t"},
    };
    for (const auto& [command, shown] : cases) {
        SCOPED_TRACE(command);
        PageCall call;
        call.invoke_key = sent;
        call.command = command;
        const std::string line = invoke_key_mismatch_line(call, process_key);
        EXPECT_EQ(line, shown.empty()
                            ? "ambrel-desktop: dropped a page call whose invoke key did not match"
                            : "ambrel-desktop: dropped a call to " + shown + " whose invoke key did not match");
        for (const auto& key : {process_key, sent}) {
            EXPECT_LT(longest_key_run(line, key), 3u) << line;
            // The limit leaves room for letters the fixed wording shares with a key: s, e, n and t
            // of the sent key can be picked in order from "desktop", "dropped", "invoke" and
            // "not", which makes 4.
            EXPECT_LT(key_characters_in_order(line, key), 6u) << line;
        }
    }
}

}  // namespace
}  // namespace ambrel::bridge
