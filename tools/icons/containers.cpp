#include "tools/icons/containers.hpp"

#include <array>
#include <string_view>

#include "tools/icons/picture.hpp"
#include "tools/icons/png.hpp"

namespace ambrel::icons {

const Image& IconSet::image(int size) {
    auto found = m_images.find(size);
    if (found == m_images.end()) found = m_images.emplace(size, draw_icon(size)).first;
    return found->second;
}

const Bytes& IconSet::png(int size) {
    auto found = m_png.find(size);
    if (found == m_png.end()) found = m_png.emplace(size, encode_png(image(size))).first;
    return found->second;
}

// Apple icon container: "icns", the total length, then (type, length, data) elements whose data
// here is always a PNG stream. Every size from 16 px to 512 px, each at 1x and 2x: icp4 and icp5
// are the 1x 16 and 32 px images, without which Finder and the Dock scale a larger one down.
Bytes encode_icns(IconSet& icons) {
    struct Element {
        std::string_view type;
        int size;
    };
    constexpr std::array<Element, 10> elements{{{"icp4", 16},
                                                {"icp5", 32},
                                                {"ic11", 32},
                                                {"ic12", 64},
                                                {"ic07", 128},
                                                {"ic13", 256},
                                                {"ic08", 256},
                                                {"ic14", 512},
                                                {"ic09", 512},
                                                {"ic10", 1024}}};
    Bytes body;
    for (const auto& element : elements) {
        const Bytes& png = icons.png(element.size);
        put_tag(body, element.type);
        put_u32_be(body, static_cast<std::uint32_t>(png.size() + 8));
        body.insert(body.end(), png.begin(), png.end());
    }
    Bytes icns;
    put_tag(icns, "icns");
    put_u32_be(icns, static_cast<std::uint32_t>(body.size() + 8));
    icns.insert(icns.end(), body.begin(), body.end());
    return icns;
}

// Windows icon container with PNG-compressed entries; a width or height of 256 is stored as 0.
Bytes encode_ico(IconSet& icons) {
    constexpr std::array<int, 4> sizes{16, 32, 48, 256};
    Bytes ico;
    put_u16_le(ico, 0);  // reserved
    put_u16_le(ico, 1);  // icon
    put_u16_le(ico, static_cast<std::uint16_t>(sizes.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
    for (int size : sizes) {
        const Bytes& png = icons.png(size);
        ico.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        ico.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        ico.push_back(0);     // no palette
        ico.push_back(0);     // reserved
        put_u16_le(ico, 1);   // colour planes
        put_u16_le(ico, 32);  // bits per pixel
        put_u32_le(ico, static_cast<std::uint32_t>(png.size()));
        put_u32_le(ico, offset);
        offset += static_cast<std::uint32_t>(png.size());
    }
    for (int size : sizes) {
        const Bytes& png = icons.png(size);
        ico.insert(ico.end(), png.begin(), png.end());
    }
    return ico;
}

}  // namespace ambrel::icons
