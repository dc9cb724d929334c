// The macOS backend: AppKit + WebKit. Carries out the core's decisions, makes none.
//
// Objective-C++ with ARC; included only by the .mm files beside it. Every method here runs on
// the main thread, where AppKit and WebKit deliver everything.
#pragma once

#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

#include <dispatch/dispatch.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.hpp"

@class AmbrelApplicationDelegate;
@class AmbrelContainerView;
@class AmbrelCrashBar;
@class AmbrelMenuTarget;
@class AmbrelProgressLine;
@class AmbrelSchemeHandler;
@class AmbrelWebView;
@class AmbrelWebViewDelegate;
@class AmbrelWindowDelegate;

namespace ambrel::platform::macos {

class MacRuntime;

// UTF-8 of an NSString; what UTF-8 cannot hold (an unpaired surrogate) is replaced.
std::string to_utf8(NSString* text);
// The NSString of UTF-8 text. Bytes that are not UTF-8 are read as Latin-1, which is how HTTP
// header bytes are read, so no value turns into nil.
NSString* to_ns(std::string_view text);

// Ends the event loop with the runtime's failure status: a failure while an event was being
// delivered.
void fail(MacRuntime* runtime) noexcept;

// Runs `f` at the edge between AppKit / WebKit and the core. No C++ exception may unwind
// through an Objective-C frame, so it stops here and ends the loop as a failure.
template <typename F>
void guarded(MacRuntime* runtime, F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (...) {
        fail(runtime);
    }
}

// What the native objects of one window or web view call back through. AppKit and WebKit
// may keep those objects a little longer than their C++ owner; the owner clears `runtime`
// when it goes, so a late callback finds nobody to call.
struct Link {
    MacRuntime* runtime = nullptr;
    std::string label;
    [[nodiscard]] HostEvents* events() const;
};

class MacRuntime final : public Runtime {
public:
    explicit MacRuntime(RuntimeSettings settings);
    ~MacRuntime() override;
    MacRuntime(const MacRuntime&) = delete;
    MacRuntime& operator=(const MacRuntime&) = delete;

    [[nodiscard]] std::string display_name() const override;
    [[nodiscard]] std::vector<std::string> locale_names() const override;
    void set_desktop_language(const DesktopLanguage& language) override;
    void install_menu(const desktop::Menu& menu) override;
    std::expected<std::unique_ptr<Window>, std::string> create_window(const window::WindowOptions& options) override;
    void start_network(const window::NetworkStart& start) override;
    int run(HostEvents& events) override;
    void exit(int status) override;
    void post(std::function<void()> task) override;
    Timer start_timer(std::chrono::milliseconds delay, std::function<void()> task) override;

    [[nodiscard]] HostEvents* events() const { return m_events; }
    [[nodiscard]] const RuntimeSettings& settings() const { return m_settings; }
    // 128 + the signal (SIGTERM, SIGINT, SIGHUP) that ended the run through Quit's path, or 0.
    [[nodiscard]] int signal_status() const { return m_signal_status; }

private:
    void stop_loop();
    void end_on_signals();

    RuntimeSettings m_settings;
    AmbrelApplicationDelegate* m_delegate = nil;  // NSApplication holds its delegate weakly
    AmbrelMenuTarget* m_menu_target = nil;        // menu items hold their target weakly
    NSMenu* m_menu = nil;
    HostEvents* m_events = nullptr;
    std::optional<int> m_exit_status;
    bool m_running = false;
    int m_signal_status = 0;
    std::vector<dispatch_source_t> m_signal_sources;
    // Blocks already queued on the main queue check this before touching the runtime.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class MacWebView;

class MacWindow final : public Window {
public:
    MacWindow(MacRuntime& runtime, const window::WindowOptions& options);
    ~MacWindow() override;

    std::expected<std::unique_ptr<WebView>, std::string> create_webview(const WebViewOptions& options) override;
    void show() override;
    void present(const std::string& activation_token) override;
    void close() override;

private:
    MacRuntime& m_runtime;
    std::shared_ptr<Link> m_link;
    NSWindow* m_window = nil;
    AmbrelWindowDelegate* m_delegate = nil;  // NSWindow holds its delegate weakly
    AmbrelContainerView* m_container = nil;
    bool m_visible = true;
    bool m_focus = true;
    bool m_fullscreen = false;  // enters full-screen mode when first shown
};

class MacWebView final : public WebView {
public:
    MacWebView(std::shared_ptr<Link> link, AmbrelWebView* view, AmbrelWebViewDelegate* delegate,
               NSArray<AmbrelSchemeHandler*>* scheme_handlers, WKUserContentController* content,
               NSString* message_handler, AmbrelProgressLine* progress_line, AmbrelCrashBar* crash_bar);
    ~MacWebView() override;

    void evaluate_script(const std::string& script) override;
    void load_url(const std::string& url) override;
    [[nodiscard]] std::string current_url() const override;
    // WKWebView shows no error page of its own: a failed load leaves the page that was there.
    void show_progress_line(std::optional<window::LoadLine> line) override;
    void show_crash_notice(const std::optional<window::CrashNotice>& notice) override;

private:
    std::shared_ptr<Link> m_link;
    AmbrelWebView* m_view = nil;
    AmbrelProgressLine* m_progress_line = nil;
    AmbrelCrashBar* m_crash_bar = nil;
    AmbrelWebViewDelegate* m_delegate = nil;  // WKWebView holds its delegates weakly
    NSArray<AmbrelSchemeHandler*>* m_scheme_handlers = nil;
    WKUserContentController* m_content = nil;
    NSString* m_message_handler = nil;
};

// Brings the application to the front: `activate` from macOS 14, where the older call is
// deprecated, and activation that ignores other applications before it.
void activate_application();

// Creates the web view of a window inside `container` (which it fills) and starts loading.
std::expected<std::unique_ptr<WebView>, std::string> create_webview_in(MacRuntime& runtime, NSWindow* window,
                                                                       NSView* container,
                                                                       const WebViewOptions& options);

// The dragged files, from the file URLs on the pasteboard; empty when the drag holds none.
std::vector<std::string> dragged_paths(id<NSDraggingInfo> info);

}  // namespace ambrel::platform::macos

// The native objects, one file per job: each reaches the core through its owner's link.
using ambrel::platform::macos::Link;

// The thin line along the top edge of the web view while a slow load runs. It lies over the
// page and lets every click through.
@interface AmbrelProgressLine : NSView
@property(nonatomic) double fraction;
// A part that sweeps across, in place of the fraction, while the load has none to show.
@property(nonatomic) BOOL indeterminate;
@end

// The bar over the top of the page whose process died, with the core's message and a button
// that reloads at once.
@interface AmbrelCrashBar : NSView
- (instancetype)initWithFrame:(NSRect)frame link:(std::shared_ptr<Link>)link;
// An empty label leaves the button out.
- (void)showMessage:(NSString*)message reloadNow:(NSString*)reloadNow;
@end

// Answers the requests of one custom scheme through the core.
@interface AmbrelSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithLink:(std::shared_ptr<Link>)link scheme:(std::string)scheme;
// The web view is going: answers still on their way are dropped.
- (void)abandonOpenTasks;
@end

// WKUserContentController keeps its message handlers alive for as long as it lives; through
// this proxy it does not keep the web view's delegate alive.
@interface AmbrelScriptMessageProxy : NSObject <WKScriptMessageHandler>
- (instancetype)initWithTarget:(id<WKScriptMessageHandler>)target;
@end

@interface AmbrelWebViewDelegate : NSObject <WKNavigationDelegate, WKUIDelegate, WKScriptMessageHandler>
- (instancetype)initWithLink:(std::shared_ptr<Link>)link;
@end

// WKWebView reports the page to VoiceOver itself: this subclass overrides none of the
// NSAccessibility methods, so that nothing of the page is hidden from a screen reader.
@interface AmbrelWebView : WKWebView
- (instancetype)initWithFrame:(NSRect)frame
                configuration:(WKWebViewConfiguration*)configuration
                         link:(std::shared_ptr<Link>)link
             acceptFirstMouse:(BOOL)acceptFirstMouse
                     dragDrop:(BOOL)dragDrop;
@end

@interface AmbrelWindowDelegate : NSObject <NSWindowDelegate, NSDraggingDestination>
- (instancetype)initWithLink:(std::shared_ptr<Link>)link;
// The link the window's callbacks reach the core through.
- (Link*)link;
@property(nonatomic, readonly) BOOL closed;
// True while windowShouldClose: waits for the core's answer.
@property(nonatomic, readonly) BOOL deciding;
@property(nonatomic) BOOL closeAccepted;
@end
