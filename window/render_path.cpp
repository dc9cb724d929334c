#include "window/render_path.hpp"

#include <array>

#include "base/text.hpp"

namespace ambrel::window {

bool is_software_renderer(std::string_view renderer) {
    // Names as the drivers report them; matched anywhere, in any case, because wrappers put
    // their own name first ("virgl (LLVMPIPE ...)", "zink (llvmpipe ...)", "D3D12 (Microsoft Basic
    // Render Driver)").
    static constexpr std::array<std::string_view, 8> software = {
        "llvmpipe",
        "softpipe",
        "swrast",
        "software rasterizer",
        "lavapipe",
        "swiftshader",
        "microsoft basic render driver",
        "apple software renderer",
    };
    const std::string lower = base::ascii_lower(renderer);
    for (std::string_view name : software) {
        if (lower.find(name) != std::string::npos) return true;
    }
    return false;
}

RenderPath choose_render_path(const GraphicsReport& report) {
    if (report.renderer) {
        return is_software_renderer(*report.renderer) ? RenderPath::without_compositing : RenderPath::engine_default;
    }
    return report.gpu_device == false ? RenderPath::without_compositing : RenderPath::engine_default;
}

}  // namespace ambrel::window
