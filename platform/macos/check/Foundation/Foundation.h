// Minimal declarations for the syntax check of the macOS backend, written from Apple's
// documentation; not the SDK. Only what platform/macos uses, with the documented types and
// nullability. Anything newer than macOS 12 (the deployment target) carries Apple's
// API_AVAILABLE annotation, which the check enforces; the first release of anything from 10.13
// to 12 is noted as a comment.
#pragma once

#include <float.h>
#include <limits.h>
#include <stdint.h>

#include <dispatch/dispatch.h>
#include <objc/objc.h>
#include <os/availability.h>

// Gives clang enough of Foundation to parse and type-check Objective-C++ without linking it: apart
// from the small geometry functions, nothing here has a body. Several methods are reached by
// syntax and not by name. @YES needs numberWithBool:, @[...] needs arrayWithObjects:count:, @{...}
// needs dictionaryWithObjects:forKeys:count:, dict[key] needs the keyed subscript methods, and
// for-in needs NSFastEnumeration, so removing one that looks uncalled can break a literal or a
// loop. Up to the closing marker a plain object pointer counts as nonnull, so each nullable marks
// a nil that callers have to expect.
NS_ASSUME_NONNULL_BEGIN

typedef long NSInteger;
// Unsigned, so arithmetic below zero wraps: length - 1 with a length of 0 gives NSUIntegerMax, not
// -1.
typedef unsigned long NSUInteger;
#define NSUIntegerMax ULONG_MAX

// CoreGraphics geometry, which Foundation's NSPoint, NSSize and NSRect are.
typedef double CGFloat;
#define CGFLOAT_MAX DBL_MAX
struct CGPoint {
    CGFloat x;
    CGFloat y;
};
struct CGSize {
    CGFloat width;
    CGFloat height;
};
struct CGRect {
    struct CGPoint origin;
    struct CGSize size;
};
// Aliases and not structs of their own, so an NSRect passes wherever a CGRect is wanted, with no
// conversion.
typedef struct CGPoint NSPoint;
typedef struct CGSize NSSize;
typedef struct CGRect NSRect;

extern const NSPoint NSZeroPoint;
// NSPoint{x, y} is C++ list initialization, so this header parses as Objective-C++ only; plain
// Objective-C would need a compound literal.
static inline NSPoint NSMakePoint(CGFloat x, CGFloat y) { return NSPoint{x, y}; }
static inline NSSize NSMakeSize(CGFloat w, CGFloat h) { return NSSize{w, h}; }
// The inner braces fill origin and then size: NSMakeRect(10, 20, 300, 200) starts at (10, 20) and
// reaches to (310, 220). The last two arguments are extents, not the far corner.
static inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return NSRect{{x, y}, {w, h}}; }
// Returns the origin unchanged, which is the left edge only while the width is not negative: with
// x = 10 and width = -5 it gives 10, though the rectangle reaches down to 5.
static inline CGFloat NSMinX(NSRect rect) { return rect.origin.x; }
static inline CGFloat NSMinY(NSRect rect) { return rect.origin.y; }
static inline CGFloat NSWidth(NSRect rect) { return rect.size.width; }
static inline CGFloat NSHeight(NSRect rect) { return rect.size.height; }

// An array type, so as a parameter it decays to a pointer. That is why initWithUUIDBytes: can mark
// it _Nullable, and why the compiler does not check that 16 bytes are really there.
typedef unsigned char uuid_t[16];

@class NSString;
@class NSArray<ObjectType>;
@class NSDictionary<KeyType, ObjectType>;

// Shares its name with the class below, which is legal because protocols and classes have separate
// namespaces. A delegate protocol that inherits from it lets a caller holding only id<Protocol>
// ask respondsToSelector: before sending an optional method.
@protocol NSObject
- (BOOL)isEqual:(id)object;
// Objects that isEqual: calls equal must return the same hash, and it must not change while they
// sit in a set or serve as a dictionary key, or lookups miss them.
@property(readonly) NSUInteger hash;
- (BOOL)isKindOfClass:(Class)aClass;
- (BOOL)respondsToSelector:(SEL)aSelector;
@end

__attribute__((objc_root_class))
@interface NSObject <NSObject> {
    Class isa;
}
+ (instancetype)alloc;
+ (instancetype)new;
- (instancetype)init;
+ (Class)class;
@end

@protocol NSCopying
- (id)copyWithZone:(nullable struct _NSZone*)zone;
@end

typedef struct {
    // Zero on the first call of a for-in loop; after that the collection uses it to remember where
    // it stopped.
    unsigned long state;
    // Points at the current batch, either in the caller's buffer or in the collection's own
    // storage. The items are not retained through it, so the collection has to keep them alive
    // during the loop.
    id __unsafe_unretained _Nullable* _Nullable itemsPtr;
    // The loop compares the value behind this pointer as it goes and raises an exception when it
    // has changed, so a collection must not be modified inside its own for-in.
    unsigned long* _Nullable mutationsPtr;
    unsigned long extra[5];
} NSFastEnumerationState;

// Each call returns how many items itemsPtr now holds, and 0 ends the loop. A collection of 20
// items that copies into a buffer of 16 answers 16, then 4, then 0.
@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(id __unsafe_unretained _Nullable[_Nonnull])buffer
                                    count:(NSUInteger)len;
@end

typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding {
    NSUTF8StringEncoding = 4,
    // Latin-1 gives every byte value a character, so decoding with it does not fail on content. A
    // lone byte 0xE9 is malformed UTF-8, for which initWithBytes: returns nil, but reads as é
    // here.
    NSISOLatin1StringEncoding = 5,
};

@class NSData;

@interface NSString : NSObject <NSCopying>
@property(readonly) NSUInteger length;
- (nullable instancetype)initWithBytes:(const void*)bytes length:(NSUInteger)len encoding:(NSStringEncoding)encoding;
- (nullable NSData*)dataUsingEncoding:(NSStringEncoding)encoding allowLossyConversion:(BOOL)lossy;
- (NSString*)stringByAppendingString:(NSString*)aString;
@end

@interface NSAttributedString : NSObject <NSCopying>
- (instancetype)initWithString:(NSString*)str;
@end

@interface NSData : NSObject <NSCopying>
@property(readonly) const void* bytes;
// Counts bytes, whereas NSString's length counts UTF-16 units: U+1F600 has length 2 as a string
// and 4 as UTF-8 data. The bytes carry no terminating NUL, and the pointer may be null when this
// is 0.
@property(readonly) NSUInteger length;
+ (instancetype)dataWithBytes:(nullable const void*)bytes length:(NSUInteger)length;
@end

@interface NSValue : NSObject <NSCopying>
@end

@interface NSNumber : NSValue
+ (NSNumber*)numberWithBool:(BOOL)value;
@end

@interface NSArray<__covariant ObjectType> : NSObject <NSCopying, NSFastEnumeration>
@property(readonly) NSUInteger count;
+ (instancetype)array;
+ (instancetype)arrayWithObjects:(const ObjectType _Nonnull[_Nonnull])objects count:(NSUInteger)cnt;
@end

@interface NSMutableArray<ObjectType> : NSArray<ObjectType>
- (void)addObject:(ObjectType)anObject;
@end

@interface NSDictionary<__covariant KeyType, __covariant ObjectType> : NSObject <NSCopying, NSFastEnumeration>
@property(readonly) NSUInteger count;
+ (instancetype)dictionary;
+ (instancetype)dictionaryWithObjects:(const ObjectType _Nonnull[_Nullable])objects
                              forKeys:(const KeyType<NSCopying> _Nonnull[_Nullable])keys
                                count:(NSUInteger)cnt;
- (nullable ObjectType)objectForKeyedSubscript:(KeyType)key;
@end

@interface NSMutableDictionary<KeyType, ObjectType> : NSDictionary<KeyType, ObjectType>
- (void)setObject:(nullable ObjectType)obj forKeyedSubscript:(KeyType<NSCopying>)key;
@end

@interface NSSet<__covariant ObjectType> : NSObject <NSCopying, NSFastEnumeration>
+ (instancetype)set;
- (BOOL)containsObject:(ObjectType)anObject;
@end

@interface NSMutableSet<ObjectType> : NSSet<ObjectType>
- (void)addObject:(ObjectType)object;
- (void)removeObject:(ObjectType)object;
- (void)removeAllObjects;
@end

@interface NSException : NSObject <NSCopying>
@end

typedef NSString* NSErrorUserInfoKey;
// An alias of the same NSString* as the key type above, so the compiler does not notice a domain
// passed where a key belongs.
typedef NSString* NSErrorDomain;
extern NSErrorUserInfoKey const NSLocalizedDescriptionKey;
extern NSErrorDomain const NSURLErrorDomain;
// A code means something only together with its domain; this one belongs to NSURLErrorDomain.
enum : NSInteger {
    NSURLErrorBadServerResponse = -1011,
};

@interface NSError : NSObject <NSCopying>
+ (instancetype)errorWithDomain:(NSErrorDomain)domain
                           code:(NSInteger)code
                       userInfo:(nullable NSDictionary<NSErrorUserInfoKey, id>*)dict;
// Takes its text from NSLocalizedDescriptionKey in userInfo when present and otherwise falls back
// to a generic one, so it can be nonnull.
@property(readonly, copy) NSString* localizedDescription;
@property(readonly, copy) NSDictionary<NSErrorUserInfoKey, id>* userInfo;
@end

@interface NSNotification : NSObject <NSCopying>
@end

@interface NSURL : NSObject <NSCopying>
+ (nullable instancetype)URLWithString:(NSString*)URLString;
@property(nullable, readonly, copy) NSString* absoluteString;
@property(nullable, readonly, copy) NSString* path;
@end

@interface NSUUID : NSObject <NSCopying>
- (instancetype)initWithUUIDBytes:(const uuid_t _Nullable)bytes;
@end

@interface NSStream : NSObject
- (void)open;
- (void)close;
// Explains a failed read: read:maxLength: returns the number of bytes read, 0 at the end and a
// negative number on failure.
@property(nullable, readonly, copy) NSError* streamError;
@end

@interface NSInputStream : NSStream
- (NSInteger)read:(uint8_t*)buffer maxLength:(NSUInteger)len;
@end

@interface NSURLRequest : NSObject <NSCopying>
+ (instancetype)requestWithURL:(NSURL*)URL;
@property(nullable, readonly, copy) NSURL* URL;
@property(nullable, readonly, copy) NSString* HTTPMethod;
@property(nullable, readonly, copy) NSDictionary<NSString*, NSString*>* allHTTPHeaderFields;
@property(nullable, readonly, copy) NSData* HTTPBody;
// A body can arrive as a stream instead of data, so a nil HTTPBody does not prove that the request
// has none. The stream has to be opened before reading, and reading consumes it.
@property(nullable, readonly, retain) NSInputStream* HTTPBodyStream;
@end

@interface NSURLResponse : NSObject <NSCopying>
@property(nullable, readonly, copy) NSURL* URL;
@end

@interface NSHTTPURLResponse : NSURLResponse
- (nullable instancetype)initWithURL:(NSURL*)url
                          statusCode:(NSInteger)statusCode
                         HTTPVersion:(nullable NSString*)HTTPVersion
                        headerFields:(nullable NSDictionary<NSString*, NSString*>*)headerFields;
- (nullable NSString*)valueForHTTPHeaderField:(NSString*)field;  // macOS 10.15
@end

typedef NS_OPTIONS(NSUInteger, NSJSONWritingOptions){
    // Each option is its own bit, so PrettyPrinted with SortedKeys is 1 | 2 = 3, and the result
    // needs no cast because the options type is a plain NSUInteger.
    NSJSONWritingPrettyPrinted = (1UL << 0),
    NSJSONWritingSortedKeys = (1UL << 1),
    NSJSONWritingFragmentsAllowed = (1UL << 2),  // macOS 10.15
    NSJSONWritingWithoutEscapingSlashes = (1UL << 3),
};

// An object that cannot be written as JSON makes dataWithJSONObject: raise an NSException instead
// of returning nil, hence the check with isValidJSONObject: first. That check also refuses a bare
// string or number at the top level, which only FragmentsAllowed lets through.
@interface NSJSONSerialization : NSObject
+ (BOOL)isValidJSONObject:(id)obj;
+ (nullable NSData*)dataWithJSONObject:(id)obj options:(NSJSONWritingOptions)opt error:(NSError**)error;
@end

@interface NSBundle : NSObject
+ (NSBundle*)bundleForClass:(Class)aClass;
- (nullable id)objectForInfoDictionaryKey:(NSString*)key;
@end

// Key-value observing.
typedef NSString* NSKeyValueChangeKey;
typedef NS_OPTIONS(NSUInteger, NSKeyValueObservingOptions){
    // New and Old choose which values the change dictionary carries. Initial sends one
    // notification before addObserver: returns, so the observer must be ready by then; Prior adds
    // one ahead of each change.
    NSKeyValueObservingOptionNew = 0x01,
    NSKeyValueObservingOptionOld = 0x02,
    NSKeyValueObservingOptionInitial = 0x04,
    NSKeyValueObservingOptionPrior = 0x08,
};
// The observer is not retained, so each registration has to be undone with the same key path and
// context before the observer goes. Removing one that was not registered raises an exception.
@interface NSObject (NSKeyValueObserverRegistration)
- (void)addObserver:(NSObject*)observer
         forKeyPath:(NSString*)keyPath
            options:(NSKeyValueObservingOptions)options
            context:(nullable void*)context;
- (void)removeObserver:(NSObject*)observer forKeyPath:(NSString*)keyPath context:(nullable void*)context;
@end
@interface NSObject (NSKeyValueObserving)
- (void)observeValueForKeyPath:(nullable NSString*)keyPath
                      ofObject:(nullable id)object
                        change:(nullable NSDictionary<NSKeyValueChangeKey, id>*)change
                       context:(nullable void*)context;
@end

@interface NSUserDefaults : NSObject
@property(class, readonly, strong) NSUserDefaults* standardUserDefaults;
- (void)registerDefaults:(NSDictionary<NSString*, id>*)registrationDictionary;
@end

@interface NSLocale : NSObject <NSCopying>
@property(class, readonly, copy) NSArray<NSString*>* preferredLanguages;
@end

typedef double NSTimeInterval;

// Follows the system clock, which can be set back, so the difference between two readings may be
// negative.
@interface NSDate : NSObject <NSCopying>
@property(class, readonly) NSTimeInterval timeIntervalSinceReferenceDate;
@end

@interface NSTimer : NSObject
+ (NSTimer*)scheduledTimerWithTimeInterval:(NSTimeInterval)interval
                                   repeats:(BOOL)repeats
                                     block:(void (^)(NSTimer* timer))block;  // macOS 10.12
- (void)invalidate;
@end

@interface NSThread : NSObject
@property(class, readonly) BOOL isMainThread;
@end

NS_ASSUME_NONNULL_END
