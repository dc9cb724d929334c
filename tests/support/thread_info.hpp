// The name and stack size of the calling thread, as the system reports them. One definition per
// system (thread_info_linux.cpp, thread_info_macos.cpp), chosen by CMake.
#pragma once

#include <cstddef>
#include <string>

namespace ambrel::testing {

struct ThreadInfo {
    std::string name;
    std::size_t stack_size = 0;
};

ThreadInfo current_thread_info();

// The longest thread name the system keeps, in bytes; a longer one is cut to this.
std::size_t thread_name_limit();

}  // namespace ambrel::testing
