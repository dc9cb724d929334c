/*
 * Fills the name and stack size of the calling thread through pthread calls.
 */
#include <pthread.h>

#include "tests/support/thread_info.hpp"

namespace ambrel::testing {

ThreadInfo current_thread_info() {
    ThreadInfo info;
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    info.name = name;
    pthread_attr_t attr;
    // Attributes are destroyed only if the query filled them; otherwise the stack size stays 0.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &info.stack_size);
        pthread_attr_destroy(&attr);
    }
    return info;
}

// The kernel's TASK_COMM_LEN is 16 with the terminating zero.
std::size_t thread_name_limit() { return 15; }

}  // namespace ambrel::testing
