// Minimal declarations for the compile check of the macOS backend; not the SDK. Apple's
// availability macros as they work for macOS: the check parses for a macOS target at the
// deployment target, so clang judges every use of a newer API as the Mac build does
// (-Werror=unguarded-availability-new: outside an @available check it is an error).
//   API_AVAILABLE(macos(14.0))
//   API_DEPRECATED("message", macos(10.0, 14.0))
#pragma once

#define AMBREL_CHECK_AVAILABLE_macos(introduced_) availability(macos, introduced = introduced_)
#define API_AVAILABLE(platform) __attribute__((AMBREL_CHECK_AVAILABLE_##platform))

#define AMBREL_CHECK_DEPRECATED_macos(introduced_, deprecated_) introduced_, deprecated_
#define AMBREL_CHECK_DEPRECATED(message_, introduced_, deprecated_) \
    __attribute__((availability(macos, introduced = introduced_, deprecated = deprecated_, message = message_)))
#define AMBREL_CHECK_DEPRECATED_EXPAND(...) AMBREL_CHECK_DEPRECATED(__VA_ARGS__)
#define API_DEPRECATED(message, platform) AMBREL_CHECK_DEPRECATED_EXPAND(message, AMBREL_CHECK_DEPRECATED_##platform)
