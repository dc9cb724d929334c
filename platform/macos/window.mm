#include "platform/macos/macos_backend.hpp"
#include "window/button_geometry.hpp"

using ambrel::platform::macos::Link;
using ambrel::window::ButtonPosition;

@implementation AmbrelWindowDelegate {
    std::shared_ptr<Link> _link;
}

- (instancetype)initWithLink:(std::shared_ptr<Link>)link {
    if ((self = [super init])) _link = std::move(link);
    return self;
}

- (Link*)link {
    return _link.get();
}

- (BOOL)windowShouldClose:(NSWindow*)sender {
    ambrel::platform::HostEvents* events = _link->events();
    if (!events) return YES;
    // The core decides; when it lets the window go, AppKit closes it as this returns YES.
    // Closing it from in here and answering NO would make AppKit play the alert sound it plays
    // for a refused close.
    _deciding = YES;
    _closeAccepted = NO;
    ambrel::platform::macos::guarded(_link->runtime, [&] { events->on_close_requested(_link->label); });
    _deciding = NO;
    return _closeAccepted;
}

- (void)windowWillClose:(NSNotification*)notification {
    if (_closed) return;
    _closed = YES;
    ambrel::platform::macos::MacRuntime* runtime = _link->runtime;
    if (!runtime) return;
    // The core releases the window in answer, so it hears of it once this call has returned.
    ambrel::platform::macos::guarded(runtime, [&] {
        runtime->post([runtime, label = _link->label] {
            if (auto* events = runtime->events()) events->on_window_destroyed(label);
        });
    });
}

@end

// The window's content view. It holds the web view, takes the keys the web view leaves, and
// keeps the window buttons where the window entry puts them.
@interface AmbrelContainerView : NSView
- (void)setButtonPosition:(ButtonPosition)position;
- (void)placeWindowButtons:(ButtonPosition)position;
@end

@implementation AmbrelContainerView {
    std::optional<ButtonPosition> _buttonPosition;
}

- (void)setButtonPosition:(ButtonPosition)position {
    _buttonPosition = position;
    self.needsDisplay = YES;
}

- (void)keyDown:(NSEvent*)event {
    // Offered to the menu once more, then dropped: passing it on would end in NSApplication's
    // alert sound for an unhandled key.
    [NSApp.mainMenu performKeyEquivalent:event];
}

- (void)drawRect:(NSRect)dirtyRect {
    [super drawRect:dirtyRect];
    // AppKit puts the buttons back after resizing and full-screen changes; every draw moves
    // them again.
    if (_buttonPosition) [self placeWindowButtons:*_buttonPosition];
}

- (void)placeWindowButtons:(ButtonPosition)position {
    NSWindow* window = self.window;
    NSButton* close = [window standardWindowButton:NSWindowCloseButton];
    NSButton* minimize = [window standardWindowButton:NSWindowMiniaturizeButton];
    NSButton* zoom = [window standardWindowButton:NSWindowZoomButton];
    if (!close || !minimize || !zoom) return;
    // The buttons sit in a title-bar view inside the title-bar container.
    NSView* container = close.superview.superview;
    if (!container) return;

    ambrel::window::WindowButtons buttons{
        .window_height = NSHeight(window.frame),
        .close_height = NSHeight(close.frame),
        .x = {NSMinX(close.frame), NSMinX(minimize.frame), NSMinX(zoom.frame)},
    };
    const auto layout = ambrel::window::layout_window_buttons(position, window.backingScaleFactor, buttons);
    NSRect frame = container.frame;
    frame.size.height = layout.container_height;
    frame.origin.y = layout.container_y;
    container.frame = frame;
    NSButton* all[] = {close, minimize, zoom};
    for (std::size_t i = 0; i < 3; ++i) [all[i] setFrameOrigin:NSMakePoint(layout.x[i], NSMinY(all[i].frame))];
}

@end

namespace ambrel::platform::macos {

MacWindow::MacWindow(MacRuntime& runtime, const window::WindowOptions& options)
    : m_runtime(runtime),
      m_link(std::make_shared<Link>(Link{.runtime = &runtime, .label = options.label})),
      m_visible(options.visible),
      m_focus(options.focus),
      m_fullscreen(options.fullscreen) {
    // Without decorations the window has no title bar and no frame, and so no buttons.
    NSWindowStyleMask style = options.decorations ? NSWindowStyleMaskTitled : NSWindowStyleMaskBorderless;
    if (options.decorations && options.closable) style |= NSWindowStyleMaskClosable;
    if (options.decorations && options.minimizable) style |= NSWindowStyleMaskMiniaturizable;
    if (options.resizable) style |= NSWindowStyleMaskResizable;
    const NSRect content = NSMakeRect(0, 0, options.width, options.height);
    m_window = [[NSWindow alloc] initWithContentRect:content styleMask:style backing:NSBackingStoreBuffered defer:NO];
    // This object owns the window; AppKit must not release it a second time on close.
    m_window.releasedWhenClosed = NO;
    m_window.title = to_ns(options.title);
    if (options.min_width || options.min_height) {
        m_window.contentMinSize = NSMakeSize(options.min_width.value_or(0), options.min_height.value_or(0));
    }
    if (options.max_width || options.max_height) {
        m_window.contentMaxSize =
            NSMakeSize(options.max_width.value_or(CGFLOAT_MAX), options.max_height.value_or(CGFLOAT_MAX));
    }
    m_window.titlebarSeparatorStyle = NSTitlebarSeparatorStyleNone;

    m_delegate = [[AmbrelWindowDelegate alloc] initWithLink:m_link];
    m_window.delegate = m_delegate;
    // NSWindow hands the drags it registered for to its delegate.
    [m_window registerForDraggedTypes:@[ NSPasteboardTypeFileURL ]];

    m_container = [[AmbrelContainerView alloc] initWithFrame:content];
    m_container.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    if (options.button_position) [m_container setButtonPosition:*options.button_position];
    m_window.contentView = m_container;

    // Zoomed before it is shown, so it opens at full size and Zoom returns it to its entry size.
    if (options.maximized && options.resizable) [m_window zoom:nil];
}

MacWindow::~MacWindow() {
    // Closing from here must not report back: the core is already releasing this window.
    m_link->runtime = nullptr;
    m_window.delegate = nil;
    if (!m_delegate.closed) [m_window close];
}

void MacWindow::show() {
    if (!m_visible) return;
    if (m_focus)
        [m_window makeKeyAndOrderFront:nil];
    else
        [m_window orderFront:nil];
    // Full-screen mode is entered from a window on screen, and only once: AppKit animates it
    // into a Space of its own.
    if (m_fullscreen) {
        m_fullscreen = false;
        [m_window toggleFullScreen:nil];
    }
}

void MacWindow::present(const std::string&) {
    // Ordering a minimized window to the front restores it.
    [m_window makeKeyAndOrderFront:nil];
}

void MacWindow::close() {
    // Asked from windowShouldClose:, AppKit closes the window once the answer is YES.
    if (m_delegate.deciding) {
        m_delegate.closeAccepted = YES;
        return;
    }
    // windowWillClose: reports the window destroyed.
    if (!m_delegate.closed) [m_window close];
}

std::expected<std::unique_ptr<WebView>, std::string> MacWindow::create_webview(const WebViewOptions& options) {
    return create_webview_in(m_runtime, m_window, m_container, options);
}

}  // namespace ambrel::platform::macos
