// Forced in front of every C++ file a Mac build compiles when the macOS compile check parses it
// on Linux (clang -include). glibc declares many Linux-only and GNU-only calls by default in
// C++; macOS has none of them, so a use that compiles here would break the first Mac build.
// The system headers come first, so that their own declarations of these names stay legal;
// after the poison, any mention in the file (a call, a declaration, even `#ifdef NAME`) is an
// error. The list holds the calls a program like this one reaches for; it is not every name
// glibc has.
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#pragma clang diagnostic push
// Several of the names are macros in glibc's headers; poisoning them is the point.
#pragma clang diagnostic ignored "-Wpoison-system-directories"
#pragma clang diagnostic ignored "-Weverything"

// Descriptors and sockets: macOS sets close-on-exec and non-blocking with fcntl, and asks for a
// peer's user with getpeereid.
#pragma GCC poison SOCK_CLOEXEC SOCK_NONBLOCK accept4 pipe2 dup3 O_PATH O_TMPFILE O_DIRECT SO_PEERCRED
#pragma GCC poison sendfile splice vmsplice fallocate posix_fallocate ppoll MAP_POPULATE
// Event and notification descriptors: Linux only.
#pragma GCC poison epoll_create epoll_create1 epoll_ctl epoll_wait epoll_pwait eventfd signalfd
#pragma GCC poison timerfd_create timerfd_settime inotify_init inotify_init1 inotify_add_watch
#pragma GCC poison memfd_create getrandom prctl getauxval
// Threads: the _np calls macOS spells differently or lacks, and POSIX parts it never had.
#pragma GCC poison pthread_getattr_np pthread_setattr_default_np pthread_tryjoin_np pthread_timedjoin_np
#pragma GCC poison pthread_mutex_timedlock pthread_spin_init pthread_spin_lock pthread_barrier_init
#pragma GCC poison pthread_sigqueue gettid sched_getcpu sched_setaffinity sched_getaffinity
#pragma GCC poison sem_init sem_timedwait timer_create clock_nanosleep sigtimedwait sigwaitinfo
#pragma GCC poison CLOCK_BOOTTIME
// glibc extensions.
#pragma GCC poison secure_getenv get_nprocs get_nprocs_conf program_invocation_name
#pragma GCC poison program_invocation_short_name mempcpy rawmemchr canonicalize_file_name
#pragma GCC poison malloc_usable_size malloc_trim mallinfo

#pragma clang diagnostic pop

// Darwin-only calls that the Mac-only sources use, declared as Apple documents them so that
// those sources parse here too (glibc has no declaration of its own to clash with).
// Parsed for a macOS target, the sources take their Mac branches; glibc's own pthread_setname_np
// takes the thread too, so the Mac form is a C++ overload beside it.
#if defined(__GLIBC__)
extern "C" size_t pthread_get_stacksize_np(pthread_t thread);
extern "C" int getpeereid(int socket, uid_t* user, gid_t* group);
int pthread_setname_np(const char* name);
#define SO_NOSIGPIPE 0x1022
#endif
