// Input the shell takes before the page: the back and forward mouse buttons and file drags,
// over the web view and over the rest of the window.
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/macos/macos_backend.hpp"

using ambrel::platform::DragEvent;
using ambrel::platform::DragPhase;
using ambrel::platform::HostEvents;
using ambrel::platform::macos::guarded;
using ambrel::platform::macos::to_utf8;

namespace {

std::int64_t cut(double value) { return static_cast<std::int64_t>(std::trunc(value)); }

}  // namespace

namespace ambrel::platform::macos {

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

}  // namespace ambrel::platform::macos

@interface AmbrelWebView ()
- (NSPoint)pointFromTop:(NSPoint)windowPoint;
- (void)reportDrag:(DragPhase)phase info:(id<NSDraggingInfo>)info;
- (BOOL)reportExtraButton:(NSEvent*)event press:(bool)press;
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
            // As on every system: the paths at the drop only, not at each move of the pointer.
            if (phase == DragPhase::drop) event.paths = ambrel::platform::macos::dragged_paths(info);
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

// Any other button (the middle one) goes on as the button it is: handed to the left-button
// methods, WebKit would give the page a left click and no auxclick.
- (void)otherMouseDown:(NSEvent*)event {
    if (![self reportExtraButton:event press:true]) [super otherMouseDown:event];
}

- (void)otherMouseUp:(NSEvent*)event {
    if (![self reportExtraButton:event press:false]) [super otherMouseUp:event];
}

@end

@interface AmbrelWindowDelegate (Drags)
- (void)reportDrag:(DragPhase)phase info:(id<NSDraggingInfo>)info;
@end

@implementation AmbrelWindowDelegate (Drags)

// Files dragged over the window outside its web view (the title bar): the window takes them
// (it registered for file URLs) and reports them as window events, which no page hears.

- (void)reportDrag:(DragPhase)phase info:(id<NSDraggingInfo>)info {
    Link* link = [self link];
    HostEvents* events = link->events();
    if (!events) return;
    guarded(link->runtime, [&] {
        DragEvent event;
        event.phase = phase;
        if (info) {
            // As on every system: the paths at the drop only, not at each move of the pointer.
            if (phase == DragPhase::drop) event.paths = ambrel::platform::macos::dragged_paths(info);
            // Window coordinates, y from the top edge of the window.
            const NSPoint point = info.draggingLocation;
            NSWindow* window = info.draggingDestinationWindow;
            event.x = static_cast<std::int64_t>(point.x);
            event.y = static_cast<std::int64_t>((window ? NSHeight(window.frame) : 0) - point.y);
        }
        events->on_window_drag(link->label, event);
    });
}

- (NSDragOperation)draggingEntered:(id<NSDraggingInfo>)sender {
    [self reportDrag:DragPhase::enter info:sender];
    return NSDragOperationCopy;
}

- (NSDragOperation)draggingUpdated:(id<NSDraggingInfo>)sender {
    [self reportDrag:DragPhase::over info:sender];
    return NSDragOperationCopy;
}

- (BOOL)performDragOperation:(id<NSDraggingInfo>)sender {
    [self reportDrag:DragPhase::drop info:sender];
    return YES;
}

- (void)draggingExited:(id<NSDraggingInfo>)sender {
    [self reportDrag:DragPhase::leave info:sender];
}

@end
