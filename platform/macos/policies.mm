// What the web view asks before it acts: navigations, responses, new windows, script dialogs,
// the open panel, camera and microphone, and the context menu. The core answers; this file
// asks it and carries the answer out. The delegate also reports the main frame's loading.
#include <vector>

#include "desktop/context_menu.hpp"
#include "platform/macos/macos_backend.hpp"

using ambrel::platform::HostEvents;
using ambrel::platform::macos::guarded;
using ambrel::platform::macos::to_ns;
using ambrel::platform::macos::to_utf8;

namespace {

// WebKit's identifiers of its context-menu items (the WKMenuItemIdentifier constants, whose
// values are their names; the highlight item has no public constant).
ambrel::desktop::ContextItem context_item(NSMenuItem* item) {
    using ambrel::desktop::ContextItem;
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

// The address a script message is classified by. The main frame's document: its address. Any
// other frame (the handler is reachable from every frame, and sub-frames get none of the page
// scripts): its own origin, so that a frame is never taken for the page around it; an opaque
// origin (a sandboxed frame) gives an address that is no page's.
std::string sender_address(WKFrameInfo* frame) {
    if (frame.isMainFrame) return to_utf8(frame.request.URL.absoluteString);
    WKSecurityOrigin* origin = frame.securityOrigin;
    if (!origin || origin.protocol.length == 0 || origin.host.length == 0) return "about:blank";
    std::string address = to_utf8(origin.protocol) + "://" + to_utf8(origin.host);
    if (origin.port > 0) address += ":" + std::to_string(origin.port);
    return address + "/";
}

}  // namespace

@interface AmbrelWebViewDelegate ()
- (void)reportLoad:(ambrel::platform::LoadPhase)phase progress:(double)fraction;
- (ambrel::window::ScriptDialogAnswer)answerDialog:(ambrel::window::ScriptDialogKind)kind;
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
    bool is_download = action.shouldPerformDownload;
    bool allow = ambrel::window::allow_without_owner;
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
    bool allow = ambrel::window::allow_without_owner;
    if (HostEvents* events = _link->events()) {
        allow = false;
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

// The main frame's loading, for the progress line.

- (void)reportLoad:(ambrel::platform::LoadPhase)phase progress:(double)fraction {
    HostEvents* events = _link->events();
    if (!events) return;
    // WebKit on macOS shows no error page of its own, so neither commits nor failures matter here.
    ambrel::platform::LoadEvent event;
    event.phase = phase;
    event.fraction = fraction;
    guarded(_link->runtime, [&] { events->on_load_changed(_link->label, event); });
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
    // WebKit asks here only for the view itself: there is no second web view to give a page, so
    // none opens and window.open returns null, whatever a policy would answer.
    return nil;
}

// Script dialogs: none is shown; the answers are the core's.

- (ambrel::window::ScriptDialogAnswer)answerDialog:(ambrel::window::ScriptDialogKind)kind {
    // With no owner left to ask, nothing is confirmed.
    ambrel::window::ScriptDialogAnswer answer;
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
                                  sender_address(message.frameInfo));
    });
}

@end

@interface AmbrelWebView (ContextMenu)
@end

@implementation AmbrelWebView (ContextMenu)

// Items that could only fail here (new windows, downloads) or copy a link that means nothing
// outside the shell leave WebKit's context menu before it opens.
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
    [super willOpenMenu:menu withEvent:event];
    NSArray<NSMenuItem*>* items = menu.itemArray;
    std::vector<ambrel::desktop::ContextItem> kinds;
    for (NSMenuItem* item in items) kinds.push_back(context_item(item));
    const std::vector<bool> keep = ambrel::desktop::filter_context_menu(kinds);
    NSUInteger index = 0;
    for (NSMenuItem* item in items) {
        if (!keep[index++]) [menu removeItem:item];
    }
}

@end
