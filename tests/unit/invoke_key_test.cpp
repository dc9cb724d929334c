/*
 * Checks how an invoke key is made, compared and kept out of a mismatch message. Sixteen bytes
 * from a source that a test can replace become twenty characters in the encoding of z85_encode;
 * invoke_key_matches compares a sent key with the expected one, and invoke_key_mismatch_line words
 * the dropped call. Replacing the source makes both a known key and a failing read repeatable.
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

constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(Z85, EncodesThePublishedVectorAndEdgeValues) {
    const std::array<std::uint8_t, 8> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(hello), "HelloWorld");

    // Four bytes make one big-endian number written as five base-85 digits: zero keeps all its
    // leading zeros as "00000", and 0xFFFFFFFF has the digits 82, 23, 54, 12, 0, which read
    // "%nSc0".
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
    // The source repeats its eight bytes to fill the sixteen asked for, so the text is
    // "HelloWorld" twice. It returns 0 for success.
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
        // A source fails by returning -1 with errno set, and the error text must come from that
        // errno.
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

    // The line must stay printable and under 200 characters even for a command of 1048576. The
    // split key matters because dropping its newline would join the halves into the full key, so
    // looking for the key before cleaning the text would miss it.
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
        for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(c);
        EXPECT_EQ(line.find(process_key), std::string::npos);
        EXPECT_EQ(line.find(call.invoke_key), std::string::npos);
    }
}

}  // namespace
}  // namespace ambrel::bridge
