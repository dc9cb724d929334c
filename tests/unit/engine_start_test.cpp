// What start-up asks of the engine before the first web view: the render path from the
// machine's graphics, and the network work that can begin before the page is asked for.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "window/network_start.hpp"
#include "window/render_path.hpp"

namespace ambrel::window {
namespace {

TEST(RenderPath, SoftwareRenderersTakeThePlainPathAndGpusKeepTheDefault) {
    struct Case {
        std::optional<std::string> renderer;
        RenderPath path;
    };
    const RenderPath plain = RenderPath::without_compositing;
    const RenderPath keep = RenderPath::engine_default;
    const Case cases[] = {
        // CPU renderers, also behind the virtual GPUs and layers that forward to one.
        {"llvmpipe (LLVM 15.0.6, 256 bits)", plain},
        {"softpipe", plain},
        {"Software Rasterizer", plain},
        {"Mesa DRI swrast", plain},
        {"virgl (LLVMPIPE (LLVM 15.0.7, 256 bits))", plain},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", plain},
        {"zink Vulkan 1.3(Lavapipe)", plain},
        {"D3D12 (Microsoft Basic Render Driver)", plain},
        {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", plain},
        {"Apple Software Renderer", plain},
        // GPUs, a virtual GPU that forwards to one, and names that merely mention LLVM.
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", keep},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", keep},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", keep},
        {"virgl (NVIDIA GeForce GTX 1080/PCIe/SSE2)", keep},
        {"SVGA3D; build: RELEASE;  LLVM;", keep},
        {"D3D12 (NVIDIA GeForce RTX 2070)", keep},
        {"Apple M1", keep},
        // Nothing known: no GL context could be made, or the platform cannot ask.
        {"", keep},
        {std::nullopt, keep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderer.value_or("(no report)"));
        EXPECT_EQ(choose_render_path(GraphicsReport{.renderer = c.renderer, .vendor = "any"}), c.path);
    }
}

// Without the renderer's name, only a system with no GPU device at all is known to render on
// the CPU; a named renderer decides whatever the devices say.
TEST(RenderPath, GpuDevicesDecideOnlyWhenTheRendererIsUnknown) {
    struct Case {
        std::optional<std::string> renderer;
        std::optional<bool> gpu_device;
        RenderPath path;
    };
    const Case cases[] = {
        {std::nullopt, false, RenderPath::without_compositing},
        {std::nullopt, true, RenderPath::engine_default},
        {std::nullopt, std::nullopt, RenderPath::engine_default},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true, RenderPath::without_compositing},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false, RenderPath::engine_default},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderer.value_or("(no renderer)") + ", gpu device " +
                     (c.gpu_device ? (*c.gpu_device ? "yes" : "no") : "unknown"));
        EXPECT_EQ(choose_render_path(GraphicsReport{.renderer = c.renderer, .gpu_device = c.gpu_device}), c.path);
    }
}

TEST(NetworkStart, SessionsAndHostsOfTheWindowsMadeAtStartUp) {
    struct Case {
        const char* name;
        std::string production_url;
        std::function<void(config::Config&)> change;
        NetworkStart expected;
    };
    const auto none = [](config::Config&) {};
    const Case cases[] = {
        {"production host", "https://app.ambrel.example/", none, {true, false, {"app.ambrel.example"}}},
        {"port and path", "https://erp.example.com:8443/ambrel/", none, {true, false, {"erp.example.com"}}},
        {"plain http", "http://intranet.local/", none, {true, false, {"intranet.local"}}},
        {"address literal", "https://10.1.2.3/", none, {true, false, {}}},
        {"IPv6 literal", "https://[2001:db8::1]/", none, {true, false, {}}},
        {"own scheme", "", none, {true, false, {}}},
        {"incognito",
         "https://app.ambrel.example/",
         [](config::Config& c) { c.windows[0].incognito = true; },
         {false, true, {"app.ambrel.example"}}},
        {"not created",
         "https://app.ambrel.example/",
         [](config::Config& c) { c.windows[0].create = false; },
         {false, false, {}}},
        {"each host once, in window order",
         "https://app.ambrel.example/",
         [](config::Config& c) {
             auto second = c.windows[0];
             second.label = "second";
             second.url = "https://docs.ambrel.example/help";
             auto third = second;
             third.label = "third";
             third.url = "informes/";
             third.incognito = true;
             c.windows.push_back(second);
             c.windows.push_back(third);
         },
         {true, true, {"app.ambrel.example", "docs.ambrel.example"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = config::build_config(
            {.production_url = c.production_url, .development_url = "http://localhost:4001/", .app_version = "0.1.0"});
        ASSERT_TRUE(config) << config.error();
        c.change(*config);
        EXPECT_EQ(network_start(*config), c.expected);
    }
}

}  // namespace
}  // namespace ambrel::window
