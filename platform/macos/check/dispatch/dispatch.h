// Minimal declarations for the syntax check of the macOS backend, written from Apple's
// documentation; not the SDK.
#pragma once

typedef struct dispatch_queue_s* dispatch_queue_t;
typedef void (^dispatch_block_t)(void);

// A macro naming the main queue object in the SDK; a function here.
dispatch_queue_t dispatch_get_main_queue(void);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);

#include <stdint.h>
typedef dispatch_queue_t dispatch_queue_global_t;
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0
dispatch_queue_global_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);

#include <stdint.h>
typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)
#define NSEC_PER_MSEC 1000000ull
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

typedef unsigned int dispatch_qos_class_t;
#define QOS_CLASS_USER_INITIATED 0x19u
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);

typedef struct dispatch_source_s* dispatch_source_t;
typedef const struct dispatch_source_type_s* dispatch_source_type_t;
extern const struct dispatch_source_type_s _dispatch_source_type_signal;
#define DISPATCH_SOURCE_TYPE_SIGNAL (&_dispatch_source_type_signal)
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, uintptr_t mask,
                                         dispatch_queue_t queue);
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler);
void dispatch_resume(dispatch_source_t object);
void dispatch_source_cancel(dispatch_source_t source);
