// PNG files of drawn pictures: 8-bit RGBA, adaptive filters, zlib at its best compression, so
// that the same picture always gives the same bytes.
#pragma once

#include "tools/icons/image.hpp"

namespace ambrel::icons {

Bytes encode_png(const Image& image);

}  // namespace ambrel::icons
