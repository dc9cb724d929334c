// The custom schemes: WebKit's scheme tasks turned into plain requests for the core, and the
// core's responses written back to the tasks still open.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

// Method, address and headers; the body is read apart, since it may come as a stream.
HttpRequest read_request_head(NSURLRequest* request) {
    HttpRequest out;
    out.method = request.HTTPMethod ? to_utf8(request.HTTPMethod) : std::string("GET");
    out.url = to_utf8(request.URL.absoluteString);
    NSDictionary<NSString*, NSString*>* fields = request.allHTTPHeaderFields;
    for (NSString* name in fields) out.headers.add(to_utf8(name), to_utf8(fields[name]));
    if (NSData* body = request.HTTPBody) out.body.assign(static_cast<const char*>(body.bytes), body.length);
    return out;
}

// Reads a body stream to its end; false when it fails or `wanted` turns false (the task was
// stopped) between two reads. Blocks while the web content process has not sent the rest.
bool read_body_stream(NSInputStream* stream, std::string& body, const std::function<bool()>& wanted) {
    std::array<std::uint8_t, 64 * 1024> buffer{};
    [stream open];
    NSInteger n = 0;
    while (wanted() && (n = [stream read:buffer.data() maxLength:buffer.size()]) > 0) {
        body.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    [stream close];
    return n == 0;
}

void fail_task(id<WKURLSchemeTask> task, NSString* reason) {
    @try {
        [task didFailWithError:[NSError errorWithDomain:NSURLErrorDomain
                                                   code:NSURLErrorBadServerResponse
                                               userInfo:@{NSLocalizedDescriptionKey : reason}]];
    } @catch (NSException* exception) {
        // As below: the web view went away first.
    }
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
    if (!native) {
        // A task left unanswered stays pending in the page for ever: it fails instead.
        fail_task(task, @"the response could not be built");
        return;
    }
    @try {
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

@interface AmbrelSchemeHandler ()
- (BOOL)takeOpenTask:(id<WKURLSchemeTask>)task;
@end

namespace {

// Goes with the last copy of a task's responder. A task whose responder went without an answer
// (a dropped call) is failed without a response: otherwise WebKit, and this handler's set, keep
// it, and what the page sent with it, for as long as the page lives.
struct UnansweredTask {
    UnansweredTask(__weak AmbrelSchemeHandler* owner, id<WKURLSchemeTask> open) : handler(owner), task(open) {}
    UnansweredTask(const UnansweredTask&) = delete;
    UnansweredTask& operator=(const UnansweredTask&) = delete;
    ~UnansweredTask() {
        if (answered) return;
        __weak AmbrelSchemeHandler* owner = handler;
        id<WKURLSchemeTask> open = task;
        auto end = [owner, open] {
            AmbrelSchemeHandler* strong = owner;
            if (strong && [strong takeOpenTask:open]) fail_task(open, @"the call was not answered");
        };
        if ([NSThread isMainThread]) {
            end();
        } else {
            dispatch_async(dispatch_get_main_queue(), ^{
                guarded(nullptr, end);
            });
        }
    }

    __weak AmbrelSchemeHandler* handler;
    id<WKURLSchemeTask> task;
    std::atomic<bool> answered{false};
};

}  // namespace

@interface AmbrelSchemeHandler ()
- (BOOL)takeOpenTask:(id<WKURLSchemeTask>)task;
- (BOOL)isOpenTask:(id<WKURLSchemeTask>)task;
- (void)handOverTask:(id<WKURLSchemeTask>)task request:(HttpRequest)request;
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

- (BOOL)isOpenTask:(id<WKURLSchemeTask>)task {
    std::lock_guard guard(_lock);
    return [_open containsObject:task];
}

- (void)abandonOpenTasks {
    std::lock_guard guard(_lock);
    [_open removeAllObjects];
}

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
    if (!_link->events()) return;
    {
        std::lock_guard guard(_lock);
        [_open addObject:task];
    }
    NSURLRequest* native = task.request;
    auto request = std::make_shared<HttpRequest>(read_request_head(native));
    NSInputStream* stream = native.HTTPBody ? nil : native.HTTPBodyStream;
    if (!stream) {
        [self handOverTask:task request:std::move(*request)];
        return;
    }
    // WebKit hands some bodies (blobs, large ones) over as a stream, whose reads wait for the web
    // content process: read on a worker so that the window stays responsive, then hand the call
    // to the core back on the main thread, unless WebKit stopped the task meanwhile.
    __weak AmbrelSchemeHandler* weakSelf = self;
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
        const bool complete = read_body_stream(stream, request->body, [weakSelf, task] {
            AmbrelSchemeHandler* handler = weakSelf;
            return handler && [handler isOpenTask:task];
        });
        NSError* error = complete ? nil : stream.streamError;
        dispatch_async(dispatch_get_main_queue(), ^{
            AmbrelSchemeHandler* handler = weakSelf;
            if (!handler || ![handler isOpenTask:task]) return;
            if (complete) {
                [handler handOverTask:task request:std::move(*request)];
            } else if ([handler takeOpenTask:task]) {
                // A body that cannot be read is a failed request: the page goes on over the
                // script message.
                fail_task(task, error ? error.localizedDescription : @"the request body could not be read");
            }
        });
    });
}

- (void)handOverTask:(id<WKURLSchemeTask>)task request:(HttpRequest)request {
    HostEvents* events = _link->events();
    if (!events) return;
    __weak AmbrelSchemeHandler* weakSelf = self;
    guarded(_link->runtime, [&] {
        auto open = std::make_shared<UnansweredTask>(weakSelf, task);
        ambrel::platform::Responder respond = [weakSelf, task, open](HttpResponse response) {
            open->answered = true;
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
        events->on_scheme_request(_link->label, _scheme, std::move(request), std::move(respond));
    });
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
    guarded(_link->runtime, [&] {
        std::lock_guard guard(_lock);
        [_open removeObject:task];
    });
}

@end
