// What the icon tool passes between its steps: a drawn picture and the bytes of a file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ambrel::icons {

struct Image {
    int size = 0;
    std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom
};

using Bytes = std::vector<std::uint8_t>;

// The file formats store numbers in both byte orders: PNG and ICNS big-endian, ICO little-endian.
inline void put_u32_be(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void put_u16_le(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void put_u32_le(Bytes& out, std::uint32_t value) {
    put_u16_le(out, static_cast<std::uint16_t>(value));
    put_u16_le(out, static_cast<std::uint16_t>(value >> 16));
}

inline void put_tag(Bytes& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

}  // namespace ambrel::icons
