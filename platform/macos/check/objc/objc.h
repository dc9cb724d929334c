// Minimal declarations for the syntax check of the macOS backend, written from Apple's
// documentation; not the SDK. Objective-C base types for arm64 macOS (id, Class and SEL are
// the compiler's own).
#pragma once

typedef bool BOOL;  // a C bool on arm64
#define YES __objc_yes
#define NO __objc_no

#define nil nullptr
#define Nil nullptr

#define NS_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define NS_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")
#define NS_DESIGNATED_INITIALIZER __attribute__((objc_designated_initializer))
#define NS_REQUIRES_SUPER __attribute__((objc_requires_super))

// As the SDK defines them for C++: options are a typedef of the integer type (so that `|=`
// works), enums have a fixed underlying type.
#define NS_ENUM(type, name) enum name : type name; enum name : type
#define NS_OPTIONS(type, name) type name; enum : type
