// Minimal declarations for the syntax check of the macOS backend, written from Apple's
// documentation; not the SDK. Only what platform/macos uses, with the documented types and
// nullability. Anything newer than macOS 12 (the deployment target) carries Apple's
// API_AVAILABLE annotation, which the check enforces; the first release of anything from 10.13
// to 12 is noted as a comment.
#pragma once

#include <AppKit/AppKit.h>

// Pointers from here to the matching END are nonnull unless marked, so the check can warn where
// the backend passes nil to an unmarked parameter. WKWebView is declared ahead because the
// protocols name it before its interface, which in turn needs them.
NS_ASSUME_NONNULL_BEGIN

@class WKWebView;

@interface WKSecurityOrigin : NSObject
@property(readonly, copy) NSString* protocol;
@property(readonly, copy) NSString* host;
@property(readonly) NSInteger port;
@end

@interface WKFrameInfo : NSObject <NSCopying>
@property(readonly, getter=isMainFrame) BOOL mainFrame;
@property(readonly, copy) NSURLRequest* request;
@property(readonly) WKSecurityOrigin* securityOrigin;
@end

@interface WKNavigation : NSObject
@end

@interface WKWindowFeatures : NSObject
@end

@interface WKNavigationAction : NSObject
@property(nullable, readonly, copy) WKFrameInfo* targetFrame;
@property(readonly, copy) NSURLRequest* request;
@property(readonly) BOOL shouldPerformDownload API_AVAILABLE(macos(11.3));
@end

@interface WKNavigationResponse : NSObject
@property(readonly, copy) NSURLResponse* response;
// NO, for instance, for most archives: the content cannot be displayed, which leaves download or
// cancel as the useful policies.
@property(readonly) BOOL canShowMIMEType;
@property(readonly, getter=isForMainFrame) BOOL forMainFrame;
@end

@interface WKOpenPanelParameters : NSObject
@property(readonly) BOOL allowsMultipleSelection;
@property(readonly) BOOL allowsDirectories;  // macOS 10.13.4
@end

@interface WKScriptMessage : NSObject
@property(readonly, copy) id body;
// Messages can come from subframes too, so a handler meant for the main page alone has to test
// this frame.
@property(readonly, copy) WKFrameInfo* frameInfo;
@property(readonly, copy) NSString* name;
@end

@class WKUserContentController;

// Page script calls postMessage on the object under the registered name in
// window.webkit.messageHandlers. The body arrives as a Foundation object such as NSString,
// NSNumber or NSDictionary, chosen by the page, so test its class before use.
@protocol WKScriptMessageHandler <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message;
@end

typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime){
    WKUserScriptInjectionTimeAtDocumentStart,
    WKUserScriptInjectionTimeAtDocumentEnd,
};

// The source runs again for each document loaded, not once per web view; with forMainFrameOnly set
// to NO it runs in subframes as well.
@interface WKUserScript : NSObject <NSCopying>
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly;
@end

@interface WKUserContentController : NSObject
- (void)addUserScript:(WKUserScript*)userScript;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler name:(NSString*)name;
- (void)removeScriptMessageHandlerForName:(NSString*)name;
@end

@interface WKPreferences : NSObject
@property(nonatomic) BOOL tabFocusesLinks;  // macOS 10.12.3
@property(nonatomic) BOOL javaScriptCanOpenWindowsAutomatically;
@end

@interface WKWebpagePreferences : NSObject
@property(nonatomic) BOOL allowsContentJavaScript;  // macOS 11
@end

@interface WKWebsiteDataStore : NSObject
+ (WKWebsiteDataStore*)defaultDataStore;
+ (WKWebsiteDataStore*)nonPersistentDataStore;
+ (WKWebsiteDataStore*)dataStoreForIdentifier:(NSUUID*)identifier API_AVAILABLE(macos(14.0));
// Each call to nonPersistentDataStore makes a new store, so web views that should share cookies
// need the same object.
@end

@protocol WKURLSchemeTask <NSObject>  // macOS 10.13
@property(nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
// The order is a response, then data in one or more pieces, then didFinish; didFailWithError can
// end the task earlier. Calls out of order, or after the web view has stopped the task, raise an
// exception.
@end

@protocol WKURLSchemeHandler <NSObject>  // macOS 10.13
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
// Once stopURLSchemeTask has been called, work still running for that task must not touch it, so
// an asynchronous handler needs a record of its live tasks.
@end

typedef NS_OPTIONS(NSUInteger, WKAudiovisualMediaTypes){
    WKAudiovisualMediaTypeNone = 0,
    WKAudiovisualMediaTypeAudio = 1 << 0,
    WKAudiovisualMediaTypeVideo = 1 << 1,
    WKAudiovisualMediaTypeAll = NSUIntegerMax,
};

// WKWebView copies the configuration when it is initialised, so the data store and scheme handlers
// must be set before that. The copy still refers to the same user content controller, through
// which scripts and handlers can be added later.
@interface WKWebViewConfiguration : NSObject <NSCopying>
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore;
// The controller holds its message handlers strongly. A handler that owns the web view therefore
// forms a reference cycle until it is removed by name.
@property(nonatomic, strong) WKUserContentController* userContentController;
@property(nonatomic, strong) WKPreferences* preferences;
@property(nonatomic) WKAudiovisualMediaTypes mediaTypesRequiringUserActionForPlayback;
@property(null_resettable, nonatomic, copy) WKWebpagePreferences* defaultWebpagePreferences;  // macOS 11
- (void)setURLSchemeHandler:(nullable id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme;  // macOS 10.13
// Registering a scheme that WebKit handles itself, such as https, raises an exception;
// handlesURLScheme on WKWebView tells beforehand.
@end

typedef NS_ENUM(NSInteger, WKNavigationActionPolicy){
    WKNavigationActionPolicyCancel,
    WKNavigationActionPolicyAllow,
    WKNavigationActionPolicyDownload,  // macOS 11.3
};

typedef NS_ENUM(NSInteger, WKNavigationResponsePolicy){
    WKNavigationResponsePolicyCancel,
    WKNavigationResponsePolicyAllow,
    WKNavigationResponsePolicyDownload,  // macOS 11.3
};

// A decision handler must be called exactly once, immediately or later; WebKit raises an exception
// if it is released uncalled. As the methods are optional, a misspelled selector brings no
// missing-method warning and is simply not called.
@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler;
- (void)webView:(WKWebView*)webView didCommitNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView;
- (void)webView:(WKWebView*)webView didStartProvisionalNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView didFinishNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailNavigation:(null_unspecified WKNavigation*)navigation
            withError:(NSError*)error;
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(null_unspecified WKNavigation*)navigation
                       withError:(NSError*)error;
@end

// macOS 12
typedef NS_ENUM(NSInteger, WKMediaCaptureType){
    // The values are 0, 1 and 2, not bits, so compare for equality: testing with a mask would not
    // find Camera.
    WKMediaCaptureTypeCamera,
    WKMediaCaptureTypeMicrophone,
    WKMediaCaptureTypeCameraAndMicrophone,
};

// macOS 12
typedef NS_ENUM(NSInteger, WKPermissionDecision){
    // Prompt leaves the question to WebKit's own dialog, while Grant and Deny answer without it.
    WKPermissionDecisionPrompt,
    WKPermissionDecisionGrant,
    WKPermissionDecisionDeny,
};

// Page script waits while an alert, confirm or prompt panel is open, so the completion handler
// must be called on each path, including cancel, where text input and the open panel take nil. A
// web view returned for a new window must be created with the configuration passed in; returning
// nil opens none.
@protocol WKUIDelegate <NSObject>
@optional
- (nullable WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(nullable NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* _Nullable result))completionHandler;
- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* _Nullable URLs))completionHandler;
- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:(void (^)(WKPermissionDecision decision))decisionHandler
    API_AVAILABLE(macos(12.0));
@end

@interface WKWebView : NSView
- (instancetype)initWithFrame:(NSRect)frame
                configuration:(WKWebViewConfiguration*)configuration NS_DESIGNATED_INITIALIZER;
+ (BOOL)handlesURLScheme:(NSString*)urlScheme;  // macOS 10.13
@property(nonatomic, readonly, copy) WKWebViewConfiguration* configuration;
// Weak, like UIDelegate below: something else must keep the delegate alive, or its callbacks
// silently stop.
@property(nullable, nonatomic, weak) id<WKNavigationDelegate> navigationDelegate;
@property(nullable, nonatomic, weak) id<WKUIDelegate> UIDelegate;
@property(nullable, nonatomic, readonly, copy) NSURL* URL;
@property(nonatomic, readonly) double estimatedProgress;
@property(nonatomic, readonly, getter=isLoading) BOOL loading;
@property(nonatomic) BOOL allowsBackForwardNavigationGestures;
@property(nonatomic) BOOL allowsLinkPreview;
@property(nullable, nonatomic, copy) NSString* customUserAgent;
// Newer than the deployment target, so the backend needs an @available check for 13.3 around its
// use.
@property(nonatomic, getter=isInspectable) BOOL inspectable API_AVAILABLE(macos(13.3));
- (nullable WKNavigation*)loadRequest:(NSURLRequest*)request;
- (nullable WKNavigation*)reload;
- (void)stopLoading;
- (void)evaluateJavaScript:(NSString*)javaScriptString
         completionHandler:(void (^_Nullable)(_Nullable id result, NSError* _Nullable error))completionHandler;
// evaluateJavaScript returns before the script's result is known. The completion handler gets it
// on the main thread, or an error when the script throws or its value cannot be converted.
@end

NS_ASSUME_NONNULL_END
