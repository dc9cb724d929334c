// What the shell's backend finds and sets up on this machine before its first web view: the
// toolkit's GL renderer and the render path the core chooses from it (with the time the report
// took, the toolkit's GL set-up included, which its first window would otherwise do), and the
// cache of the shell's web context and persistent network session.
//   engine-report
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/gtk/gtk_backend.hpp"
#include "window/render_path.hpp"

int main() {
    auto runtime = ambrel::platform::create_runtime(ambrel::platform::RuntimeSettings{
        .identifier = "com.ambrel.desktop", .product_name = "Ambrel", .desktop_entry = ""});
    if (!runtime || !gtk_init_check()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // CPU time beside the wall time: on a busy machine the wall time is mostly waiting.
    auto thread_cpu_ms = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    const double cpu_start = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    const ambrel::window::GraphicsReport report = (*runtime)->graphics();
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = thread_cpu_ms() - cpu_start;
    const bool plain = ambrel::window::choose_render_path(report) == ambrel::window::RenderPath::without_compositing;
    std::printf(
        "GL renderer: %s\nGL vendor:   %s\nGPU device:  %s\nrender path: %s\nreport took: %.1f ms (%.1f ms of CPU)\n",
        report.renderer ? report.renderer->c_str() : "(unknown)", report.vendor.empty() ? "-" : report.vendor.c_str(),
        report.gpu_device ? (*report.gpu_device ? "yes" : "none (no render node)") : "(not asked)",
        plain ? "without compositing (hardware-acceleration policy NEVER)" : "the engine's default", took, cpu);

    auto& gtk = static_cast<ambrel::platform::gtk::GtkRuntime&>(**runtime);
    static const char* const models[] = {"document viewer (no caches)", "web browser (the largest)",
                                         "document browser"};
    const WebKitCacheModel model = webkit_web_context_get_cache_model(gtk.web_context());
    WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(gtk.network_session(false));
    std::printf(
        "cache model: %s\ndisk cache:  %s/WebKitCache (its size is the engine's, from the disk's free space)\n"
        "website data: %s\n",
        models[model], webkit_website_data_manager_get_base_cache_directory(data),
        webkit_website_data_manager_get_base_data_directory(data));
    return 0;
}
