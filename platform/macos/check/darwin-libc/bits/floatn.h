// glibc 2.41 and later offer clang its binary128 type, _Float128, on x86; a Darwin target has
// none (the Mac's C library declares no such calls), so that glibc's header, read for the check's
// macOS target, fails on its first use of __float128. Read here as glibc reads it for a compiler
// without clang's binary128 support, as glibc 2.36 did for clang. For the check only; nothing of
// it reaches a Mac build.
#pragma once

#include <features.h>

#pragma push_macro("__glibc_clang_prereq")
#undef __glibc_clang_prereq
#define __glibc_clang_prereq(major, minor) 0
#include_next <bits/floatn.h>
#pragma pop_macro("__glibc_clang_prereq")
