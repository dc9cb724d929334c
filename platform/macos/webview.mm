// The web view: made with the core's settings and scripts, scripts evaluated, pages loaded,
// and the progress line and the crash bar drawn over it.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/page_protocol.hpp"
#include "platform/macos/macos_backend.hpp"

using ambrel::platform::HostEvents;
using ambrel::platform::macos::guarded;
using ambrel::platform::macos::to_ns;
using ambrel::platform::macos::to_utf8;

namespace {

constexpr CGFloat progress_line_height = 3;
constexpr CGFloat crash_bar_height = 36;
constexpr CGFloat crash_bar_margin = 12;
// The indeterminate line: a quarter of the width crossing once in this many seconds.
constexpr double sweep_seconds = 1.5;

}  // namespace

@implementation AmbrelProgressLine {
    NSTimer* _sweep;
}

- (void)setFraction:(double)fraction {
    _fraction = fraction;
    self.needsDisplay = YES;
}

- (void)setIndeterminate:(BOOL)indeterminate {
    if (_indeterminate == indeterminate) return;
    _indeterminate = indeterminate;
    [_sweep invalidate];
    _sweep = nil;
    if (indeterminate) {
        __weak AmbrelProgressLine* weak_self = self;
        _sweep = [NSTimer scheduledTimerWithTimeInterval:1.0 / 30
                                                 repeats:YES
                                                   block:^(NSTimer*) {
                                                       weak_self.needsDisplay = YES;
                                                   }];
    }
    self.needsDisplay = YES;
}

- (void)drawRect:(NSRect)dirtyRect {
    [NSColor.controlAccentColor setFill];
    const CGFloat width = NSWidth(self.bounds);
    if (_indeterminate) {
        const CGFloat part = width / 4;
        const double phase = std::fmod(NSDate.timeIntervalSinceReferenceDate, sweep_seconds) / sweep_seconds;
        NSRectFill(NSMakeRect(-part + phase * (width + part), 0, part, NSHeight(self.bounds)));
        return;
    }
    NSRectFill(NSMakeRect(0, 0, width * _fraction, NSHeight(self.bounds)));
}

- (NSView*)hitTest:(NSPoint)point {
    return nil;
}

@end

@interface AmbrelCrashBar ()
// The button's action.
- (void)reloadNow:(id)sender;
@end

@implementation AmbrelCrashBar {
    std::shared_ptr<Link> _link;
    NSTextField* _message;
    NSButton* _button;
}

- (instancetype)initWithFrame:(NSRect)frame link:(std::shared_ptr<Link>)link {
    if ((self = [super initWithFrame:frame])) {
        _link = std::move(link);
        _message = [NSTextField labelWithString:@""];
        _message.autoresizingMask = NSViewWidthSizable | NSViewMinYMargin | NSViewMaxYMargin;
        _button = [NSButton buttonWithTitle:@"" target:self action:@selector(reloadNow:)];
        _button.autoresizingMask = NSViewMinXMargin | NSViewMinYMargin | NSViewMaxYMargin;
        [self addSubview:_message];
        [self addSubview:_button];
    }
    return self;
}

- (void)showMessage:(NSString*)message reloadNow:(NSString*)reloadNow {
    _message.stringValue = message;
    _button.title = reloadNow;
    _button.hidden = reloadNow.length == 0;
    [_message sizeToFit];
    [_button sizeToFit];
    // The button at the right end, the message in the rest, both centred in the bar's height.
    const NSRect bounds = self.bounds;
    CGFloat message_end = NSWidth(bounds) - crash_bar_margin;
    if (!_button.hidden) {
        const NSRect button = _button.frame;
        const CGFloat x = NSWidth(bounds) - crash_bar_margin - NSWidth(button);
        _button.frame = NSMakeRect(x, (NSHeight(bounds) - NSHeight(button)) / 2, NSWidth(button), NSHeight(button));
        message_end = x - crash_bar_margin;
    }
    const CGFloat message_height = NSHeight(_message.frame);
    _message.frame = NSMakeRect(crash_bar_margin, (NSHeight(bounds) - message_height) / 2,
                                std::max<CGFloat>(0, message_end - crash_bar_margin), message_height);
    self.needsDisplay = YES;
}

- (void)reloadNow:(id)sender {
    if (HostEvents* events = _link->events()) guarded(_link->runtime, [&] { events->on_reload_now(_link->label); });
}

- (void)drawRect:(NSRect)dirtyRect {
    // Opaque, so that the frozen page does not show through; a line below it, as under a bar.
    [NSColor.windowBackgroundColor setFill];
    NSRectFill(self.bounds);
    [NSColor.separatorColor setFill];
    NSRectFill(NSMakeRect(0, 0, NSWidth(self.bounds), 1));
}

@end

@implementation AmbrelScriptMessageProxy {
    __weak id<WKScriptMessageHandler> _target;
}

- (instancetype)initWithTarget:(id<WKScriptMessageHandler>)target {
    if ((self = [super init])) _target = target;
    return self;
}

- (void)userContentController:(WKUserContentController*)controller didReceiveScriptMessage:(WKScriptMessage*)message {
    [_target userContentController:controller didReceiveScriptMessage:message];
}

@end

namespace ambrel::platform::macos {

namespace {

WKWebsiteDataStore* data_store_for(const WebViewOptions& options) {
    if (options.incognito) return [WKWebsiteDataStore nonPersistentDataStore];
    if (options.data_store_identifier) {
        if (@available(macOS 14.0, *)) {
            NSUUID* identifier = [[NSUUID alloc] initWithUUIDBytes:options.data_store_identifier->data()];
            return [WKWebsiteDataStore dataStoreForIdentifier:identifier];
        }
    }
    return [WKWebsiteDataStore defaultDataStore];
}

}  // namespace

MacWebView::MacWebView(std::shared_ptr<Link> link, AmbrelWebView* view, AmbrelWebViewDelegate* delegate,
                       NSArray<AmbrelSchemeHandler*>* scheme_handlers, WKUserContentController* content,
                       NSString* message_handler, AmbrelProgressLine* progress_line, AmbrelCrashBar* crash_bar)
    : m_link(std::move(link)),
      m_view(view),
      m_progress_line(progress_line),
      m_crash_bar(crash_bar),
      m_delegate(delegate),
      m_scheme_handlers(scheme_handlers),
      m_content(content),
      m_message_handler(message_handler) {}

MacWebView::~MacWebView() {
    // From here on AppKit and WebKit callbacks reach nobody, and pending answers go nowhere.
    m_link->runtime = nullptr;
    for (AmbrelSchemeHandler* handler in m_scheme_handlers) [handler abandonOpenTasks];
    [m_content removeScriptMessageHandlerForName:m_message_handler];
    [m_view removeObserver:m_delegate forKeyPath:@"estimatedProgress" context:nullptr];
    m_view.navigationDelegate = nil;
    m_view.UIDelegate = nil;
    // WebKit holds its delegates weakly: this object kept the delegate alive until now.
    m_delegate = nil;
    [m_view stopLoading];
    [m_view removeFromSuperview];
    // Its timer would keep it going.
    m_progress_line.indeterminate = NO;
    [m_progress_line removeFromSuperview];
    [m_crash_bar removeFromSuperview];
}

void MacWebView::evaluate_script(const std::string& script) {
    [m_view evaluateJavaScript:to_ns(script) completionHandler:nil];
}

void MacWebView::load_url(const std::string& url) {
    if (NSURL* address = [NSURL URLWithString:to_ns(url)]) [m_view loadRequest:[NSURLRequest requestWithURL:address]];
}

void MacWebView::show_progress_line(std::optional<window::LoadLine> line) {
    m_progress_line.indeterminate = line && line->indeterminate;
    if (line && !line->indeterminate) m_progress_line.fraction = line->fraction;
    m_progress_line.hidden = !line;
}

void MacWebView::show_crash_notice(const std::optional<window::CrashNotice>& notice) {
    if (notice) [m_crash_bar showMessage:to_ns(notice->message) reloadNow:to_ns(notice->reload_now)];
    m_crash_bar.hidden = !notice;
}

std::string MacWebView::current_url() const { return to_utf8(m_view.URL.absoluteString); }

std::expected<std::unique_ptr<WebView>, std::string> create_webview_in(MacRuntime& runtime, NSWindow* window,
                                                                       NSView* container,
                                                                       const WebViewOptions& options) {
    NSURL* first_page = [NSURL URLWithString:to_ns(options.url)];
    if (!first_page) return std::unexpected("failed to create webview: the address " + options.url + " is not a URL");

    auto link = std::make_shared<Link>(Link{.runtime = &runtime, .label = options.label});
    WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
    configuration.websiteDataStore = data_store_for(options);

    NSMutableArray<AmbrelSchemeHandler*>* handlers = [NSMutableArray array];
    for (const auto& scheme : options.schemes) {
        NSString* name = to_ns(scheme);
        // WebKit raises for a scheme it serves itself.
        if ([WKWebView handlesURLScheme:name]) {
            return std::unexpected("failed to create webview: WebKit serves the scheme " + scheme + " itself");
        }
        AmbrelSchemeHandler* handler = [[AmbrelSchemeHandler alloc] initWithLink:link scheme:scheme];
        [configuration setURLSchemeHandler:handler forURLScheme:name];
        [handlers addObject:handler];
    }

    WKUserContentController* content = [[WKUserContentController alloc] init];
    for (const auto& source : options.user_scripts) {
        [content addUserScript:[[WKUserScript alloc] initWithSource:to_ns(source)
                                                      injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                                   forMainFrameOnly:YES]];
    }
    AmbrelWebViewDelegate* delegate = [[AmbrelWebViewDelegate alloc] initWithLink:link];
    NSString* message_handler = to_ns(base::ipc_scheme);
    [content addScriptMessageHandler:[[AmbrelScriptMessageProxy alloc] initWithTarget:delegate] name:message_handler];
    configuration.userContentController = content;

    const ambrel::window::WebViewSettings& wanted = options.settings;
    configuration.preferences.tabFocusesLinks = wanted.tab_focuses_links;
    configuration.preferences.javaScriptCanOpenWindowsAutomatically = wanted.scripts_open_windows;
    configuration.defaultWebpagePreferences.allowsContentJavaScript = wanted.javascript_enabled;
    configuration.mediaTypesRequiringUserActionForPlayback =
        wanted.media_needs_user_gesture ? WKAudiovisualMediaTypeAll : WKAudiovisualMediaTypeNone;
    // Picture-in-picture is on by default in WebKit on macOS, and only private API could
    // change it.

    AmbrelWebView* view = [[AmbrelWebView alloc] initWithFrame:container.bounds
                                                 configuration:configuration
                                                          link:link
                                              acceptFirstMouse:options.accept_first_mouse
                                                      dragDrop:options.drag_drop_enabled];
    view.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    view.navigationDelegate = delegate;
    view.UIDelegate = delegate;
    view.allowsBackForwardNavigationGestures = wanted.back_forward_gestures;
    view.allowsLinkPreview = YES;
    if (@available(macOS 13.3, *)) view.inspectable = wanted.developer_extras;
    if (wanted.user_agent) view.customUserAgent = to_ns(*wanted.user_agent);

    [view addObserver:delegate forKeyPath:@"estimatedProgress" options:NSKeyValueObservingOptionNew context:nullptr];

    // Over the web view's top edge (the container is not flipped: the top is the largest y),
    // staying there as the window changes size.
    const NSRect bounds = container.bounds;
    AmbrelProgressLine* progress_line = [[AmbrelProgressLine alloc]
        initWithFrame:NSMakeRect(0, NSHeight(bounds) - progress_line_height, NSWidth(bounds), progress_line_height)];
    progress_line.autoresizingMask = NSViewWidthSizable | NSViewMinYMargin;
    progress_line.hidden = YES;
    AmbrelCrashBar* crash_bar = [[AmbrelCrashBar alloc]
        initWithFrame:NSMakeRect(0, NSHeight(bounds) - crash_bar_height, NSWidth(bounds), crash_bar_height)
                 link:link];
    crash_bar.autoresizingMask = NSViewWidthSizable | NSViewMinYMargin;
    crash_bar.hidden = YES;

    // The line over the bar, the bar over the page.
    [container addSubview:view];
    [container addSubview:crash_bar];
    [container addSubview:progress_line];
    [window makeFirstResponder:view];
    [view loadRequest:[NSURLRequest requestWithURL:first_page]];
    activate_application();
    return std::make_unique<MacWebView>(std::move(link), view, delegate, handlers, content, message_handler,
                                        progress_line, crash_bar);
}

}  // namespace ambrel::platform::macos
