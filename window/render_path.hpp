// How the web view draws pages: the engine's accelerated compositing, or its plain path when the
// machine's GL is a software renderer. Decided from what the backend reports about the machine,
// before the first web view exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ambrel::window {

// The machine's GL as the toolkit sees it. No renderer: the backend could not tell (GL is off,
// the driver has no way to say, or asking would cost the start-up time).
struct GraphicsReport {
    std::optional<std::string> renderer{};  // as GL_RENDERER names it, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)",
                                            // or the driver's name ("swrast", "iris")
    std::string vendor{};                   // for the record
    std::optional<bool> gpu_device{};       // whether the system has a GPU device for GL at all
                                            // (a render node); unknown where that is no sign
    bool operator==(const GraphicsReport&) const = default;
};

enum class RenderPath {
    engine_default,       // whatever the engine does by itself: compositing on the GPU
    without_compositing,  // the engine's public policy that never composites with GL
};

// Whether a GL renderer string names a renderer that draws on the CPU: Mesa's llvmpipe,
// softpipe and swrast (also behind a virtual GPU that forwards to one, "virgl (llvmpipe ...)"),
// Vulkan's lavapipe under zink, SwiftShader, Windows' basic render driver under WSL, Apple's
// software renderer.
bool is_software_renderer(std::string_view renderer);

// On a software renderer the engine's compositing copies every layer through a GL that is the
// CPU itself, and a page becomes usable far later than with the plain path. The renderer's name
// decides when it is known; otherwise a system without any GPU device can only render on the
// CPU. Anywhere else, and when the backend cannot tell, the engine's default stays.
RenderPath choose_render_path(const GraphicsReport& report);

}  // namespace ambrel::window
