/*
 * Asks pthread for the calling thread's name and stack size, the size coming straight from a call
 * without any attribute object.
 */
#include <pthread.h>

#include "tests/support/thread_info.hpp"

namespace ambrel::testing {

ThreadInfo current_thread_info() {
    ThreadInfo info;
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    info.name = name;
    info.stack_size = pthread_get_stacksize_np(pthread_self());
    return info;
}

// MAXTHREADNAMESIZE is 64 with the terminating zero.
std::size_t thread_name_limit() { return 63; }

}  // namespace ambrel::testing
