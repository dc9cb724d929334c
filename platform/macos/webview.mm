#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include <dispatch/dispatch.h>

#include "desktop/context_menu.hpp"
#include "platform/macos/macos_backend.hpp"

using ambrel::HttpRequest;
using ambrel::HttpResponse;
using ambrel::platform::DragEvent;
using ambrel::platform::DragPhase;
using ambrel::platform::HostEvents;
using ambrel::platform::macos::guarded;
using ambrel::platform::macos::Link;
using ambrel::platform::macos::to_ns;
using ambrel::platform::macos::to_utf8;

namespace {

// The dragged files, from the file URLs on the pasteboard; empty when the drag holds none.
std::vector<std::string> dragged_paths(id<NSDraggingInfo> info) {
    std::vector<std::string> paths;
    NSArray* urls = [info.draggingPasteboard readObjectsForClasses:@[ [NSURL class] ]
                                                           options:@{
                                                               NSPasteboardURLReadingFileURLsOnlyKey : @YES
                                                           }];
    for (NSURL* url in urls) {
        if (NSString* path = url.path) paths.push_back(to_utf8(path));
    }
    return paths;
}

HttpRequest read_request(NSURLRequest* request) {
    HttpRequest out;
    out.method = request.HTTPMethod ? to_utf8(request.HTTPMethod) : std::string("GET");
    out.url = to_utf8(request.URL.absoluteString);
    NSDictionary<NSString*, NSString*>* fields = request.allHTTPHeaderFields;
    for (NSString* name in fields) out.headers.add(to_utf8(name), to_utf8(fields[name]));
    if (NSData* body = request.HTTPBody) {
        out.body.assign(static_cast<const char*>(body.bytes), body.length);
    } else if (NSInputStream* stream = request.HTTPBodyStream) {
        // WebKit hands some bodies (blobs, large ones) over as a stream instead.
        std::array<std::uint8_t, 16 * 1024> buffer{};
        [stream open];
        NSInteger n = 0;
        while ((n = [stream read:buffer.data() maxLength:buffer.size()]) > 0) {
            out.body.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        }
        [stream close];
    }
    return out;
}

void answer_task(id<WKURLSchemeTask> task, const HttpResponse& response) {
    NSMutableDictionary<NSString*, NSString*>* fields = [NSMutableDictionary dictionary];
    for (const auto& [name, value] : response.headers.entries()) {
        NSString* key = to_ns(name);
        NSString* text = to_ns(value);
        // The response takes one value per name; repeated headers join as HTTP allows.
        NSString* earlier = fields[key];
        fields[key] = earlier ? [[earlier stringByAppendingString:@", "] stringByAppendingString:text] : text;
    }
    NSHTTPURLResponse* native = [[NSHTTPURLResponse alloc] initWithURL:task.request.URL
                                                            statusCode:response.status
                                                           HTTPVersion:@"HTTP/1.1"
                                                          headerFields:fields];
    @try {
        if (!native) {
            // A task left unanswered stays pending in the page for ever: it fails instead.
            [task didFailWithError:[NSError errorWithDomain:NSURLErrorDomain
                                                       code:NSURLErrorBadServerResponse
                                                   userInfo:@{
                                                       NSLocalizedDescriptionKey : @"the response could not be built"
                                                   }]];
            return;
        }
        [task didReceiveResponse:native];
        if (!response.body.empty()) {
            [task didReceiveData:[NSData dataWithBytes:response.body.data() length:response.body.size()]];
        }
        [task didFinish];
    } @catch (NSException* exception) {
        // WebKit raises for a task that ended without a stop message (its web view went
        // away first); the answer has nowhere to go.
    }
}

std::int64_t cut(double value) { return static_cast<std::int64_t>(std::trunc(value)); }

// WebKit's identifiers of its context-menu items (the WKMenuItemIdentifier constants, whose
// values are their names; the highlight item has no public constant).
ambrel::menu::ContextItem context_item(NSMenuItem* item) {
    using ambrel::menu::ContextItem;
    if (item.separatorItem) return ContextItem::separator;
    static const std::pair<NSString*, ContextItem> known[] = {
        {@"WKMenuItemIdentifierOpenLink", ContextItem::open_link},
        {@"WKMenuItemIdentifierOpenLinkInNewWindow", ContextItem::open_link_in_new_window},
        {@"WKMenuItemIdentifierDownloadLinkedFile", ContextItem::download_linked_file},
        {@"WKMenuItemIdentifierCopyLink", ContextItem::copy_link},
        {@"WKMenuItemIdentifierCopyLinkWithHighlight", ContextItem::copy_link_with_highlight},
        {@"WKMenuItemIdentifierOpenImageInNewWindow", ContextItem::open_image_in_new_window},
        {@"WKMenuItemIdentifierDownloadImage", ContextItem::save_image},
        {@"WKMenuItemIdentifierCopyImage", ContextItem::copy_image},
        {@"WKMenuItemIdentifierOpenMediaInNewWindow", ContextItem::open_media_in_new_window},
        {@"WKMenuItemIdentifierDownloadMediaFile", ContextItem::download_media},
        {@"WKMenuItemIdentifierOpenFrameInNewWindow", ContextItem::open_frame_in_new_window},
    };
    NSString* identifier = item.identifier;
    if (!identifier) return ContextItem::other;
    for (const auto& [name, kind] : known) {
        if ([identifier isEqual:name]) return kind;
    }
    return ContextItem::other;
}

constexpr CGFloat progress_line_height = 3;

}  // namespace

// The thin line along the top edge of the web view while a slow load runs. It lies over the
// page and lets every click through.
@interface AmbrelProgressLine : NSView
@property(nonatomic) double fraction;
@end

@implementation AmbrelProgressLine

- (void)setFraction:(double)fraction {
    _fraction = fraction;
    self.needsDisplay = YES;
}

- (void)drawRect:(NSRect)dirtyRect {
    [NSColor.controlAccentColor setFill];
    NSRectFill(NSMakeRect(0, 0, NSWidth(self.bounds) * _fraction, NSHeight(self.bounds)));
}

- (NSView*)hitTest:(NSPoint)point {
    return nil;
}

@end

// Answers the requests of one custom scheme through the core.
@interface AmbrelSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithLink:(std::shared_ptr<Link>)link scheme:(std::string)scheme;
// The web view is going: answers still on their way are dropped.
- (void)abandonOpenTasks;
@end

@implementation AmbrelSchemeHandler {
    std::shared_ptr<Link> _link;
    std::string _scheme;
    // Tasks WebKit has started and neither stopped nor had answered. Answering a stopped task
    // raises in WebKit, so an answer goes out only for a task taken out of this set.
    std::mutex _lock;
    NSMutableSet<id<WKURLSchemeTask>>* _open;
}

- (instancetype)initWithLink:(std::shared_ptr<Link>)link scheme:(std::string)scheme {
    if ((self = [super init])) {
        _link = std::move(link);
        _scheme = std::move(scheme);
        _open = [NSMutableSet set];
    }
    return self;
}

- (BOOL)takeOpenTask:(id<WKURLSchemeTask>)task {
    std::lock_guard guard(_lock);
    if (![_open containsObject:task]) return NO;
    [_open removeObject:task];
    return YES;
}

- (void)abandonOpenTasks {
    std::lock_guard guard(_lock);
    [_open removeAllObjects];
}

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
    HostEvents* events = _link->events();
    if (!events) return;
    __weak AmbrelSchemeHandler* weakSelf = self;
    guarded(_link->runtime, [&] {
        {
            std::lock_guard guard(_lock);
            [_open addObject:task];
        }
        ambrel::platform::Responder respond = [weakSelf, task](HttpResponse response) {
            auto deliver = [weakSelf, task, response = std::move(response)] {
                AmbrelSchemeHandler* handler = weakSelf;
                // Taken out of the set once: a second answer, or one after a stop, does nothing.
                if (handler && [handler takeOpenTask:task]) answer_task(task, response);
            };
            if ([NSThread isMainThread]) {
                deliver();
            } else {
                dispatch_async(dispatch_get_main_queue(), ^{
                    guarded(nullptr, deliver);
                });
            }
        };
        events->on_scheme_request(_link->label, _scheme, read_request(task.request), std::move(respond));
    });
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
    guarded(_link->runtime, [&] {
        std::lock_guard guard(_lock);
        [_open removeObject:task];
    });
}

@end

// WKUserContentController keeps its message handlers alive for as long as it lives; through
// this proxy it does not keep the web view's delegate alive.
@interface AmbrelScriptMessageProxy : NSObject <WKScriptMessageHandler>
- (instancetype)initWithTarget:(id<WKScriptMessageHandler>)target;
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

@interface AmbrelWebViewDelegate : NSObject <WKNavigationDelegate, WKUIDelegate, WKScriptMessageHandler>
- (instancetype)initWithLink:(std::shared_ptr<Link>)link;
@property(nonatomic, copy) NSURL* firstPage;
// A page has committed in this web view; until then there is nothing for reload to load again.
@property(nonatomic, readonly) BOOL committedPage;
@end

@implementation AmbrelWebViewDelegate {
    std::shared_ptr<Link> _link;
}

- (instancetype)initWithLink:(std::shared_ptr<Link>)link {
    if ((self = [super init])) _link = std::move(link);
    return self;
}

// --- WKNavigationDelegate ---

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
    bool is_download = false;
    if (@available(macOS 11.3, *)) is_download = action.shouldPerformDownload;
    bool allow = true;
    if (HostEvents* events = _link->events()) {
        allow = false;
        guarded(_link->runtime, [&] {
            const ambrel::platform::NavigationAction plain{
                .url = to_utf8(action.request.URL.absoluteString),
                .is_download = is_download,
                .main_frame = action.targetFrame != nil && action.targetFrame.mainFrame,
            };
            allow = events->allow_navigation(_link->label, plain);
        });
    }
    decisionHandler(allow ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)response
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
    bool allow = false;
    if (HostEvents* events = _link->events()) {
        guarded(_link->runtime, [&] {
            NSURLResponse* native = response.response;
            std::optional<std::string> disposition;
            if ([native isKindOfClass:[NSHTTPURLResponse class]]) {
                NSString* value =
                    [static_cast<NSHTTPURLResponse*>(native) valueForHTTPHeaderField:@"Content-Disposition"];
                if (value) disposition = to_utf8(value);
            }
            const ambrel::window::ResponseInfo plain{
                .url = to_utf8(native.URL.absoluteString),
                .content_disposition = std::move(disposition),
                .main_frame = response.forMainFrame != NO,
            };
            allow = events->allow_response(_link->label, plain);
        });
    }
    // Never WKNavigationResponsePolicyDownload: nothing is ever saved.
    decisionHandler(allow ? WKNavigationResponsePolicyAllow : WKNavigationResponsePolicyCancel);
}

- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation {
    _committedPage = YES;
}

// The main frame's loading, for the progress line.

- (void)reportLoad:(ambrel::platform::LoadPhase)phase progress:(double)fraction {
    HostEvents* events = _link->events();
    if (!events) return;
    guarded(_link->runtime, [&] {
        events->on_load_changed(_link->label, ambrel::platform::LoadEvent{.phase = phase, .fraction = fraction});
    });
}

- (void)webView:(WKWebView*)webView didStartProvisionalNavigation:(WKNavigation*)navigation {
    [self reportLoad:ambrel::platform::LoadPhase::started progress:webView.estimatedProgress];
}

- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
    [self reportLoad:ambrel::platform::LoadPhase::finished progress:1];
}

- (void)webView:(WKWebView*)webView didFailNavigation:(WKNavigation*)navigation withError:(NSError*)error {
    [self reportLoad:ambrel::platform::LoadPhase::finished progress:1];
}

- (void)webView:(WKWebView*)webView didFailProvisionalNavigation:(WKNavigation*)navigation withError:(NSError*)error {
    [self reportLoad:ambrel::platform::LoadPhase::finished progress:1];
}

// Key-value observation of the web view's estimatedProgress.
- (void)observeValueForKeyPath:(NSString*)keyPath
                      ofObject:(id)object
                        change:(NSDictionary<NSKeyValueChangeKey, id>*)change
                       context:(void*)context {
    if (![object isKindOfClass:[WKWebView class]]) return;
    WKWebView* view = object;
    if (view.loading) [self reportLoad:ambrel::platform::LoadPhase::progress progress:view.estimatedProgress];
}

- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
    HostEvents* events = _link->events();
    if (!events) return;
    guarded(_link->runtime, [&] { events->on_content_process_terminated(_link->label); });
}

// --- WKUIDelegate ---

- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* URLs))completionHandler {
    NSOpenPanel* panel = [NSOpenPanel openPanel];
    panel.canChooseFiles = YES;
    panel.canChooseDirectories = parameters.allowsDirectories;
    panel.allowsMultipleSelection = parameters.allowsMultipleSelection;
    // No type filter: the element's accept list is not applied.
    if ([panel runModal] == NSModalResponseOK) {
        completionHandler(panel.URLs);
    } else {
        completionHandler(nil);
    }
}

- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:(void (^)(WKPermissionDecision))decisionHandler API_AVAILABLE(macos(12.0)) {
    // The user decides, in WebKit's own prompt naming the origin.
    decisionHandler(WKPermissionDecisionPrompt);
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
    // This backend opens no second window whatever the answer; asking keeps the decision in
    // one place. A refused request makes window.open return null.
    if (HostEvents* events = _link->events()) {
        guarded(_link->runtime,
                [&] { (void)events->allow_new_window(_link->label, to_utf8(action.request.URL.absoluteString)); });
    }
    return nil;
}

// Script dialogs: none is shown; the answers are the core's.

- (ambrel::window::ScriptDialogAnswer)answerDialog:(ambrel::window::ScriptDialogKind)kind {
    auto answer = ambrel::window::answer_script_dialog(kind);
    if (HostEvents* events = _link->events()) {
        guarded(_link->runtime, [&] { answer = events->answer_script_dialog(_link->label, kind); });
    }
    return answer;
}

- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler {
    [self answerDialog:ambrel::window::ScriptDialogKind::alert];
    completionHandler();
}

- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler {
    completionHandler([self answerDialog:ambrel::window::ScriptDialogKind::confirm].confirmed ? YES : NO);
}

- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* result))completionHandler {
    const auto answer = [self answerDialog:ambrel::window::ScriptDialogKind::prompt];
    completionHandler(answer.text ? to_ns(*answer.text) : nil);
}

// --- WKScriptMessageHandler ---

- (void)userContentController:(WKUserContentController*)controller didReceiveScriptMessage:(WKScriptMessage*)message {
    HostEvents* events = _link->events();
    if (!events) return;
    // Calls are posted as strings; anything else is not a call.
    if (![message.body isKindOfClass:[NSString class]]) return;
    guarded(_link->runtime, [&] {
        events->on_script_message(_link->label, to_utf8(static_cast<NSString*>(message.body)),
                                  to_utf8(message.frameInfo.request.URL.absoluteString));
    });
}

@end

@interface AmbrelWebView : WKWebView
- (instancetype)initWithFrame:(NSRect)frame
                configuration:(WKWebViewConfiguration*)configuration
                         link:(std::shared_ptr<Link>)link
             acceptFirstMouse:(BOOL)acceptFirstMouse
                     dragDrop:(BOOL)dragDrop;
@end

@implementation AmbrelWebView {
    std::shared_ptr<Link> _link;
    BOOL _acceptFirstMouse;
    BOOL _dragDrop;
}

- (instancetype)initWithFrame:(NSRect)frame
                configuration:(WKWebViewConfiguration*)configuration
                         link:(std::shared_ptr<Link>)link
             acceptFirstMouse:(BOOL)acceptFirstMouse
                     dragDrop:(BOOL)dragDrop {
    if ((self = [super initWithFrame:frame configuration:configuration])) {
        _link = std::move(link);
        _acceptFirstMouse = acceptFirstMouse;
        _dragDrop = dragDrop;
    }
    return self;
}

- (BOOL)performKeyEquivalent:(NSEvent*)event {
    // The page sees Command keys first and may cancel them; what it leaves, WebKit hands back
    // and AppKit offers to the menu in its usual order.
    return [super performKeyEquivalent:event];
}

- (BOOL)acceptsFirstMouse:(NSEvent*)event {
    return _acceptFirstMouse;
}

// A window point in this view's coordinates, y counted from the top edge.
- (NSPoint)pointFromTop:(NSPoint)windowPoint {
    NSPoint local = [self convertPoint:windowPoint fromView:nil];
    if (!self.flipped) local.y = NSHeight(self.bounds) - local.y;
    return local;
}

- (void)reportDrag:(DragPhase)phase info:(id<NSDraggingInfo>)info {
    HostEvents* events = _link->events();
    if (!events) return;
    const NSPoint point = info ? [self pointFromTop:info.draggingLocation] : NSZeroPoint;
    guarded(_link->runtime, [&] {
        DragEvent event;
        event.phase = phase;
        if (info) {
            event.paths = dragged_paths(info);
            event.x = cut(point.x);
            event.y = cut(point.y);
        }
        events->on_drag(_link->label, event);
    });
}

// Drags over the web view are the shell's at every phase; WebKit, and so the page, sees none.

- (NSDragOperation)draggingEntered:(id<NSDraggingInfo>)sender {
    if (!_dragDrop) return [super draggingEntered:sender];
    [self reportDrag:DragPhase::enter info:sender];
    return NSDragOperationCopy;
}

- (NSDragOperation)draggingUpdated:(id<NSDraggingInfo>)sender {
    if (!_dragDrop) return [super draggingUpdated:sender];
    [self reportDrag:DragPhase::over info:sender];
    return NSDragOperationCopy;
}

- (BOOL)performDragOperation:(id<NSDraggingInfo>)sender {
    if (!_dragDrop) return [super performDragOperation:sender];
    [self reportDrag:DragPhase::drop info:sender];
    // Taken, so the dragged icon does not slide back.
    return YES;
}

- (void)draggingExited:(id<NSDraggingInfo>)sender {
    if (!_dragDrop) {
        [super draggingExited:sender];
        return;
    }
    [self reportDrag:DragPhase::leave info:sender];
}

// The back (3) and forward (4) buttons become page events (WebKit itself would not move in
// the page's history for them); true when the event was one of them.
- (BOOL)reportExtraButton:(NSEvent*)event press:(bool)press {
    const NSInteger number = event.buttonNumber;
    if (number != 3 && number != 4) return NO;
    HostEvents* events = _link->events();
    if (!events) return YES;
    const NSPoint point = [self pointFromTop:event.locationInWindow];
    const NSEventModifierFlags flags = event.modifierFlags;
    const ambrel::platform::ExtraMouseButtonEvent plain{
        .press = press,
        .button = static_cast<int>(number),
        .x = point.x,
        .y = point.y,
        .buttons = static_cast<std::uint32_t>(NSEvent.pressedMouseButtons),
        .click_count = static_cast<int>(event.clickCount),
        .ctrl = (flags & NSEventModifierFlagControl) != 0,
        .meta = (flags & NSEventModifierFlagCommand) != 0,
        .shift = (flags & NSEventModifierFlagShift) != 0,
        .alt = (flags & NSEventModifierFlagOption) != 0,
    };
    guarded(_link->runtime, [&] { events->on_extra_mouse_button(_link->label, plain); });
    return YES;
}

// Items that could only fail here (new windows, downloads) or copy a link that means nothing
// outside the shell leave WebKit's context menu before it opens.
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
    [super willOpenMenu:menu withEvent:event];
    NSArray<NSMenuItem*>* items = menu.itemArray;
    std::vector<ambrel::menu::ContextItem> kinds;
    for (NSMenuItem* item in items) kinds.push_back(context_item(item));
    const std::vector<bool> keep = ambrel::menu::filter_context_menu(kinds);
    NSUInteger index = 0;
    for (NSMenuItem* item in items) {
        if (!keep[index++]) [menu removeItem:item];
    }
}

- (void)otherMouseDown:(NSEvent*)event {
    if (![self reportExtraButton:event press:true]) [super mouseDown:event];
}

- (void)otherMouseUp:(NSEvent*)event {
    if (![self reportExtraButton:event press:false]) [super mouseUp:event];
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

std::expected<std::string, std::string> script_result(id result, NSError* error) {
    if (error) {
        // WebKit's description only says that an exception occurred; the page's message is in
        // the user info, under a key WebKit names in no public header.
        id message = error.userInfo[@"WKJavaScriptExceptionMessage"];
        if ([message isKindOfClass:[NSString class]]) return std::unexpected(to_utf8(static_cast<NSString*>(message)));
        return std::unexpected(to_utf8(error.localizedDescription));
    }
    // undefined arrives as nil.
    if (!result) return std::string("null");
    // NSJSONSerialization raises, rather than failing, for a value it cannot write (a date).
    if (![NSJSONSerialization isValidJSONObject:@[ result ]]) {
        return std::unexpected(std::string("the result has no JSON form"));
    }
    NSError* json_error = nil;
    NSData* json = [NSJSONSerialization dataWithJSONObject:result
                                                   options:NSJSONWritingFragmentsAllowed
                                                     error:&json_error];
    if (!json) return std::unexpected(to_utf8(json_error.localizedDescription));
    return std::string(static_cast<const char*>(json.bytes), json.length);
}

}  // namespace

MacWebView::MacWebView(std::shared_ptr<Link> link, AmbrelWebView* view, AmbrelWebViewDelegate* delegate,
                       NSArray<AmbrelSchemeHandler*>* scheme_handlers, WKUserContentController* content,
                       NSString* message_handler, AmbrelProgressLine* progress_line)
    : m_link(std::move(link)),
      m_view(view),
      m_progress_line(progress_line),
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
    [m_progress_line removeFromSuperview];
}

void MacWebView::evaluate_script(const std::string& script) {
    [m_view evaluateJavaScript:to_ns(script) completionHandler:nil];
}

void MacWebView::evaluate_script(const std::string& script,
                                 std::function<void(std::expected<std::string, std::string>)> done) {
    auto callback = std::make_shared<std::function<void(std::expected<std::string, std::string>)>>(std::move(done));
    std::shared_ptr<Link> link = m_link;
    [m_view evaluateJavaScript:to_ns(script)
             completionHandler:^(id result, NSError* error) {
                 guarded(link->runtime, [&] { (*callback)(script_result(result, error)); });
             }];
}

void MacWebView::load_url(const std::string& url) {
    if (NSURL* address = [NSURL URLWithString:to_ns(url)]) [m_view loadRequest:[NSURLRequest requestWithURL:address]];
}

void MacWebView::reload() {
    // WebKit's reload does nothing while no page has committed (the content process crashed
    // during the first load): the first page is loaded then.
    if (!m_delegate.committedPage && m_delegate.firstPage) {
        [m_view loadRequest:[NSURLRequest requestWithURL:m_delegate.firstPage]];
        return;
    }
    [m_view reload];
}

void MacWebView::show_progress_line(std::optional<double> fraction) {
    if (fraction) m_progress_line.fraction = *fraction;
    m_progress_line.hidden = !fraction;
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
    delegate.firstPage = first_page;
    NSString* message_handler = to_ns(options.message_handler);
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

    [container addSubview:view];
    [container addSubview:progress_line];
    [window makeFirstResponder:view];
    [view loadRequest:[NSURLRequest requestWithURL:first_page]];
    activate_application();
    return std::make_unique<MacWebView>(std::move(link), view, delegate, handlers, content, message_handler,
                                        progress_line);
}

}  // namespace ambrel::platform::macos
