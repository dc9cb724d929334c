// Minimal declarations for the syntax check of the macOS backend, written from Apple's
// documentation; not the SDK. Only what platform/macos uses, with the documented types and
// nullability. Anything newer than macOS 12 (the deployment target) carries Apple's
// API_AVAILABLE annotation, which the check enforces; the first release of anything from 10.13
// to 12 is noted as a comment.
#pragma once

#include <Foundation/Foundation.h>

// Gives the compiler the shapes of AppKit classes, protocols and constants, with no
// implementations, so code can be checked against them but not run from them alone. NSResponder is
// the root of what handles input: NSView, NSWindow and NSApplication derive from it, and an
// NSEvent travels from the application to a window and on to a view. Views also take drops,
// through NSDraggingInfo and the pasteboard it carries. Menu items send actions to a target or
// along the responder chain, and delegates are asked before a window closes or the application
// quits.
NS_ASSUME_NONNULL_BEGIN

@class NSApplication;
@class NSGraphicsContext;
@class NSMenu;
@class NSWindow;

// Shift with Command is (1 << 17) | (1 << 20), or 0x120000. Caps Lock is reported in the same
// mask, so a shortcut compared for equality must leave that bit out first.
typedef NS_OPTIONS(NSUInteger, NSEventModifierFlags){
    NSEventModifierFlagCapsLock = 1 << 16,
    NSEventModifierFlagShift = 1 << 17,
    NSEventModifierFlagControl = 1 << 18,
    NSEventModifierFlagOption = 1 << 19,
    NSEventModifierFlagCommand = 1 << 20,
};

typedef NS_ENUM(NSUInteger, NSEventType){
    // These are AppKit's own event numbers, hence the gaps; they are not bits and cannot be
    // combined.
    NSEventTypeLeftMouseDown = 1,
    NSEventTypeKeyDown = 10,
    NSEventTypeApplicationDefined = 15,
    NSEventTypeOtherMouseDown = 25,
    NSEventTypeOtherMouseUp = 26,
};

@interface NSEvent : NSObject <NSCopying>
@property(readonly) NSEventType type;
@property(readonly) NSEventModifierFlags modifierFlags;
@property(readonly) NSPoint locationInWindow;
// Counts from 0 for the left button and 1 for the right, so the middle button, which arrives as an
// other-mouse event, is 2.
@property(readonly) NSInteger buttonNumber;
// Valid for mouse events only: asking a key event for it raises an exception. The second press of
// a double click reports 2.
@property(readonly) NSInteger clickCount;
// The buttons held down now, not when some event was made: bit 0 is left, bit 1 right, and a held
// middle button gives 1 << 2, or 4.
@property(class, readonly) NSUInteger pressedMouseButtons;
+ (nullable NSEvent*)otherEventWithType:(NSEventType)type
                               location:(NSPoint)location
                          modifierFlags:(NSEventModifierFlags)flags
                              timestamp:(double)time
                           windowNumber:(NSInteger)wNum
                                context:(nullable NSGraphicsContext*)unusedPassNil
                                subtype:(short)subtype
                                  data1:(NSInteger)d1
                                  data2:(NSInteger)d2;
@end

@interface NSResponder : NSObject
- (void)mouseDown:(NSEvent*)event;
- (void)mouseUp:(NSEvent*)event;
- (void)otherMouseDown:(NSEvent*)event;
- (void)otherMouseUp:(NSEvent*)event;
- (void)keyDown:(NSEvent*)event;
- (BOOL)performKeyEquivalent:(NSEvent*)event;
@end

// Pasteboard and dragging.

typedef NSString* NSPasteboardType;
extern NSPasteboardType const NSPasteboardTypeFileURL;  // macOS 10.13
typedef NSString* NSPasteboardReadingOptionKey;
// Takes a boolean NSNumber; with YES, reading NSURL objects skips URLs that do not name files.
extern NSPasteboardReadingOptionKey const NSPasteboardURLReadingFileURLsOnlyKey;

@interface NSPasteboard : NSObject
- (nullable NSArray*)readObjectsForClasses:(NSArray<Class>*)classArray
                                   options:(nullable NSDictionary<NSPasteboardReadingOptionKey, id>*)options;
@end

typedef NS_OPTIONS(NSUInteger, NSDragOperation){
    // What a destination returns to refuse a drop. The others are bits, so Copy with Move is 1 |
    // 16, or 17.
    NSDragOperationNone = 0,
    NSDragOperationCopy = 1,
    NSDragOperationLink = 2,
    NSDragOperationGeneric = 4,
    NSDragOperationPrivate = 8,
    NSDragOperationMove = 16,
    NSDragOperationDelete = 32,
    NSDragOperationEvery = NSUIntegerMax,
};

// draggingLocation is in the destination window's coordinates, so a view converts it with
// convertPoint:fromView: and a nil view before comparing it with its bounds.
@protocol NSDraggingInfo <NSObject>
@property(readonly) NSPoint draggingLocation;
@property(readonly) NSPasteboard* draggingPasteboard;
@property(nullable, readonly) NSWindow* draggingDestinationWindow;
@end

@protocol NSDraggingDestination <NSObject>
@optional
- (NSDragOperation)draggingEntered:(id<NSDraggingInfo>)sender;
- (NSDragOperation)draggingUpdated:(id<NSDraggingInfo>)sender;
- (void)draggingExited:(nullable id<NSDraggingInfo>)sender;
- (BOOL)performDragOperation:(id<NSDraggingInfo>)sender;
@end

// Views.

typedef NS_OPTIONS(NSUInteger, NSAutoresizingMaskOptions){
    // The bits name what may stretch: width with height is 2 | 16, or 18, which keeps the margins
    // fixed while the view grows with its superview.
    NSViewNotSizable = 0,
    NSViewMinXMargin = 1,
    NSViewWidthSizable = 2,
    NSViewMaxXMargin = 4,
    NSViewMinYMargin = 8,
    NSViewHeightSizable = 16,
    NSViewMaxYMargin = 32,
};

@interface NSView : NSResponder <NSDraggingDestination>
- (instancetype)initWithFrame:(NSRect)frameRect NS_DESIGNATED_INITIALIZER;
@property NSRect frame;
@property NSRect bounds;
// A superview retains its subviews, so a strong reference back would be a cycle. ARC does not
// clear this pointer either: read it when needed instead of storing it.
@property(nullable, readonly, unsafe_unretained) NSView* superview;
@property(nullable, readonly, unsafe_unretained) NSWindow* window;
@property NSAutoresizingMaskOptions autoresizingMask;
@property BOOL needsDisplay;
@property(getter=isHidden) BOOL hidden;
// Read-only: a subclass overrides isFlipped to put the origin at the top left with y growing
// downwards; by default it is at the bottom left.
@property(readonly, getter=isFlipped) BOOL flipped;
- (void)addSubview:(NSView*)view;
- (void)removeFromSuperview;
- (void)setFrameOrigin:(NSPoint)newOrigin;
- (NSPoint)convertPoint:(NSPoint)point fromView:(nullable NSView*)view;
- (void)drawRect:(NSRect)dirtyRect;
- (BOOL)acceptsFirstMouse:(nullable NSEvent*)event;
- (nullable NSView*)hitTest:(NSPoint)point;
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event;  // macOS 10.11
@end

@interface NSColor : NSObject <NSCopying>
@property(class, strong, readonly) NSColor* controlAccentColor;  // macOS 10.14
// Follows the light or dark appearance, so use it while drawing; components copied out earlier
// would keep the old appearance.
@property(class, strong, readonly) NSColor* windowBackgroundColor;
@property(class, strong, readonly) NSColor* separatorColor;  // macOS 10.14
- (void)setFill;
@end
void NSRectFill(NSRect rect);

@interface NSControl : NSView
@property(copy) NSString* stringValue;
- (void)sizeToFit;
@end

@interface NSButton : NSControl
+ (instancetype)buttonWithTitle:(NSString*)title target:(nullable id)target action:(nullable SEL)action;  // macOS 10.12
@property(copy) NSString* title;
@end

@interface NSTextField : NSControl
+ (instancetype)labelWithString:(NSString*)stringValue;  // macOS 10.12
@end

// The standard edit actions, sent along the responder chain.
@interface NSText : NSView
- (void)cut:(nullable id)sender;
- (void)copy:(nullable id)sender;
- (void)paste:(nullable id)sender;
- (void)selectAll:(nullable id)sender;
@end

// Menus.

typedef NSString* NSUserInterfaceItemIdentifier;

@interface NSMenuItem : NSObject <NSCopying>
+ (NSMenuItem*)separatorItem;
- (instancetype)initWithTitle:(NSString*)string
                       action:(nullable SEL)selector
                keyEquivalent:(NSString*)charCode NS_DESIGNATED_INITIALIZER;
// Starts as Command, so a shortcut on a plain key needs the mask set to 0.
@property NSEventModifierFlags keyEquivalentModifierMask;
// A value set here lasts only when the menu's autoenablesItems is NO; otherwise AppKit works it
// out from the target and action.
@property(getter=isEnabled) BOOL enabled;
// Weak, so something else must own the target. With nil the action goes along the responder chain,
// which is how cut:, copy: and paste: reach the focused view.
@property(nullable, weak) id target;
@property(nullable, strong) id representedObject;
@property(nullable, strong) NSMenu* submenu;
@property(readonly, getter=isSeparatorItem) BOOL separatorItem;
@property(nullable, copy) NSUserInterfaceItemIdentifier identifier;
@end

@interface NSMenu : NSObject <NSCopying>
- (instancetype)initWithTitle:(NSString*)title NS_DESIGNATED_INITIALIZER;
- (void)addItem:(NSMenuItem*)newItem;
@property BOOL autoenablesItems;
- (BOOL)performKeyEquivalent:(NSEvent*)event;
// A copy, so items can be taken out with removeItem: while looping over it.
@property(readonly, copy) NSArray<NSMenuItem*>* itemArray;
- (void)removeItem:(NSMenuItem*)item;
@end

// Windows.

typedef NS_OPTIONS(NSUInteger, NSWindowStyleMask){
    // Has no bit to test for. A window with all four parts below is 1 | 2 | 4 | 8, or 15.
    NSWindowStyleMaskBorderless = 0,
    NSWindowStyleMaskTitled = 1 << 0,
    NSWindowStyleMaskClosable = 1 << 1,
    NSWindowStyleMaskMiniaturizable = 1 << 2,
    NSWindowStyleMaskResizable = 1 << 3,
};

typedef NS_ENUM(NSUInteger, NSBackingStoreType){
    NSBackingStoreRetained = 0,
    NSBackingStoreNonretained = 1,
    NSBackingStoreBuffered = 2,
};

typedef NS_ENUM(NSUInteger, NSWindowButton){
    NSWindowCloseButton = 0,
    NSWindowMiniaturizeButton = 1,
    NSWindowZoomButton = 2,
};

// macOS 11
typedef NS_ENUM(NSInteger, NSTitlebarSeparatorStyle){
    NSTitlebarSeparatorStyleAutomatic = 0,
    NSTitlebarSeparatorStyleNone = 1,
    NSTitlebarSeparatorStyleLine = 2,
    NSTitlebarSeparatorStyleShadow = 3,
};

// windowShouldClose: is asked by performClose: and the close button, but close skips it;
// windowWillClose: is sent either way, so cleanup belongs there.
@protocol NSWindowDelegate <NSObject>
@optional
- (BOOL)windowShouldClose:(NSWindow*)sender;
- (void)windowWillClose:(NSNotification*)notification;
@end

@interface NSWindow : NSResponder
- (instancetype)initWithContentRect:(NSRect)contentRect
                          styleMask:(NSWindowStyleMask)style
                            backing:(NSBackingStoreType)backingStoreType
                              defer:(BOOL)flag NS_DESIGNATED_INITIALIZER;
@property(copy) NSString* title;
// YES by default for a window made in code. That release would come on top of ARC's own, so a
// window held by a strong reference needs NO.
@property(getter=isReleasedWhenClosed) BOOL releasedWhenClosed;
// Limits the content area in points, without the title bar, unlike frame, which includes it.
@property NSSize contentMinSize;
@property NSSize contentMaxSize;
@property NSTitlebarSeparatorStyle titlebarSeparatorStyle API_AVAILABLE(macos(11.0));
@property(nullable, weak) id<NSWindowDelegate> delegate;
@property(class) BOOL allowsAutomaticWindowTabbing;  // macOS 10.12
- (void)registerForDraggedTypes:(NSArray<NSPasteboardType>*)newTypes;
@property(nullable, strong) __kindof NSView* contentView;
@property(readonly) NSRect frame;
// Pixels per point: at 2.0 a width of 100 points covers 200 pixels. It can change when the window
// moves to another screen.
@property(readonly) CGFloat backingScaleFactor;
@property(readonly, getter=isVisible) BOOL visible;
- (nullable NSButton*)standardWindowButton:(NSWindowButton)b;
- (BOOL)makeFirstResponder:(nullable NSResponder*)responder;
- (void)makeKeyAndOrderFront:(nullable id)sender;
- (void)orderFront:(nullable id)sender;
- (void)close;
- (void)zoom:(nullable id)sender;
- (void)performClose:(nullable id)sender;
- (void)performMiniaturize:(nullable id)sender;
- (void)performZoom:(nullable id)sender;
- (void)toggleFullScreen:(nullable id)sender;
@end

// Panels.

typedef NSInteger NSModalResponse;
// runModal blocks until the panel is dismissed and then returns one of these; read the open
// panel's URLs only after OK.
static const NSModalResponse NSModalResponseCancel = 0;
static const NSModalResponse NSModalResponseOK = 1;

@interface NSSavePanel : NSWindow
- (NSModalResponse)runModal;
@end

@interface NSOpenPanel : NSSavePanel
+ (NSOpenPanel*)openPanel;
@property BOOL canChooseFiles;
@property BOOL canChooseDirectories;
@property BOOL allowsMultipleSelection;
@property(readonly) NSArray<NSURL*>* URLs;
@end

// The application.

typedef NS_ENUM(NSInteger, NSApplicationActivationPolicy){
    NSApplicationActivationPolicyRegular = 0,
    NSApplicationActivationPolicyAccessory = 1,
    NSApplicationActivationPolicyProhibited = 2,
};

typedef NS_ENUM(NSUInteger, NSApplicationTerminateReply){
    // Cancel keeps the application running, while Later leaves the question open until the
    // application gives AppKit its answer.
    NSTerminateCancel = 0,
    NSTerminateNow = 1,
    NSTerminateLater = 2,
};

typedef NSString* NSAboutPanelOptionKey;  // macOS 10.13
extern NSAboutPanelOptionKey const NSAboutPanelOptionCredits;
extern NSAboutPanelOptionKey const NSAboutPanelOptionApplicationName;
extern NSAboutPanelOptionKey const NSAboutPanelOptionApplicationIcon;
// The build number, shown in parentheses after ApplicationVersion: "34" here with "1.2" there
// reads as Version 1.2 (34).
extern NSAboutPanelOptionKey const NSAboutPanelOptionVersion;
extern NSAboutPanelOptionKey const NSAboutPanelOptionApplicationVersion;

// terminate: asks applicationShouldTerminate: and, on NSTerminateNow, sends
// applicationWillTerminate: and exits the process, so code after run is not reached. stop: makes
// run return instead, but only once another event has been handled, which a posted
// NSEventTypeApplicationDefined event can supply.
@protocol NSApplicationDelegate <NSObject>
@optional
- (void)applicationDidFinishLaunching:(NSNotification*)notification;
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag;
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender;
- (void)applicationWillTerminate:(NSNotification*)notification;
- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app;  // macOS 12
@end

@interface NSApplication : NSResponder
@property(class, readonly, strong) __kindof NSApplication* sharedApplication;
// Weak, so the caller must hold the delegate for as long as the application runs.
@property(nullable, weak) id<NSApplicationDelegate> delegate;
@property(readonly, copy) NSArray<NSWindow*>* windows;
@property(nullable, strong) NSMenu* mainMenu;
@property(nullable, strong) NSMenu* windowsMenu;
@property(nullable, strong) NSMenu* servicesMenu;
@property(nullable, strong) NSMenu* helpMenu;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)activate API_AVAILABLE(macos(14.0));
- (void)activateIgnoringOtherApps:(BOOL)flag API_DEPRECATED("use -activate", macos(10.0, 14.0));
- (void)run;
- (void)stop:(nullable id)sender;
- (void)postEvent:(NSEvent*)event atStart:(BOOL)flag;
- (void)orderFrontStandardAboutPanelWithOptions:(NSDictionary<NSAboutPanelOptionKey, id>*)optionsDictionary;
- (void)hide:(nullable id)sender;
- (void)hideOtherApplications:(nullable id)sender;
- (void)terminate:(nullable id)sender;
@end

extern __kindof NSApplication* _Null_unspecified NSApp;

@interface NSRunningApplication : NSObject
@property(class, readonly, strong) NSRunningApplication* currentApplication;
@property(nullable, readonly, copy) NSString* localizedName;
@end

NS_ASSUME_NONNULL_END
