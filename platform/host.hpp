// The narrow interface between the portable core and a platform backend.
//
// The core decides; a backend carries decisions out. A backend turns native events into the
// plain values below and calls `HostEvents` (always on the main thread); the core calls back
// into `Runtime`, `Window` and `WebView`. No type here holds a native object.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http.hpp"
#include "config/config.hpp"
#include "desktop/menu.hpp"
#include "window/events.hpp"
#include "window/load_progress.hpp"
#include "window/network_start.hpp"
#include "window/policies.hpp"
#include "window/render_path.hpp"
#include "window/texts.hpp"
#include "window/window_options.hpp"

namespace ambrel::platform {

// Answers one scheme request. Call at most once; dropping it unanswered ends the request with a
// failure and no response (that is how a dropped call behaves: the page's fetch fails, and the
// engine keeps nothing of it).
using Responder = std::function<void(base::HttpResponse)>;

using window::NavigationAction;

enum class DragPhase { enter, over, drop, leave };

struct DragEvent {
    DragPhase phase = DragPhase::enter;
    std::vector<std::string> paths;  // dragged file paths, invalid bytes replaced; at the drop only
    std::int64_t x = 0;              // from the left edge of the web view
    std::int64_t y = 0;              // from the top edge of the web view
};

using window::ExtraMouseButtonEvent;

using window::LoadEvent;
using window::LoadPhase;

// The shell's own texts, from the desktop's languages. (Spell checking is chosen by the backend
// with `window::spell_checking_languages`, from the dictionaries its spell checker has, once the
// user first types.)
struct DesktopLanguage {
    window::ShellTexts texts;
    std::string about_title;  // the About panel's window title, where the backend titles it
    // The languages pages are told, where the engine takes them from the shell.
    std::vector<std::string> page_languages;
};

// Callbacks from a backend into the core. Labels name the window / web view concerned.
class HostEvents {
public:
    virtual ~HostEvents() = default;

    // The event loop's first iteration.
    virtual void on_ready() = 0;
    // The application is terminating (Quit); the exit event is delivered before the process ends.
    virtual void on_terminate() = 0;
    // The dock icon was clicked again; returns whether the platform should run its own reopen.
    virtual bool on_reopen(bool has_visible_windows) = 0;
    // The user launched the application again and the launch came over to this process.
    // `activation_token` is the desktop's token for focusing a window (may be empty).
    virtual void on_launched_again(std::string activation_token) = 0;

    virtual void on_close_requested(std::string_view window_label) = 0;
    virtual void on_window_destroyed(std::string_view window_label) = 0;

    // Requests on the "ipc" and "veyra" schemes.
    virtual void on_scheme_request(std::string_view webview_label, std::string_view scheme, base::HttpRequest request,
                                   Responder respond) = 0;
    // A string posted to the "ipc" script-message handler by the frame at `frame_url`.
    virtual void on_script_message(std::string_view webview_label, std::string message, std::string frame_url) = 0;

    virtual bool allow_navigation(std::string_view webview_label, const NavigationAction& action) = 0;
    // A main-frame load of `url` failed before its page was shown; true keeps the page that
    // was shown in place of the engine's error page.
    virtual bool keep_page_after_failed_load(std::string_view webview_label, std::string_view url) = 0;
    // A response about to be shown; false cancels it (nothing is downloaded instead).
    virtual bool allow_response(std::string_view webview_label, const window::ResponseInfo& response) = 0;
    // A request for a new window, asked where the engine has a policy step for it (WebKitGTK);
    // false refuses it (window.open returns null). A backend has no second web view to give a
    // page, so where the engine only asks for the view (WebKit on macOS) it gives none.
    virtual bool allow_new_window(std::string_view webview_label, std::string_view url) = 0;
    // A download the engine started by itself (not from a navigation or a response, which the
    // policies above answer); false cancels it.
    virtual bool allow_download(std::string_view url) = 0;
    // A script dialog the page opened; the backend shows none and answers with this.
    virtual window::ScriptDialogAnswer answer_script_dialog(std::string_view webview_label,
                                                            window::ScriptDialogKind kind) = 0;
    // The prompt to show when the page at `page_url` asks for the camera, microphone or screen,
    // on a system where the engine has no prompt of its own.
    virtual window::MediaPrompt media_prompt(std::string_view webview_label, window::MediaRequest request,
                                             std::string_view page_url) = 0;
    virtual void on_content_process_terminated(std::string_view webview_label) = 0;
    // The user pressed the button of the bar shown over a page whose process died.
    virtual void on_reload_now(std::string_view webview_label) = 0;
    // A main-frame load started, moved on, or ended (finished, failed or stopped).
    virtual void on_load_changed(std::string_view webview_label, const LoadEvent& event) = 0;
    virtual void on_drag(std::string_view webview_label, const DragEvent& event) = 0;
    // Files dragged over the window outside its web view (the title bar); x and y from the
    // window's top-left corner.
    virtual void on_window_drag(std::string_view window_label, const DragEvent& event) = 0;
    virtual void on_extra_mouse_button(std::string_view webview_label, const ExtraMouseButtonEvent& event) = 0;
};

using window::WebViewOptions;

class WebView {
public:
    virtual ~WebView() = default;
    virtual void evaluate_script(const std::string& script) = 0;
    virtual void load_url(const std::string& url) = 0;
    [[nodiscard]] virtual std::string current_url() const = 0;
    // Draws the thin progress line along the top edge over the page (at a fraction of the
    // width, or moving to and fro), or removes it (nullopt). It never changes the page's layout.
    virtual void show_progress_line(std::optional<window::LoadLine> line) = 0;
    // Shows the shell's bar over the top of the page with the message and, when it has a
    // label, the button that reloads at once (reported through `on_reload_now`); nullopt
    // removes it. The page keeps its size: the bar lies over it.
    virtual void show_crash_notice(const std::optional<window::CrashNotice>& notice) = 0;
};

class Window {
public:
    virtual ~Window() = default;
    // Adds the window's single web view, filling its content area.
    virtual std::expected<std::unique_ptr<WebView>, std::string> create_webview(const WebViewOptions& options) = 0;
    virtual void show() = 0;
    // Brings the window to the front with the keyboard focus, restored if it was minimized.
    virtual void present(const std::string& activation_token) = 0;
    // Closes and releases the native window now; `on_window_destroyed` follows.
    virtual void close() = 0;
};

// What a launch hands over to a shell of this user that runs already, and where they meet.
struct LaunchHandOver {
    // The directory, inside the website data directory, that holds the lock and the socket: what
    // must not be opened twice is the website data, so any two launches that would open the same
    // data meet there.
    std::string directory;
    std::string activation_token;  // the desktop's token for focusing the running window (may be empty)
    bool operator==(const LaunchHandOver&) const = default;
};

// What became of a launch when a shell of this user may run already.
struct HandOver {
    enum class Outcome {
        run,             // no other shell runs: this process is the shell
        handed_over,     // the running shell took the launch: this process ends
        not_responding,  // a shell runs but did not take the launch: this process ends too
        cancelled,       // the user closed the sign shown while the launch waited: it ends
        cannot_run,      // no place for the website data or the engine: `problem` says why
    };
    Outcome outcome = Outcome::run;
    std::optional<long> running_process{};  // for `not_responding`: its process id, when known
    std::vector<std::string> notes{};       // lines for standard error (what was not used, and why)
    std::string problem{};                  // for `cannot_run`
};

// A task that a runtime runs once after a delay. Cancelling or dropping the handle before then
// stops it; afterwards (or on an empty handle) both do nothing.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Timer(Timer&& other) noexcept : m_cancel(std::exchange(other.m_cancel, nullptr)) {}
    Timer& operator=(Timer&& other) noexcept {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(m_cancel, nullptr)) cancel();
    }

private:
    std::function<void()> m_cancel;
};

class Runtime {
public:
    virtual ~Runtime() = default;
    // The name the desktop reports for the running application (may be empty).
    [[nodiscard]] virtual std::string display_name() const = 0;
    // The desktop's languages as locale names, most preferred first.
    [[nodiscard]] virtual std::vector<std::string> locale_names() const = 0;
    // Before the first window: the texts its dialogs show and the spell checker's languages.
    virtual void set_desktop_language(const DesktopLanguage& language) = 0;
    // Called once, before `run`. The core keeps `menu` alive and unchanged until `run` has
    // returned, and no longer: the backend may hold on to it (for the keys it takes and the About
    // panel) until then, and must not read it afterwards.
    virtual void install_menu(const desktop::Menu& menu) = 0;
    virtual std::expected<std::unique_ptr<Window>, std::string> create_window(const window::WindowOptions& options) = 0;
    // Whether another shell of this user already runs, and whether it took over this launch.
    // A system that routes a second launch to the running application itself never hands over.
    // A launch that waits shows a sign within a second, which `show_notice` then turns into
    // its notice.
    virtual HandOver hand_over_launch(const LaunchHandOver& /*launch*/) { return {}; }
    // Shows `notice` in a dialog of its own, before any window exists, and returns once the user
    // has closed it (at once when no dialog can be shown). Needed by a backend that hands over.
    virtual void show_notice(const window::Notice& /*notice*/) {}
    // The machine's graphics as the toolkit sees them; asked before the first web view is
    // made, and answered from what was found the first time.
    [[nodiscard]] virtual window::GraphicsReport graphics() { return {}; }
    // Starts the network side of what start-up is about to load: the website data sessions the
    // windows will use, and the lookups of their hosts. Called once, before the menu and the
    // first window; nothing a page can see depends on it.
    virtual void start_network(const window::NetworkStart&) {}
    // Runs the event loop until `exit`; returns the exit status.
    virtual int run(HostEvents& events) = 0;
    virtual void exit(int status) = 0;
    // Runs `task` on the main thread in a later loop iteration.
    virtual void post(std::function<void()> task) = 0;
    // Runs `task` on the main thread once `delay` has passed, unless the timer it returns has
    // been cancelled or dropped by then.
    virtual Timer start_timer(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// What a backend is told before anything else: who the product is, from the configuration
// record, and the exit status of a run that ended because delivering an event failed.
struct RuntimeSettings {
    std::string identifier;     // reverse-DNS: application id, data directories, icon name
    std::string product_name;   // the name where the desktop reports none
    std::string desktop_entry;  // the Linux desktop entry's id ("<identifier>.desktop")
    int failure_status = 1;
    bool operator==(const RuntimeSettings&) const = default;
};

// The backend of this build (one definition per platform, chosen by CMake).
std::expected<std::unique_ptr<Runtime>, std::string> create_runtime(const RuntimeSettings& settings);

}  // namespace ambrel::platform
