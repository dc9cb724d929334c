// The icon sets: every size drawn and encoded once, and the Apple and Windows containers that
// hold several sizes as PNG streams.
#pragma once

#include <map>

#include "tools/icons/image.hpp"

namespace ambrel::icons {

class IconSet {
public:
    const Image& image(int size);
    const Bytes& png(int size);

private:
    std::map<int, Image> m_images;
    std::map<int, Bytes> m_png;
};

Bytes encode_icns(IconSet& icons);
Bytes encode_ico(IconSet& icons);

}  // namespace ambrel::icons
