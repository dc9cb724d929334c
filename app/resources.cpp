/*
 * Serves the embedded window icon as raw pixels, four bytes each.
 */
#include "app/resources.hpp"
#include "app/config.hpp"

#include <cstdlib>

namespace ambrel {

WindowIconPixels default_window_icon() {
    // Looked up and size-checked on the first call only; the result refers to the embedded bytes.
    static const std::string_view pixels = [] {
        std::string_view data = embedded_resource("window-icon-32.rgba");
        if (data.size() != window_icon_size * window_icon_size * 4) std::abort();  // a build fault, not a run-time one
        return data;
    }();
    return WindowIconPixels(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size());
}

}  // namespace ambrel
