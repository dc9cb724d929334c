// What the single-instance lock needs that each system spells its own way; instance_linux.cpp
// spells it for Linux.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace ambrel::platform::system {

// The user at the other end of a connected unix socket, as the kernel recorded it.
std::optional<uid_t> peer_user(int socket_fd);

// send() that fails instead of raising SIGPIPE when the other end has gone away.
ssize_t send_quietly(int socket_fd, const char* data, std::size_t size);

}  // namespace ambrel::platform::system
