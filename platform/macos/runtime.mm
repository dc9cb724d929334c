// The application and its event loop: the application delegate, the loop and its queued
// tasks, and the string conversions every file here uses.
#include "platform/macos/macos_backend.hpp"

#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <netdb.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>

using ambrel::platform::macos::MacRuntime;

@interface AmbrelApplicationDelegate : NSObject <NSApplicationDelegate>
@property(nonatomic) MacRuntime* runtime;
@end

@implementation AmbrelApplicationDelegate

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
    [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
    for (NSWindow* window in NSApp.windows) {
        if (window.visible) [window makeKeyAndOrderFront:nil];
    }
    // At launch the application comes to the front, ignoring other applications, on every
    // version. From macOS 14 on, -activate is only a request that the active application may
    // decline, so a launch from a terminal or a script would leave the window behind it; Apple
    // marks -activateIgnoringOtherApps: deprecated there (no warning below that deployment
    // target) but it still brings the application forward.
    [NSApp activateIgnoringOtherApps:YES];
    // The loop's first iteration: the configured windows are created now.
    MacRuntime* runtime = self.runtime;
    if (!runtime || !runtime->events()) return;
    ambrel::platform::macos::guarded(runtime, [&] { runtime->events()->on_ready(); });
}

- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
    MacRuntime* runtime = self.runtime;
    if (!runtime || !runtime->events()) return flag;
    bool reopen = flag;
    ambrel::platform::macos::guarded(runtime, [&] { reopen = runtime->events()->on_reopen(flag); });
    return reopen ? YES : NO;
}

- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app {
    // Without this answer AppKit writes a warning about restorable state to standard error at
    // every launch from macOS 14 on.
    return YES;
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
    // Nothing holds Quit back.
    return NSTerminateNow;
}

- (void)applicationWillTerminate:(NSNotification*)notification {
    // AppKit ends the process when this returns, without going back through the loop, so the
    // exit event has to be delivered here.
    MacRuntime* runtime = self.runtime;
    if (!runtime || !runtime->events()) return;
    ambrel::platform::macos::guarded(runtime, [&] { runtime->events()->on_terminate(); });
    // Ended by a signal: the status says so, as it does on the other desktops.
    if (runtime->signal_status() != 0) std::exit(runtime->signal_status());
}

@end

namespace ambrel::platform::macos {

std::string to_utf8(NSString* text) {
    if (!text) return {};
    NSData* data = [text dataUsingEncoding:NSUTF8StringEncoding allowLossyConversion:YES];
    if (!data) return {};
    return std::string(static_cast<const char*>(data.bytes), data.length);
}

NSString* to_ns(std::string_view text) {
    NSString* utf8 = [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
    if (utf8) return utf8;
    return [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSISOLatin1StringEncoding];
}

void fail(MacRuntime* runtime) noexcept {
    if (runtime) runtime->exit(runtime->settings().failure_status);
}

HostEvents* Link::events() const { return runtime ? runtime->events() : nullptr; }

void activate_application() {
    if (@available(macOS 14.0, *)) {
        [NSApp activate];
    } else {
        [NSApp activateIgnoringOtherApps:YES];
    }
}

MacRuntime::MacRuntime(RuntimeSettings settings) : m_settings(std::move(settings)) {
    // The bundle's Info.plist gives the identity AppKit uses; the settings carry the same.
    [NSApplication sharedApplication];
    // One window, no tabs: otherwise AppKit adds "Show Tab Bar" and its companions to the menus.
    NSWindow.allowsAutomaticWindowTabbing = NO;
    m_delegate = [[AmbrelApplicationDelegate alloc] init];
    m_delegate.runtime = this;
    NSApp.delegate = m_delegate;
}

MacRuntime::~MacRuntime() {
    m_alive.reset();
    for (dispatch_source_t source : m_signal_sources) dispatch_source_cancel(source);
    m_delegate.runtime = nullptr;
    if (NSApp.delegate == m_delegate) NSApp.delegate = nil;
}

std::string MacRuntime::display_name() const { return to_utf8(NSRunningApplication.currentApplication.localizedName); }

std::vector<std::string> MacRuntime::locale_names() const {
    std::vector<std::string> names;
    for (NSString* language in NSLocale.preferredLanguages) names.push_back(to_utf8(language));
    return names;
}

void MacRuntime::set_desktop_language(const DesktopLanguage&) {
    // AppKit and WebKit write every text this backend shows (open panel, about panel, the
    // engine's prompts) in the user's language themselves. Spelling is the system checker's,
    // which follows the user's languages; WebKit checks text fields as the user types when
    // this default is on, and a user's own choice (the context menu's spelling item) stays.
    [NSUserDefaults.standardUserDefaults registerDefaults:@{@"WebContinuousSpellCheckingEnabled" : @YES}];
}

std::expected<std::unique_ptr<Window>, std::string> MacRuntime::create_window(const window::WindowOptions& options) {
    // macOS windows carry no icon of their own (options.icon): the Dock shows the bundle's.
    return std::make_unique<MacWindow>(*this, options);
}

void MacRuntime::start_network(const window::NetworkStart& start) {
    // WebKit's network process resolves names through the system's resolver, whose cache every
    // process shares: a lookup made now, off the main thread, leaves the answer waiting for the
    // page's first request. WKWebView has no public call that prefetches a name or starts its
    // network process early. (Nor one that chooses a compositing path: graphics() keeps the
    // engine's default, which a Mac's GPU serves.)
    for (const auto& host : start.hosts) {
        std::string name = host;
        dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), ^{
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0) freeaddrinfo(found);
        });
    }
}

void MacRuntime::end_on_signals() {
    // A logout, a shutdown or a closed terminal ends the shell as Quit does, so the engine
    // finishes its writes. The signals are taken from their default action and delivered on
    // the main queue instead.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        std::signal(signal_number, SIG_IGN);
        dispatch_source_t source = dispatch_source_create(
            DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signal_number), 0, dispatch_get_main_queue());
        std::weak_ptr<bool> alive = m_alive;
        dispatch_source_set_event_handler(source, ^{
            if (alive.expired()) return;
            if (m_signal_status == 0) m_signal_status = 128 + signal_number;
            [NSApp terminate:nil];
        });
        dispatch_resume(source);
        m_signal_sources.push_back(source);
    }
}

int MacRuntime::run(HostEvents& events) {
    m_events = &events;
    if (m_signal_sources.empty()) end_on_signals();
    if (!m_exit_status) {
        m_running = true;
        [NSApp run];
        m_running = false;
    }
    m_events = nullptr;
    return m_exit_status.value_or(0);
}

void MacRuntime::exit(int status) {
    // The first request decides, so a failure is not turned into success by a later close.
    if (m_exit_status) return;
    m_exit_status = status;
    if (m_running) stop_loop();
}

void MacRuntime::stop_loop() {
    std::weak_ptr<bool> alive = m_alive;
    // stop: only ends a loop that is already turning; asked for while the application is still
    // launching (the ready event failed) it would be lost. Queued, it runs inside the loop.
    dispatch_async(dispatch_get_main_queue(), ^{
        if (alive.expired()) return;
        [NSApp stop:nil];
        // stop: takes effect after the next event, so one is posted.
        NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                           location:NSZeroPoint
                                      modifierFlags:0
                                          timestamp:0
                                       windowNumber:0
                                            context:nil
                                            subtype:0
                                              data1:0
                                              data2:0];
        [NSApp postEvent:wake atStart:YES];
    });
}

void MacRuntime::post(std::function<void()> task) {
    auto shared = std::make_shared<std::function<void()>>(std::move(task));
    std::weak_ptr<bool> alive = m_alive;
    MacRuntime* self = this;
    dispatch_async(dispatch_get_main_queue(), ^{
        if (alive.expired()) return;
        guarded(self, [&] { (*shared)(); });
    });
}

Timer MacRuntime::start_timer(std::chrono::milliseconds delay, std::function<void()> task) {
    // Emptied by a cancel: the block then finds nothing to run.
    auto shared = std::make_shared<std::function<void()>>(std::move(task));
    std::weak_ptr<bool> alive = m_alive;
    MacRuntime* self = this;
    dispatch_after(
        dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(delay.count()) * static_cast<int64_t>(NSEC_PER_MSEC)),
        dispatch_get_main_queue(), ^{
            if (alive.expired() || !*shared) return;
            auto run = std::exchange(*shared, nullptr);
            guarded(self, [&] { run(); });
        });
    return Timer([shared] { *shared = nullptr; });
}

}  // namespace ambrel::platform::macos

namespace ambrel::platform {

std::expected<std::unique_ptr<Runtime>, std::string> create_runtime(const RuntimeSettings& settings) {
    // AppKit's shared application belongs to the main thread.
    if (![NSThread isMainThread]) {
        return std::unexpected(std::string("the event loop must be created on the main thread"));
    }
    return std::make_unique<macos::MacRuntime>(settings);
}

}  // namespace ambrel::platform
