// Apple's version macros, for the compile check only (see xlocale.h): the deployment target as
// the compiler's own macro gives it.
#pragma once

#define MAC_OS_X_VERSION_MIN_REQUIRED __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__
