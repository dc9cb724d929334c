// What the shell's page scripts add to a document's DOMContentLoaded, measured in one web view
// that loads the same small page again and again in these modes, rotated every round:
//   none    no injected scripts and no message handler (the bare web view);
//   cached  the shell's scripts and its "ipc" message handler, injected the way the shell injects
//           them (document start, main frame only): later documents, whose scripts the engine
//           has compiled before;
//   fresh   the same with a unique comment after each script, so that the engine compiles them
//           anew, as for the first document of the shell's web process.
// Given several script lists (variants to compare), each list gets its cached and fresh modes in
// the same rotation. In every mode a one-line script injected first notes the time; the page
// reads the time again in its first script and at DOMContentLoaded. The engine's clock counts
// whole milliseconds, so one document says little; the means over many documents (at a random
// phase to the clock's ticks) are exact to about a tenth of a millisecond. One line per document
// on standard output:
//   MODE LIST START_TO_FIRST_SCRIPT_MS START_TO_DCL_MS     (LIST: the list's number, 0 for none)
//
//   script-cost URL ROUNDS SCRIPTS_JSON...     (SCRIPTS_JSON as printed by ambrel-page-scripts)
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>
#include <nlohmann/json.hpp>

namespace {

struct Mode {
    const char* name;
    int list;  // 1-based index into the script lists; 0 for none
};

constexpr char start_script[] = "window.documentStart = performance.now()";

constexpr char timing_script[] = R"js(
(() => {
  const n = performance.getEntriesByType('navigation')[0]
  return [firstScript - documentStart, n.domContentLoadedEventStart - documentStart].join(' ')
})()
)js";

void add_script(WebKitUserContentManager* content, const char* source) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

struct Run {
    std::string url;
    std::vector<std::vector<std::string>> lists;
    std::vector<Mode> modes;
    int rounds = 0;
    int load = 0;  // rounds * modes loads in all
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool handler = false;
    GMainLoop* loop = nullptr;
};

// Every round runs each mode once, starting one mode later than the round before.
const Mode& mode_of(const Run& run) {
    const std::size_t count = run.modes.size();
    const std::size_t round = static_cast<std::size_t>(run.load) / count;
    return run.modes[(static_cast<std::size_t>(run.load) + round) % count];
}

void inject(Run& run, const Mode& mode) {
    webkit_user_content_manager_remove_all_scripts(run.content);
    add_script(run.content, start_script);
    const bool none = mode.list == 0;
    if (run.handler && none) webkit_user_content_manager_unregister_script_message_handler(run.content, "ipc", nullptr);
    if (!run.handler && !none) webkit_user_content_manager_register_script_message_handler(run.content, "ipc", nullptr);
    run.handler = !none;
    if (none) return;
    const bool fresh = std::string_view(mode.name) == "fresh";
    for (const auto& source : run.lists[static_cast<std::size_t>(mode.list - 1)]) {
        add_script(run.content, (fresh ? source + "\n//" + std::to_string(run.load) : source).c_str());
    }
}

void next(Run& run) {
    if (run.load == run.rounds * static_cast<int>(run.modes.size())) {
        g_main_loop_quit(run.loop);
        return;
    }
    inject(run, mode_of(run));
    const std::string url = run.url + "?load=" + std::to_string(run.load);
    webkit_web_view_load_uri(run.view, url.c_str());
}

void on_timing(GObject* view, GAsyncResult* result, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        g_printerr("script-cost: %s\n", error->message);
        std::exit(1);
    }
    char* text = jsc_value_to_string(value);
    double first = 0, dcl = 0;
    if (std::sscanf(text, "%lf %lf", &first, &dcl) != 2) {
        g_printerr("script-cost: unexpected timing '%s'\n", text);
        std::exit(1);
    }
    const Mode& mode = mode_of(run);
    std::printf("%s %d %.3f %.3f\n", mode.name, mode.list, first, dcl);
    std::fflush(stdout);
    g_free(text);
    g_object_unref(value);
    ++run.load;
    next(run);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_evaluate_javascript(view, timing_script, -1, nullptr, nullptr, nullptr, on_timing, data);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        g_printerr("usage: %s URL ROUNDS SCRIPTS_JSON...\n", argv[0]);
        return 2;
    }
    Run run;
    run.url = argv[1];
    run.rounds = std::atoi(argv[2]);
    run.modes.push_back({"none", 0});
    for (int i = 3; i < argc; ++i) {
        std::ifstream file(argv[i]);
        run.lists.push_back(nlohmann::json::parse(file).get<std::vector<std::string>>());
        run.modes.push_back({"cached", i - 2});
        run.modes.push_back({"fresh", i - 2});
    }

    gtk_init();
    run.loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_window_maximize(GTK_WINDOW(window));

    run.content = webkit_user_content_manager_new();
    run.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", run.content, nullptr));
    g_signal_connect(run.view, "load-changed", G_CALLBACK(on_load_changed), &run);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(run.view));
    gtk_window_present(GTK_WINDOW(window));

    next(run);
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
    return 0;
}
