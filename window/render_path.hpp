// How the web view draws pages: the engine's accelerated compositing, or its plain path when the
// machine's GL is a software renderer. Decided from what the backend reports about the machine,
// before the first web view exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ambrel::window {

// The machine's GL as the toolkit sees it. No renderer: the backend could not tell (no GL
// context could be made, or the platform has no way to ask).
struct GraphicsReport {
    std::optional<std::string> renderer;  // GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
    std::string vendor;                   // GL_VENDOR, for the record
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
// CPU itself, and a page becomes usable far later than with the plain path; anywhere else, and
// when the backend cannot tell, the engine's default stays.
RenderPath choose_render_path(const GraphicsReport& report);

}  // namespace ambrel::window
