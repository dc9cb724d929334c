// The compile check parses the macOS backend for a macOS target against Linux's C library (there
// is no Darwin libc here). With a Darwin target libc++ includes <xlocale.h>, Apple's header of the
// locale-taking C calls; glibc declares most of them elsewhere and lacks three, and defines the
// ctype ones as macros that libc++'s Darwin code cannot call. This file bridges the two for the
// check only; nothing of it reaches a Mac build.
#pragma once

#include <ctype.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#undef isalnum_l
#undef isalpha_l
#undef isblank_l
#undef iscntrl_l
#undef isdigit_l
#undef isgraph_l
#undef islower_l
#undef isprint_l
#undef ispunct_l
#undef isspace_l
#undef isupper_l
#undef isxdigit_l
#undef tolower_l
#undef toupper_l

#ifdef __cplusplus
extern "C" {
#endif
int snprintf_l(char* str, size_t size, locale_t loc, const char* format, ...);
int asprintf_l(char** ret, locale_t loc, const char* format, ...);
int sscanf_l(const char* str, locale_t loc, const char* format, ...);
#ifdef __cplusplus
}
#endif
