// The Ambrel application icon, drawn at any size.
//
// The picture is computed, not painted: each shape is a signed distance (negative inside), the
// bevels take their slope from the gradient of that distance, and every pixel averages a grid of
// samples in linear light, which anti-aliases all edges at every size.
#pragma once

#include "tools/icons/image.hpp"

namespace ambrel::icons {

// The icon as `size` x `size` RGBA pixels.
Image draw_icon(int size);

}  // namespace ambrel::icons
