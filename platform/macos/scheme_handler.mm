// The custom schemes: WebKit's scheme tasks turned into plain requests for the core, and the
// core's responses written back to the tasks still open.
#include <array>
#include <cstdint>
#include <mutex>

#include <dispatch/dispatch.h>

#include "platform/macos/macos_backend.hpp"

using ambrel::base::HttpRequest;
using ambrel::base::HttpResponse;
using ambrel::platform::HostEvents;
using ambrel::platform::macos::guarded;
using ambrel::platform::macos::to_ns;
using ambrel::platform::macos::to_utf8;

namespace {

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

}  // namespace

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
