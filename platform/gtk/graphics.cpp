// What the machine's GL is, found without adding to the start-up. On X11 GTK sets its GL up when
// it opens the display, and Mesa's query extensions then name the renderer without a GL context
// (a context would cost ~15 ms of CPU on llvmpipe; the queries cost well under a millisecond).
// Every software renderer a desktop meets is Mesa's; other drivers (NVIDIA's, for one) leave the
// renderer unknown and the engine's default stays. Under Wayland GTK sets its GL up only for the
// first window, and doing it here would put that on the way to the page's request, so only the
// system's render nodes are looked at: a Wayland compositor drives every GPU through one, and a
// system without any renders on the CPU.
#include <epoxy/egl.h>
#include <epoxy/glx.h>
#include <gdk/wayland/gdkwayland.h>
#include <gdk/x11/gdkx.h>

#include <filesystem>
#include <system_error>

#include "platform/gtk/gtk_backend.hpp"

namespace ambrel::platform::gtk {

namespace {

// The query functions are looked up by hand: libepoxy's own dispatch checks an extension against
// the current context's display, and with no context current it aborts the process.
template <typename F>
F egl_function(const char* name) {
    return reinterpret_cast<F>(eglGetProcAddress(name));
}
template <typename F>
F glx_function(const char* name) {
    return reinterpret_cast<F>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

// EGL names its driver ("swrast", "kms_swrast", "iris", "radeonsi", "virtio_gpu", ...).
window::GraphicsReport from_egl(EGLDisplay egl) {
    window::GraphicsReport report;
    if (egl == EGL_NO_DISPLAY || !epoxy_has_egl_extension(egl, "EGL_MESA_query_driver")) return report;
    auto driver_name = egl_function<const char* (*)(EGLDisplay)>("eglGetDisplayDriverName");
    if (!driver_name) return report;
    if (const char* driver = driver_name(egl)) report.renderer = driver;
    if (const char* vendor = eglQueryString(egl, EGL_VENDOR)) report.vendor = vendor;
    return report;
}

bool has_render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

window::GraphicsReport query_graphics() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    if (GDK_IS_WAYLAND_DISPLAY(display)) return window::GraphicsReport{.gpu_device = has_render_node()};
    // Already done by the toolkit on X11; false when GL is off (GDK_DEBUG=gl-disable) or missing.
    if (!GDK_IS_X11_DISPLAY(display) || !gdk_display_prepare_gl(display, nullptr)) return {};
    if (EGLDisplay egl = gdk_x11_display_get_egl_display(display)) return from_egl(egl);
    // GLX names the renderer as GL_RENDERER does ("llvmpipe (LLVM 15.0.6, 256 bits)").
    Display* x = gdk_x11_display_get_xdisplay(display);
    const int screen = DefaultScreen(x);
    window::GraphicsReport report;
    if (!epoxy_has_glx_extension(x, screen, "GLX_MESA_query_renderer")) return report;
    auto query = glx_function<const char* (*)(Display*, int, int, int)>("glXQueryRendererStringMESA");
    if (!query) return report;
    if (const char* device = query(x, screen, 0, GLX_RENDERER_DEVICE_ID_MESA)) report.renderer = device;
    if (const char* vendor = query(x, screen, 0, GLX_RENDERER_VENDOR_ID_MESA)) report.vendor = vendor;
    return report;
}

}  // namespace

window::GraphicsReport GtkRuntime::graphics() {
    if (!m_graphics) m_graphics = query_graphics();
    return *m_graphics;
}

}  // namespace ambrel::platform::gtk
