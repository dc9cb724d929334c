// A start-up trace for the benchmark driver, loaded with LD_PRELOAD into the shell or a bare
// program (and, through the inherited environment, into the engine's processes): it wraps the
// toolkit and engine calls a start-up makes and writes one line per step,
//   <ms since AMBREL_TRACE_T0> <pid> <process name> <step>
// to the file AMBREL_TRACE_FILE. Calls made from inside the libraries themselves are not seen;
// the programs' own calls are, which is what places their steps against the engine's.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace {

// Stays -1 unless both environment variables are set and the file opens. mark() then returns at
// once and the wrappers only pass their calls on.
int trace_fd = -1;
// Start of the time axis in nanoseconds. It must be read from the same monotonic clock as
// now_ns(): with 1000000000 here and a reading of 1012500000, the line shows 12.500.
long long t0_ns = 0;
char process[32] = "?";

// The monotonic clock is common to the processes of the machine and does not jump when the wall
// time is set, so lines from the shell and from the engine's processes can be compared.
long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Formats the whole line on the stack and hands it to a single write, so that lines from several
// processes or threads do not mix field by field.
void mark(const char* step) {
    if (trace_fd < 0) return;
    char line[256];
    int n = std::snprintf(line, sizeof line, "%.3f %d %s %s\n", static_cast<double>(now_ns() - t0_ns) / 1e6,
                          static_cast<int>(getpid()), process, step);
    // snprintf returns the length it wanted, not the length it stored, so a line of 300 characters
    // is written as the 255 that fit. The negated, discarded result keeps the compiler quiet about
    // an ignored write.
    if (n > 0) (void)!write(trace_fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

// Runs while the loader initialises this library, before main, so the descriptor, start time and
// process name are in place for the program's first wrapped call.
__attribute__((constructor)) void open_trace() {
    const char* file = std::getenv("AMBREL_TRACE_FILE");
    const char* t0 = std::getenv("AMBREL_TRACE_T0");
    if (!file || !t0) return;
    t0_ns = std::atoll(t0);
    // Appending puts each write at the current end of the file, whichever process wrote last.
    // Close-on-exec keeps the descriptor out of started programs, which open the file themselves
    // through the environment.
    trace_fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    int comm = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (comm >= 0) {
        ssize_t n = read(comm, process, sizeof process - 1);
        close(comm);
        // The kernel ends the name with a newline, which is overwritten here: "bash\n" reads as 5
        // bytes and index 4 becomes the terminator. If the read fails, the name stays "?".
        if (n > 0) process[n - 1] = '\0';
        // Spaces would add fields to the line, so a name such as "my app" is written as "my_app".
        for (char* c = process; *c; ++c) {
            if (*c == ' ') *c = '_';
        }
    }
    mark("libraries-loaded");
}

// Looks up the definition that follows this library in the loader's search order, which is the
// real function; calling it by its plain name would enter the wrapper again. The cast is
// unchecked, so F must match the real signature exactly.
template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // Indexed by the event's numeric value, so the order must follow WebKitLoadEvent: started is
    // 0, redirected 1, committed 2, finished 3.
    static const char* names[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
    mark(names[event]);
}

}  // namespace

// The parenthesised parameter list serves twice, in the wrapper's definition and in the function
// pointer type; args repeats just the names for the call. For gtk_window_new the lines are
// "gtk_window_new" and "gtk_window_new-end", and the time between them includes whatever ran
// inside the call.
#define WRAP_BEGIN_END(ret, name, params, args)        \
    extern "C" ret name params {                       \
        mark(#name);                                   \
        auto result = next<ret(*) params>(#name) args; \
        mark(#name "-end");                            \
        return result;                                 \
    }

// A separate form for functions without a result, because a variable cannot hold void.
#define WRAP_BEGIN_END_VOID(name, params, args) \
    extern "C" void name params {               \
        mark(#name);                            \
        next<void(*) params>(#name) args;       \
        mark(#name "-end");                     \
    }

// C linkage keeps each symbol name unmangled, which lets the loader bind the program's calls to
// these definitions. A wrapper's parameters and result must therefore agree with the library's own
// declaration.
WRAP_BEGIN_END_VOID(gtk_init, (void), ())
WRAP_BEGIN_END(gboolean, gtk_init_check, (void), ())
WRAP_BEGIN_END(gboolean, g_application_register, (GApplication * a, GCancellable* c, GError** e), (a, c, e))
WRAP_BEGIN_END_VOID(gtk_application_set_menubar, (GtkApplication * a, GMenuModel* m), (a, m))
WRAP_BEGIN_END(GtkWidget*, gtk_application_window_new, (GtkApplication * a), (a))
WRAP_BEGIN_END(GtkWidget*, gtk_window_new, (void), ())
WRAP_BEGIN_END(WebKitWebContext*, webkit_web_context_new, (void), ())
WRAP_BEGIN_END(WebKitWebContext*, webkit_web_context_get_default, (void), ())
WRAP_BEGIN_END(WebKitNetworkSession*, webkit_network_session_new, (const char* d, const char* c), (d, c))
WRAP_BEGIN_END_VOID(webkit_network_session_prefetch_dns, (WebKitNetworkSession * s, const char* h), (s, h))
WRAP_BEGIN_END(GdkGLContext*, gdk_display_create_gl_context, (GdkDisplay * d, GError** e), (d, e))
WRAP_BEGIN_END(gboolean, gdk_gl_context_realize, (GdkGLContext * c, GError** e), (c, e))
WRAP_BEGIN_END_VOID(webkit_cookie_manager_set_persistent_storage,
                    (WebKitCookieManager * m, const char* f, WebKitCookiePersistentStorage s), (m, f, s))
WRAP_BEGIN_END(WebKitUserContentManager*, webkit_user_content_manager_new, (void), ())
WRAP_BEGIN_END(WebKitSettings*, webkit_settings_new, (void), ())
WRAP_BEGIN_END(GDesktopAppInfo*, g_desktop_app_info_new, (const char* id), (id))
WRAP_BEGIN_END_VOID(gtk_overlay_set_child, (GtkOverlay * o, GtkWidget* w), (o, w))
WRAP_BEGIN_END_VOID(webkit_web_context_set_preferred_languages, (WebKitWebContext * c, const gchar* const* l), (c, l))
WRAP_BEGIN_END_VOID(webkit_web_context_set_spell_checking_enabled, (WebKitWebContext * c, gboolean e), (c, e))
WRAP_BEGIN_END_VOID(webkit_web_context_set_spell_checking_languages, (WebKitWebContext * c, const gchar* const* l),
                    (c, l))
WRAP_BEGIN_END_VOID(webkit_web_context_register_uri_scheme,
                    (WebKitWebContext * c, const char* s, WebKitURISchemeRequestCallback f, gpointer d,
                     GDestroyNotify n),
                    (c, s, f, d, n))
WRAP_BEGIN_END(WebKitUserScript*, webkit_user_script_new,
               (const gchar* s, WebKitUserContentInjectedFrames f, WebKitUserScriptInjectionTime t,
                const gchar* const* a, const gchar* const* b),
               (s, f, t, a, b))

extern "C" GtkApplication* gtk_application_new(const char* id, GApplicationFlags flags) {
    // Written out by hand because the signal handlers have to be attached to the new object before
    // the caller receives it.
    mark("gtk_application_new");
    GtkApplication* app = next<GtkApplication* (*)(const char*, GApplicationFlags)>("gtk_application_new")(id, flags);
    // Connected before the program's own handlers: "startup" runs the toolkit's set-up in its
    // class handler, so the "-end" handler marks the toolkit ready; "activate" marks the
    // program's ready handler starting.
    g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication*, gpointer) { mark("startup"); }), nullptr);
    // The unary plus turns the lambda into a plain function pointer, which the G_CALLBACK cast
    // needs.
    g_signal_connect_after(app, "startup", G_CALLBACK(+[](GApplication*, gpointer) { mark("startup-end"); }), nullptr);
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer) { mark("activate"); }), nullptr);
    mark("gtk_application_new-end");
    return app;
}

extern "C" int g_application_run(GApplication* app, int argc, char** argv) {
    // Only the entry is marked: the real call runs the main loop and returns when the application
    // ends.
    mark("g_application_run");
    return next<int (*)(GApplication*, int, char**)>("g_application_run")(app, argc, argv);
}

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const char* uri) {
    mark("webkit_web_view_load_uri");
    // Attached before the real call, so that the events of this load cannot come before the
    // handler.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    // The web process asks for the first navigation's policy once it runs: connected first, so
    // this marks the question reaching the program's main loop.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType type, gpointer) {
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) mark("decide-policy:navigation");
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) mark("decide-policy:response");
                         // FALSE leaves the decision unhandled, so the emission goes on to the
                         // program's handlers. TRUE would end it here and change the behaviour
                         // being measured.
                         return FALSE;
                     }),
                     nullptr);
    next<void (*)(WebKitWebView*, const char*)>("webkit_web_view_load_uri")(view, uri);
    mark("webkit_web_view_load_uri-end");
}

extern "C" void gtk_window_present(GtkWindow* window) {
    // Only the first window presented in the process is followed. Its handlers are attached before
    // the real call, because presenting can realize and map the window before it returns.
    static bool first = true;
    if (first) {
        first = false;
        g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer) { mark("window-realize"); }), nullptr);
        g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                             mark("window-map");
                             // The clock belongs to the realized window, so it is fetched on "map"
                             // and not when the handlers are attached.
                             GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
                             if (!clock) return;
                             // Fires after every frame, so the handler removes itself after the
                             // first. The address of mark serves only as a unique tag:
                             // disconnecting by that data removes this handler and leaves those of
                             // the toolkit in place.
                             g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer) {
                                                  mark("window-first-paint");
                                                  g_signal_handlers_disconnect_matched(
                                                      c, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                      reinterpret_cast<gpointer>(&mark));
                                              }),
                                              reinterpret_cast<gpointer>(&mark));
                         }),
                         nullptr);
    }
    mark("gtk_window_present");
    next<void (*)(GtkWindow*)>("gtk_window_present")(window);
    mark("gtk_window_present-end");
}

extern "C" GSubprocess* g_subprocess_launcher_spawnv(GSubprocessLauncher* launcher, const gchar* const* argv,
                                                     GError** error) {
    char step[96];
    // Keeps the part after the last slash: "/usr/bin/env" and "env" both give "spawn:env", and an
    // empty argument list gives "spawn:?". A longer step is cut to 95 characters.
    const char* name = argv && argv[0] ? std::strrchr(argv[0], '/') : nullptr;
    std::snprintf(step, sizeof step, "spawn:%s", name ? name + 1 : (argv && argv[0] ? argv[0] : "?"));
    mark(step);
    return next<GSubprocess* (*)(GSubprocessLauncher*, const gchar* const*, GError**)>("g_subprocess_launcher_spawnv")(
        launcher, argv, error);
}
