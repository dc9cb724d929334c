// The smallest WebKitGTK program that shows a page: one maximized window holding one web view
// that loads the address given as the first argument. The benchmarks measure the shell against it.
//   bare-webview URL [--hardware-acceleration-policy always|never]
// The option is for the render-path figures only; without it the engine's default holds.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstring>

int main(int argc, char** argv) {
    bool set_policy = false;
    WebKitHardwareAccelerationPolicy policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    if (argc == 4 && std::strcmp(argv[2], "--hardware-acceleration-policy") == 0 &&
        (std::strcmp(argv[3], "always") == 0 || std::strcmp(argv[3], "never") == 0)) {
        set_policy = true;
        if (std::strcmp(argv[3], "never") == 0) policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    } else if (argc != 2) {
        g_printerr("usage: %s URL [--hardware-acceleration-policy always|never]\n", argv[0]);
        return 2;
    }
    gtk_init();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);

    GtkWidget* view = webkit_web_view_new();
    if (set_policy) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), policy);
    }
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_window_present(GTK_WINDOW(window));

    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
