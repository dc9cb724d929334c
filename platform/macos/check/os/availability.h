// Minimal declarations for the syntax check of the macOS backend; not the SDK. The check runs
// for a Linux target, where the compiler cannot judge macOS availability: the first Mac build
// does (-Werror=unguarded-availability-new).
#pragma once

#define API_AVAILABLE(...)
#define API_DEPRECATED(...)
