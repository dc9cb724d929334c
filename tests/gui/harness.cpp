/*
 * Runs the application in the test process against a local HTTP server and gives test bodies the
 * means to drive and inspect it. run_shell builds the settings, starts the application and calls
 * the body from its ready hook, so the body runs inside the main loop. Helpers that wait therefore
 * cannot just block: they go through pump_until, which keeps turning the default GLib context
 * until a condition holds or time runs out. JavaScript results and clipboard text arrive by
 * callback during that pumping. The page helpers depend on m_app, which is set for the length of a
 * run.
 */
#include "tests/gui/harness.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/gtk/gtk_backend.hpp"

namespace ambrel::testing {

// Under the sanitizers the shell's side runs several times slower: every wait stretches to match.
#if defined(__SANITIZE_ADDRESS__)
const int wait_scale = 4;
#else
const int wait_scale = 1;
#endif

namespace {

// The clipboard reads under way, by number. One this process gave up waiting for stays here
// until it finishes; GTK 4.18 finishes some never, even when cancelled, and their state is then
// held here rather than lost.
struct ClipboardRead {
    // Empty until the read finishes. A finished read that yielded no text stores "", so waiting on
    // has_value() ends for failures too.
    std::optional<std::string> text;
    // Tells the callback that nobody will collect the text, so it must erase the entry itself.
    bool abandoned = false;
};
std::map<unsigned, ClipboardRead>& clipboard_reads() {
    static std::map<unsigned, ClipboardRead> reads;
    return reads;
}

}  // namespace

// Starts an asynchronous read and pumps the loop until its callback fills the entry. Clipboard
// text that is empty, a failed read and a timeout all come back as "", so a caller cannot tell
// them apart.
std::string clipboard_text() {
    static unsigned next_read = 0;
    const unsigned id = next_read++;
    // The entry has to exist before the read starts, because the callback drops results whose
    // number it cannot find.
    clipboard_reads()[id];
    g_autoptr(GCancellable) cancellable = g_cancellable_new();
    gdk_clipboard_read_text_async(
        gdk_display_get_clipboard(gdk_display_get_default()), cancellable,
        +[](GObject* clipboard, GAsyncResult* result, gpointer data) {
            g_autofree char* read = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(clipboard), result, nullptr);
            auto& reads = clipboard_reads();
            const auto found = reads.find(GPOINTER_TO_UINT(data));
            if (found == reads.end()) return;
            if (found->second.abandoned)
                reads.erase(found);
            else
                found->second.text = read ? read : "";
        },
        GUINT_TO_POINTER(id));
    pump_until([&] { return clipboard_reads()[id].text.has_value(); }, 2s);
    ClipboardRead& read = clipboard_reads()[id];
    if (!read.text) {
        // Marked before cancelling, so that whenever the callback comes it erases the entry
        // instead of storing text in it.
        read.abandoned = true;
        g_cancellable_cancel(cancellable);
        return "";
    }
    // Moved out first: read refers into the map entry that the next line destroys.
    std::string text = std::move(*read.text);
    clipboard_reads().erase(id);
    return text;
}

// Searches depth first, entering an item's section and submenu before looking at the item itself.
// An item matches when its label is equal and it has an action, so a submenu's own title without
// an action is passed over. An action "app.quit" comes back as "quit"; other prefixes stay, and no
// match gives an empty string.
std::string menu_action_for(GMenuModel* model, const std::string& label) {
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
            if (g_autoptr(GMenuModel) inner = g_menu_model_get_item_link(model, i, link)) {
                if (auto found = menu_action_for(inner, label); !found.empty()) return found;
            }
        }
        g_autofree char* text = nullptr;
        g_autofree char* action = nullptr;
        if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &text) && text == label &&
            g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action)) {
            std::string name = action;
            return name.starts_with("app.") ? name.substr(4) : name;
        }
    }
    return {};
}

// The main window must exist, since the pointer is dereferenced unchecked. A window of another
// backend makes the reference cast throw std::bad_cast.
platform::gtk::GtkWindowImpl& native_window(Application& app) {
    return dynamic_cast<platform::gtk::GtkWindowImpl&>(*app.window("main"));
}

// Lists visible toplevels apart from the main window, and still works once the main window is
// gone. The pointers are borrowed: the reference taken for each item is dropped at the end of its
// turn, so they hold only while GTK keeps the window.
std::vector<GtkWindow*> other_windows(Application& app) {
    std::vector<GtkWindow*> others;
    GListModel* all = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(all); ++i) {
        g_autoptr(GtkWindow) window = GTK_WINDOW(g_list_model_get_item(all, i));
        if (app.window("main") && window == native_window(app).native()) continue;
        if (gtk_widget_get_visible(GTK_WIDGET(window))) others.push_back(window);
    }
    return others;
}

GtkWindow* wait_for_other_window(Application& app) {
    GtkWindow* found = nullptr;
    pump_until([&] {
        auto others = other_windows(app);
        found = others.empty() ? nullptr : others.front();
        return found != nullptr;
    });
    return found;
}

// Judges the first other window that appears. If that one is not a file chooser the result is
// null, with no further waiting for one.
GtkFileChooser* wait_for_file_chooser(Application& app) {
    GtkWindow* found = wait_for_other_window(app);
    return found && GTK_IS_FILE_CHOOSER(found) ? GTK_FILE_CHOOSER(found) : nullptr;
}

// Tests the condition before turning the loop, so one that already holds returns true without
// dispatching anything. The timeout is scaled here, so callers pass unscaled values: 2s becomes 8s
// when wait_scale is 4. The condition may itself pump, as those calling eval do.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout * wait_scale;
    // A ticking source keeps the blocking iteration from sleeping past the deadline.
    guint tick = g_timeout_add(10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = condition();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = condition();
    }
    g_source_remove(tick);
    return met;
}

void pump_for(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration * wait_scale;
    // The extra second puts the deadline behind the moment waited for, so the condition ends the
    // wait. For 500ms at scale 4, the moment is 2s away and the deadline 6s.
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, duration + 1s);
}

std::string ShellTest::site_root() { return AMBREL_TEST_SITE_DIR; }

void ShellTest::SetUp() {
    // Every test starts with empty website data and an empty home.
    char pattern[] = "/tmp/ambrel-gui-XXXXXX";
    m_home = mkdtemp(pattern);
    setenv("HOME", m_home.c_str(), 1);
    setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
    m_server = std::make_unique<HttpServer>(site_root());
    ASSERT_TRUE(m_server->start());
}

void ShellTest::TearDown() {
    m_server->stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_home, ignored);
}

int ShellTest::run_shell(const std::string& path, const std::function<void(Application&)>& body,
                         const std::function<void(config::BuildSettings&)>& adjust) {
    StartupEnvironment env;
    env.settings = config::BuildSettings{.production_url = url(path),
                                         .development_url = "http://localhost:4001/",
                                         .app_version = "0.1.0",
                                         .development_build = false};
    // Runs after the defaults are filled in, so a test can override each of them, the address
    // included.
    if (adjust) adjust(env.settings);
    env.make_runtime = [](const platform::RuntimeSettings& settings) { return platform::create_runtime(settings); };
    // The hooks capture this and the body by reference, which holds because run_application
    // returns only after the run, while this frame is still alive.
    env.before_run = [&](Application& app) {
        m_app = &app;
        app.set_ready_hook([&](Application& ready) {
            body(ready);
            // Quit unless the body already ended the run (closed the window, say).
            if (ready.window_count() > 0) ready.runtime().exit(0);
        });
    };
    int status = run_application(std::move(env));
    m_app = nullptr;
    return status;
}

// Usable only while run_shell is running, as m_app is null otherwise. A missing view throws here,
// whereas eval reports it as an error value.
platform::WebView& ShellTest::webview() {
    auto* view = m_app->webview("main");
    if (!view) throw std::runtime_error("no web view");
    return *view;
}

// Any failure, such as an element id that is not on the page, gives the string "?" instead of an
// array, so a comparison with expected names fails visibly.
nlohmann::json ShellTest::chosen_file_names(const std::string& input_id) {
    return eval("Array.from(document.getElementById('" + input_id + "').files).map(f => f.name)").value_or("?");
}

// Evaluates one expression and returns its value by way of JSON; undefined becomes null. It does
// not wait for promises, which is what eval_async is for. Text that does not parse yields a
// discarded JSON value, not an exception.
std::expected<nlohmann::json, std::string> ShellTest::eval(const std::string& expression) {
    // The answer may come after this gives up waiting: it lives as long as the evaluation.
    auto result = std::make_shared<std::optional<std::expected<std::string, std::string>>>();
    auto* view = m_app ? m_app->webview("main") : nullptr;
    if (!view) return std::unexpected(std::string("no web view"));
    // Asked of the engine itself: the shell only ever evaluates without looking at a result.
    using Result = std::shared_ptr<std::optional<std::expected<std::string, std::string>>>;
    // The parentheses make an object literal such as {a: 1} read as an expression and not as a
    // block.
    const std::string script = "(" + expression + ")";
    webkit_web_view_evaluate_javascript(
        static_cast<platform::gtk::GtkWebViewImpl*>(view)->view(), script.data(), static_cast<gssize>(script.size()),
        nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
            std::unique_ptr<Result> waiting(static_cast<Result*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
            std::expected<std::string, std::string> outcome = std::string("null");
            if (!value) {
                outcome = std::unexpected(std::string(error ? error->message : "evaluation failed"));
                g_clear_error(&error);
            } else {
                if (!jsc_value_is_undefined(value)) {
                    g_autofree char* text = jsc_value_to_json(value, 0);
                    if (text) outcome = std::string(text);
                }
                g_object_unref(value);
            }
            **waiting = std::move(outcome);
        },
        new Result(result));
    if (!pump_until([&] { return result->has_value(); }, 10s)) return std::unexpected(std::string("timeout"));
    if (!**result) return std::unexpected((*result)->error());
    return nlohmann::json::parse(***result, nullptr, false);
}

// Runs the body as an async function that stores its outcome in a window property, then polls that
// property with eval. A body "return 2 + 3" leaves {value: 5} and gives 5; a thrown Error("x")
// gives the error "throw: x". The property belongs to the current document, so navigating away
// meanwhile ends in a timeout.
std::expected<nlohmann::json, std::string> ShellTest::eval_async(const std::string& body,
                                                                 std::chrono::milliseconds timeout) {
    static int counter = 0;
    // A fresh name per call keeps a body that outlived its timeout from answering for a later one.
    std::string slot = "__ambrelTestResult" + std::to_string(++counter);
    auto started =
        eval("(() => { window." + slot + " = undefined; (async () => { await null; " + body + " })().then(" +
             "v => { window." + slot + " = {value: v === undefined ? null : v}; }, " + "e => { window." + slot +
             " = {error: String(e && e.message !== undefined && !(typeof e === 'string') ? e.message : e)}; }); return "
             "true; })()");
    if (!started) return std::unexpected(started.error());
    nlohmann::json outcome;
    bool done = pump_until(
        [&] {
            auto r = eval("window." + slot + " === undefined ? null : window." + slot);
            if (r && !r->is_null()) {
                outcome = *r;
                return true;
            }
            return false;
        },
        timeout);
    if (!done) return std::unexpected(std::string("timeout"));
    if (outcome.contains("error")) return std::unexpected("throw: " + outcome["error"].get<std::string>());
    return outcome["value"];
}

bool ShellTest::wait_for_load(const std::string& path_suffix, std::chrono::milliseconds timeout) {
    // The engine reports the address it is loading before the document changes, so ask the
    // document itself.
    return pump_until(
        [&] {
            if (!m_app || !m_app->webview("main")) return false;
            auto state = eval("[location.href, document.readyState]");
            if (!state || !state->is_array()) return false;
            std::string href = (*state)[0].get<std::string>();
            // The initial about: page can be complete too, so it must not count as the load
            // awaited.
            if (href.starts_with("about:") || (*state)[1] != "complete") return false;
            return path_suffix.empty() || href.ends_with(path_suffix);
        },
        timeout);
}

// Redirects descriptor 2 itself, so output from C libraries and from child processes started
// meanwhile is caught as well. The flush first sends earlier buffered text to the old destination.
StderrCapture::StderrCapture() {
    char pattern[] = "/tmp/ambrel-stderr-XXXXXX";
    int fd = mkstemp(pattern);
    m_path = pattern;
    std::fflush(stderr);
    m_saved = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() {
    // Flushed before the descriptor is restored, so captured text still buffered does not spill
    // onto the real stderr.
    std::fflush(stderr);
    dup2(m_saved, 2);
    close(m_saved);
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

std::string StderrCapture::text() {
    std::fflush(stderr);
    std::ifstream in(m_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Finds the web processes descended from this one by reading /proc. Parents are collected for all
// processes first, since the walk upwards may pass through intermediate ones.
std::vector<pid_t> web_processes() {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        if (pid <= 0) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may exit between the listing and the read; it is then skipped.
        if (!std::getline(stat, line)) continue;
        // The name may itself contain parentheses, so it runs from the first "(" to the last ")".
        // From "42 (a) b) S 7" come the name "a) b" and, two characters after the last ")", state
        // S and parent 7.
        auto close = line.rfind(')');
        auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        name[pid] = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent[pid] = ppid;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, comm] : name) {
        // The kernel cuts process names to 15 characters, hence the missing final letter.
        if (!comm.starts_with("WebKitWebProces")) continue;
        // An unknown parent reads as 0 from the map, which ends the walk.
        for (pid_t up = parent[pid]; up > 1; up = parent[up]) {
            if (up == getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

}  // namespace ambrel::testing
